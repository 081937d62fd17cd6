// Golden tests of a rich game state, every section filled from answers, in both targets: the state dump
// (declaration order) and the view (the game_state line and the sorted answer object).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/gamestate/game_state.h"
#include "core/gamestate_json/dump.h"
#include "core/gamestate_json/out_testing.h"
#include "core/gamestate_json/rich_state_fixture.h"
#include "core/gamestate_json/view.h"
#include "core/json/value.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"

namespace korva_sf_core::gamestate_json {
namespace {

using korva_testing::FakeClock;
using korva_testing::LogCapture;
using nlohmann::ordered_json;
using testing::keys_in_order;
using namespace std::chrono_literals;

// Built once; the fixture's made-up numbers draw warnings (unknown gems and the like), which are not what
// is tested here.
gamestate::GameState rich() {
  static const gamestate::GameState built = [] {
    LogCapture quiet;
    auto s = fixture::rich_state();
    EXPECT_TRUE(s) << (s ? "" : s.error().to_string());
    return s ? std::move(*s) : gamestate::GameState{};
  }();
  return built;
}

// The parts no answer key fills, set by hand: an event kind that carries data and world boss battle
// segments, with the extremes of their widths and a hero name as the server might send it.
gamestate::GameState rich_with_hand_made_parts() {
  gamestate::GameState s = rich();
  s.event_status->typ = {gamestate::EventKind::Kind::LegendaryDungeon,
                         gamestate::LegendaryDungeonTheme::LordOfTheThings};
  auto& battle = s.world_boss->battle.emplace();
  battle.boss_nr = 2;
  battle.unknown = std::numeric_limits<std::int64_t>::min();
  battle.segments[0].joint_damage = std::numeric_limits<std::uint64_t>::max();
  battle.segments[0].most_damage_heroes.push_back({"\"Zed\"\x1f/", 7});
  return s;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The path of the first object below `v` (the top itself when `with_top`) whose keys are not in
// ascending byte order; empty when there is none.
std::string first_unsorted(const ordered_json& v, bool with_top, const std::string& path = "") {
  if (v.is_object()) {
    if (with_top) {
      std::string last;
      bool first = true;
      for (const auto& [k, _] : v.items()) {
        if (!first && !(last < k)) return path + "/" + k;
        last = k;
        first = false;
      }
    }
    for (const auto& [k, x] : v.items())
      if (auto p = first_unsorted(x, true, path + "/" + k); !p.empty()) return p;
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto p = first_unsorted(v[i], true, path + "/" + std::to_string(i)); !p.empty()) return p;
  }
  return "";
}

// The path of the first floating-point number below `v`; empty when there is none.
std::string first_float(const nlohmann::json& v, const std::string& path = "") {
  if (v.is_number_float()) return path.empty() ? "/" : path;
  if (v.is_structured())
    for (const auto& [k, x] : v.items())
      if (auto p = first_float(x, path + "/" + k); !p.empty()) return p;
  return "";
}

std::vector<std::string> view_keys() {
  std::vector<std::string> keys(GameStateView::part_keys().begin(), GameStateView::part_keys().end());
  keys.insert(keys.end(), {"trust_counter", "bag_slots", "server_time"});
  return keys;
}

std::set<std::string> member_keys(const nlohmann::json& object) {
  std::set<std::string> keys;
  for (const auto& [k, _] : object.items())
    keys.insert(k);
  return keys;
}

// Pieces whose exact text matters, the same in both targets: 64-bit numbers, the extremes of the
// widths, escaped server text and a tagged variant with data.
const char* const kSharedGolden[] = {
    R"("experience":5000000000)",
    R"("next_level_xp":9007199254740993)",
    R"("silver":123456789012)",
    R"("description":"Quote \"q\" back\\slash\ntab\tbell\u0001 café & ,")",
    R"("gamble_result":{"MushroomChange":-2147483648})",
    R"("joint_damage":18446744073709551615)",
    R"("unknown":-9223372036854775808)",
    R"("name":"\"Zed\"\u001f/")",
};

