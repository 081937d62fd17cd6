/*
 * Runs the simulation views from a request to the finished answer: which opponents a target
 * yields, how a duel is logged and how the result looks as JSON. The tests at state level start
 * from a default GameState and open what they need, while the duel tests skip the state and hand
 * two fighters straight to log_duel. Random numbers come from a FakeRandom or from a Wyrand with a
 * fixed seed, so a run can be repeated. The small helpers at the top keep each case down to the
 * values it varies.
 */
#include "app/views/simulation.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/gamestate/game_state.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "testing/fake_random.h"

namespace korva_sf_lib::views {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace sim = korva_sf_core::simulate;
using node::SimulateRequest;
using node::SimulateTarget;

// The dungeon fields and the stage keep the defaults of SimulateRequest, which is how a test asks
// for a target without naming a dungeon.
SimulateRequest request(SimulateTarget target, bool companions = false) {
  SimulateRequest r;
  r.target = target;
  r.with_companions = companions;
  return r;
}

// Built on request(), so companions stay off. Without a stage the view has to choose the floor
// itself.
SimulateRequest dungeon(std::string kind, std::string key, std::optional<std::uint64_t> stage = {}) {
  SimulateRequest r = request(SimulateTarget::Dungeon);
  r.dungeon_kind = std::move(kind);
  r.dungeon_key = std::move(key);
  r.stage = stage;
  return r;
}

// A fighter with a fixed weapon and nothing else.
sim::Fighter fighter(gs::Class c, double life, double damage, bool reaction = false) {
  sim::Fighter f;
  f.name = std::make_shared<const std::string>("f");
  f.class_ = c;
  f.life = life;
  f.level = 1;
  // The damage goes in twice, which is what makes the weapon a fixed one: there is no spread
  // between the two values.
  f.first_weapon = sim::WeaponProfile{damage, damage, 0, sim::kNoElement};
  f.has_reaction = reaction;
  return f;
}

// Each request goes through both entry points, and both must give the same text, so a caller sees
// one wording whichever it uses.
TEST(SimulationView, OpponentFailuresKeepTheirTexts) {
  gs::GameState state;
  korva_testing::FakeRandom random({7});
  // Letter case counts: "Light" and "pyramidsofmadness" are unknown, while light/PyramidsofMadness
  // is found and fails on its stage alone. Stages count from 0 and the text counts from 1, so
  // stage 10 is reported as floor 11. The last three rows fail because the default state has no
  // open dungeon, no open tower and no companions.
  const std::pair<SimulateRequest, std::string> cases[] = {
      {dungeon("Light", "X"), "Unknown dungeon: Light/X"},
      {dungeon("Light", "PyramidsofMadness"), "Unknown dungeon: Light/PyramidsofMadness"},
      {dungeon("light", "pyramidsofmadness"), "Unknown dungeon: light/pyramidsofmadness"},
      {dungeon("light", "PyramidsofMadness", 10), "Dungeon PyramidsofMadness has no floor 11"},
      {request(SimulateTarget::Dungeon), "No open dungeon found to simulate against"},
      {request(SimulateTarget::Tower), "Tower is not open"},
      {request(SimulateTarget::Companions), "No companions available"},
  };
  for (const auto& [req, text] : cases) {
    auto battle = simulate_battle(state, req, random);
    // The assert ends the test here, because error() must not be read from a result that holds a
    // value.
    ASSERT_FALSE(battle) << text;
    EXPECT_EQ(battle.error(), text);
    auto ratio = simulate_win_ratio(state, 3, req);
    ASSERT_FALSE(ratio) << text;
    EXPECT_EQ(ratio.error(), text);
  }
}

TEST(SimulationView, OpponentSidesByTarget) {
  gs::GameState state;
  // The 3 is the tower progress, and it comes back as "#3" in the name of the monster.
  state.dungeons.light[gs::LightDungeon::Tower] = {gs::DungeonProgress::Kind::Open, 3};
  const sim::Squad squad = sim::squad_from_game_state(state);
  const sim::Fighter me = sim::Fighter::from_squad_member(squad.character);

  auto tower = simulation_opponents(state, request(SimulateTarget::Tower), me, squad);
  ASSERT_TRUE(tower);
  ASSERT_EQ(tower->size(), 1U);
  EXPECT_EQ(tower->front().display_name(), "Tower monster #3");

  // The first open light dungeon is the tower here.
  auto first = simulation_opponents(state, request(SimulateTarget::Dungeon), me, squad);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->front().display_name(), "Tower monster #3");

  // Replaces the progress used above, so the two checks for monster #3 have to run before this
  // line. At 100 the tower is still open but has no enemy to offer, which is a different failure
  // from "Tower is not open".
  state.dungeons.light[gs::LightDungeon::Tower] = {gs::DungeonProgress::Kind::Open, 100};
  EXPECT_EQ(simulation_opponents(state, request(SimulateTarget::Tower), me, squad).error(),
            "No tower enemy found at current level");

