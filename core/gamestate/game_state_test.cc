/*
 * Drives GameState::create and update with answers written as text, then checks what the keys
 * leave in the state, which errors come back and which log lines appear. Small builders join
 * numbers with slashes into a login text; a test makes a state from it, sends further answers to
 * that same state and reads fields after each step, so the order of updates within a test matters.
 * The local zone belongs to the whole process, so tests that compare wall-clock times set it
 * first.
 */
#include "core/gamestate/game_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/gamestate/test_answers.h"
#include "testing/log_capture.h"

namespace korva_sf_core::gamestate {
namespace {

using korva_testing::LogCapture;
using test::answer;
using test::join;
using namespace std::chrono_literals;

// Sets the zone for the whole process and does not put the old one back. A test whose expected
// times depend on the zone has to call this itself, before it builds a state.
void set_zone(const char* tz) {
  setenv("TZ", tz, 1);
  // Makes the C library take up the changed TZ; setting the variable alone need not reach later
  // local time conversions.
  tzset();
}

// Builds a save line of 45 values, zero except for four. Index 3 carries the level that the tests
// read back as character.level.
std::string own_save_line(std::int64_t level) {
  std::vector<std::int64_t> n(45, 0);
  n[1] = 99;
  n[3] = level;
  n[18] = 1;
  n[20] = 1;
  return join(n);
}

// One item is 19 slash-separated values: the type at index 0 and, at index 3, the number that
// comes back as full_model_id. Items joined by a further slash form one flat list, so a reader can
// find their borders only by counting.
std::string item(std::int64_t type, std::int64_t sub) {
  std::vector<std::int64_t> n(19, 0);
  n[0] = type;
  n[3] = sub;
  return join(n);
}

// A login with enough keys to fill several sections. It holds no timestamp, so a test that needs a
// server offset appends one. Inside a value an ampersand is written "$+", because a bare one would
// begin the next key.
std::string login_text(std::int64_t level = 10) {
  std::string shop;
  for (int i = 0; i < 6; ++i)
    shop += (i ? "/" : "") + item(1, 1000 + i);
  return "ownplayersavecharacter:" + own_save_line(level) + "&ownplayername:Hero&owndescription:a$+b" +
         "&resources:0/30/5000/1/2/0/0/0/0/7/8/9/1/2/3/4/5&arena:1700000600/2/11/12/13&storeitemsshakes:" +
         shop + "&backpack:" + item(6, 3) + "/" + item(0, 0) + "&itemlevelshop:40&webshopid:xx$r 123 " +
         "&trust_counter:-4&usersettings:de/x/x/x/a&smith:3/1700000000&dragongoldbonus:77";
}

TEST(GameStateCreate, FromLogin) {
  set_zone("UTC");
  LogCapture logs;
  // The answer counts as received at 1700000000 when no time is passed, so this stamp gives an
  // offset of 1700000060 - 1700000000 = 60.
  auto s = GameState::create(answer(login_text() + "&timestamp:1700000060"));
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->character.name, "Hero");
  EXPECT_EQ(s->character.level, 10);
  EXPECT_EQ(s->character.description, "a&b");
  EXPECT_EQ(s->character.mushrooms, 30u);
  EXPECT_EQ(s->character.silver, 5000u);
  EXPECT_EQ(s->blacksmith->metal, 7u);
  EXPECT_EQ(s->blacksmith->dismantle_left, 3);
  EXPECT_EQ(s->character.mount_dragon_refund, 77u);
  EXPECT_EQ(s->arena.enemy_ids, (std::array<std::uint32_t, 3>{11, 12, 13}));
  EXPECT_EQ(s->arena.fights_for_xp, 2);
  // The server runs 60 s ahead: its times arrive 60 s later than the local clock shows them.
  EXPECT_EQ(s->server_time_diff, 60);
  EXPECT_EQ(s->last_request_timestamp, 1700000060);
  // Server times are turned into local ones by subtracting the offset: 1700000600 - 60 =
  // 1700000540.
  EXPECT_EQ(s->arena.next_free_fight, clock::LocalTime(1700000540s));
  EXPECT_EQ(s->shops.at(ShopType::Weapon).typ, ShopType::Weapon);
  EXPECT_EQ(s->shops.at(ShopType::Weapon).items[2].full_model_id, 1002u);
  EXPECT_EQ(s->shops.at(ShopType::Magic).typ, ShopType::Magic);
  // The login sends no magic shop, so this still is the placeholder the state starts with, and its
  // price is the largest 32-bit value.
  EXPECT_EQ(s->shops.at(ShopType::Magic).items[0].price, 0xFFFFFFFFu);
  ASSERT_EQ(s->character.inventory.size(), 2u);
  EXPECT_TRUE(s->character.inventory[0]);
  EXPECT_FALSE(s->character.inventory[1]);
  EXPECT_EQ(s->shop_item_lvl, 40u);
  // The number is found although the value "xx$r 123 " has other characters and blanks around it.
  EXPECT_EQ(s->webshop_id, 123u);
  EXPECT_EQ(s->trust_counter, -4);
  EXPECT_EQ(s->language, GameLanguage::German);
  EXPECT_EQ(s->payment_id, 0u);
}

TEST(GameStateCreate, IncompleteOrFailing) {
  LogCapture logs;
  auto empty = GameState::create(answer("Success:"));
  EXPECT_EQ(empty.error(), CoreError::parse_failed("response did not contain full player state", ""));
  // A save line alone is not a full character: without the name, create() gives the same error as
  // for an answer with no character at all.
  auto no_name = GameState::create(answer("ownplayersavecharacter:" + own_save_line(5)));
  EXPECT_EQ(no_name.error().name(), "response did not contain full player state");
  // The character is complete here, yet one failing key is enough for create() to return the error
  // in place of a state. The appended key repeats one from the login text, and its bad value is
  // still noticed.
  auto bad = GameState::create(answer(login_text() + "&itemlevelshop:x"));
  EXPECT_EQ(bad.error(), CoreError::parse_failed("shop lvl", "x"));
  // Without a time stamp the offset stays 0.
  auto s = GameState::create(answer(login_text()));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->server_time_diff, 0);
  EXPECT_EQ(s->last_request_timestamp, 0);
}