TEST(GamestateJsonRich, DumpHoldsEverySectionInDeclarationOrder) {
  FakeClock clock;
  const gamestate::GameState s = rich_with_hand_made_parts();
  auto text = state_dump(s, clock);
  ASSERT_TRUE(text);

  std::vector<std::string> keys;
  for (const StateField& f : state_fields())
    keys.emplace_back(f.key);
  ASSERT_EQ(keys.size(), 30u);
  EXPECT_EQ(keys_in_order(*text), keys);

  const auto doc = nlohmann::json::parse(*text);
  for (const auto& [k, v] : doc.items()) {
    EXPECT_FALSE(v.is_null()) << k;
    if (v.is_structured()) {
      EXPECT_FALSE(v.empty()) << k;
    }
  }
  EXPECT_EQ(first_float(doc), "");
  // The nested parts the answers fill, each holding something.
  for (const char* path : {"/character/equipment",
                           "/character/inventory",
                           "/character/mannequin",
                           "/character/scrapbook",
                           "/character/relations",
                           "/tavern/quests",
                           "/tavern/toilet",
                           "/tavern/dice_game/reward",
                           "/tavern/expeditions/available",
                           "/tavern/expeditions/active",
                           "/last_fight/fights",
                           "/guild/members",
                           "/guild/chat",
                           "/guild/whispers",
                           "/guild/fightable_guilds",
                           "/specials/tasks/daily/tasks",
                           "/specials/tasks/event/tasks",
                           "/specials/calendar/rewards",
                           "/specials/advent_calendar",
                           "/dungeons/portal",
                           "/dungeons/companions",
                           "/dungeons/class_world",
                           "/hellevator/active/current_monster",
                           "/hellevator/active/rewards_today",
                           "/legendary_dungeon/active",
                           "/idle_game/buildings",
                           "/hall_of_fames/players",
                           "/hall_of_fames/guilds",
                           "/hall_of_fames/fortresses",
                           "/hall_of_fames/pets",
                           "/hall_of_fames/underworlds",
                           "/hall_of_fames/hellevator",
                           "/mail/inbox",
                           "/mail/news_inbox",
                           "/mail/combat_log",
                           "/mail/claimables",
                           "/mail/open_claimable",
                           "/world_boss/catapult",
                           "/world_boss/battle",
                           "/world_boss/projectile_offers"}) {
    const nlohmann::json::json_pointer at(path);
    ASSERT_TRUE(doc.contains(at)) << path;
    EXPECT_FALSE(doc[at].is_null()) << path;
    EXPECT_FALSE(doc[at].is_structured() && doc[at].empty()) << path;
  }

  for (const char* golden : kSharedGolden)
    EXPECT_TRUE(contains(*text, golden)) << golden;
  // Records in declaration order, durations secs first, time stamps at offset zero with "Z", the big
  // numbers of the idle game as sign and 32-bit digits, lowest first.
  for (
      const char* golden : {
          R"({"character":{"player_id":4242,"name":"Hero","level":300,"silver":)",
          R"("arena":{"enemy_ids":[11,12,13],"next_free_fight":"2023-11-14T22:22:20Z","fights_for_xp":2})",
          R"("blacksmith":{"metal":70,"arcane":80,"dismantle_left":3,"last_dismantled":"2023-11-14T22:12:20Z"})",
          R"("event_status":{"typ":{"LegendaryDungeon":"LordOfTheThings"},"start":"2023-11-14T21:13:20Z",)"
          R"("end":"2023-11-14T23:13:20Z","extra_end":null})",
          R"("time":{"secs":3,"nanos":0})",
          R"("current_money":[1,[1312754386,3279151342,2397638646,1]])",
          R"("current_runes":[1,[4294967295]])",
          R"("total_gained":[1,[0,0,1]])",
          R"("merchant_new_goods":"2023-11-14T23:13:20Z")",
      })
    EXPECT_TRUE(contains(*text, golden)) << golden;
  EXPECT_FALSE(contains(*text, R"({"nanos":)"));
  const std::string tail = R"(,"language":"German",)";
  EXPECT_TRUE(contains(*text, tail));
  EXPECT_TRUE(text->ends_with(R"("payment_id":)" + std::to_string(s.payment_id) +
                              R"(,"webshop_id":987654321,"last_request_timestamp":1700000060,)"
                              R"("server_time_diff":60,"trust_counter":-4})"));
}

