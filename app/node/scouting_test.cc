// The scouting queries: their answers built from game states made directly, and the look-ups they send
// through a real session against the loopback game server.
#include "app/node/scouting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/bot/engine/test_fixture.h"
#include "core/gamestate/game_state.h"
#include "core/json/reader.h"
#include "core/simulate/battle.h"
#include "core/simulate/fighter.h"
#include "testing/game_answers.h"

namespace korva_sf_lib::node {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace sim = korva_sf_core::simulate;
using ItemKind = gs::ItemType::Kind;
using Json = nlohmann::json;

// The armour argument goes into type_specific_val whatever the kind, and the report decides by
// kind whether to read it as armour: a belt's 30 enters the totals below, a weapon's 55 does not.
gs::Item item(ItemKind kind, std::uint16_t model, std::uint32_t armour = 0) {
  gs::Item i;
  i.typ = gs::ItemType::of(kind);
  i.model_id = model;
  i.type_specific_val = armour;
  return i;
}

gs::Item with_rune(gs::Item i, gs::RuneType typ, std::uint8_t value) {
  i.rune = gs::Rune{typ, value};
  return i;
}

// Sets only the id, name and level. Armour and damage keep their defaults, so such a player has no
// fight data and gets no win chance until a test sets one of them.
gs::OtherPlayer player(std::uint32_t id, std::string name) {
  gs::OtherPlayer p;
  p.player_id = id;
  p.name = std::move(name);
  p.level = 50;
  return p;
}

// The parse result is dereferenced unchecked, so the text must be well-formed JSON. A bare "null"
// qualifies and serves as a query without arguments.
korva_sf_core::json::BufferedValue args(const std::string& text) {
  return *korva_sf_core::json::parse(text);
}

TEST(ArenaScoutingRows, RunesAreSummedByKindForEveryKnownOpponent) {
  gs::GameState state;
  gs::OtherPlayer ann = player(5, "Ann");
  ann.level = 77;
  using gs::EquipmentSlot;
  using gs::RuneType;
  // A total resistance rune counts towards all three elements, so its 10 is added to each single
  // resistance below: 10+5=15 fire, 10+6=16 cold and 10+7=17 lightning.
  ann.equipment[EquipmentSlot::Hat] = with_rune(item(ItemKind::Hat, 1), RuneType::TotalResistence, 10);
  ann.equipment[EquipmentSlot::BreastPlate] =
      with_rune(item(ItemKind::BreastPlate, 1), RuneType::FireResistance, 5);
  ann.equipment[EquipmentSlot::Gloves] = with_rune(item(ItemKind::Gloves, 1), RuneType::ColdResistence, 6);
  ann.equipment[EquipmentSlot::FootWear] =
      with_rune(item(ItemKind::FootWear, 1), RuneType::LightningResistance, 7);
  ann.equipment[EquipmentSlot::Weapon] = with_rune(item(ItemKind::Weapon, 1), RuneType::FireDamage, 40);
  // A weapon kind in the shield slot, as a second weapon would be: its rune has to count like the
  // one in the weapon slot.
  ann.equipment[EquipmentSlot::Shield] = with_rune(item(ItemKind::Weapon, 1), RuneType::ColdDamage, 41);
  ann.equipment[EquipmentSlot::Ring] = with_rune(item(ItemKind::Ring, 1), RuneType::LightningDamage, 42);
  // Kinds that change nothing of a fight's elements.
  ann.equipment[EquipmentSlot::Amulet] = with_rune(item(ItemKind::Amulet, 1), RuneType::ExtraHitPoints, 99);
  ann.equipment[EquipmentSlot::Belt] = with_rune(item(ItemKind::Belt, 1), RuneType::QuestGold, 99);
  // Carries no rune at all, so the sum also has to pass over an item whose rune is unset.
  ann.equipment[EquipmentSlot::Talisman] = item(ItemKind::Talisman, 1);
  state.lookup.insert_player(ann);
  // The byte 0xff cannot occur in valid UTF-8, and the JSON library throws by default when it
  // dumps such a string. The row must therefore hold the replacement character U+FFFD instead.
  state.lookup.insert_player(player(6, "Bo\xff"));

  // 9 is unknown and left out; the others keep the order asked for.
  EXPECT_EQ(arena_scouting_rows(state, {6, 9, 5}), Json::parse(R"([
      {"name":"Bo\ufffd","level":50,"fire_res":0,"cold_res":0,"light_res":0,
       "fire_dmg":0,"cold_dmg":0,"light_dmg":0},
      {"name":"Ann","level":77,"fire_res":15,"cold_res":16,"light_res":17,
       "fire_dmg":40,"cold_dmg":41,"light_dmg":42}])"));
  EXPECT_EQ(arena_scouting_rows(state, {}), Json::array());
}

// The ratio becomes a whole percentage: 0.125 is 12.5 and rounds up to 13, where rounding to even
// would give 12, while 0.1249 stays at 12. Ratios outside 0 to 1 are clamped and NaN becomes 0. No
// answer is given for a result of no fights or a player without fight data.
TEST(WinChance, RoundsHalfAwayFromZeroWithinZeroToHundredAndNeedsFightData) {
  gs::OtherPlayer armed = player(1, "A");
  // Damage alone is enough to count as fight data, as armour alone is for the next player. The
  // blank one has neither and gets no chance even from a valid ratio.
  armed.max_damage = 3;
  gs::OtherPlayer armoured = player(2, "B");
  armoured.armor = 1;
  const gs::OtherPlayer blank = player(3, "C");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const gs::OtherPlayer* who;
    sim::SimulationResult fights;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {&armed, {0.125, 125, 1000}, 13},
      {&armed, {0.1249, 124, 1000}, 12},
      {&armed, {0.995, 995, 1000}, 100},
      {&armed, {1.0, 1000, 1000}, 100},
      {&armed, {1.7, 1, 1}, 100},
      {&armed, {-0.2, 0, 1}, 0},
      {&armed, {nan, 0, 1}, 0},
      {&armed, {0.5, 0, 0}, std::nullopt},
      {&armoured, {0.004, 4, 1000}, 0},
      {&armoured, {0.005, 5, 1000}, 1},
      {&blank, {0.5, 500, 1000}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(win_chance(*c.who, c.fights), c.want) << c.who->name << " " << c.fights.win_ratio;
}

TEST(FighterSummary, LifeAndDamageAreCutTowardZeroAndNeverNegative) {
  sim::Fighter f;
  f.class_ = gs::Class::Mage;
  f.level = 12;
  // The exact sum is 4294967295 + 10, which would wrap round to 9 in 32 bits. The summary has to
  // stop at the largest value instead.
  f.attributes = {1, 2, 3, 4, std::numeric_limits<std::uint32_t>::max()};
  f.armor = 7;
  f.first_weapon = {10.7, 20.2, 0, sim::kNoElement};
  // Converting a negative, NaN or too large double to an unsigned integer is undefined in C++, so
  // the summary has to bound the life before the cast. The rows cover both ends: -5 and NaN give
  // 0, 1e30 gives the 64-bit maximum.
  struct Case {
    double life;
    std::uint64_t want;
  } lives[] = {{1234.9, 1234},
               {-5, 0},
               {std::nan(""), 0},
               {-0.0, 0},
               {1e30, std::numeric_limits<std::uint64_t>::max()}};
  // The order of the rows matters: the fighter keeps the last life, 1e30, after the loop, and the
  // comparison of the whole summary below expects the health that follows from it.
  for (const auto& c : lives) {
    f.life = c.life;
    const Json summary = fighter_summary(f);
    EXPECT_EQ(summary["health"], c.want) << c.life;
    EXPECT_EQ(summary["min_damage"], 10);
    EXPECT_EQ(summary["max_damage"], 20);
  }
  // The attribute sum keeps to the 32-bit range.
  EXPECT_EQ(fighter_summary(f), Json::parse(R"({"class":"Mage","level":12,"attributes":4294967295,"armor":7,
      "health":18446744073709551615,"min_damage":10,"max_damage":20})"));
  // The same damage numbers as before, now marked as no weapon: the mark has to win over the 10.7
  // and 20.2 still stored beside it.
  f.first_weapon = {10.7, 20.2, 0, sim::kNoWeapon};
  EXPECT_EQ(fighter_summary(f)["min_damage"], 0);
  EXPECT_EQ(fighter_summary(f)["max_damage"], 0);
}

// A player wearing five items, with album and simulation left to each test.
class ScoutedPlayer : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so a test may change the player or the state
  // without affecting the others.
  ScoutedPlayer() : bob(player(42, "Bob")) {
    bob.level = 88;
    bob.class_ = gs::Class::Scout;
    bob.race = gs::Race::Gnome;
    bob.honor = 1500;
    bob.rank = 321;
    bob.guild = "Owls";
    // Base values and additions are reported side by side and summed in the total: 150 + 15 = 165.
    bob.attribute_basis.values = {10, 20, 30, 40, 50};
    bob.attribute_additions.values = {1, 2, 3, 4, 5};
    bob.armor = 900;
    bob.min_damage = 100;
    bob.max_damage = 200;
    using gs::EquipmentSlot;
    // The 55 is there to be ignored as armour: the weapon's row must show armour 0 and its damage
    // from the type's own range.
    gs::Item weapon = item(ItemKind::Weapon, 90, 55);
    weapon.typ.min_dmg = 100;
    weapon.typ.max_dmg = 200;
    weapon.class_ = gs::Class::Scout;
    weapon.color = 3;
    weapon.attributes.values = {0, 12, 0, 0, 4};
    weapon.rune = gs::Rune{gs::RuneType::FireDamage, 30};
    weapon.enchantment = gs::EnchantmentType::SwordOfVengeance;
    weapon.upgrade_count = 4;
    bob.equipment[EquipmentSlot::Weapon] = weapon;
    // A shield slot holding no weapon kind: neither armour nor damage.
    bob.equipment[EquipmentSlot::Shield] = item(ItemKind::Shield, 49, 77);
    // The model numbers sit on the borders of the report's flags: the shield's 49 is not epic,
    // this 50 is, the amulet's 89 is epic but not yet legendary, and the weapon's 90 is both.
    gs::Item belt = item(ItemKind::Belt, 50, 30);
    belt.attributes.values = {0, 0, 0, 8, 0};
    gs::GemSlot socket;
    // The gem's type must not leak into the item's own flag: the belt is still reported with
    // is_legendary false.
    socket.filled = gs::Gem{gs::GemType::Legendary, 66};
    belt.gem_slot = socket;
    bob.equipment[EquipmentSlot::Belt] = belt;
    gs::Item amulet = item(ItemKind::Amulet, 89, 20);
    amulet.attributes.values = {0, 3, 0, 2, 0};
    bob.equipment[EquipmentSlot::Amulet] = amulet;
    bob.equipment[EquipmentSlot::Hat] = item(ItemKind::Hat, 1, 15);
  }

  static std::vector<std::string> slots(const Json& report) {
    std::vector<std::string> out;
    for (const Json& row : report["items"])
      out.push_back(row["slot"]);
    return out;
  }

  gs::GameState state;
  gs::OtherPlayer bob;
};

TEST_F(ScoutedPlayer, ReportsGearTotalsAndFightersInOrder) {
  // The ratio 0.6666 is 66.66 percent, which the report rounds to the 67 checked below.
  const Json report = scouted_player(state, bob, {0.6666, 666, 1000});
  // Pins the number of keys, so that a key added or dropped fails here even if no other line looks
  // at it.
  EXPECT_EQ(report.size(), 20u);
  EXPECT_EQ(report["id"], 42);
  EXPECT_EQ(report["name"], "Bob");
  EXPECT_EQ(report["level"], 88);
  EXPECT_EQ(report["class"], "Scout");
  EXPECT_EQ(report["race"], "Gnome");
  EXPECT_EQ(report["honor"], 1500);
  EXPECT_EQ(report["rank"], 321);
  EXPECT_EQ(report["guild"], "Owls");
  EXPECT_TRUE(report["portrait"].is_object());
  EXPECT_EQ(report["attributes"], Json::parse(R"([["Strength",10,1],["Dexterity",20,2],["Intelligence",30,3],
      ["Constitution",40,4],["Luck",50,5]])"));
  EXPECT_EQ(report["total_attributes"], 165);
  // Rows come in alphabetical order of the slot names, not in the order the fixture filled them.
  // The indices used below depend on this order.
  EXPECT_EQ(slots(report), (std::vector<std::string>{"Amulet", "Belt", "Hat", "Shield", "Weapon"}));

  // An item's row lists only the attributes it raises, here one of five, while the gear totals
  // further down list all five, zeros included.
  EXPECT_EQ(report["items"][1], Json::parse(R"({"slot":"Belt","model_id":50,"color":0,"class":null,
      "is_epic":true,"is_legendary":false,"armor":30,"min_damage":0,"max_damage":0,
      "attributes":[["Constitution",8]],"rune":null,"enchantment":null,"gem":["Legendary",66],"upgrades":0})"));
  EXPECT_EQ(report["items"][4], Json::parse(R"({"slot":"Weapon","model_id":90,"color":3,"class":"Scout",
      "is_epic":true,"is_legendary":true,"armor":0,"min_damage":100,"max_damage":200,
      "attributes":[["Dexterity",12],["Luck",4]],"rune":["FireDamage",30],
      "enchantment":"SwordOfVengeance","gem":null,"upgrades":4})"));
  EXPECT_EQ(report["items"][0]["is_epic"], true);
  EXPECT_EQ(report["items"][0]["is_legendary"], false);
  EXPECT_EQ(report["items"][3]["is_epic"], false);
  EXPECT_EQ(report["items"][3]["armor"], 0);

  // Dexterity is the weapon's 12 plus the amulet's 3, constitution the belt's 8 plus the amulet's
  // 2, and luck the weapon's 4.
  EXPECT_EQ(report["item_attributes"], Json::parse(R"([["Strength",0],["Dexterity",15],["Intelligence",0],
      ["Constitution",10],["Luck",4]])"));
  // Amulet, belt and hat only: the shield's 77 and the weapon's 55 stay out. The player's own 900
  // is not used here either but appears in his fighter summary.
  EXPECT_EQ(report["total_armor"], 20 + 30 + 15);
  EXPECT_EQ(report["min_damage"], 100);
  EXPECT_EQ(report["max_damage"], 200);
  EXPECT_EQ(report["win_chance"], 67);
  EXPECT_EQ(report["them"]["class"], "Scout");
  EXPECT_EQ(report["them"]["armor"], 900);
  EXPECT_EQ(report["them"]["min_damage"], 100);
  EXPECT_EQ(report["them"]["attributes"], 165);
  EXPECT_EQ(report["you"]["class"], "Warrior");
  // No album in the game state: nothing counts as missing.
  EXPECT_EQ(report["missing_scrapbook_items"], 0);
}

TEST_F(ScoutedPlayer, MissingAlbumItemsCountOnlyModelsBelowNinety) {
  // An empty album differs from none: without one the count is 0, with an empty one every item
  // that can count is missing.
  state.character.scrapbook = gs::ScrapBook{};
  // Hat, Amulet, Belt and Shield are below 90; the legendary weapon never counts.
  EXPECT_EQ(missing_album_items(state, bob), 4u);
  // Setting slot and model is enough to match the plain hat worn by the player, which takes the
  // count from 4 to 3.
  gs::EquipmentIdent hat;
  hat.typ = gs::EquipmentSlot::Hat;
  hat.model_id = 1;
  state.character.scrapbook->items.insert(hat);
  EXPECT_EQ(missing_album_items(state, bob), 3u);
  EXPECT_EQ(scouted_player(state, bob, {})["missing_scrapbook_items"], 3);
}

TEST_F(ScoutedPlayer, WithoutItemsOrFightDataTheReportIsStillWhole) {
  bob.equipment = {};
  bob.armor = 0;
  bob.min_damage = 0;
  bob.max_damage = 0;
  bob.guild.reset();
  const Json report = scouted_player(state, bob, {0.5, 500, 1000});
  // Still 20 keys: a missing guild or win chance becomes null and is not dropped, so a reader of
  // the report can rely on its shape.
  EXPECT_EQ(report.size(), 20u);
  EXPECT_EQ(report["items"], Json::array());
  EXPECT_EQ(report["item_attributes"], Json::parse(R"([["Strength",0],["Dexterity",0],["Intelligence",0],
      ["Constitution",0],["Luck",0]])"));
  EXPECT_EQ(report["total_armor"], 0);
  EXPECT_EQ(report["min_damage"], 0);
  EXPECT_EQ(report["max_damage"], 0);
  // A ratio of 0.5 over 1000 fights would give 50, but without armour and damage the simulated
  // result must not be shown as a chance.
  EXPECT_TRUE(report["win_chance"].is_null());
  EXPECT_TRUE(report["guild"].is_null());
  EXPECT_EQ(report["them"]["min_damage"], 0);
  EXPECT_EQ(report["them"]["max_damage"], 0);
}

// The queries on a real session: what they send and what they answer.
class ScoutingQueries : public ::testing::Test {
 protected:
  ScoutingQueries() { session = f.make_session(); }