TEST(GameStateUpdate, TimeStamp) {
  set_zone("UTC");
  LogCapture logs;
  auto s = *GameState::create(answer(login_text() + "&timestamp:1700000060"));
  // A malformed stamp applies nothing else.
  auto r = s.update(answer("timestamp:abc&itemlevelshop:99"));
  EXPECT_EQ(r.error(), CoreError::parse_failed("server time stamp", "abc"));
  EXPECT_EQ(s.shop_item_lvl, 40u);
  EXPECT_EQ(logs.messages("korva_sf_core::response", log::Level::Error),
            std::vector<std::string>{"Could not convert server time stamp into target type: abc"});
  // All digits, but too far in the future to be a date. It fails like the malformed stamp, and the
  // offset of 60 from the login stays in force.
  EXPECT_EQ(s.update(answer("timestamp:99999999999999")).error(),
            CoreError::parse_failed("server time stamp", "99999999999999"));
  EXPECT_EQ(s.server_time_diff, 60);
  // Without a stamp the old offset converts the answer's times.
  ASSERT_TRUE(s.update(answer("arena:1700001060/0/1/2/3")));
  // 1700001060 - 60 = 1700001000, with the offset kept from the login.
  EXPECT_EQ(s.arena.next_free_fight, clock::LocalTime(1700001000s));
  // Fractions of the receive time are dropped toward zero.
  const auto received = clock::LocalTime(1700000000s) + 600ms;
  ASSERT_TRUE(s.update(answer("timestamp:1700000060", received)));
  // 1700000060 - 1700000000.6 is 59.4, cut to 59.
  EXPECT_EQ(s.server_time_diff, 59);
  ASSERT_TRUE(s.update(answer("timestamp:1699999941", received)));
  // 1699999941 - 1700000000.6 is -59.6, cut to -59; rounding down would give -60.
  EXPECT_EQ(s.server_time_diff, -59);
}

