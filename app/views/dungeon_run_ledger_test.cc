/*
 * Tests the ledger answer in three stages: how the limit is read from argument text, what the
 * answer holds for rows built in memory, and how it behaves over a file on disk. Small builders
 * make an open row, close it with an outcome, or number a run of rows by floor, so that a floor
 * tells which row was returned. The disk test resets the ledger's cache between its steps, because
 * loads go through state that outlives a single call.
 */
#include "app/views/dungeon_run_ledger.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/bot/models/dungeon_run.h"
#include "app/records/store.h"
#include "app/records/store_fault_test_util.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::views {
namespace {

namespace dr = bot::models::dungeon_run;

dr::Choice row(std::uint32_t floor, std::string left = "OpenDoor", std::string right = "LockedDoor",
               std::uint64_t taken = 0) {
  dr::Choice c;
  c.floor = floor;
  c.hp_share = 80;
  c.keys = 2;
  c.blessings = 1;
  c.offered = {std::move(left), std::move(right)};
  c.taken = taken;
  // Present but zero, so rows from this builder do write items_found; a test that wants it absent
  // has to reset it.
  c.items_found = 0;
  return c;
}

// Fills in the outcome fields that row() leaves unset. Only the health change and the death vary;
// keys always fall by one and floors rise by one.
dr::Choice closed(dr::Choice c, std::int32_t hp_change, bool died = false) {
  c.hp_change = hp_change;
  c.keys_change = -1;
  c.floors_gained = 1;
  c.died = died;
  return c;
}

std::vector<dr::Choice> numbered(std::size_t n) {
  std::vector<dr::Choice> rows;
  // Counting from 1 makes the floor equal to the row's position, so the last of n rows is on floor
  // n.
  for (std::size_t i = 1; i <= n; ++i)
    rows.push_back(row(static_cast<std::uint32_t>(i)));
  return rows;
}

std::size_t limit_of(std::string_view args) {
  auto v = korva_sf_core::json::parse(args);
  // A function that returns a value cannot use ASSERT, so a text that does not parse is reported
  // here and 0 is returned.
  EXPECT_TRUE(v) << args;
  return v ? ledger_limit(*v) : 0;
}

TEST(DungeonRunLedgerAnswer, LimitReading) {
  struct Case {
    std::string_view args;
    std::size_t limit;
  };
  // The spelling of a number decides as much as its value: 5 is accepted, while 5.0 and 1e2 fall
  // back to 200. In the same way -0 gives 0, but -0.0 and -0e0 give the default.
  const Case cases[] = {
      {"null", 200},
      {"{}", 200},
      {R"({"limit":5})", 5},
      {R"({"limit":0})", 0},
      {R"({"limit":1000})", 1000},
      {R"({"limit":5000})", 1000},
      {R"({"limit":18446744073709551615})", 1000},
      {R"({"limit":18446744073709551616})", 1000},  // beyond 64 bits: still an integer
      {R"({"limit":100000000000000000000})", 1000},
      {R"({"limit":1e20})", 200},
      {R"({"limit":-99999999999999999999})", 200},
      {R"({"limit":-1})", 200},
      {R"({"limit":2.5})", 200},
      {R"({"limit":5.0})", 200},
      {R"({"limit":1e2})", 200},
      {R"({"limit":-0})", 0},  // a non-negative integer, though read as a float
      {R"({"limit":-0.0})", 200},
      {R"({"limit":-0e0})", 200},
      {R"({"limit":"5"})", 200},
      {R"({"limit":null})", 200},
      {R"({"limit":[5]})", 200},
      {R"([{"limit":5}])", 200},
      {"5", 200},
  };
  for (const Case& c : cases)
    EXPECT_EQ(limit_of(c.args), c.limit) << c.args;
}

TEST(DungeonRunLedgerAnswer, RowsAreTheLastLimitAndTotalCountsAll) {
  const auto rows = numbered(250);
  struct Case {
    std::size_t limit;
    std::size_t count;
    std::uint32_t first_floor;
  };
  // 200 of 250 rows leave out the first 50, so the list opens with floor 51. A limit equal to the
  // size and one above it both return everything from floor 1.
  const Case cases[] = {{200, 200, 51}, {0, 0, 0}, {1000, 250, 1}, {250, 250, 1}, {1, 1, 250}};
  for (const Case& c : cases) {
    const nlohmann::json answer = dungeon_run_ledger_of(rows, c.limit);
    EXPECT_EQ(answer["total"], 250) << c.limit;
    ASSERT_EQ(answer["rows"].size(), c.count) << c.limit;
    // With a limit of 0 the list is empty and has no first or last row to read.
    if (c.count) {
      EXPECT_EQ(answer["rows"].front()["floor"], c.first_floor) << c.limit;
      EXPECT_EQ(answer["rows"].back()["floor"], 250) << c.limit;
    }
    // The statistics always cover the whole ledger.
    EXPECT_EQ(answer["readiness"]["open_rows"], 250) << c.limit;
  }
  // 1000 of 1200 rows at most.
  EXPECT_EQ(dungeon_run_ledger_of(numbered(1200), 1000)["rows"].size(), 1000u);
}

TEST(DungeonRunLedgerAnswer, RowsLeaveAbsentValuesOut) {
  dr::Choice open = row(3);
  open.items_found = 2;
  dr::Choice bare = row(4);
  bare.items_found.reset();
  // One closed row, one still open and one without items cover the optional fields. The closed row
  // comes first and shows that items_found is written even when it is 0.
  const nlohmann::json answer = dungeon_run_ledger_of({closed(row(2), -12, true), open, bare}, 200);
  EXPECT_EQ(
      korva_sf_core::json::to_text(answer["rows"][0]),
      R"({"blessings":1,"curses":0,"died":true,"floor":2,"floors_gained":1,"hp_change":-12,"hp_share":80,)"
      R"("items_found":0,"keys":2,"keys_change":-1,"offered":["OpenDoor","LockedDoor"],"taken":0,"trapped":false})");
  EXPECT_EQ(korva_sf_core::json::to_text(answer["rows"][1]),
            R"({"blessings":1,"curses":0,"floor":3,"hp_share":80,"items_found":2,"keys":2,)"
            R"("offered":["OpenDoor","LockedDoor"],"taken":0,"trapped":false})");
  EXPECT_FALSE(answer["rows"][2].contains("items_found"));
}

TEST(DungeonRunLedgerAnswer, EmptyLedger) {
  // The sample threshold of 40 is reported even without rows, and the empty lists stay arrays
  // instead of turning into null.
  EXPECT_EQ(korva_sf_core::json::to_text(dungeon_run_ledger_of({}, 200)),
            R"({"readiness":{"closed_rows":0,"door_types":0,"min_samples":40,"never_taken":[],"open_rows":0,)"
            R"("ready":false,"ready_types":[],"under_sampled":[]},"rows":[],"summary":[],"total":0})");
}

TEST(DungeonRunLedgerAnswer, SummaryMeansAndReadiness) {
  std::vector<dr::Choice> rows;
  // The first door is taken by default, so OpenDoor collects 45 samples, enough to pass the
  // threshold of 40, and Wheel is passed over 45 times.
  for (int i = 0; i < 45; ++i)
    rows.push_back(closed(row(1, "OpenDoor", "Wheel"), i % 2 ? -20 : 10));
  // Wheel: taken twice, means 10 and -20.
  rows.push_back(closed(row(1, "OpenDoor", "Wheel", 1), 10));
  rows.push_back(closed(row(1, "OpenDoor", "Wheel", 1), -20));
  // GoldenDoor: a third, the running mean's last step being 0 + 1 / 3 in single precision.
  for (int hp : {0, 0, 1})
    rows.push_back(closed(row(1, "GoldenDoor", "Blocked"), hp));
  // This row has no outcome: MysteryDoor counts as offered but never taken, and OpenDoor stays at
  // 45 samples although it was chosen once more.
  rows.push_back(row(1, "OpenDoor", "MysteryDoor"));
  // A limit of 0 empties the row list, so the searches below can only match text from the
  // statistics.
  const nlohmann::json answer = dungeon_run_ledger_of(rows, 0);
  const std::string text = korva_sf_core::json::to_text(answer);
  EXPECT_NE(text.find(R"("ready_types":[["OpenDoor",45]])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("under_sampled":[["Wheel",2],["GoldenDoor",3]])"), std::string::npos) << text;
  // Blocked was not taken either, in three rows, yet the expected list holds MysteryDoor alone.
  EXPECT_NE(text.find(R"("never_taken":["MysteryDoor"])"), std::string::npos) << text;

  auto summary_of = [&](std::string_view typ) {
    for (const auto& s : answer["summary"])
      if (s["typ"] == typ) return korva_sf_core::json::to_text(s);
    // A type missing from the summary gives an empty text, which fails each check made on it
    // below.
    return std::string();
  };
  // Wheel was offered in 45 + 2 rows and taken in 2. Its mean health change is (10 - 20) / 2 = -5.
  EXPECT_EQ(summary_of("Wheel"),
            R"({"deaths":0,"mean_floors_gained":1.0,"mean_hp_change":-5.0,"mean_keys_change":-1.0,)"
            R"("offered":47,"passed_over":45,"samples":2,"taken":2,"typ":"Wheel"})");
  EXPECT_NE(summary_of("Blocked").find(R"("mean_hp_change":null)"), std::string::npos)
      << summary_of("Blocked");
  EXPECT_NE(summary_of("GoldenDoor").find(R"("mean_hp_change":0.3333333432674408)"), std::string::npos)
      << summary_of("GoldenDoor");
  EXPECT_NE(summary_of("Blocked").find(R"("mean_hp_change":null)"), std::string::npos);
}

TEST(DungeonRunLedgerAnswer, FromTheStoredLedger) {
  korva_testing::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  // Rows kept from an earlier test would otherwise hide the new, empty directory.
  dr::reset_cache_for_tests();
  const std::string key = "https://s1.example/|Hero";
  EXPECT_EQ((*dungeon_run_ledger(key, 200))["total"], 0);

  // The empty ledger was just loaded, and a cached copy of it could hide the file written next.
  dr::reset_cache_for_tests();
  const auto path = dr::ledger_path(key);
  // The path is dereferenced from here on, so the test has to stop if there is none.
  ASSERT_TRUE(path);
  ASSERT_TRUE(store::ensure_dir(path->parent_path()));
  ASSERT_TRUE(store::write_atomic(*path, dr::encode_ledger(numbered(7))));
  nlohmann::json answer = *dungeon_run_ledger(key, 3);
  EXPECT_EQ(answer["total"], 7);
  ASSERT_EQ(answer["rows"].size(), 3u);
  // The last three of seven rows are floors 5, 6 and 7.
  EXPECT_EQ(answer["rows"][0]["floor"], 5);

  // An unreadable file is an empty ledger.
  dr::reset_cache_for_tests();
  // The bracket closes before the object does, so the text is no valid JSON although the file
  // itself can be read.
  ASSERT_TRUE(store::write_atomic(*path, "{\"choices\":[{]"));
  EXPECT_EQ(korva_sf_core::json::to_text(*dungeon_run_ledger(key, 200)),
            korva_sf_core::json::to_text(dungeon_run_ledger_of({}, 200)));

  // A file that cannot be read now is not an empty ledger: the answer says why, until it reads.
  dr::reset_cache_for_tests();
  ASSERT_TRUE(store::write_atomic(*path, dr::encode_ledger(numbered(7))));
  {
    // The block limits how long the read faults last; the load after it has to find the file
    // readable again.
    store::StoreFaults faults;
    faults.fail(store::Call::Read, *path, EIO, 2);
    auto refused = dungeon_run_ledger(key, 3);
    ASSERT_FALSE(refused);
    // The error names the file and the system's reason, so the caller can show it as it is.
    EXPECT_EQ(refused.error(), path->string() + " cannot be read now: " + std::strerror(EIO));
  }
  // There is no cache reset before this load, so it also proves that the failed read was not
  // remembered as an empty ledger.
  EXPECT_EQ((*dungeon_run_ledger(key, 3))["total"], 7);
  // Leaves no rows from this temporary directory behind for later tests.
  dr::reset_cache_for_tests();
}

}  // namespace
}  // namespace korva_sf_lib::views
