/*
 * Tests the full state dump and the smaller view against one fixture, a state parsed from a
 * made-up login answer. The helpers build the slash-separated number rows of that answer and read
 * back the key order of a text. The tests then check the order of the keys, that the view's parts
 * equal the dump's fields, and how the trust counter and the server time are written, with a fake
 * clock fixing the time.
 */
#include "core/gamestate_json/view.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/response.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate_json/dump.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

using namespace std::chrono_literals;
using korva_testing::FakeClock;

// Puts the slash before each number but the first, so {1, 2, 3} gives "1/2/3" and an empty list an
// empty text.
std::string join(const std::vector<std::int64_t>& n) {
  std::string s;
  for (std::size_t i = 0; i < n.size(); ++i)
    s += (i ? "/" : "") + std::to_string(n[i]);
  return s;
}

// An item is a row of 19 numbers, zero but for the first and the fourth: item(6, 3) gives 6/0/0/3
// followed by 15 more zeros.
std::string item(std::int64_t type, std::int64_t sub) {
  std::vector<std::int64_t> n(19, 0);
  n[0] = type;
  n[3] = sub;
  return join(n);
}

// A login answer with a character, bags, shops, arena, blacksmith and the plain fields of the state.
gamestate::GameState fixture_state() {
  // Starts from 45 zeros, so only the positions set below carry a value.
  std::vector<std::int64_t> save(45, 0);
  save[1] = 99;
  save[3] = 10;
  save[18] = 1;
  save[20] = 1;
  // Six items in one flat row of 114 numbers, with nothing but the count of 19 to part them. Their
  // fourth numbers run from 1000 to 1005, which keeps the items distinct.
  std::string shop;
  for (int i = 0; i < 6; ++i)
    shop += (i ? "/" : "") + item(1, 1000 + i);
  std::string text = "ownplayersavecharacter:" + join(save) + "&ownplayername:Hero&owndescription:a$+b" +
                     "&resources:0/30/5000/1/2/0/0/0/0/7/8/9/1/2/3/4/5&arena:1700000600/2/11/12/13" +
                     "&storeitemsshakes:" + shop + "&backpack:" + item(6, 3) + "/" + item(0, 0) +
                     "&itemlevelshop:40&trust_counter:-4&usersettings:de/x/x/x/a&smith:3/1700000000" +
                     "&timestamp:1699999940";
  // The receive time is 1700000000 and the answer's own timestamp 1699999940, and this gap is the
  // -60 that the dump test expects as server_time_diff.
  auto r = Response::parse(std::move(text), clock::LocalTime(1700000000s));
  EXPECT_TRUE(r);
  auto s = gamestate::GameState::create(std::move(*r));
  EXPECT_TRUE(s) << (s ? "" : s.error().to_string());
  return std::move(*s);
}

// The top-level keys of a text, in text order.
std::vector<std::string> top_keys(const std::string& text) {
  // Uses the project's own reader because the default object of nlohmann::json sorts its keys,
  // which would lose the order under test.
  auto v = json::parse(text);
  EXPECT_TRUE(v);
  std::vector<std::string> keys;
  for (const auto& [k, _] : v->as_object())
    keys.emplace_back(k);
  return keys;
}

// Ten of these 30 fields, such as last_fight and language, have no member in the view. The other
// 20 are the view's 19 parts, with hall_of_fames under another name there, and the trust counter.
const std::vector<std::string> kDumpKeys{"character",
                                         "tavern",
                                         "arena",
                                         "last_fight",
                                         "shops",
                                         "shop_item_lvl",
                                         "guild",
                                         "specials",
                                         "dungeons",
                                         "underworld",
                                         "fortress",
                                         "pets",
                                         "hellevator",
                                         "legendary_dungeon",
                                         "blacksmith",
                                         "witch",
                                         "achievements",
                                         "idle_game",
                                         "pending_unlocks",
                                         "hall_of_fames",
                                         "lookup",
                                         "mail",
                                         "language",
                                         "event_status",
                                         "world_boss",
                                         "payment_id",
                                         "webshop_id",
                                         "last_request_timestamp",
                                         "server_time_diff",
                                         "trust_counter"};

// The 19 parts in table order, then the three members that write_tail adds.
const std::vector<std::string> kViewKeys{
    "character",  "tavern",        "arena",        "dungeons",   "fortress",   "underworld",
    "pets",       "guild",         "specials",     "shops",      "mail",       "legendary_dungeon",
    "hellevator", "achievements",  "hall_of_fame", "lookup",     "blacksmith", "witch",
    "world_boss", "trust_counter", "bag_slots",    "server_time"};