TEST(GameStateUpdate, TimeStampUnderDaylightSaving) {
  // A POSIX rule for Central European time: one hour ahead of UTC, two from the last Sunday of
  // March to the last Sunday of October. Written out like this, it needs no zone database.
  set_zone("CET-1CEST,M3.5.0,M10.5.0/3");
  LogCapture logs;
  // The offset compares naive readings: the server's UTC reading with the local wall clock.
  const std::int64_t utc_noon = 1719835200;  // 2024-07-01 12:00 UTC
  const auto local_two_pm = clock::LocalTime(std::chrono::seconds(utc_noon + 7200));
  auto s = *GameState::create(answer(login_text() + "&timestamp:" + std::to_string(utc_noon), local_two_pm));
  // 12:00 on the server minus 14:00 on the local wall clock is -7200 seconds, although both name
  // the same instant.
  EXPECT_EQ(s.server_time_diff, -7200);
  // A server time that lands in the local gap (2024-03-31 02:30) gives no time.
  const std::int64_t gap = 1711852200;  // 2024-03-31 02:30 as a naive reading
  // Subtracting the offset of -7200 adds two hours, so sending gap - 7200 makes the converted time
  // land exactly on 02:30, which the local clock skips when it jumps from 02:00 to 03:00.
  ASSERT_TRUE(s.update(answer("arena:" + std::to_string(gap - 7200) + "/0/1/2/3")));
  EXPECT_FALSE(s.arena.next_free_fight);
  // The repeated hour of 2024-10-27 02:30 exists.
  const std::int64_t fold = 1729996200;
  ASSERT_TRUE(s.update(answer("arena:" + std::to_string(fold - 7200) + "/0/1/2/3")));
  // On this night the clock goes from 03:00 back to 02:00, so 02:30 occurs twice. The ambiguity is
  // no reason to drop the time, unlike the skipped hour above.
  EXPECT_EQ(s.arena.next_free_fight, clock::LocalTime(std::chrono::seconds(fold)));
}

TEST(GameStateUpdate, EveryWriteTakesANewVersion) {
  // Moving the created state into s already takes a fresh number, since StateVersion declares copy
  // operations and a move falls back to them. The number is therefore read from s itself.
  auto s = *GameState::create(answer(login_text()));
  const std::uint64_t made = s.version.number();
  EXPECT_EQ(s.version.number(), made) << "reading leaves it";
  ASSERT_TRUE(s.update(answer("arena:1700001060/0/1/2/3")));
  const std::uint64_t updated = s.version.number();
  EXPECT_NE(updated, made);
  // An answer that fails still may have written some of its keys.
  EXPECT_FALSE(s.update(answer("itemlevelshop:x")));
  EXPECT_NE(s.version.number(), updated);
  const GameState copy = s;
  EXPECT_NE(copy.version.number(), s.version.number()) << "a copy may be written apart from its source";
  GameState other = *GameState::create(answer(login_text()));
  const std::uint64_t before = other.version.number();
  other = copy;
  EXPECT_NE(other.version.number(), before);
  // Assignment must not take over the source's number either: a reader that kept a result for one
  // of the two states would otherwise reuse it for the other after they have diverged.
  EXPECT_NE(other.version.number(), copy.version.number());
}

