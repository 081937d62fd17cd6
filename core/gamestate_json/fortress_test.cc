/*
 * Pins the JSON of the fortress in both forms: the dump in writing order and the view with sorted
 * keys. The first test covers the cost record and the three timed actions, the second the full key
 * set of an empty fortress, the third extreme numbers. Key order is read from the texts through
 * keys_in_order, as a parsed object would no longer show it.
 */
#include "core/gamestate_json/fortress.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/gamestate_json/out_testing.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

namespace gs = gamestate;
using korva_testing::FakeClock;
using testing::both;
using testing::keys_in_order;
using testing::local;

TEST(FortressJson, CostAndActionsInBothOrders) {
  FakeClock clock;
  // 1500 ms splits into 1 second and 500 ms, which is 500000000 nanoseconds. The amounts 1, 2 and
  // 3 differ, so swapped fields would show.
  gs::FortressCost cost{std::chrono::milliseconds(1500), 1, 2, 3};
  auto c = both(clock, cost);
  EXPECT_EQ(c.dump, R"({"time":{"secs":1,"nanos":500000000},"wood":1,"stone":2,"silver":3})");
  // Sorting reaches into nested objects too: "nanos" now stands before "secs".
  EXPECT_EQ(c.view, R"({"silver":3,"stone":2,"time":{"nanos":500000000,"secs":1},"wood":1})");

  // Nothing under way: the four keys all the same, the missing ones null.
  gs::FortressAction<gs::FortressBuildingType> idle;
  // Only the cost is set, which shows that it is written whether or not an action runs.
  idle.cost.wood = 9;
  EXPECT_EQ(both(clock, idle).dump,
            R"({"start":null,"finish":null,"cost":{"time":{"secs":0,"nanos":0},"wood":9,"stone":0,)"
            R"("silver":0},"target":null})");

  gs::FortressAction<gs::FortressBuildingType> upgrade;
  // The fake clock has no offset set, so local times end in Z.
  upgrade.start = local(2025, 3, 7, 13, 5, 9);
  upgrade.finish = local(2025, 3, 7, 14, 0, 0);
  upgrade.target = gs::FortressBuildingType::MagesTower;
  auto u = both(clock, upgrade);
  EXPECT_EQ(u.value["start"], "2025-03-07T13:05:09Z");
  EXPECT_EQ(u.value["finish"], "2025-03-07T14:00:00Z");
  EXPECT_EQ(u.value["target"], "MagesTower");

  gs::FortressAction<gs::GemType> search;
  search.target = gs::GemType::Legendary;
  EXPECT_EQ(both(clock, search).value["target"], "Legendary");

  // Unit training never names a target, even while units are in training.
  gs::FortressAction<gs::FortressUnitType> training;
  training.start = upgrade.start;
  // Set so that the null below comes from the writer and not from a missing target.
  training.target = gs::FortressUnitType::Archer;
  auto t = both(clock, training);
  EXPECT_TRUE(t.value["target"].is_null());
  EXPECT_EQ(t.value["start"], "2025-03-07T13:05:09Z");
}

