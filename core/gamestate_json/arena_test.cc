/*
 * Pins the JSON text of arena and fight records that the tests fill in by hand. Each record goes
 * through both(), which gives the dump text, the view text and a parsed value of the same data.
 * The dump keeps the order in which the fields are written, while the view has its keys sorted.
 * Texts are compared where key order matters, parsed values where only the content does.
 */
#include "core/gamestate_json/arena.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/gamestate/arena.h"
#include "core/gamestate_json/out_testing.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

using namespace gamestate;
using korva_testing::FakeClock;
using testing::both;

TEST(GamestateJsonArena, Arena) {
  FakeClock clock;
  // 4294967295 is the largest 32-bit unsigned number; it must come out in full, not as -1.
  Arena a{{1, 4294967295u, 3}, std::nullopt, 10};
  auto b = both(clock, a);
  EXPECT_EQ(b.dump, R"({"enemy_ids":[1,4294967295,3],"next_free_fight":null,"fights_for_xp":10})");
  // Same content as the dump, but sorted: "fights_for_xp" now stands before "next_free_fight".
  EXPECT_EQ(b.view, R"({"enemy_ids":[1,4294967295,3],"fights_for_xp":10,"next_free_fight":null})");
}

TEST(GamestateJsonArena, FreshLastFightHasNullGroups) {
  FakeClock clock;
  EXPECT_EQ(both(clock, LastFight{}).dump,
            R"({"group_attacker_name":null,"group_attacker_id":null,"group_defender_name":null,)"
            R"("group_defender_id":null,"fights":[],"has_player_won":false,"has_result":false,)"
            R"("silver_change":0,"xp_change":0,"mushroom_change":0,"honor_change":0,"rank_pre_fight":0,)"
            R"("rank_post_fight":0,"item_won":null})");
}

TEST(GamestateJsonArena, FightsSidesAndSteps) {
  FakeClock clock;
  LastFight f;
  f.group_attacker_id = 7;
  f.group_attacker_name = "Red";
  // Only the id of the defending group is set. In a fresh fight both id and name are null, so the
  // two cases stay apart in the output.
  f.group_defender_id = 8;
  f.silver_change = -120;
  f.honor_change = -3;
  SingleFight one;
  one.winner_id = 2;
  FightParticipant a;
  // The kind decides which payload is written: a monster gives {"Monster":42} from monster_id, a
  // companion {"Companion":"Mage"} from its class.
  a.typ.kind = FighterType::Kind::Monster;
  a.typ.monster_id = 42;
  a.id = -42;
  FightParticipant c;
  c.typ.kind = FighterType::Kind::Companion;
  c.typ.companion = CompanionClass::Mage;
  c.name = "Bert";
  c.class_ = Class::Mage;
  one.fighter_a = a;
  one.fighter_b = c;
  one.actions = {FightAction{-42, -1, FightActionType::MinionAttackEvaded}};
  // A fight without fighters or actions is still listed, with null for both sides and winner_id 0.
  SingleFight empty;
  f.fights = {one, empty};
  auto b = both(clock, f);
  const nlohmann::json& v = b.value;
  EXPECT_EQ(v["group_attacker_name"], "Red");
  EXPECT_EQ(v["group_attacker_id"], 7);
  // The defender's name is held as empty text beside its id.
  EXPECT_EQ(v["group_defender_name"], "");
  EXPECT_EQ(v["silver_change"], -120);
  EXPECT_EQ(v["has_player_won"], false);
  const nlohmann::json& s = v["fights"][0];
  EXPECT_EQ(s["fighter_a"]["typ"].dump(), R"({"Monster":42})");
  EXPECT_EQ(s["fighter_a"]["id"], -42);
  EXPECT_EQ(s["fighter_a"]["name"], nullptr);
  EXPECT_EQ(s["fighter_b"]["typ"].dump(), R"({"Companion":"Mage"})");
  EXPECT_EQ(s["fighter_b"]["name"], "Bert");
  EXPECT_EQ(s["actions"].dump(), R"([{"acting_id":-42,"action":"MinionAttackEvaded","other_new_life":-1}])");
  EXPECT_EQ(v["fights"][1].dump(), R"({"actions":[],"fighter_a":null,"fighter_b":null,"winner_id":0})");
  // Parsing drops key order, so this compares content alone; the search below pins the order of a
  // fighter's keys.
  EXPECT_EQ(nlohmann::json::parse(b.dump), v);
  EXPECT_NE(b.dump.find(R"({"typ":{"Monster":42},"id":-42,"name":null,"level":0,"life":0,"attributes":)"),
            std::string::npos);
  // A kind without payload is a bare string, not an object with one key.
  FighterType pet;
  pet.kind = FighterType::Kind::Pet;
  EXPECT_EQ(both(clock, pet).dump, R"("Pet")");
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