  // Puts a copy into the session under its write lock. Later changes to the fixture's state reach
  // the session only through another call, which also replaces whatever look-ups had added there.
  void set_state() {
    std::unique_lock lock(session->lock);
    session->session.gamestate = std::make_unique<gs::GameState>(state);
  }
  // Keeps only the look-ups among the requests sent since the test began. The list is not reset
  // between queries, so later checks count the earlier look-ups too.
  std::vector<std::string> lookups() {
    std::vector<std::string> out;
    for (const std::string& c : f.sent())
      if (c.starts_with("PlayerLookAt:")) out.push_back(c);
    return out;
  }
  // A success is turned into text as well, so a query that should have failed shows its answer in
  // the failed comparison.
  std::string error_of(const Outcome<Json>& answer) {
    return answer ? "<ok " + answer->dump() + ">" : answer.error();
  }

  // Declared before the session and so destroyed after it, since members are destroyed in reverse
  // order.
  bot::engine::testing::BotFixture f;
  SessionHandle session;
  gs::GameState state;
};

TEST_F(ScoutingQueries, ArenaQueriesAskOnlyForUnknownOpponents) {
  set_state();
  EXPECT_EQ(scout_arena(*session), Json::array());
  EXPECT_EQ(arena_opponents(*session), Json::array());
  EXPECT_TRUE(f.sent().empty());

  // The 0 is an empty place: it must cause no look-up and no row, which leaves two rows for three
  // ids.
  state.arena.enemy_ids = {5, 0, 6};
  state.lookup.insert_player(player(6, "Cy"));
  set_state();
  // Queued before the query runs, because the look-up for opponent 5 is made inside it.
  f.answer(korva_testing::other_player_answer(5, "Ann", 30, 12, 100));
  auto rows = scout_arena(*session);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(lookups(), std::vector<std::string>{"PlayerLookAt:5"});
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0]["name"], "Ann");
  EXPECT_EQ((*rows)[0]["level"], 30);
  EXPECT_EQ((*rows)[1]["name"], "Cy");

  // Both are known now: no further request.
  auto opponents = arena_opponents(*session);
  ASSERT_TRUE(opponents) << opponents.error();
  EXPECT_EQ(lookups().size(), 1u);
  ASSERT_EQ(opponents->size(), 2u);
  EXPECT_EQ((*opponents)[0]["id"], 5);
  EXPECT_EQ((*opponents)[0]["rank"], 12);
  EXPECT_TRUE((*opponents)[0]["guild"].is_null());
  EXPECT_TRUE((*opponents)[0]["portrait"].is_object());
  EXPECT_EQ((*opponents)[1]["id"], 6);
}