TEST(GameStateUpdate, ErrorsAndFallBack) {
  set_zone("UTC");
  LogCapture logs;
  auto s = *GameState::create(answer(login_text()));
  auto r = s.update(answer("itemlevelshop:x&dragongoldbonus:y&ownplayername:Other"));
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is(CoreError::Kind::Multiple));
  // The errors do not follow the text: the shop level comes first in the answer but second in the
  // list.
  EXPECT_EQ(r.error().errors(), (std::vector<CoreError>{CoreError::parse_failed("dragon gold", "y"),
                                                        CoreError::parse_failed("shop lvl", "x")}));
  EXPECT_EQ(s.character.name, "Other");
  // This key stands for a lost connection and gives its own error kind rather than a parse
  // failure.
  EXPECT_EQ(s.update(answer("cryptoid not found:")).error(), CoreError::connection_failed());

  // Drops what the earlier updates logged, so that the exact list below covers one answer.
  logs.clear();
  const GameState before = s;
  ASSERT_TRUE(s.update(answer(
      "ownplayersave:1/2/3&fightequipment3:1&attbonus2:5&guildaveragelevel:3&xdungeonenemiesx:1&Success:&Dice:1&newkey:v")));
  EXPECT_EQ(s.character.name, before.character.name);
  // Keys the state does not use are no error. The first six are passed over without a line in this
  // list, while the unknown "Dice" and "newkey" each leave a debug line with their value.
  EXPECT_EQ(logs.messages("korva_sf_core::gamestate", log::Level::Debug),
            (std::vector<std::string>{"Update ignored Dice -> 1", "Update ignored newkey -> v"}));
}

// The fight keys of one answer are gathered into a single last_fight. The number at the end of a
// key picks the fight, and a key without one belongs to the first. The value of "winnerid2" runs
// straight on into its version, so 77 has to be cut off before "fightversion:1".
TEST(GameStateUpdate, Fights) {
  LogCapture logs;
  auto s = *GameState::create(answer(login_text()));
  ASSERT_TRUE(s.update(answer(
      "winnerid2:77fightversion:1&fight2:1,0,500,2,3,480&fightversion:2&fightresult:1/0/30&fight:5,4,10&fightgroups:1,2,A,B&winnerid:x&winnerid3:99999999999")));
  ASSERT_TRUE(s.last_fight);
  ASSERT_EQ(s.last_fight->fights.size(), 2u);
  EXPECT_EQ(s.last_fight->fights[1].winner_id, 77u);
  // fight2 takes its version from its winner value, fight (1) from "fightversion".
  EXPECT_EQ(s.last_fight->fights[1].actions.size(), 2u);
  EXPECT_TRUE(s.last_fight->fights[0].actions.empty());
  // An unusable winner id is logged, but the update still succeeds and no third fight appears.
  EXPECT_EQ(logs.messages("korva_sf_core::gamestate", log::Level::Error),
            std::vector<std::string>{"Invalid winner id: 99999999999"});
  EXPECT_EQ(s.last_fight->silver_change, 30);
  EXPECT_EQ(s.last_fight->group_defender_name, "B");
  // An answer without a fight clears the last one.
  ASSERT_TRUE(s.update(answer("itemlevelshop:1")));
  EXPECT_FALSE(s.last_fight);
}

// Cuts one login into its key-value pieces, shuffles them and expects the same state. The risky
// pairs are the stamp and the arena time it converts, and the winner, actions and result that make
// up one fight.
TEST(GameStateUpdate, KeyOrderDoesNotMatter) {
  set_zone("UTC");
  LogCapture logs;
  std::vector<std::string> pieces;
  const std::string text = login_text() + "&timestamp:1700000060&winnerid1:5&fight1:1,0,3&fightresult:1/0/9";
  for (std::size_t start = 0;;) {
    auto amp = text.find('&', start);
    // For the last piece amp is npos; the count is then far too large and substr() stops at the
    // end of the text. The piece is stored before the loop ends, so it is not lost.
    pieces.push_back(text.substr(start, amp - start));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  auto build = [&](const std::vector<std::string>& order) {
    std::string t;
    for (const auto& p : order)
      t += (t.empty() ? "" : "&") + p;
    return *GameState::create(answer(t));
  };
  const GameState reference = build(pieces);
  // A fixed seed makes a failing order come up again on the next run. Each round shuffles the
  // order left by the one before.
  std::mt19937 rng(7);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(pieces.begin(), pieces.end(), rng);
    const GameState s = build(pieces);
    EXPECT_EQ(s.character.name, reference.character.name);
    EXPECT_EQ(s.character.silver, reference.character.silver);
    EXPECT_EQ(s.character.inventory, reference.character.inventory);
    EXPECT_EQ(s.arena, reference.arena);
    EXPECT_EQ(s.last_fight, reference.last_fight);
    EXPECT_EQ(s.shops, reference.shops);
    EXPECT_EQ(s.blacksmith, reference.blacksmith);
    EXPECT_EQ(s.server_time_diff, reference.server_time_diff);
  }
}

