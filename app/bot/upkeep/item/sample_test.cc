// The item model's self-check: the candidate list, the round-robin cursor, the outcomes and the tallies.
#include "app/bot/upkeep/item/sample.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/bot/models/remote.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/diag.h"
#include "app/bot/upkeep/bag.h"
#include "app/bot/upkeep/item/test_items.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::item {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace): the fixtures
using gs::Class;
using gs::EquipmentSlot;
namespace sim = korva_sf_core::simulate;
namespace command = korva_sf_core::command;

constexpr std::string_view kSampleHero = "https://s1.example/|Hero";

// Replaces the simulator with a function that notes the strength of both fighters and returns
// `result`, so a test chooses the outcome of the fights and can tell which item was put on.
class SampleTest : public ::testing::Test {
 protected:
  SampleTest() {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // Memories and tallies outlive a single test, so turns and counts left by an earlier one would
    // shift the expected values.
    reset_all();
    set_sample_battles_for_tests([this](const sim::Fighter& a, const sim::Fighter& b) {
      seen.push_back(a.attributes[sim::kStrength]);
      seen_worn.push_back(b.attributes[sim::kStrength]);
      return result;
    });
  }
  ~SampleTest() override {
    // The installed lambda holds `this`, so it has to go before the fixture does.
    set_sample_battles_for_tests({});
    reset_all();
  }
  static void reset_all() {
    bot::module::forget_all_memories_for_tests();
    diag::reset_tally_for_tests();
    models::remote::reset_for_tests();
  }
  // The "item_model" tallies, without the module's prefix.
  std::map<std::string, std::uint64_t> tallies() const {
    std::map<std::string, std::uint64_t> out;
    // "item_model." is 11 characters long, hence the cut at 11.
    for (const auto& [key, n] : diag::tally_counts())
      if (key.starts_with("item_model.")) out[key.substr(11)] = n;
    return out;
  }

  korva_testing::TempDir dir;
  // 150 wins in 200 fights: a win difference of 0.25, well clear of the 0.01 margin unless a test
  // sets something else.
  sim::SimulationResult result{0.75, 150, 200};
  // Strength of the fighter with the item and of the one as worn, one entry per simulated sample
  // in the order they ran.
  std::vector<std::uint32_t> seen, seen_worn;
  gs::GameState state = state_with({});
};

TEST_F(SampleTest, Outcomes) {
  struct Case {
    double score_diff, win_diff;
    const char* outcome;
  };
  // Covers each sign pairing and both sides of the margin. Exactly 0.01 away from even is still
  // too close, 0.0101 is not, and a score difference of 0 cannot agree with a clear fight.
  const Case cases[] = {
      {10, 0.2, "weights_agreed"},       {-10, -0.2, "weights_agreed"},  {10, -0.2, "weights_disagreed"},
      {-10, 0.2, "weights_disagreed"},   {0, 0.2, "weights_disagreed"},  {10, 0.005, "too_close_to_call"},
      {-10, -0.01, "too_close_to_call"}, {10, 0.0101, "weights_agreed"}, {0, 0, "too_close_to_call"},
  };
  for (const Case& c : cases) {
    // Counts add up across calls, so each case starts from none.
    diag::reset_tally_for_tests();
    record_model_sample(c.score_diff, c.win_diff);
    // Comparing the whole map also shows that no second outcome was counted.
    EXPECT_EQ(tallies(), (std::map<std::string, std::uint64_t>{{c.outcome, 1}}))
        << c.score_diff << " " << c.win_diff;
  }
}

TEST_F(SampleTest, CandidatesPerWearableSlot) {
  std::vector<SampleCandidate> out;
  // The Assassin may wear the Warrior's weapon but not the Mage's hat below, and the gem fits no
  // slot. That leaves three entries, in the order of the calls.
  collect_sample_candidates(make(K::Weapon).made_for(Class::Warrior), class_index(Class::Assassin), out);
  collect_sample_candidates(make(K::Hat).made_for(Class::Mage), class_index(Class::Assassin), out);
  collect_sample_candidates(make(K::Shield), class_index(Class::Assassin), out);
  collect_sample_candidates(make(K::Gem), class_index(Class::Assassin), out);
  collect_sample_candidates(make(K::Ring), class_index(Class::Assassin), out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].slot, EquipmentSlot::Weapon);
  EXPECT_EQ(out[1].slot, EquipmentSlot::Shield);
  EXPECT_EQ(out[2].slot, EquipmentSlot::Ring);
}

