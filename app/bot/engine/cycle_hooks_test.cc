// The per-cycle services: the event log, the level memory and the World Boss gate, the state dump (with
// its variable read once, in a child process), the advertisement watch, and one loop run that shows the
// services at their steps (analytics totals, habits, ledger).
#include "app/bot/engine/cycle_hooks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/bot/engine/bot_loop.h"
#include "app/bot/engine/modules.h"
#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/platform/logging.h"
#include "app/platform/notifications.h"
#include "app/records/analytics.h"
#include "app/records/keyed_table.h"
#include "app/records/store.h"
#include "core/base/siphash.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate_json/dump.h"
#include "testing/child_process.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::engine {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
using korva_testing::LogCapture;
using Level = core::log::Level;

constexpr std::string_view kUrl = "https://s1.example/";
// A character key is the server address, a bar and the name; tests that need a second character
// change only the name.
const std::string kKey = "https://s1.example/|Hero";

// Gives each test a config directory of its own and clears the services' process-wide state, which
// would otherwise carry over from one test to the next. The advertisement watch has no reset, so
// tests that use it must pick labels no earlier test has used.
class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest() {
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    bot::module::forget_all_memories_for_tests();
    event_log::reset_for_tests();
    mushroom_budget::reset_for_tests();
    notifications::clear_pending_for_tests();
  }
  ~ServicesTest() override {
    event_log::reset_for_tests();
    bot::module::forget_all_memories_for_tests();
  }
  // A file that was never written reads as empty text, so a test can compare without checking for
  // it first.
  std::string event_log_text() {
    auto p = home / "korva-sf/event-log.jsonl";
    return std::filesystem::exists(p) ? home.read("korva-sf/event-log.jsonl") : "";
  }
  std::string ad_log() {
    auto p = home / "korva-sf/logs/ad-observation.log";
    return std::filesystem::exists(p) ? home.read("korva-sf/logs/ad-observation.log") : "";
  }
  // Runs both steps of the update records for kKey, with no session and so no lock between them.
  void cycle(const gs::GameState& s) { after_update(s, kKey, kUrl, settings, clock); }

  korva_testing::TempDir home;
  korva_testing::FakeClock clock;  // 2023-11-14 22:13:20 UTC
  config::BotConfig settings = config::BotConfig::defaults();
  // Tests change this one state in place between cycles; whatever they leave alone carries over to
  // the next cycle.
  gs::GameState state;
};

TEST_F(ServicesTest, TheEventLogWritesALineOnlyWhenTheRunningEventsChange) {
  LogCapture logs;
  // Set with LuckyDay first, yet the expected line begins with ExceptionalXPEvent: the names pass
  // through a sorted set, so the order in the game state does not matter.
  state.specials.events = {gs::Event::LuckyDay, gs::Event::ExceptionalXPEvent};
  cycle(state);
  cycle(state);
  state.specials.events = {gs::Event::LuckyDay};
  // The half second shows up in the stamp as 21.500Z, while the whole second before it is written
  // without a fraction.
  clock.advance(std::chrono::milliseconds(1500));
  cycle(state);
  // The end of the last event is a change too and gets a line with an empty list; the repeat after
  // it gets none.
  state.specials.events.clear();
  cycle(state);
  cycle(state);
  EXPECT_EQ(
      event_log_text(),
      "{\"at\":\"2023-11-14T22:13:20Z\",\"events\":[\"ExceptionalXPEvent\",\"LuckyDay\"],\"server\":\"https://s1.example/\"}\n"
      "{\"at\":\"2023-11-14T22:13:21.500Z\",\"events\":[\"LuckyDay\"],\"server\":\"https://s1.example/\"}\n"
      "{\"at\":\"2023-11-14T22:13:21.500Z\",\"events\":[],\"server\":\"https://s1.example/\"}\n");
  EXPECT_EQ(logs.messages("korva_sf_lib::bot::event_log", Level::Info),
            (std::vector<std::string>{"Events on https://s1.example/: ExceptionalXPEvent, LuckyDay",
                                      "Events on https://s1.example/: LuckyDay",
                                      "Events on https://s1.example/: none running"}));
  // Another character of the same server shares what was last written.
  after_update(state, "https://s1.example/|Other", kUrl, settings, clock);
  EXPECT_EQ(logs.messages("korva_sf_lib::bot::event_log").size(), 3u);
}