// Failures stand on both sides of the success, so the query has to go on after the first one and
// still succeed as a whole after the last.
TEST_F(ScoutingQueries, AFailedLookUpLeavesThatOpponentOut) {
  state.arena.enemy_ids = {7, 8, 9};
  set_state();
  f.answer("error:player not found");
  f.answer(korva_testing::other_player_answer(8, "Dee", 40, 3, 100));
  f.answer("error:player not found");
  auto opponents = arena_opponents(*session);
  ASSERT_TRUE(opponents) << opponents.error();
  EXPECT_EQ(lookups(), (std::vector<std::string>{"PlayerLookAt:7", "PlayerLookAt:8", "PlayerLookAt:9"}));
  ASSERT_EQ(opponents->size(), 1u);
  EXPECT_EQ((*opponents)[0]["name"], "Dee");
}

// No state is put into the session here. Both queries must report that, unlike the empty arena,
// which is answered with an empty array.
TEST_F(ScoutingQueries, WithoutAGameStateTheArenaQueriesFail) {
  EXPECT_EQ(error_of(scout_arena(*session)), "No game state available");
  EXPECT_EQ(error_of(arena_opponents(*session)), "No game state available");
  EXPECT_TRUE(f.sent().empty());
}

TEST_F(ScoutingQueries, ScoutPlayerTrimsTheNameAndAsksOnlyWhenNeeded) {
  gs::OtherPlayer bob = player(42, "Bob");
  bob.max_damage = 2;
  state.lookup.insert_player(bob);
  set_state();

  // A known player, named with Unicode blanks around him: nothing is sent.
  auto report = scout_player(*session, args(R"({"name":"\u2003 Bob\t\n"})"));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["id"], 42);
  EXPECT_TRUE(f.sent().empty());

  // An unknown one costs one request.
  EXPECT_EQ(error_of(scout_player(*session, args(R"({"name":" Zed "})"))),
            "The server does not know a player called 'Zed'");
  // The name goes out trimmed. No answer was queued for it, so the request itself gets through and
  // the error comes from the player still being unknown afterwards.
  EXPECT_EQ(lookups(), std::vector<std::string>{"PlayerLookAt:Zed"});

  // A refused look-up gives the game's text; one the command layer refuses is not sent at all.
  f.answer("error:player not found");
  const std::string refused = error_of(scout_player(*session, args(R"({"name":"Eve"})")));
  // Only part of the text is compared, as the wording around the game's own message is not this
  // test's concern.
  EXPECT_NE(refused.find("player not found"), std::string::npos) << refused;
  EXPECT_EQ(
      error_of(scout_player(*session, args(R"({"name":"a/b"})"))),
      "Tried to send an invalid request: A name or identifier of the command holds '/' or a control character and cannot be sent");
  // Zed and Eve make two; the name with the slash added none.
  EXPECT_EQ(lookups().size(), 2u);

  EXPECT_EQ(error_of(scout_player(*session, args(R"({"name":5})"))),
            R"(the "name" argument is not the expected shape: invalid type: integer `5`, expected a string)");
  EXPECT_EQ(error_of(scout_player(*session, args("null"))), R"(the query is missing its "name" argument)");
}