TEST_F(SampleTest, RoundRobinOverTheCandidates) {
  // The candidates are the hat, the ring and the belt; the empty place and the Mage's hat drop
  // out. Their attributes rise from 100 to 300, so the recorded strength identifies the item.
  state.character.inventory = {make(K::Hat).attrs(100), std::nullopt, make(K::Ring).attrs(200),
                               make(K::Hat).attrs(5000).made_for(Class::Mage), make(K::Belt).attrs(300)};
  for (int run = 0; run < 4; ++run)
    sample_item_model(state, kSampleHero);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_LT(seen[0], seen[1]);
  EXPECT_LT(seen[1], seen[2]);
  // The fourth run wraps round: turn 3 modulo 3 candidates is the hat again.
  EXPECT_EQ(seen[3], seen[0]);
  // The opponent has the same strength each time, because sampling never puts the item on the real
  // character.
  EXPECT_EQ(seen_worn, std::vector<std::uint32_t>(4, seen_worn[0]));  // the character as worn
  EXPECT_EQ(tallies(), (std::map<std::string, std::uint64_t>{
                           {"sample_entered", 4}, {"sample_from_bag", 4}, {"weights_agreed", 4}}));

  // The cursor is per character; a shop offer counts only when the bag gives nothing.
  sample_item_model(state, "https://s1.example/|Other");
  // After four runs for the first character, the new one still begins with the first candidate,
  // the hat.
  EXPECT_EQ(seen.back(), seen[0]);
  diag::reset_tally_for_tests();
  state.character.inventory = {make(K::Gem)};
  state.shops[gs::ShopType::Magic].items[2] = make(K::Hat).attrs(10);
  sample_item_model(state, kSampleHero);
  EXPECT_EQ(tallies(), (std::map<std::string, std::uint64_t>{
                           {"sample_entered", 1}, {"sample_from_shop", 1}, {"weights_agreed", 1}}));
}

TEST_F(SampleTest, NoFightsAndEvenFights) {
  state.character.inventory = {make(K::Hat).attrs(100)};
  // The last number is the count of fights. At 0 the sample is none, so "sample_undecided" takes
  // the place of an outcome.
  result = {0, 0, 0};
  sample_item_model(state, kSampleHero);
  EXPECT_EQ(tallies(), (std::map<std::string, std::uint64_t>{
                           {"sample_entered", 1}, {"sample_from_bag", 1}, {"sample_undecided", 1}}));
  diag::reset_tally_for_tests();
  // 101 wins of 200 make 0.505, only 0.005 above even, so the result stays open although the item
  // won more often.
  result = {101.0 / 200.0, 101, 200};
  sample_item_model(state, kSampleHero);
  EXPECT_EQ(tallies(), (std::map<std::string, std::uint64_t>{
                           {"sample_entered", 1}, {"sample_from_bag", 1}, {"too_close_to_call", 1}}));
}

TEST_F(SampleTest, EmptyAndUnsuitedBags) {
  sample_item_model(state, kSampleHero);
  EXPECT_EQ(tallies(),
            (std::map<std::string, std::uint64_t>{
                {"sample_entered", 1}, {"sample_nothing_anywhere", 1}, {"sample_bag_is_empty", 1}}));
  diag::reset_tally_for_tests();
  // The empty place does not count as an item, but the hat and the gem do. The second tally
  // therefore changes from an empty bag to one with nothing for this class.
  state.character.inventory = {std::nullopt, make(K::Hat).made_for(Class::Mage), make(K::Gem)};
  sample_item_model(state, kSampleHero);
  EXPECT_EQ(tallies(), (std::map<std::string, std::uint64_t>{{"sample_entered", 1},
                                                             {"sample_nothing_anywhere", 1},
                                                             {"sample_bag_has_nothing_for_this_class", 1}}));
  // Both runs returned before any battle was asked for.
  EXPECT_TRUE(seen.empty());
}

