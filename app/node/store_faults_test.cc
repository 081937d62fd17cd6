// One failing system call under a store of each kind (a whole file, an appended log, a memo), for every
// call a store makes: nothing dies, the file still reads whole, every failure is told, and no record the
// file held before is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/bot/arena/arena_odds.h"
#include "app/bot/dungeons/legendary_dungeon/traces.h"
#include "app/bot/dungeons/pets/memo.h"
#include "app/bot/guild/guild_memo.h"
#include "app/bot/models/dungeon_run.h"
#include "app/bot/services/day_counter.h"
#include "app/bot/services/event_log.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/upkeep/rewards/coupon.h"
#include "app/config/bot_config.h"
#include "app/records/analytics.h"
#include "app/records/journal.h"
#include "app/records/store.h"
#include "app/records/store_fault_test_util.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using store::Call;

constexpr std::string_view kFaultUrl = "https://s1.example/";
constexpr std::int64_t kFaultNow = 1'700'000'000;

// Every line ends with a line feed and is a JSON object.
bool whole_json_lines(const std::string& text) {
  if (!text.empty() && !text.ends_with('\n')) return false;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const auto line = nlohmann::json::parse(text.substr(at, end - at), nullptr, false);
    if (line.is_discarded() || !line.is_object()) return false;
    at = end + 1;
  }
  return true;
}

struct Kind {
  const char* what;
  fs::path file;
  std::vector<std::pair<Call, fs::path>> calls;  // the calls the store makes, with the file each names
  std::function<void()> seed;
  std::function<void()> drive;
  // Whether the file reads whole and still holds what `seed` put there.
  std::function<bool(const std::string&)> kept;
};

TEST(StoreFaultCampaign, OneFailingCallUnderEachKindOfStore) {
  korva_testing::TempDir home;
  ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  korva_testing::FakeClock clock{korva_testing::utc_date(2026, 12, 13, 12, 0, 0)};
  const fs::path data = home / "korva-sf";
  const Kind kinds[] = {
      // The run reads the file and its journal at its start and appends to the journal.
      {"analytics",
       *analytics::file_path(kFaultUrl, "Hero"),
       {{Call::Open, {}},
        {Call::Read, {}},
        {Call::Open, store::Journal::journal_of(*analytics::file_path(kFaultUrl, "Hero"))},
        {Call::Read, store::Journal::journal_of(*analytics::file_path(kFaultUrl, "Hero"))},
        {Call::Write, store::Journal::journal_of(*analytics::file_path(kFaultUrl, "Hero"))}},
       [] {
         analytics::AnalyticsData d;
         d.quests_completed = 5;
         analytics::save(d, kFaultUrl, "Hero");
       },
       [&] {
         analytics::RunRecorder run(std::string(kFaultUrl), "Hero", clock);
         run.start();
         run.cycle(nullptr, {{analytics::Outcome::QuestFinished, 1}});
         clock.advance(31s);
         run.cycle(nullptr, {});
         run.end();
       },
       [](const std::string& text) {
         return analytics::decode(text) && analytics::load(kFaultUrl, "Hero").quests_completed >= 5;
       }},
      {"event log",
       data / "event-log.jsonl",
       {{Call::Open, {}}, {Call::Write, {}}},
       [&] {
         bot::event_log::reset_for_tests();
         fs::remove(data / "event-log.jsonl");
         bot::event_log::record({"Seed"}, kFaultUrl, clock);
       },
       [&] {
         for (const char* event : {"A", "B", "C"})
           bot::event_log::record({event}, kFaultUrl, clock);
       },
       [](const std::string& text) {
         return whole_json_lines(text) && text.find("Seed") != std::string::npos;
       }},
      // The memo reads the file and its journal at its first use and appends the changed lines: the
      // first append starts the journal whole.
      {"guild fights memo",
       data / "guild_fights.txt",
       {{Call::Open, {}},
        {Call::Read, {}},
        {Call::Open, data / "guild_fights.txt.journal"},
        {Call::Open, data / "guild_fights.txt.journal.tmp"},
        {Call::Write, data / "guild_fights.txt.journal"},
        {Call::Fsync, data / "guild_fights.txt.journal"},
        {Call::Rename, data / "guild_fights.txt.journal"}},
       [&] {
         bot::guild::GuildFightMemo::reset_for_tests();
         ASSERT_TRUE(store::write_atomic(data / "guild_fights.txt",
                                         "seed|attack|1|" + std::to_string(kFaultNow - 10) + "|-\n"));
       },
       [] {
         bot::guild::GuildFightMemo::first_seen("a|attack|2", kFaultNow);
         bot::guild::GuildFightMemo::first_seen("b|attack|3", kFaultNow + 1);
       },
       [](const std::string& text) {
         const auto tables = bot::guild::parse_memo(text, 0);
         return tables.first_seen.contains("seed|attack|1") &&
                tables.first_seen.size() ==
                    static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
       }},
  };
  store::StoreFaults faults;
  for (Kind kind : kinds) {
    fs::path temp = kind.file;
    temp += ".tmp";
    // A whole file is opened to be read, and its temporary file to be written.
    if (kind.calls.empty())
      kind.calls = {{Call::Open, {}},  {Call::Read, {}},  {Call::Open, temp},
                    {Call::Write, {}}, {Call::Fsync, {}}, {Call::Rename, {}}};
    for (const auto& [call, opened] : kind.calls) {
      const int err = call == Call::Read ? EIO : call == Call::Open ? EMFILE : ENOSPC;
      kind.seed();
      korva_testing::LogCapture logs;
      faults.fail(call, opened.empty() ? kind.file : opened, err);
      kind.drive();
      const std::string where = std::string(kind.what) + ", call " + std::to_string(static_cast<int>(call)) +
                                " on " + (opened.empty() ? kind.file : opened).string();
      EXPECT_EQ(faults.left(), 0) << where;
      EXPECT_TRUE(kind.kept(korva_testing::read_file(kind.file))) << where << ":\n"
                                                                  << korva_testing::read_file(kind.file);
      const auto told = logs.messages("korva_sf_lib::store", korva_sf_core::log::Level::Warn);
      ASSERT_EQ(told.size(), 1u) << where;
      // A temporary file's failure is told as its target's.
      const fs::path named = opened.empty()                 ? kind.file
                             : opened.extension() == ".tmp" ? fs::path(opened).replace_extension()
                                                            : opened;
      EXPECT_NE(told[0].find(named.string() + ": " + std::generic_category().message(err)), std::string::npos)
          << told[0];
    }
  }
}