TEST(GameStateUpdate, SectionsReadByTheDispatch) {
  set_zone("UTC");
  LogCapture logs;
  auto s = *GameState::create(answer(login_text()));
  ASSERT_TRUE(s.update(answer("eventstatus:1/2/0/1700003600/0&usersettings:xx/x/x/x/c")));
  ASSERT_TRUE(s.event_status);
  EXPECT_EQ(s.event_status->typ.kind, EventKind::Kind::Unknown);
  EXPECT_FALSE(s.event_status->start);
  EXPECT_TRUE(s.event_status->end);
  // An unknown language clears the German set by the login instead of keeping it. Like the odd
  // expedition setting "c", it is logged and does not fail the update.
  EXPECT_FALSE(s.language);
  EXPECT_EQ(logs.messages("korva_sf_core::gamestate", log::Level::Error),
            std::vector<std::string>{"Weird expedition settings: c"});
  EXPECT_EQ(logs.messages("korva_sf_core::command", log::Level::Warn),
            std::vector<std::string>{"Invalid language value: xx"});
  // Three malformed values that give no error but differ in effect: a shop id without digits keeps
  // the old one, a counter with a leading blank is cleared, and a status that is too short leaves
  // the event.
  ASSERT_TRUE(s.update(answer("webshopid:nothing&trust_counter: 5&eventstatus:1/2/3")));
  EXPECT_EQ(s.webshop_id, 123u);
  EXPECT_FALSE(s.trust_counter);
  ASSERT_TRUE(s.event_status);
  EXPECT_EQ(s.update(answer("usersettings:de/x")).error().name(), "questing setting");
  ASSERT_TRUE(s.update(answer("unlockfeature:3/1/0/5/4/2/9")));
  // The values are read in pairs: 3/1 and 4/2 are kept, 0/5 is skipped for its zero, and the 9
  // without a partner is dropped.
  EXPECT_EQ(s.pending_unlocks, (std::vector<command::Unlockable>{{3, 1}, {4, 2}}));
  // The settings that failed above had already written their language, so a failing key can leave
  // part of its value behind.
  EXPECT_EQ(s.language, GameLanguage::German);
}

// The server sends the status also when no special event runs: a status without a start, an end or an
// extra end is no event, and it ends one seen before.
TEST(GameStateUpdate, AnEventStatusWithoutTimesIsNoEvent) {
  set_zone("UTC");
  // Zero and negative times both count as absent. The two leading numbers do not decide: 3/1
  // without times is no event, while 0/0 with just an extra end is one.
  const struct {
    std::string text;
    bool event;
  } cases[] = {
      {"0/0/0/0/0", false},         {"3/1/-5/0/-1", false},       {"1/2/1700000000/0/0", true},
      {"1/2/0/1700003600/0", true}, {"0/0/0/0/1700007200", true},
  };
  for (const auto& c : cases) {
    // Begins with an event in place, so that the cases expecting none show it being removed and
    // not merely left unset.
    auto s = *GameState::create(answer(login_text() + "&eventstatus:1/2/1700000000/1700003600/0"));
    ASSERT_TRUE(s.event_status);
    ASSERT_TRUE(s.update(answer("eventstatus:" + c.text)));
    EXPECT_EQ(s.event_status.has_value(), c.event) << c.text;
  }
}

// The smallest login create() accepts: a save line and a name. Optional sections start out empty,
// so what a test finds later comes from the keys it sent.
GameState at_level(std::int64_t level) {
  return *GameState::create(answer("ownplayersavecharacter:" + own_save_line(level) + "&ownplayername:Hero"));
}