TEST_F(ScoutingQueries, ABlankNameFailsWithoutTakingTheLock) {
  set_state();
  // Another writer holds the session throughout: the query must not wait for it.
  std::mutex mu;
  std::condition_variable cv;
  // Both flags are read and written under the local mutex. The writer's wait releases that mutex
  // only, so the session's lock stays held until done is set.
  bool held = false, done = false;
  std::thread writer([&] {
    std::unique_lock session_lock(session->lock);
    std::unique_lock lock(mu);
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return done; });
  });
  {
    // Without this wait the query could run before the writer has the session's lock, and the test
    // would prove nothing.
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return held; });
  }
  // The writer lets go only after this call returns, so a query that took the session's lock would
  // hang here rather than fail.
  EXPECT_EQ(error_of(scout_player(*session, args(R"({"name":" \u3000 "})"))), "No player name given");
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  // The thread uses this function's locals by reference, so it has to end before they go out of
  // scope.
  writer.join();
  EXPECT_TRUE(f.sent().empty());
}

TEST_F(ScoutingQueries, TheFightsDecideTheWinChance) {
  // A strong character against a weak player who has sent his fight data.
  state.character.level = 100;
  state.character.attribute_basis.values = {5000, 5000, 5000, 5000, 5000};
  gs::OtherPlayer weak = player(3, "Weak");
  weak.level = 1;
  weak.attribute_basis.values = {1, 1, 1, 1, 1};
  // Gives the weak player fight data; with no damage and no armour the chance would be null
  // however the fights ended.
  weak.min_damage = 1;
  weak.max_damage = 2;
  state.lookup.insert_player(weak);
  set_state();
  auto report = scout_player(*session, args(R"({"name":"Weak"})"));
  ASSERT_TRUE(report) << report.error();
  // The value is rounded, so a ratio of 0.995 or more is enough and a rare lost fight does not
  // break the test.
  EXPECT_EQ((*report)["win_chance"], 100);
  EXPECT_EQ((*report)["you"]["level"], 100);
  EXPECT_EQ((*report)["you"]["attributes"], 25000);
}

}  // namespace
}  // namespace korva_sf_lib::node