TEST_F(SampleTest, ScoreDifferenceInFullMode) {
  const sim::Squad squad = sim::squad_from_game_state(state);
  const gs::Item worn = make(K::Hat).attrs(100).upgrades(3);
  const gs::Item item = make(K::Hat).attrs(150);
  const auto sample = simulate_item_sample(squad, EquipmentSlot::Hat, item, worn);
  ASSERT_TRUE(sample.has_value());
  // The new hat scores 450 and the worn one 300, which leaves 150.
  EXPECT_DOUBLE_EQ(sample->score_diff, 150.0 * 3 - 100.0 * 3);  // the upgrades are not taken off
  EXPECT_DOUBLE_EQ(sample->win_diff, 0.25);
  // With nothing worn there is nothing to subtract, and the full 450 remains.
  EXPECT_DOUBLE_EQ(simulate_item_sample(squad, EquipmentSlot::Hat, item, std::nullopt)->score_diff, 450.0);
}

TEST_F(SampleTest, PlannedEquipOnly) {
  state.character.inventory = {make(K::Hat).attrs(100), std::nullopt, make(K::Ring).attrs(200)};
  const gs::Item& ring = *state.character.inventory[2];
  // The position comes from `bag_position`, the same mapping the lookup searches with, so index 2
  // leads back to the ring.
  sample_planned_equip(state, command::Equip{.from_pos = bag_position(2),
                                             .to_slot = EquipmentSlot::Ring,
                                             .item_ident = ring.command_ident()});
  // No "sample_entered" or "sample_from_bag" here: those are counted only by the run that picks
  // from the bag and shops itself.
  EXPECT_EQ(tallies(), (std::map<std::string, std::uint64_t>{{"weights_agreed", 1}}));
  ASSERT_EQ(seen.size(), 1u);
  // The ring is on the first fighter alone, so its 200 points show up as extra strength on that
  // side.
  EXPECT_GT(seen[0], seen_worn[0]);
  // An empty bag slot, a position past the bag or another command: nothing.
  sample_planned_equip(state, command::Equip{.from_pos = bag_position(1), .to_slot = EquipmentSlot::Ring});
  sample_planned_equip(state, command::Equip{.from_pos = bag_position(9), .to_slot = EquipmentSlot::Ring});
  sample_planned_equip(state, command::ToiletOpen{});
  // The count of one battle from the ring is unchanged, so none of the three calls reached the
  // simulator.
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(SampleTest, TheSimulatorAgreesOnAClearlyBetterWeapon) {
  // An empty function brings back the real simulator, which the fixture had replaced.
  set_sample_battles_for_tests({});
  state.character.attribute_basis.values = {300, 300, 300, 300, 300};
  // The worn weapon deals 10 to 20 and the new one 2000 to 4000 with attributes on top. So wide a
  // gap keeps the win ratio far from the margin where a sample is too close to call.
  wear(state, EquipmentSlot::Weapon, make(K::Weapon).damage(10, 20).made_for(Class::Warrior));
  state.character.inventory = {make(K::Weapon).damage(2000, 4000).attrs(500).made_for(Class::Warrior)};
  const gs::Item& sword = *state.character.inventory[0];
  sample_planned_equip(state, command::Equip{.from_pos = bag_position(0),
                                             .to_slot = EquipmentSlot::Weapon,
                                             .item_ident = sword.command_ident()});
  // Agreement takes a clear win and a higher score together; a clear loss would have counted as a
  // disagreement.
  EXPECT_EQ(tallies(), (std::map<std::string, std::uint64_t>{{"weights_agreed", 1}}));
}

}  // namespace
}  // namespace korva_sf_lib::bot::item