TEST(GameStateUpdate, ResourcesCreateSections) {
  LogCapture logs;
  // Level 70 is past the fortress limit of 25, so the fortress made by the resources outlasts the
  // pruning.
  auto s = *GameState::create(answer(login_text(70)));
  EXPECT_EQ(s.tavern.quicksand_glasses, 2u);
  EXPECT_EQ(s.specials.wheel.lucky_coins, 1u);
  ASSERT_TRUE(s.fortress);
  EXPECT_EQ(s.underworld, std::nullopt);  // created, then dropped: its heart of darkness is at level 0
  EXPECT_FALSE(s.pets);                   // created, then dropped: rank 0
  EXPECT_EQ(s.fortress->resources[FortressResourceType::Wood].current, 0u);
}

// Each limit is tried one level below and exactly at it: 99 for the portal, 25 for the fortress,
// 66 for the witch. The keys create the section in both cases; the pruning at the end of the
// update takes it away again.
TEST(GameStateUpdate, Pruning) {
  LogCapture logs;
  for (std::int64_t level : {98, 99}) {
    auto s = at_level(level);
    ASSERT_TRUE(s.update(answer("singleportalenemylevel:x")));
    EXPECT_EQ(s.dungeons.portal.has_value(), level == 99) << level;
    if (s.dungeons.portal) {
      // An unreadable level becomes the largest 32-bit value and is not reported as an error.
      EXPECT_EQ(s.dungeons.portal->enemy_level, 0xFFFFFFFFu);
    }
  }
  for (std::int64_t level : {24, 25}) {
    auto s = at_level(level);
    ASSERT_TRUE(s.update(answer("fortresswalllevel:3")));
    EXPECT_EQ(s.fortress.has_value(), level == 25) << level;
  }
  for (std::int64_t level : {65, 66}) {
    auto s = at_level(level);
    // A failing witch reader still leaves the record it created.
    (void)s.update(answer("witchshop:1"));
    EXPECT_EQ(s.witch.has_value(), level == 66) << level;
  }
  auto s = at_level(100);
  // Pets of rank 0 and a guild with an empty name count as not having them, even at a level that
  // is high enough.
  ASSERT_TRUE(s.update(answer("petsrank:0&owngroupname:")));
  EXPECT_FALSE(s.pets);
  EXPECT_FALSE(s.guild);
  ASSERT_TRUE(s.update(answer("petsrank:3&owngroupname:Knights")));
  EXPECT_EQ(s.pets->rank, 3u);
  EXPECT_EQ(s.guild->name, "Knights");
}