// Two characters of one server, each seeing another set of events, take turns at the log from their own
// threads: each line differs from the one before it, and the last is the set the log holds.
TEST_F(ServicesTest, CharactersOfOneServerRacingAtTheEventLogKeepItsLinesInOrder) {
  LogCapture quiet;
  gs::GameState a, b;
  a.specials.events = {gs::Event::LuckyDay};
  b.specials.events = {gs::Event::ExceptionalXPEvent};
  std::atomic<int> ready = 0;
  // Each thread reports itself and spins until both have, so that neither gets through its 300
  // rounds before the other has started.
  auto character = [&](const gs::GameState& s) {
    ++ready;
    while (ready < 2) {
    }
    for (int i = 0; i < 300; ++i)
      event_log::record(s, kUrl, clock);
  };
  // std::thread copies its arguments unless they are wrapped, so std::cref lets both threads read
  // the states above.
  std::thread first(character, std::cref(a)), second(character, std::cref(b));
  first.join();
  second.join();

  std::vector<std::string> events;
  const std::string text = event_log_text();
  // Walks the log line by line and relies on each line ending in a newline. From each it keeps the
  // text from the events key up to the closing bracket, so that neighbours are compared by their
  // set alone and not by time or server.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    const std::string line = text.substr(at, nl - at);
    const std::size_t from = line.find("\"events\":");
    events.push_back(line.substr(from, line.find(']', from) - from));
    at = nl + 1;
  }
  // Also guards the call of back() below, which needs at least one line.
  ASSERT_FALSE(events.empty());
  // Two equal neighbours would mean that both threads had compared with the same older set before
  // either stored its own.
  for (std::size_t i = 1; i < events.size(); ++i)
    ASSERT_NE(events[i], events[i - 1]) << "line " << i + 1 << " of " << events.size();
  // The set held is the last line's: recording it again writes nothing.
  const gs::GameState& last = events.back().find("LuckyDay") != std::string::npos ? a : b;
  event_log::record(last, kUrl, clock);
  EXPECT_EQ(event_log_text(), text);
}

TEST_F(ServicesTest, ALevelUpClearsThisAccountsWorldBossGateOnly) {
  const std::string other = "https://s1.example/|Other";
  // Asking an open gate also shuts it for that key, so the second question for kKey is refused.
  EXPECT_TRUE(world_boss_enter_gate(kKey, clock));
  EXPECT_TRUE(world_boss_enter_gate(other, clock));
  EXPECT_FALSE(world_boss_enter_gate(kKey, clock));
  LogCapture logs;
  state.character.level = 99;
  // The first cycle only stores level 99. The second sees 99 -> 100 and clears the gate; the third
  // sees 100 again and logs nothing.
  cycle(state);
  state.character.level = 100;
  cycle(state);
  cycle(state);
  EXPECT_EQ(
      logs.messages("korva_sf_lib::bot", Level::Info),
      std::vector<std::string>{"Level up detected (99 -> 100): re-checking every level-gated feature now"});
  // This question shuts the reopened gate again and so starts the ten minutes that are measured
  // below. The other character's gate was never cleared and still refuses.
  EXPECT_TRUE(world_boss_enter_gate(kKey, clock));
  EXPECT_FALSE(world_boss_enter_gate(other, clock));
  // The gate itself opens again after ten minutes.
  clock.advance(std::chrono::seconds(599));
  // A refused question does not start the wait anew: after 599 seconds it is still shut, and one
  // more second makes the 600 that open it.
  EXPECT_FALSE(world_boss_enter_gate(kKey, clock));
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(world_boss_enter_gate(kKey, clock));
}

