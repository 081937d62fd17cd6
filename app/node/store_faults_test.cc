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

#include "app/bot/dungeons/legendary_dungeon/traces.h"
#include "app/bot/guild/guild_memo.h"
#include "app/bot/services/event_log.h"
#include "app/bot/upkeep/rewards/coupon.h"
#include "app/records/analytics.h"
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
      {"analytics",
       *analytics::file_path(kFaultUrl, "Hero"),
       {},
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
         auto d = analytics::decode(text);
         return d && d->quests_completed >= 5;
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
      {"guild fights memo",
       data / "guild_fights.txt",
       {},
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
      EXPECT_NE(told[0].find(kind.file.string() + ": " + std::generic_category().message(err)),
                std::string::npos)
          << told[0];
    }
  }
}

// A full disk that takes half of a record and then refuses the rest leaves nothing of it in the file: the
// code not remembered is tried again, no line is half a record, and the next record starts a line.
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
  };
  const Append stores[] = {
      {"redeemed coupons", [&] { return *bot::coupon::redeemed_coupons_path(key); },
       [&] { bot::coupon::remember_redeemed(key, "CODE" + std::to_string(n++)); },
       [](const std::string& text) {
         for (const auto& code : bot::coupon::parse_redeemed(text))
           if (code.size() != 5) return false;
         return text.ends_with('\n');
       }},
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
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << a.what << ":\n" << text;
  }
  bot::legendary_dungeon::reset_salt_for_tests();
}

}  // namespace
}  // namespace korva_sf_lib