TEST(GamestateJsonDump, ThirtyKeysInDeclarationOrder) {
  FakeClock clock;
  gamestate::GameState s = fixture_state();
  auto text = state_dump(s, clock);
  ASSERT_TRUE(text);
  EXPECT_EQ(top_keys(*text), kDumpKeys);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // check.
  EXPECT_EQ(text->rfind(R"({"character":{"player_id":)", 0), 0u);
  auto v = nlohmann::json::parse(*text);
  EXPECT_EQ(v["shop_item_lvl"], 40);
  EXPECT_EQ(v["trust_counter"], -4);
  // The server's clock runs 60 s behind the local one.
  EXPECT_EQ(v["server_time_diff"], -60);
  EXPECT_NE(text->find(R"("server_time_diff":-60,"trust_counter":-4})"), std::string::npos);
  EXPECT_EQ(text->back(), '}');
  for (const char* k : {"last_fight", "guild", "underworld", "fortress", "pets", "idle_game", "event_status",
                        "world_boss", "witch"})
    EXPECT_TRUE(v[k].is_null()) << k;
  EXPECT_EQ(v["language"], "German");

  // Works on a copy, so s keeps its counter of -4 while the missing one is tried.
  gamestate::GameState fresh = s;
  fresh.trust_counter.reset();
  auto fresh_text = state_dump(fresh, clock);
  ASSERT_TRUE(fresh_text);
  // The expected ending is 21 characters long: 15 for the quoted key, one for the colon, four for
  // null and one for the brace.
  EXPECT_EQ(fresh_text->substr(fresh_text->size() - 21), R"("trust_counter":null})");
}

TEST(GamestateJsonView, TwentyTwoKeysInBothOrders) {
  FakeClock clock(korva_testing::utc_date(2025, 3, 7, 13, 5, 9));
  gamestate::GameState s = fixture_state();
  GameStateView view = GameStateView::from_game_state(s, false, clock);
  EXPECT_EQ(top_keys(view.state_text()), kViewKeys);
  nlohmann::json v = view.serialize_to_value();
  ASSERT_EQ(v.size(), 22u);
  // First and last key in alphabetical order, in contrast to the state text, which begins with
  // character and ends with server_time.
  EXPECT_EQ(v.begin().key(), "achievements");
  EXPECT_EQ((--v.end()).key(), "world_boss");
  // These are names of the dump. The first three have no counterpart in the view, and the last
  // appears there as hall_of_fame.
  for (const char* k : {"last_fight", "idle_game", "event_status", "hall_of_fames"})
    EXPECT_FALSE(v.contains(k)) << k;
  EXPECT_EQ(v["bag_slots"], 5);
  EXPECT_EQ(v["trust_counter"], -4);
  EXPECT_TRUE(v["lookup"].is_null());
  for (const char* k : {"fortress", "underworld", "pets", "guild", "witch", "world_boss"})
    EXPECT_TRUE(v[k].is_null()) << k;
  // Local zone UTC: the view's own clock reading shows +00:00, the parts' time stamps Z.
  EXPECT_EQ(v["server_time"], "2025-03-07T13:05:09+00:00");
  EXPECT_EQ(v["arena"]["next_free_fight"].get<std::string>().back(), 'Z');
  // The state line holds the same values as the sorted object.
  EXPECT_EQ(nlohmann::json::parse(view.state_text()), v);
}

TEST(GamestateJsonView, PartsMatchTheDump) {
  FakeClock clock;
  gamestate::GameState s = fixture_state();
  auto dump = nlohmann::json::parse(*state_dump(s, clock));
  // Asks for the lookup, since the loop compares that part with the dump too and the view would
  // otherwise hold null for it.
  GameStateView view = GameStateView::from_game_state(s, true, clock);
  for (std::string_view key : GameStateView::part_keys()) {
    // Undoes the one renaming between view and dump; every other key serves for both.
    std::string field = key == "hall_of_fame" ? "hall_of_fames" : std::string(key);
    EXPECT_EQ(view.part(key), dump[field]) << key;
  }
}

TEST(GamestateJsonView, TrustCounterAndServerTimeOffset) {
  FakeClock clock(korva_testing::utc_date(2025, 3, 7, 13, 5, 9));
  // The minus covers the whole sum. Without the brackets, -5h + 30min would be an offset of
  // -04:30.
  clock.set_local_offset(-(5h + 30min));
  gamestate::GameState s = fixture_state();
  s.trust_counter.reset();
  GameStateView view = GameStateView::from_game_state(s, false, clock);
  EXPECT_FALSE(view.trust_counter());
  // 13:05:09 UTC less five and a half hours is 07:35:09, and the offset is written out after it.
  EXPECT_EQ(view.server_time(), "2025-03-07T07:35:09-05:30");
  EXPECT_NE(view.state_text().find(
                R"("trust_counter":null,"bag_slots":5,"server_time":"2025-03-07T07:35:09-05:30"})"),
            std::string::npos);
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