// Fills several kinds of entry in one character's memory and checks that a level-up touches the
// World Boss gate alone. The clock stands still throughout, so no entry can run out by itself.
TEST_F(ServicesTest, ALevelUpOpensTheWorldBossEnterGateAndKeepsTheRestOfTheMemory) {
  module::CharacterMemory& memory = module::memory_of(kKey);
  const MarkKey raid{memory, Mark::HellevatorRaid, "1"};
  EXPECT_TRUE(world_boss_enter_gate(kKey, clock));
  // The first question is answered with true and starts the cooldown.
  EXPECT_TRUE(cooldown_elapsed(memory, Cooldown::WbEnter, 5, clock));
  stamp_mark(raid, clock);
  hold_refused(memory, "request", "not now", std::chrono::seconds(60), clock);
  // The recorded 200 lies above both levels used here, so the rise to 100 gives no reason to drop
  // it.
  level_gate::record(memory, 3, 200);
  state.character.level = 99;
  cycle(state);
  state.character.level = 100;
  cycle(state);
  EXPECT_TRUE(world_boss_enter_gate(kKey, clock));
  // False is the proof that the memory was kept: a forgotten cooldown would answer true, as it did
  // the first time.
  EXPECT_FALSE(cooldown_elapsed(memory, Cooldown::WbEnter, 5, clock));
  EXPECT_TRUE(marked_within(raid, std::chrono::hours(1), clock));
  EXPECT_EQ(refusal_held(memory, "request", clock), "not now");
  EXPECT_TRUE(level_gate::still_below(memory, 3, 100));
}

TEST_F(ServicesTest, TheStateDumpIsWrittenAtMostEvery15MinutesPerAccount) {
  const auto dir = home / "dump/new";
  const auto file = dir / zustand_dump::file_name(kKey);
  state.character.level = 12;
  // Nothing has been dumped for this account yet, so the first call writes at once.
  zustand_dump::dump_if_due(dir, state, kKey, clock);
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(korva_testing::read_file(file), *core::gamestate_json::state_dump(state, clock));
  // The mask leaves only the nine access bits, so a special bit on the directory cannot upset the
  // comparison. Directory and file must both be closed to group and others.
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The changed level tells an old file from a new one. After 5 minutes the file must still lack
  // level 13; 10 more make exactly 15, which is enough for a new dump.
  state.character.level = 13;
  clock.advance(std::chrono::minutes(5));
  zustand_dump::dump_if_due(dir, state, kKey, clock);
  EXPECT_EQ(korva_testing::read_file(file).find("\"level\":13"), std::string::npos);
  clock.advance(std::chrono::minutes(10));
  zustand_dump::dump_if_due(dir, state, kKey, clock);
  EXPECT_EQ(korva_testing::read_file(file), *core::gamestate_json::state_dump(state, clock));
  // The finished dump leaves no temporary file beside it.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

  // A directory that cannot be made is a debug line; the cycle goes on.
  home.write("blocker", "x");
  LogCapture logs;
  // Uses another account, as kKey was dumped a moment ago and would be held back before the
  // directory was even tried. The directory cannot be made because its parent is a plain file.
  zustand_dump::dump_if_due(home / "blocker/dir", state, "https://s2.example/|Hero", clock);
  ASSERT_EQ(logs.messages("korva_sf_lib::bot::zustand_dump", Level::Debug).size(), 1u);
  EXPECT_TRUE(logs.messages("korva_sf_lib::bot::zustand_dump")[0].starts_with("Zustand: Verzeichnis "));
}

TEST_F(ServicesTest, TheDumpFileIsNamedByTheSipHashOfTheAccount) {
  // Sixteen hex digits and the five characters of ".json" make 21.
  EXPECT_EQ(zustand_dump::file_name(kKey).size(), 21u);
  EXPECT_TRUE(zustand_dump::file_name(kKey).ends_with(".json"));
  EXPECT_NE(zustand_dump::file_name(kKey), zustand_dump::file_name("https://s1.example/|Hera"));
  // Each text ends with a 0xFF byte, so moving the boundary between them changes the name.
  korva_sf_core::siphash::Hasher13 h(0, 0);
  h.write("korva-zustand").write_byte(0xff).write(kKey).write_byte(0xff);
  // Padding with zeros keeps the width at sixteen digits even when the hash is a small number.
  EXPECT_EQ(zustand_dump::file_name(kKey), fmt::format("{:016x}.json", h.finish()));
}