TEST(GameStateUpdate, DispatchRows) {
  set_zone("UTC");
  LogCapture logs;
  auto s = at_level(100);
  ASSERT_TRUE(s.update(answer("petsrank:4&petsdefensetype:2")));
  EXPECT_EQ(s.pets->opponent.habitat, HabitatType::Light);
  EXPECT_EQ(s.update(answer("petsdefensetype:6")).error(), CoreError::parse_failed("pet def typ", "6"));
  // The rejected type 6 leaves the habitat from the previous answer.
  EXPECT_EQ(s.pets->opponent.habitat, HabitatType::Light);

  ASSERT_TRUE(s.update(answer("Arenarank:5")));
  EXPECT_FALSE(s.underworld);

  ASSERT_TRUE(s.update(answer("dicestatus:1/2/3")));
  EXPECT_EQ(s.tavern.dice_game.current_dice.size(), 3u);
  ASSERT_TRUE(s.update(answer("dicestatus:1/2/7&arcanetoilet:0/5/0/0")));
  // One value that is not accepted empties the whole list without an error; the dice from the
  // answer before are not kept.
  EXPECT_TRUE(s.tavern.dice_game.current_dice.empty());
  EXPECT_FALSE(s.tavern.toilet);
  ASSERT_TRUE(s.update(answer("toiletstate:1/2/4294967299")));
  // 4294967299 is 2^32 + 3, and the part that fits into 32 bits is 3. The key also creates the
  // toilet record, which was absent until now.
  EXPECT_EQ(s.tavern.toilet->sacrifices_left, 3u);

  ASSERT_TRUE(s.update(answer("events:0/5/0/0/1700000000/0/0")));
  EXPECT_TRUE(s.specials.events.empty());
  // The same list with an eighth value is read; with seven it gave no events. The 5 is a bit set,
  // 1 + 4, which stands for events 0 and 2.
  ASSERT_TRUE(s.update(answer("events:0/5/0/0/1700000000/0/0/0")));
  EXPECT_EQ(s.specials.events, (std::set<Event>{static_cast<Event>(0), static_cast<Event>(2)}));

  std::vector<std::int64_t> status(23, 0);
  ASSERT_TRUE(s.update(answer("characterstatus:" + join(status))));
  EXPECT_FALSE(s.legendary_dungeon.active);
  // Index 22, the last of the 23 values, holds the healing start. While it was zero no active
  // dungeon was created.
  status[22] = 1700000000;
  status[8] = -1;
  ASSERT_TRUE(s.update(answer("characterstatus:" + join(status))));
  ASSERT_TRUE(s.legendary_dungeon.active);
  EXPECT_EQ(s.legendary_dungeon.active->healing_start, clock::LocalTime(1700000000s));
  EXPECT_EQ(s.specials.calendar.collected, 245u);

  ASSERT_TRUE(s.update(answer("usersettings:de/x/x/x/a")));
  EXPECT_EQ(s.tavern.questing_preference, ExpeditionSetting::PreferExpeditions);

  ASSERT_TRUE(s.update(answer("gamblegoldvalue:-30")));
  EXPECT_EQ(s.tavern.gamble_result, (GambleResult{GambleResult::Kind::SilverChange, -30}));
}

TEST(GameStateUpdate, HellevatorClaimedRewards) {
  LogCapture logs;
  auto s = at_level(100);
  const std::string reward = "gtdailyrewardyesterday:1/2/3/4/5/6/7/8/9/10";
  ASSERT_TRUE(s.update(answer(reward)));
  const auto yesterday = s.hellevator.active->rewards_yesterday.has_value();
  // A claim that arrives together with new daily rewards leaves yesterday's as they were; the
  // claim sent alone further down removes them.
  ASSERT_TRUE(s.update(answer("gtdailyrewardclaimed:&gtdailyreward:1/2/3/4/5/6/7/8/9/10")));
  EXPECT_EQ(s.hellevator.active->rewards_yesterday.has_value(), yesterday);
  ASSERT_TRUE(s.update(answer(reward)));
  ASSERT_TRUE(s.update(answer("gtdailyrewardclaimed:")));
  EXPECT_FALSE(s.hellevator.active->rewards_yesterday);
}

TEST(GameStateUpdate, LookedUpPlayersAndGuilds) {
  LogCapture logs;
  auto s = at_level(100);
  // This key on its own, without a looked-up player in the same answer, must not add an empty
  // entry.
  ASSERT_TRUE(s.update(answer("soldieradvice:0")));
  EXPECT_TRUE(s.lookup.players.empty());
  std::vector<std::int64_t> other(70, 0);
  other[1] = 321;
  other[3] = 50;
  ASSERT_TRUE(
      s.update(answer("otherplayersavecharacter:" + join(other) + "&otherplayername:Ann&vipstatus:00")));
  ASSERT_EQ(s.lookup.players.size(), 1u);
  const OtherPlayer& ann = s.lookup.players.begin()->second;
  EXPECT_EQ(ann.name, "Ann");
  EXPECT_EQ(ann.level, 50);
  // The value "00" is enough to count as VIP.
  EXPECT_TRUE(ann.is_vip);
  ASSERT_TRUE(s.update(answer("othergroupname:Owls&othergrouprank:5")));
  ASSERT_TRUE(s.update(answer("othergroupname:Owls&othergrouprank:7")));
  // Guilds are kept by name, so the second answer replaces the first entry and its rank 7 wins.
  ASSERT_EQ(s.lookup.guilds.size(), 1u);
  EXPECT_EQ(s.lookup.guilds.at("Owls").rank, 7u);
}