  // Stage 9 is the last floor of this dungeon, since stage 10 is refused in
  // OpponentFailuresKeepTheirTexts. A dungeon named by key is found although the test opens just
  // the tower.
  auto key = simulation_opponents(state, dungeon("light", "PyramidsofMadness", 9), me, squad);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 1U);
  // No stage is given, and the request still finds an opponent.
  auto shadow = simulation_opponents(state, dungeon("shadow", "MinesOfGloria"), me, squad);
  EXPECT_TRUE(shadow);

  // The arena sets the character against a mirror of itself, checked here by its life.
  auto mirror = simulation_opponents(state, request(SimulateTarget::Arena), me, squad);
  ASSERT_TRUE(mirror);
  EXPECT_EQ(mirror->front().life, me.life);
}

// Asking for companions on our side is a wish, not a condition: with none in the state the left
// side is the character alone. Companions as the target do fail in that case.
TEST(SimulationView, WithCompanionsButNoneTheCharacterFightsAlone) {
  gs::GameState state;
  korva_testing::FakeRandom random({7});
  auto battle = simulate_battle(state, request(SimulateTarget::Arena, true), random);
  ASSERT_TRUE(battle);
  EXPECT_EQ(battle->left_fighters.size(), 1U);
  EXPECT_EQ(battle->right_fighters.size(), 1U);
  // Zero iterations must give 0.0 and not the NaN that dividing zero wins by zero fights would
  // produce.
  EXPECT_EQ(simulate_win_ratio(state, 0, request(SimulateTarget::Arena)).value(), 0.0);
}

TEST(SimulationView, CompanionsOnOurSideAreSummarisedButOnlyTheCharacterDuels) {
  gs::GameState state;
  // Without this the Companions target fails with "No companions available".
  state.dungeons.companions_or_create();
  korva_testing::FakeRandom random({7});
  auto battle = simulate_battle(state, request(SimulateTarget::Companions, true), random);
  ASSERT_TRUE(battle);
  // Four on the left are the character and three companions; the three on the right are the
  // companions without the character.
  EXPECT_EQ(battle->left_fighters.size(), 4U);
  EXPECT_EQ(battle->right_fighters.size(), 3U);
  for (const SimulatedRound& r : battle->rounds)
    EXPECT_LE(r.round, battle->total_rounds);
}

// blow_entry is not told whether a blow hit or was critical; it works that out from the life
// before and after. 10 to 8.5 is a loss of 1.5, above one point and so critical. 0 to -5 is a loss
// of 5 but not critical, because the defender had nothing left before the blow. No loss counts as
// a dodge while the duel goes on.
TEST(SimulationView, BlowEntries) {
  struct Case {
    double before, after;
    bool ended;
    double damage;
    bool critical, dodged;
  } cases[] = {
      {10, 9, false, 1, false, false},     // exactly one point is no critical
      {10, 8.5, false, 1.5, true, false},  // more than one point is
      {10, 10, false, 0, false, true},     // nothing taken, duel goes on
      {0, -5, true, 5, false, false},      // already at 0 before the blow
      {3, 5, false, 0, false, true},       // healed: damage never below 0
  };
  for (const Case& c : cases) {
    SimulatedRound r = blow_entry(4, Side::Right, c.before, c.after, 77, c.ended);
    EXPECT_EQ(r.round, 4U);
    EXPECT_EQ(r.attacker, Side::Right);
    EXPECT_EQ(r.damage, c.damage) << c.before << " " << c.after;
    EXPECT_EQ(r.critical, c.critical) << c.before << " " << c.after;
    EXPECT_EQ(r.dodged, c.dodged) << c.before << " " << c.after;
    EXPECT_EQ(r.attacker_hp, 77);
    // The life left is passed on as it is, -5 in the fourth row, whereas the damage is held at 0
    // or above.
    EXPECT_EQ(r.defender_hp, c.after);
    EXPECT_FALSE(r.note);
  }
}

TEST(SimulationView, KillingOpeningFireballIsTheOnlyEntry) {
  const auto mage = fighter(gs::Class::BattleMage, 1000, 10, true);
  // One point of life, so that the opening strike ends the duel before a normal blow is logged.
  const auto victim = fighter(gs::Class::Warrior, 1, 10);
  DuelLog log = log_duel(mage, victim, false, sim::Wyrand(5));
  EXPECT_EQ(log.winner, Side::Left);
  // The opening strike counts as round 1, unlike a normal first blow, which is round 0 in the next
  // test.
  EXPECT_EQ(log.total_rounds, 1U);
  EXPECT_FALSE(log.broken);
  ASSERT_EQ(log.rounds.size(), 1U);
  const SimulatedRound& r = log.rounds[0];
  EXPECT_EQ(r.round, 1U);
  EXPECT_EQ(r.attacker, Side::Left);
  EXPECT_EQ(r.note, "Pre-emptive strike (Reaction enchantment)");
  EXPECT_FALSE(r.critical);
  EXPECT_FALSE(r.dodged);
  EXPECT_LE(r.defender_hp, 0);
}