// Run by the next test in a child process: reads the variable, changes it, and dumps.
TEST(ZustandDumpChild, TheDirectoryIsReadOnce) {
  const char* later = std::getenv("KORVA_TEST_DUMP_LATER");
  // In an ordinary run of the whole suite the variable is missing and the test skips itself.
  if (later == nullptr) GTEST_SKIP() << "runs only as a child of the state-dump variable test";
  const auto first = zustand_dump::dump_dir();
  ::setenv("KORVA_STATE_DUMP", later, 1);
  // The first call fixed the directory, so changing the variable afterwards has no effect. The
  // dump below must go to the first directory, which the parent test checks from outside.
  EXPECT_EQ(zustand_dump::dump_dir(), first);
  korva_testing::FakeClock clock;
  zustand_dump::dump_if_due(gs::GameState{}, "https://s1.example/|Hero", clock);
}

TEST_F(ServicesTest, TheDumpVariableIsReadOncePerProcessAndEmptyMeansNone) {
  // The test program starts itself again through Linux's link to the running executable. Each
  // value needs a fresh process because the variable is read only once in each.
  const auto program = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto name = zustand_dump::file_name("https://s1.example/|Hero");
  const struct {
    std::optional<std::string> value;
    bool dumps;
  } cases[] = {{(home / "a").string(), true}, {std::string(), false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    // Clears both directories so that a dump from an earlier case cannot pass for one of this
    // case.
    std::filesystem::remove_all(home / "a");
    std::filesystem::remove_all(home / "b");
    korva_testing::ChildOptions o;
    o.args = {"--gtest_filter=ZustandDumpChild.*"};
    o.env["KORVA_TEST_DUMP_LATER"] = (home / "b").string();
    if (c.value)
      o.env["KORVA_STATE_DUMP"] = *c.value;
    else
      o.unset_env = {"KORVA_STATE_DUMP"};
    korva_testing::ChildProcess child(program, o);
    std::vector<std::string> out;
    // Waits for one passed test and not just for a clean exit: GoogleTest also exits with 0 when
    // the child test was skipped, but then counts no passed test.
    child.read_line_containing("[  PASSED  ] 1 test", std::chrono::seconds(30), &out);
    EXPECT_EQ(child.wait(std::chrono::seconds(30)), 0) << child.stderr_text();
    EXPECT_EQ(std::filesystem::exists(home / "a" / name), c.dumps) << c.value.value_or("unset");
    // The child pointed the variable here after its first read, so this directory must not appear
    // in any of the cases.
    EXPECT_FALSE(std::filesystem::exists(home / "b"));
  }
}

TEST_F(ServicesTest, TheAdvertisementWatchWritesWhatChanged) {
  // Covers a gain of two payouts, one payout, a gain that is no multiple of three, a loss and no
  // change.
  const struct {
    std::uint32_t from, to;
    std::string line;  // after the label; empty: no line
  } cases[] = {
      {10, 16, "lucky_coins 10 -> 16 (+6)  <-- looks like 2 advertisements paid out"},
      {10, 13, "lucky_coins 10 -> 13 (+3)  <-- looks like 1 advertisement paid out"},
      {10, 14, "lucky_coins 10 -> 14 (+4)"},
      {10, 7, "lucky_coins 10 -> 7 (-3)"},
      {10, 10, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new label per case makes the first call a baseline; with a reused label it would be
    // compared with the case before.
    const std::string label = "Hero" + std::to_string(++n) + "@s1.example";
    std::filesystem::remove_all(home / "korva-sf/logs");
    state.specials.wheel.lucky_coins = c.from;
    advertisement_watch(ad_seen(state), label, kKey, clock);
    state.specials.wheel.lucky_coins = c.to;
    advertisement_watch(ad_seen(state), label, kKey, clock);
    // The state holds no trust counter, which is printed as a dash. When the coins stay at 10, the
    // baseline is the only line.
    std::string expected = "[2023-11-14 22:13:20] " + label + "  baseline lucky_coins=10 trust_counter=-\n";
    if (!c.line.empty()) expected += "[2023-11-14 22:13:20] " + label + "  " + c.line + "\n";
    EXPECT_EQ(ad_log(), expected) << c.from << " -> " << c.to;
  }
  // Coin changes alone never queue a notice, not even a loss.
  EXPECT_TRUE(notifications::take_pending(kKey).empty());
}

TEST_F(ServicesTest, AFallingTrustCounterQueuesANotice) {
  // With the local offset of one hour, 22:13:20 UTC is stamped as 23:13:20.
  clock.set_local_offset(std::chrono::hours(1));
  state.trust_counter = 5;
  advertisement_watch(ad_seen(state), "Hero@s1.example", kKey, clock);
  state.trust_counter = 3;
  advertisement_watch(ad_seen(state), "Hero@s1.example", kKey, clock);
  // The missing value replaces the stored 3, so the 4 that follows is compared with nothing. Both
  // steps are logged, but only 5 -> 3 has a number on each side and falls, which leaves one notice
  // in the queue.
  state.trust_counter = std::nullopt;
  advertisement_watch(ad_seen(state), "Hero@s1.example", kKey, clock);
  state.trust_counter = 4;
  advertisement_watch(ad_seen(state), "Hero@s1.example", kKey, clock);
  EXPECT_EQ(ad_log(),
            "[2023-11-14 23:13:20] Hero@s1.example  baseline lucky_coins=0 trust_counter=5\n"
            "[2023-11-14 23:13:20] Hero@s1.example  trust_counter 5 -> 3\n"
            "[2023-11-14 23:13:20] Hero@s1.example  trust_counter 3 -> -\n"
            "[2023-11-14 23:13:20] Hero@s1.example  trust_counter - -> 4\n");
  const std::vector<notifications::NotificationRecord> queued = {
      {kKey, notifications::NotificationKind::TrustFell, "Trust counter fell",
       "Hero@s1.example: the advertisement trust counter went from 5 to 3. It does not refill."}};
  EXPECT_EQ(notifications::take_pending(kKey), queued);
}

TEST_F(ServicesTest, TheDiagnosticLogsStampTheLocalWallTime) {
  using korva_testing::utc_date;
  // Covers summer and winter time and offsets that are not whole hours. Kathmandu adds 5:45, so
  // 20:00 becomes 01:45 on the next day; the Marquesas take off 9:30, so 05:00 becomes 19:30 on
  // the day before.
  const struct {
    const char* zone;
    core::clock::UtcTime at;
    std::string stamp;
  } cases[] = {
      {"Europe/Berlin", utc_date(2026, 12, 17, 17, 21, 5), "2026-12-17 18:21:05"},
      {"Europe/Berlin", utc_date(2026, 7, 1, 10, 0, 0), "2026-07-01 12:00:00"},
      {"Asia/Kathmandu", utc_date(2026, 12, 17, 17, 21, 5), "2026-12-17 23:06:05"},
      {"Asia/Kathmandu", utc_date(2026, 12, 17, 20, 0, 0), "2026-12-18 01:45:00"},
      {"Pacific/Marquesas", utc_date(2026, 12, 17, 17, 21, 5), "2026-12-17 07:51:05"},
      {"Pacific/Marquesas", utc_date(2026, 12, 17, 5, 0, 0), "2026-12-16 19:30:00"},
  };
  // Makes the clock take its local time from the process's time zone, which each case below sets
  // for the length of its loop round.
  clock.use_system_zone(true);
  for (const auto& c : cases) {
    korva_testing::ZoneScope zone(c.zone);
    // Both logs are appended to, so they are removed for each case to hold exactly one line.
    std::filesystem::remove_all(home / "korva-sf/logs");
    clock.set_utc(c.at);
    const std::string label = "Hero" + c.stamp + "@s1.example";  // a label the watch has not seen yet
    advertisement_watch(ad_seen(state), label, kKey, clock);
    note_crash(clock, "Tavern", "boom");
    EXPECT_EQ(ad_log(), "[" + c.stamp + "] " + label + "  baseline lucky_coins=0 trust_counter=-\n")
        << c.zone;
    EXPECT_EQ(home.read("korva-sf/logs/crashes.log"),
              "[" + c.stamp + "] thread=" + logging::current_thread_name() + " Tavern panicked: boom\n")
        << c.zone;
  }
}

class ServicesLoopTest : public ::testing::Test, public testing::BotFixture {};

TEST_F(ServicesLoopTest, ACycleFeedsTheAnalyticsTotalsTheHabitsAndTheLedger) {
  table[20] = [&](const ModuleContext& m) -> core::Result<void> {
    // The pushed number matters only for some kinds: won fights and finished quests count one each
    // despite the 0, while the scrapbook adds the 3 it is given.
    session_tally::push(m.character_key, SessionTallyKind::ArenaWon, 0);
    session_tally::push(m.character_key, SessionTallyKind::ScrapbookItems, 3);
    session_tally::push(m.character_key, SessionTallyKind::QuestDone, 0);
    return {};
  };
  // Ends the loop from inside one of its waits: once at least two requests have gone out, the next
  // wait of one second asks it to stop.
  waiter->set_hook([this](std::size_t, std::chrono::nanoseconds d) {
    if (d == std::chrono::seconds(1) && sent().size() >= 2) stop.request_stop();
  });
  auto session = make_session();
  BotContext ctx = context(session);
  BotEnv e = env();
  bot_loop(ctx, e);

  const std::string url = server.base_url();
  const analytics::AnalyticsData data = analytics::load(url, "hero");
  EXPECT_EQ(data.arena_wins, 1u);
  EXPECT_EQ(data.quests_completed, 1u);
  EXPECT_EQ(data.total_scrapbook_items_gained, 3u);
  // The cycle has already taken the tallies into the totals, so nothing is left to be counted
  // twice.
  EXPECT_EQ(session_tally::take(key()), std::vector<session_tally::Entry>{});
  // Every module of the cycle left its habit; the one update left the ledger.
  EXPECT_EQ(habits::snapshot_for_tests().count(url + "|hero|" + std::string(display_name(20))), 1u);
  EXPECT_EQ(mushroom_budget::ledger(key()).last_balance, 30u);
  EXPECT_TRUE(std::filesystem::exists(*mushroom_budget::ledger_path(key())));
  // No usable models came back, but the state shows that the refresh was tried during the run.
  EXPECT_EQ(models::remote::state(), models::remote::State::Failed);
}

// The records written after an update (the mushroom ledger) leave the character's session free: a reader
// on another thread gets the session's lock while the ledger's file is being written.
node::SharedSession* g_watched = nullptr;
// The hook is a plain function and cannot capture anything, so the session and the counts are kept
// in globals.
std::atomic<int> g_ledger_writes = 0, g_ledger_writes_locked = 0;

void watch_ledger_write(const std::filesystem::path& temp) {
  // The hook is called for other files of the store as well; only writes of the ledger count here.
  if (temp.string().find("mushroom-budget") == std::string::npos || g_watched == nullptr) return;
  ++g_ledger_writes;
  bool free = false;
  // The try runs on a thread of its own, because a thread that may already hold the lock must not
  // try it again. Joining before the result is read keeps the two threads from racing over it.
  std::thread([&] {
    // A shared try fails while a writer holds the session. On success the lock is let go at once,
    // so the probe does not hold up the loop.
    free = g_watched->lock.try_lock_shared();
    if (free) g_watched->lock.unlock_shared();
  }).join();
  if (!free) ++g_ledger_writes_locked;
}

TEST_F(ServicesLoopTest, TheLedgerIsWrittenAfterTheSessionIsReleased) {
  waiter->set_hook([this](std::size_t, std::chrono::nanoseconds d) {
    if (d == std::chrono::seconds(1) && sent().size() >= 2) stop.request_stop();
  });
  auto session = make_session();
  // The pointer is set before the hook is installed and cleared after it is removed, so the hook
  // never looks at a session that has gone.
  g_watched = session.get();
  store::set_write_hook_for_tests(watch_ledger_write);
  BotContext ctx = context(session);
  BotEnv e = env();
  bot_loop(ctx, e);
  store::set_write_hook_for_tests(nullptr);
  g_watched = nullptr;
  // Without at least one ledger write seen, the zero below would prove nothing.
  EXPECT_GE(g_ledger_writes.load(), 1);
  EXPECT_EQ(g_ledger_writes_locked.load(), 0);
}

}  // namespace
}  // namespace korva_sf_lib::bot::engine