// A full disk that takes half of a record and then refuses the rest leaves nothing of it in the file: the
// code not remembered is tried again, no line is half a record, and the next record starts a line. The
// redeemed codes are a guard: the code whose append did not land is appended again before the next.
TEST(StoreFaultCampaign, AnAppendThatFailsHalfWayLeavesEveryLineWhole) {
  korva_testing::TempDir home;
  ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  korva_testing::FakeClock clock{korva_testing::utc_date(2026, 12, 13, 12, 0, 0)};
  bot::event_log::reset_for_tests();
  bot::legendary_dungeon::reset_salt_for_tests();
  const std::string key = "https://s1.example/|Hero";
  int n = 0;
  struct Append {
    const char* what;
    std::function<fs::path()> file;
    std::function<void()> one;
    std::function<bool(const std::string&)> whole;
    long lines = 2;
  };
  bot::coupon::reset_redeemed_for_tests();
  const Append stores[] = {
      {"redeemed coupons", [&] { return *bot::coupon::redeemed_coupons_path(key); },
       [&] { bot::coupon::remember_redeemed(key, "CODE" + std::to_string(n++)); },
       [](const std::string& text) {
         for (const auto& code : bot::coupon::parse_redeemed(text))
           if (code.size() != 5) return false;
         return text.ends_with('\n');
       },
       3},
      {"event log", [&] { return *bot::event_log::log_path(); },
       [&] { bot::event_log::record({"E" + std::to_string(n++)}, kFaultUrl, clock); }, &whole_json_lines},
      {"Legendary Dungeon trace",
       [&] {
         return *bot::legendary_dungeon::traces_dir() /
                (bot::legendary_dungeon::trace_pseudonym(key) + ".ndjson");
       },
       [&] {
         bot::legendary_dungeon::LdTraceRecord r;
         r.cmd = "Other";
         r.before.floor = static_cast<std::uint32_t>(++n);
         bot::legendary_dungeon::write_trace(key, r);
       },
       &whole_json_lines},
  };
  store::StoreFaults faults;
  for (const auto& a : stores) {
    n = 0;
    a.one();
    const fs::path file = a.file();
    faults.fail(Call::Write, file, ENOSPC);
    a.one();
    a.one();
    const std::string text = korva_testing::read_file(file);
    EXPECT_EQ(faults.left(), 0) << a.what;
    EXPECT_TRUE(a.whole(text)) << a.what << ":\n" << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), a.lines) << a.what << ":\n" << text;
  }
  bot::coupon::reset_redeemed_for_tests();
  bot::legendary_dungeon::reset_salt_for_tests();
}