TEST(GameStateUpdate, DependentKeysSeeTheWholeAnswer) {
  LogCapture logs;
  // "gtdailyrewardclaimed" acts on the Hellevator record that other keys of the same answer create,
  // whatever their place in the text.
  for (const char* text : {"gtdailyrewardclaimed:&gtdailyrewardyesterday:1/2/3/4/5/6/7/8/9/10",
                           "gtdailyrewardyesterday:1/2/3/4/5/6/7/8/9/10&gtdailyrewardclaimed:"}) {
    // A fresh state for each order; otherwise the second round could pass on the record left by
    // the first.
    auto s = at_level(100);
    ASSERT_TRUE(s.update(answer(text)));
    ASSERT_TRUE(s.hellevator.active) << text;
    EXPECT_FALSE(s.hellevator.active->rewards_yesterday) << text;
  }
}

// Item lists read into the lists the state keeps: a list that fails leaves what the state held, a shop
// the state lacks is added only once it has read, and a shorter backpack or equipment replaces a longer.
TEST(GameStateUpdate, ItemListsReadInPlace) {
  set_zone("UTC");
  LogCapture logs;
  auto s = *GameState::create(answer(login_text()));
  std::string six, two;
  for (int k = 0; k < 6; ++k)
    six += (k ? "/" : "") + item(6, 1000 + k);
  two = item(6, 2001) + "/" + item(5, 2002);
  ASSERT_TRUE(s.update(answer("backpack:" + six + "&ownplayersaveequipment:" + six +
                              "&dummieequipment:" + six + "&storeitemsshakes:" + six)));
  // The reference for the failing lists below: after them the sections must still equal this copy.
  const GameState full = s;
  ASSERT_EQ(s.character.inventory.size(), 6u);
  EXPECT_EQ(s.shops.at(ShopType::Weapon).items[5].full_model_id, 1005u);

  // Not a whole number of items, a shop item of type 0: errors, and nothing read over.
  auto bad = s.update(
      answer("ownplayersaveequipment:1/2/3&dummieequipment:1/2&storeitemsshakes:" + two + "&backpack:1/x"));
  ASSERT_FALSE(bad);
  // One error for each of the four lists. The two items that fail here as a shop are accepted
  // further down as a backpack and as equipment.
  EXPECT_EQ(bad.error().errors().size(), 4u);
  EXPECT_EQ(s.character.equipment, full.character.equipment);
  EXPECT_EQ(s.character.mannequin, full.character.mannequin);
  EXPECT_EQ(s.character.inventory, full.character.inventory);
  EXPECT_EQ(s.shops, full.shops);

  // Removes both sections by hand, so the next answer shows that a failing list does not create
  // one. Such direct writes do not pass through update() and take no new version number.
  s.shops.erase(ShopType::Weapon);
  s.character.mannequin.reset();
  EXPECT_FALSE(s.update(answer("storeitemsshakes:" + two + "&dummieequipment:1/2")));
  EXPECT_FALSE(s.shops.contains(ShopType::Weapon));
  EXPECT_FALSE(s.character.mannequin);
  ASSERT_TRUE(s.update(answer("storeitemsshakes:" + six + "&backpack:" + two +
                              "&ownplayersaveequipment:" + two + "&dummieequipment:" + two)));
  EXPECT_EQ(s.shops.at(ShopType::Weapon), full.shops.at(ShopType::Weapon));
  ASSERT_EQ(s.character.inventory.size(), 2u);
  EXPECT_EQ(s.character.inventory[1]->full_model_id, 2002u);
  EXPECT_EQ(s.character.equipment.slots[1]->full_model_id, 2002u);
  // The third slot was filled from the six items before. It must be empty now, or the shorter list
  // would have been laid over the old one.
  EXPECT_FALSE(s.character.equipment.slots[2]);
  ASSERT_TRUE(s.character.mannequin);
  EXPECT_EQ(*s.character.mannequin, s.character.equipment);
}

}  // namespace
}  // namespace korva_sf_core::gamestate