TEST(FortressJson, EmptyFortressHasEveryKeyInBothOrders) {
  FakeClock clock;
  gs::Fortress f;
  f.buildings.clear();  // a missing entry is still written, as a level-0 building
  auto b = both(clock, f);

  // The 17 top-level keys in dump order. A new field has to be entered here at the place where the
  // writer puts it.
  const std::vector<std::string> top = {"buildings",
                                        "units",
                                        "resources",
                                        "last_collectable_updated",
                                        "building_max_lvl",
                                        "wall_combat_lvl",
                                        "building_upgrade",
                                        "upgrades",
                                        "honor",
                                        "rank",
                                        "gem_search",
                                        "gem_search_target_raw",
                                        "hall_of_knights_level",
                                        "hall_of_knights_upgrade_price",
                                        "attack_target",
                                        "attack_free_reroll",
                                        "opponent_reroll_price"};
  const std::vector<std::string> dump_top = keys_in_order(b.dump);
  EXPECT_EQ(dump_top, top);

  // With a second argument, keys_in_order lists the keys of that nested object. All twelve
  // buildings are expected although the map was cleared above.
  EXPECT_EQ(keys_in_order(b.dump, "buildings"),
            (std::vector<std::string>{"Fortress", "LaborersQuarters", "WoodcuttersHut", "Quarry", "GemMine",
                                      "Academy", "ArcheryGuild", "Barracks", "MagesTower", "Treasury",
                                      "Smithy", "Wall"}));
  EXPECT_EQ(keys_in_order(b.dump, "units"), (std::vector<std::string>{"Soldier", "Magician", "Archer"}));
  EXPECT_EQ(keys_in_order(b.dump, "resources"), (std::vector<std::string>{"Wood", "Stone", "Experience"}));
  // Alphabetical in the view, while the dump keeps Soldier, Magician, Archer.
  EXPECT_EQ(keys_in_order(b.view, "units"), (std::vector<std::string>{"Archer", "Magician", "Soldier"}));
  EXPECT_EQ(keys_in_order(b.view, "resources"), (std::vector<std::string>{"Experience", "Stone", "Wood"}));

  // Both sides are parsed values, so this checks the default content of a missing building and not
  // its key order.
  EXPECT_EQ(b.value["buildings"]["Wall"],
            nlohmann::json::parse(R"({"level":0,"upgrade_cost":{"time":{"secs":0,"nanos":0},"wood":0,)"
                                  R"("stone":0,"silver":0}})"));
  // Values that were never set must be null, not 0; the next test covers the held 0.
  EXPECT_TRUE(b.value["rank"].is_null());
  EXPECT_TRUE(b.value["attack_target"].is_null());
  EXPECT_TRUE(b.value["attack_free_reroll"].is_null());
  EXPECT_TRUE(b.value["last_collectable_updated"].is_null());
  for (const char* unit : {"Soldier", "Magician", "Archer"})
    EXPECT_TRUE(b.value["units"][unit]["training"]["target"].is_null()) << unit;
}

TEST(FortressJson, NumbersCopiedExactly) {
  FakeClock clock;
  gs::Fortress f;
  // A held rank of 0 must be written as 0 and not be taken for a missing rank.
  f.rank = 0;
  // The largest 32-bit unsigned number; read as signed it would turn into -1.
  f.attack_target = 4294967295u;
  f.gem_search_target_raw = -12;
  // The largest 64-bit unsigned number, which a double cannot hold exactly.
  f.opponent_reroll_price = std::numeric_limits<std::uint64_t>::max();
  f.building_max_lvl = 255;
  // 2 to the power of 60 is 1152921504606846976. Cut to 32 bits it would become 0, so a narrowed
  // field shows at once.
  f.units[gs::FortressUnitType::Archer].upgrade_next_lvl = 1ULL << 60;
  // A reference into the fortress, so the edits below change f itself.
  auto& exp = f.resources[gs::FortressResourceType::Experience];
  exp.current = 7;
  // Amount 5 and limit 6, both different from the other values set here, so a mix-up between the
  // nested records would show.
  exp.secret_storage = {5, 6};
  exp.production.per_hour_next_lvl = 8;
  auto b = both(clock, f);
  // The character after the number belongs to the search: without the comma, a longer number
  // starting with 0 would match as well.
  EXPECT_NE(b.dump.find(R"("rank":0,)"), std::string::npos);
  EXPECT_NE(b.dump.find(R"("gem_search_target_raw":-12,)"), std::string::npos);
  EXPECT_NE(b.dump.find(R"("attack_target":4294967295,)"), std::string::npos);
  // Ends in a brace and not a comma, because this is the last key of the fortress.
  EXPECT_NE(b.dump.find(R"("opponent_reroll_price":18446744073709551615})"), std::string::npos);
  EXPECT_NE(b.dump.find(R"("upgrade_next_lvl":1152921504606846976})"), std::string::npos);
  // The whole resource is searched as one text, which pins the key order of the nested records and
  // the zeros of the untouched fields.
  EXPECT_NE(b.dump.find(R"("Experience":{"current":7,"limit":0,"limit_next_level":0,"production":)"
                        R"({"last_collectable":0,"limit":0,"per_hour":0,"per_hour_next_lvl":8},)"
                        R"("secret_storage":{"amount":5,"limit":6}})"),
            std::string::npos);
  // 255 is the largest value of a byte; it must come out as a number and not as a character.
  EXPECT_EQ(b.value["building_max_lvl"], 255);
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