// Rounds of normal blows count from 0, so a duel won by its first blow has a total of 0 and still
// one log entry. A total of 0 therefore does not mean an empty log. The weak side loses more than
// one point, which marks the blow as critical.
TEST(SimulationView, FirstBlowWinIsRoundZero) {
  const auto strong = fighter(gs::Class::Mage, 1000, 5000, true);
  const auto weak = fighter(gs::Class::Mage, 10, 1);
  DuelLog log = log_duel(strong, weak, false, sim::Wyrand(5));
  EXPECT_EQ(log.winner, Side::Left);
  EXPECT_EQ(log.total_rounds, 0U);
  ASSERT_EQ(log.rounds.size(), 1U);
  EXPECT_EQ(log.rounds[0].round, 0U);
  EXPECT_TRUE(log.rounds[0].critical);
  // The strong side has the reaction flag here too, but as a Mage it gets no note for an opening
  // strike.
  EXPECT_FALSE(log.rounds[0].note);
}

TEST(SimulationView, EndlessDuelIsCutAndItsLogCapped) {
  // Neither side can wear the other down within the exchange limit.
  const auto a = fighter(gs::Class::Mage, 1e15, 1);
  const auto b = fighter(gs::Class::Mage, 1e15, 1);
  DuelLog log = log_duel(a, b, false, sim::Wyrand(5));
  EXPECT_TRUE(log.broken);
  // A duel that is cut off still names a winner, the right side, so broken has to be read before
  // winner means anything.
  EXPECT_EQ(log.winner, Side::Right);
  // The entries and the count have limits of their own, so the length of the duel is total_rounds
  // and not the size of the log.
  EXPECT_EQ(log.rounds.size(), kMaxLoggedRounds);
  EXPECT_EQ(log.total_rounds, kMaxDuelExchanges);
}

TEST(SimulationView, SameSeedSameAnswer) {
  gs::GameState state;
  // One generator for each battle, so that what the first one draws cannot change the second.
  korva_testing::FakeRandom first({42}), second({42});
  auto a = simulate_battle(state, request(SimulateTarget::Arena), first);
  auto b = simulate_battle(state, request(SimulateTarget::Arena), second);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(SimulatedBattle::serialize_to_value(*a), SimulatedBattle::serialize_to_value(*b));
}

// Compares the whole text, so a renamed, added or dropped key fails. The json object sorts its
// keys, while the attributes are arrays of pairs and keep their given order.
TEST(SimulationView, AnswerKeys) {
  SimulatedBattle battle;
  battle.left_fighters.push_back(
      {"me",
       "Mage",
       {{{"Strength", 1}, {"Dexterity", 2}, {"Intelligence", 3}, {"Constitution", 4}, {"Luck", 5}}},
       NAN,
       7,
       3});
  // 5 to 2 is a loss of 3, hence damage 3.0 and critical. blow_entry leaves the note empty, so it
  // is set afterwards; the second entry shows the empty one as null.
  SimulatedRound r = blow_entry(0, Side::Left, 5, 2, 9, false);
  r.note = "Attack evaded";
  battle.rounds.push_back(r);
  battle.rounds.push_back(blow_entry(1, Side::Right, 5, 5, 9, false));
  // The NAN given as max health is written as null, since JSON has no such number. Total and
  // winner are not set above, so the text also fixes their defaults.
  const auto v = SimulatedBattle::serialize_to_value(battle);
  EXPECT_EQ(
      v.dump(),
      R"({"left_fighters":[{"armor":7,"attributes":[["Strength",1],["Dexterity",2],["Intelligence",3],)"
      R"(["Constitution",4],["Luck",5]],"class":"Mage","level":3,"max_health":null,"name":"me"}],)"
      R"("right_fighters":[],"rounds":[{"attacker":"Left","attacker_hp":9.0,"critical":true,"damage":3.0,)"
      R"("defender_hp":2.0,"dodged":false,"note":"Attack evaded","round":0},{"attacker":"Right",)"
      R"("attacker_hp":9.0,"critical":false,"damage":0.0,"defender_hp":5.0,"dodged":true,"note":null,)"
      R"("round":1}],"simulation_broken":false,"total_rounds":0,"winner":"Right"})");
}

// Numbers from 100000 up to the largest 32-bit value come back as the cap and not as an error, and
// 0 passes through unchanged.
TEST(SimulationView, IterationsAreCappedWhereTheArgumentIsRead) {
  const std::pair<std::string_view, std::uint32_t> cases[] = {
      {R"({"iterations":0})", 0},
      {R"({"iterations":5})", 5},
      {R"({"iterations":100000})", kMaxSimulationIterations},
      {R"({"iterations":100001})", kMaxSimulationIterations},
      {R"({"iterations":4294967295})", kMaxSimulationIterations},
  };
  for (const auto& [text, expected] : cases) {
    auto args = korva_sf_core::json::parse(text);
    ASSERT_TRUE(args) << text;
    auto n = simulation_iterations(*args);
    ASSERT_TRUE(n) << text;
    EXPECT_EQ(*n, expected) << text;
  }
  auto missing = korva_sf_core::json::parse("{}");
  ASSERT_TRUE(missing);
  // A missing argument is a failure; no default number is put in its place.
  EXPECT_FALSE(simulation_iterations(*missing));
}

}  // namespace
}  // namespace korva_sf_lib::views