// The other stores read at the start: a file that could not be read then (the first read and the read again
// before the first write fail) is not written over, and once it reads it holds its records and the run's.
TEST(StoreFaultCampaign, AFileThatCouldNotBeReadIsMergedIntoOnceItReads) {
  korva_testing::TempDir home;
  ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  korva_testing::FakeClock clock{korva_testing::utc_date(2026, 12, 13, 12, 0, 0)};
  const std::string key = "https://s1.example/|Hero";
  const config::BotConfig settings;
  namespace run_ledger = bot::models::dungeon_run;
  auto choice = [](std::uint32_t floor) {
    run_ledger::Choice c;
    c.floor = floor;
    return c;
  };
  struct Merge {
    const char* what;
    fs::path file;
    std::function<void()> seed;  // writes the file and then forgets what the process knows of it
    std::function<void()> run;   // what the bot does; done twice
    std::function<bool()> merged;
  };
  const Merge stores[] = {
      {"odds book", *bot::arena_odds::book_path(key),
       [&] {
         ASSERT_TRUE(store::write_atomic(*bot::arena_odds::book_path(key),
                                         bot::arena_odds::encode_book({{{"foe", {1, 1}}}, {}})));
         bot::arena_odds::clear_tables_for_tests();
       },
       [&] { bot::arena_odds::record_fight(key, "Foe", true, true, 5); },
       [&] {
         bot::arena_odds::clear_tables_for_tests();
         const auto b = bot::arena_odds::bilanz_of(bot::arena_odds::load_book(key).gegner, "Foe");
         return b.kaempfe == 3 && b.siege == 3;
       }},
      {"mushroom ledger", *bot::mushroom_budget::ledger_path(key),
       [&] {
         bot::mushroom_budget::record_cycle(key, 100, settings, clock);
         const fs::path file = *bot::mushroom_budget::ledger_path(key);
         auto l = *bot::mushroom_budget::parse_ledger(korva_testing::read_file(file));
         l.spent = 7;
         ASSERT_TRUE(store::write_atomic(file, bot::mushroom_budget::encode_ledger(l)));
         bot::mushroom_budget::reset_for_tests();
       },
       [&, balance = 100u]() mutable {
         bot::mushroom_budget::record_cycle(key, balance -= 5, settings, clock);
       },
       [&] {
         auto l = bot::mushroom_budget::parse_ledger(
             korva_testing::read_file(*bot::mushroom_budget::ledger_path(key)));
         return l && l->spent == 7 + 5 && l->last_balance == 90u;
       }},
      {"run ledger", *run_ledger::ledger_path(key),
       [&] {
         run_ledger::append(key, {choice(1)});
         run_ledger::reset_cache_for_tests();
       },
       [&, floor = 1u]() mutable {
         auto rows = run_ledger::load(key);
         rows.push_back(choice(++floor));
         run_ledger::append(key, rows);
       },
       [&] {
         auto rows = run_ledger::decode_ledger(korva_testing::read_file(*run_ledger::ledger_path(key)));
         return rows && rows->size() == 3 && (*rows)[0].floor == 1 && (*rows)[2].floor == 3;
       }},
      {"day counter", *bot::day_counter::path(),
       [&] {
         bot::day_counter::bump("k", "x", 3, clock);
         bot::day_counter::reset_for_tests();
       },
       [&] { bot::day_counter::bump("k", "x", 1, clock); },
       [&] {
         bot::day_counter::reset_for_tests();
         return bot::day_counter::count_today("k", "x", clock) == 5;
       }},
      {"pets memo", *bot::pets::memo_path(),
       [&] {
         bot::pets::mark_maxed(key, 1, clock);
         bot::pets::reset_for_tests();
       },
       [&, pet = 1u]() mutable { bot::pets::mark_maxed(key, ++pet, clock); },
       [&] {
         bot::pets::reset_for_tests();
         return bot::pets::is_maxed(key, 1, clock) && bot::pets::is_maxed(key, 2, clock) &&
                bot::pets::is_maxed(key, 3, clock);
       }},
  };
  store::StoreFaults faults;
  for (const auto& s : stores) {
    s.seed();
    const std::string before = korva_testing::read_file(s.file);
    faults.fail(Call::Read, s.file, EIO, 2);
    s.run();
    EXPECT_EQ(korva_testing::read_file(s.file), before) << s.what;
    s.run();
    EXPECT_EQ(faults.left(), 0) << s.what;
    EXPECT_TRUE(s.merged()) << s.what << ":\n" << korva_testing::read_file(s.file);
    EXPECT_FALSE(fs::exists(s.file.string() + ".bad")) << s.what;
  }
}

}  // namespace
}  // namespace korva_sf_lib