TEST(GamestateJsonRich, ViewLineAndAnswerOrders) {
  FakeClock clock(korva_testing::utc_date(2025, 3, 7, 13, 5, 9));
  const gamestate::GameState s = rich_with_hand_made_parts();
  const GameStateView view = GameStateView::from_game_state(s, false, clock);
  const std::string line = view.state_text();

  // The line: 22 keys in declaration order, every object below them sorted.
  EXPECT_EQ(keys_in_order(line), view_keys());
  const auto line_doc = ordered_json::parse(line);
  EXPECT_EQ(first_unsorted(line_doc, false), "");
  // The answer: sorted at every level, the top included.
  const nlohmann::json answer = view.serialize_to_value();
  const std::string answer_text = json::to_text(answer);
  EXPECT_EQ(first_unsorted(ordered_json::parse(answer_text), true), "");
  EXPECT_EQ(keys_in_order(answer_text).front(), "achievements");
  EXPECT_EQ(keys_in_order(answer_text).back(), "world_boss");
  EXPECT_EQ(nlohmann::json::parse(line), answer);
  EXPECT_EQ(first_float(answer), "");

  for (const auto& [k, v] : answer.items()) {
    if (k == "lookup") continue;
    EXPECT_FALSE(v.is_null()) << k;
    if (v.is_structured()) {
      EXPECT_FALSE(v.empty()) << k;
    }
  }
  EXPECT_TRUE(answer["lookup"].is_null());
  for (const char* k : {"last_fight", "idle_game", "event_status", "hall_of_fames", "language"})
    EXPECT_FALSE(answer.contains(k)) << k;

  for (const char* golden : kSharedGolden)
    EXPECT_TRUE(contains(line, golden)) << golden;
  for (
      const char* golden : {
          R"({"character":{"active_potions":)",
          R"("arena":{"enemy_ids":[11,12,13],"fights_for_xp":2,"next_free_fight":"2023-11-14T22:22:20Z"})",
          R"("blacksmith":{"arcane":80,"dismantle_left":3,"last_dismantled":"2023-11-14T22:12:20Z","metal":70})",
          R"("time":{"nanos":0,"secs":3})",
          R"(,"trust_counter":-4,"bag_slots":5,"server_time":"2025-03-07T13:05:09+00:00"})",
      })
    EXPECT_TRUE(contains(line, golden)) << golden;
  EXPECT_FALSE(contains(line, R"({"secs":)"));
  EXPECT_TRUE(contains(answer_text, R"("bag_slots":5,"blacksmith":{"arcane":80,)"));
}

// The line the node sends, written straight from the state, is the view's text to the byte.
TEST(GamestateJsonRich, TheLineWrittenStraightIsTheViewsText) {
  FakeClock clock(korva_testing::utc_date(2025, 3, 7, 13, 5, 9));
  for (const gamestate::GameState& s : {rich_with_hand_made_parts(), gamestate::GameState{}})
    for (bool with_lookup : {false, true})
      EXPECT_EQ(GameStateView::state_text_of(s, with_lookup, clock),
                GameStateView::from_game_state(s, with_lookup, clock).state_text())
          << with_lookup;
}

TEST(GamestateJsonRich, ViewPartsEqualTheDumpFields) {
  FakeClock clock;
  const gamestate::GameState s = rich_with_hand_made_parts();
  const auto dump = nlohmann::json::parse(*state_dump(s, clock));
  const GameStateView with = GameStateView::from_game_state(s, true, clock);
  const GameStateView without = GameStateView::from_game_state(s, false, clock);
  for (std::string_view key : GameStateView::part_keys()) {
    const std::string field = key == "hall_of_fame" ? "hall_of_fames" : std::string(key);
    EXPECT_EQ(with.part(key), dump[field]) << key;
    if (key != "lookup") {
      EXPECT_EQ(without.part(key), dump[field]) << key;
    }
  }
  EXPECT_TRUE(without.part("lookup").is_null());
  EXPECT_EQ(with.trust_counter(), s.trust_counter);

  // The lookup's hash maps, whatever order they iterate in.
  const nlohmann::json& lookup = with.part("lookup");
  EXPECT_EQ(member_keys(lookup["players"]), (std::set<std::string>{"321", "322"}));
  EXPECT_EQ(member_keys(lookup["guilds"]), (std::set<std::string>{"Bears", "Owls"}));
  EXPECT_EQ(lookup["name_to_id"], (nlohmann::json{{"Ann", 321}, {"Bob", 322}}));
  EXPECT_EQ(lookup["players"]["321"]["description"], dump["character"]["description"]);
}

TEST(GamestateJsonRich, TimeStampsCarryTheLocalOffset) {
  const gamestate::GameState s = rich();
  struct Case {
    std::chrono::seconds offset;
    const char* arena;        // the arena's next free fight, held as the local reading 2023-11-14T22:22:20
    const char* server_time;  // the clock, 2025-03-07T13:05:09 UTC
  };
  const Case cases[] = {
      {0s, "2023-11-14T22:22:20Z", "2025-03-07T13:05:09+00:00"},
      {1h, "2023-11-14T22:22:20+01:00", "2025-03-07T14:05:09+01:00"},
      {-(5h + 30min), "2023-11-14T22:22:20-05:30", "2025-03-07T07:35:09-05:30"},
  };
  for (const Case& c : cases) {
    FakeClock clock(korva_testing::utc_date(2025, 3, 7, 13, 5, 9));
    clock.set_local_offset(c.offset);
    const auto dump = nlohmann::json::parse(*state_dump(s, clock));
    EXPECT_EQ(dump["arena"]["next_free_fight"], c.arena) << c.arena;
    const GameStateView view = GameStateView::from_game_state(s, false, clock);
    EXPECT_EQ(view.part("arena")["next_free_fight"], c.arena) << c.arena;
    EXPECT_EQ(view.server_time(), c.server_time);
  }
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
