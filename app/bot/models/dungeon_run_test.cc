// The run ledger: file reader and writer, the per-character cache and its file, the pick and run-end
// rules, and the per-door-type summary with its readiness verdict.
#include "app/bot/models/dungeon_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/bot/services/store_test_util.h"
#include "app/records/journal.h"
#include "app/records/store.h"
#include "app/records/store_fault_test_util.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::models::dungeon_run {
namespace {

using korva_testing::TempDir;

constexpr std::string_view kHero = "s7|Hero";

// A valid row object with some members' texts replaced (an empty text leaves the member out).
std::string row(std::map<std::string, std::string> replaced = {}) {
  const std::pair<const char*, const char*> fields[] = {
      {"floor", "3"},     {"hp_share", "80"},  {"keys", "2"},
      {"blessings", "1"}, {"curses", "0"},     {"offered", R"(["Monster1","Blocked"])"},
      {"taken", "0"},     {"trapped", "false"}};
  std::string text = "{";
  for (auto [name, value] : fields) {
    auto it = replaced.find(name);
    std::string v = it == replaced.end() ? value : it->second;
    if (it != replaced.end()) replaced.erase(it);
    if (v.empty()) continue;
    if (text.size() > 1) text += ",";
    text += std::string("\"") + name + "\":" + v;
  }
  for (auto& [name, value] : replaced)
    text += ",\"" + name + "\":" + value;
  return text + "}";
}

std::string file_of(const std::string& rows) {
  return R"({"choices":[)" + rows + "]}";
}

Choice open_row() {
  Choice c;
  c.floor = 3;
  c.hp_share = 80;
  c.keys = 2;
  c.blessings = 1;
  c.offered = {"Monster1", "Blocked"};
  c.items_found = 4;
  return c;
}

TEST(RunLedgerReaderTest, StrictnessOfTheFileForm) {
  struct Case {
    std::string text;
    std::optional<std::size_t> rows;  // none: the whole file reads as no ledger
  };
  const std::string thirteen = R"([3,80,2,1,0,["Monster1","Blocked"],0,false,null,null,null,null,null])";
  const Case cases[] = {
      {"{}", 0},
      {R"({"choices":[]})", 0},
      {" \t\r\n" + file_of(row()) + "\n ", 1},
      {R"({"other":{"deep":[1,{"x":null}]},"choices":[)" + row() + "]}", 1},
      {"[[" + row() + "]]", 1},
      {"[]", 0},
      {"[[" + row() + "],1]", std::nullopt},
      {R"({"choices":[],"choices":[]})", std::nullopt},
      {file_of(row() + "," + row({{"taken", ""}})), std::nullopt},
      {file_of(row({{"offered", R"(["a","b","c"])"}})), std::nullopt},
      {file_of(row({{"offered", R"(["a"])"}})), std::nullopt},
      {file_of(row({{"offered", R"(["a",1])"}})), std::nullopt},
      {file_of(row({{"blessings", "256"}})), std::nullopt},
      {file_of(row({{"blessings", "255"}})), 1},
      {file_of(row({{"floor", "4294967296"}})), std::nullopt},
      {file_of(row({{"floor", "-1"}})), std::nullopt},
      {file_of(row({{"floor", "3.0"}})), std::nullopt},
      {file_of(row({{"floor", "3e0"}})), std::nullopt},
      {file_of(row({{"floor", "\"3\""}})), std::nullopt},
      {file_of(row({{"taken", "18446744073709551615"}})), 1},
      {file_of(row({{"trapped", "0"}})), std::nullopt},
      {file_of(row({{"trapped", "null"}})), std::nullopt},
      {file_of(row({{"hp_change", "-2147483648"}})), 1},
      {file_of(row({{"hp_change", "2147483648"}})), std::nullopt},
      {file_of(row({{"died", "null"}, {"hp_change", "null"}})), 1},
      {file_of(row({{"items_found", "4294967295"}})), 1},
      {file_of(row({{"unknown", "[[[]]]"}})), 1},
      {R"({"choices":[{"floor":1,"floor":1}]})", std::nullopt},
      {file_of(thirteen), 1},
      {file_of(thirteen.substr(0, thirteen.size() - 6) + "]"), std::nullopt},  // twelve values
      {file_of(thirteen.substr(0, thirteen.size() - 1) + ",null]"), std::nullopt},
      {file_of(row()) + "x", std::nullopt},
      {file_of(row()) + "{}", std::nullopt},
      {"", std::nullopt},
      {"5", std::nullopt},
  };
  for (const Case& c : cases) {
    auto rows = decode_ledger(c.text);
    ASSERT_EQ(rows.has_value(), c.rows.has_value()) << c.text;
    if (rows) {
      EXPECT_EQ(rows->size(), *c.rows) << c.text;
    }
  }
  auto open = decode_ledger(file_of(row({{"died", "null"}})));
  ASSERT_TRUE(open);
  EXPECT_FALSE((*open)[0].closed());
  EXPECT_FALSE((*open)[0].died);
}

TEST(RunLedgerWriterTest, OpenAndClosedRowsHaveExactBytesAndReadBack) {
  Choice open = open_row();
  Choice closed = open;
  closed.offered = {"Wheel", "Caf\xc3\xa9 \"x\""};
  closed.taken = 1;
  closed.trapped = true;
  closed.hp_change = -80;
  closed.keys_change = 0;
  closed.floors_gained = 0;
  closed.items_found.reset();
  closed.died = true;
  const std::string text = encode_ledger({open, closed});
  EXPECT_EQ(text,
            R"({"choices":[{"floor":3,"hp_share":80,"keys":2,"blessings":1,"curses":0,)"
            R"("offered":["Monster1","Blocked"],"taken":0,"trapped":false,"items_found":4},)"
            R"({"floor":3,"hp_share":80,"keys":2,"blessings":1,"curses":0,)"
            "\"offered\":[\"Wheel\",\"Caf\xc3\xa9 \\\"x\\\"\"],"
            R"("taken":1,"trapped":true,"hp_change":-80,"keys_change":0,"floors_gained":0,"died":true}]})");
  EXPECT_EQ(decode_ledger(text), (std::vector<Choice>{open, closed}));
  EXPECT_EQ(encode_ledger({}), R"({"choices":[]})");
}

TEST(RunLedgerRulesTest, APickClosesTheOpenRowAndTrimsToTheNewestThousand) {
  std::vector<Choice> rows;
  Choice first = open_row();
  first.keys = 0x80000000u;  // reads negative as signed 32 bits: counted as 0
  record_pick(rows, first);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].closed());
  Choice second = open_row();
  second.floor = 5;
  second.hp_share = 60;
  second.keys = 7;
  record_pick(rows, second);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].hp_change, -20);
  EXPECT_EQ(rows[0].keys_change, 7);
  EXPECT_EQ(rows[0].floors_gained, 2);
  EXPECT_EQ(rows[0].died, false);
  EXPECT_FALSE(rows[1].closed());

  for (std::size_t start : {1000u, 1003u}) {
    std::vector<Choice> many(start, open_row());
    for (std::size_t i = 0; i < many.size(); ++i)
      many[i].floor = static_cast<std::uint32_t>(i);
    record_pick(many, open_row());
    ASSERT_EQ(many.size(), 1000u) << start;
    EXPECT_EQ(many.front().floor, start - 999) << start;  // the oldest ones are gone
    EXPECT_EQ(many[998].floor, start - 1) << start;
    EXPECT_TRUE(many[998].closed());
  }
}

class RunLedgerStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    reset_cache_for_tests();
  }
  void TearDown() override {
    store::set_write_hook_for_tests(nullptr);
    reset_cache_for_tests();
  }
  std::filesystem::path file(std::string_view name = "s7_Hero.json") const {
    return dir / "korva-sf/dungeon-runs" / name;
  }
  std::filesystem::path journal() const { return store::Journal::journal_of(file()); }
  std::vector<std::string> journal_records() const {
    return store::Journal(store::Kind::Record, file()).peek().records;
  }
  TempDir dir;
};

TEST_F(RunLedgerStoreTest, FileNamesKeepOnlyAsciiLettersAndDigits) {
  EXPECT_EQ(ledger_path("s7|Hero"), file("s7_Hero.json"));
  EXPECT_EQ(ledger_path("s1 \xc3\xa9|Hero"), file("s1___Hero.json"));
  EXPECT_EQ(ledger_path("https://a.b/|../x"), file("https___a_b_____x.json"));
  EXPECT_EQ(ledger_path("\xe2\x82\xac|\xf0\x9f\x98\x80"), file("___.json"));
}

TEST_F(RunLedgerStoreTest, TheFileIsReadOnceAndEverySaveRewritesItPrivately) {
  const std::string original = file_of(row({{"died", "null"}}));
  dir.write("korva-sf/dungeon-runs/s7_Hero.json", original);
  const std::vector<Choice> first = load(kHero);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(first[0].closed());
  dir.write("korva-sf/dungeon-runs/s7_Hero.json", file_of(""));
  EXPECT_EQ(load(kHero), first);  // an edit after the first load is not seen
  dir.write("korva-sf/dungeon-runs/s7_Hero.json", original);

  std::vector<Choice> rows = first;
  record_pick(rows, open_row());
  append(kHero, rows);
  EXPECT_EQ(load(kHero), rows);
  EXPECT_EQ(stored(kHero), rows);
  struct stat st {};
  ASSERT_EQ(::stat(journal().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  reset_cache_for_tests();  // a fresh process reads what was saved
  EXPECT_EQ(load(kHero), rows);
  EXPECT_EQ(load("s7|Other"), std::vector<Choice>{});
  // A save before the first load writes the given rows over the file as it is.
  reset_cache_for_tests();
  append(kHero, {open_row()});
  EXPECT_EQ(korva_testing::read_file(file()), encode_ledger({open_row()}));
  EXPECT_EQ(stored(kHero), std::vector<Choice>{open_row()});
}

// A door pick on a full ledger appends the closed last row and the new one to the journal, the run's end
// the closed last row; the file is written only by a fold, once the journal has grown to its size, in the
// file's own form.
TEST_F(RunLedgerStoreTest, ASaveAfterOneChangeAppendsOnlyThatChange) {
  std::vector<Choice> rows;
  for (std::uint32_t i = 0; i < 1000; ++i) {
    record_pick(rows, open_row());
    rows.back().floor = i;
  }
  dir.write("korva-sf/dungeon-runs/s7_Hero.json", encode_ledger(rows));
  const std::string file_before = korva_testing::read_file(file());
  rows = load(kHero);
  Choice next = open_row();
  next.floor = 1000;
  record_pick(rows, next);
  append(kHero, rows);
  EXPECT_EQ(korva_testing::read_file(file()), file_before);
  auto records = journal_records();
  ASSERT_EQ(records.size(), 2u);
  // A row as the file writes it.
  const auto row_text = [](const Choice& c) {
    const std::string text = encode_ledger({c});
    return text.substr(12, text.size() - 14);
  };
  EXPECT_EQ(records[0], R"({"last":)" + row_text(rows[998]) + "}");
  EXPECT_EQ(records[1], R"({"add":)" + row_text(rows[999]) + "}");
  EXPECT_TRUE(rows[998].closed());
  EXPECT_EQ(stored(kHero), rows);
  close_run(kHero, true);
  records = journal_records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[2].starts_with(R"({"last":{"floor":1000,)")) << records[2];
  EXPECT_EQ(stored(kHero), load(kHero));
  append(kHero, load(kHero));  // nothing changed: nothing written
  EXPECT_EQ(journal_records().size(), 3u);

  // Picks go on until the journal reaches the file's size: then one fold, the file in its own form. (A
  // ledger of 30 rows, whose file is soon reached.)
  reset_cache_for_tests();
  rows.resize(30);
  dir.write("korva-sf/dungeon-runs/s7_Hero.json", encode_ledger(rows));
  int folds = 0;
  for (std::uint32_t i = 0; i < 30; ++i) {
    const std::string was = korva_testing::read_file(file());
    rows = load(kHero);
    next.floor = 2000 + i;
    record_pick(rows, next);
    append(kHero, rows);
    if (korva_testing::read_file(file()) != was) {
      ++folds;
      EXPECT_EQ(korva_testing::read_file(file()), encode_ledger(load(kHero)));
      EXPECT_TRUE(journal_records().empty());
    }
  }
  EXPECT_EQ(folds, 1);
  EXPECT_EQ(stored(kHero), load(kHero));
  reset_cache_for_tests();
  EXPECT_EQ(load(kHero).back().floor, 2029u);
  EXPECT_EQ(load(kHero).size(), 60u);
}

// A kill -9 at any system call of an append or a fold leaves what a restarted node reads as before the
// pick or after it; a journal whose last line was cut short reads without it, nothing before it lost.
TEST_F(RunLedgerStoreTest, AKillAtAnyCallOfAnAppendOrAFoldLosesNothingSaved) {
  for (const bool fold : {false, true}) {
    SCOPED_TRACE(fold ? "fold" : "append");
    reset_cache_for_tests();
    std::filesystem::remove_all(dir / "korva-sf");
    append(kHero, {open_row(), open_row()});
    const auto room = [&] {
      return static_cast<std::int64_t>(std::max<std::uintmax_t>(std::filesystem::file_size(file()), 4096)) -
             static_cast<std::int64_t>(
                 std::filesystem::exists(journal()) ? std::filesystem::file_size(journal()) : 0);
    };
    std::vector<Choice> rows;
    while (room() > 1000) {
      rows = load(kHero);
      record_pick(rows, open_row());
      append(kHero, rows);
    }
    rows = load(kHero);
    const std::vector<Choice> before = rows;
    Choice next = open_row();
    // Long enough to reach the fold, or short.
    if (fold) next.offered[0] = std::string(static_cast<std::size_t>(room()), 'x');
    record_pick(rows, next);
    const std::string file_before = korva_testing::read_file(file());
    int kills = 0;
    for (int n = 1; testing::killed_at_store_call(n, [&] { append(kHero, rows); }); ++n) {
      ++kills;
      const auto seen = stored(kHero);
      EXPECT_TRUE(seen == before || seen == rows) << "killed at call " << n << ": " << seen.size() << " rows";
      if (!fold) EXPECT_EQ(korva_testing::read_file(file()), file_before) << "an append leaves the file";
    }
    EXPECT_GE(kills, fold ? 4 : 1);
    // The change made by a process that reads what the kills left.
    reset_cache_for_tests();
    (void)load(kHero);
    append(kHero, rows);
    EXPECT_EQ(stored(kHero), rows);
    EXPECT_EQ(korva_testing::read_file(file()) != file_before, fold);
  }
  const auto before = stored(kHero);
  dir.write("korva-sf/dungeon-runs/s7_Hero.json.journal",
            korva_testing::read_file(journal()) + R"(0123abcd {"add":{"floor":7,"hp_sh)");
  EXPECT_EQ(stored(kHero), before);
  reset_cache_for_tests();
  EXPECT_EQ(load(kHero), before);
}

TEST_F(RunLedgerStoreTest, AnUnreadableFileIsMovedAsideBeforeTheFirstSave) {
  const std::string broken = file_of(row({{"blessings", "256"}}));
  dir.write("korva-sf/dungeon-runs/s7_Hero.json", broken);
  EXPECT_TRUE(load(kHero).empty());
  EXPECT_EQ(korva_testing::read_file(file()), broken);  // loading touches nothing
  append(kHero, {open_row()});
  EXPECT_EQ(korva_testing::read_file(file("s7_Hero.json.bad")), broken);
  EXPECT_EQ(korva_testing::read_file(file()), encode_ledger({open_row()}));
  append(kHero, {});  // only once: the saved file is ours
  EXPECT_EQ(korva_testing::read_file(file("s7_Hero.json.bad")), broken);
}

// A file that could not be read at the first look, nor at the save after it, is kept while the run's rows
// go on in memory; the save after it reads joins what it holds once, and later saves write memory as it is.
TEST_F(RunLedgerStoreTest, AFileThatCouldNotBeReadIsJoinedOnceItReads) {
  auto at_floor = [](std::uint32_t floor) {
    Choice c = open_row();
    c.floor = floor;
    return c;
  };
  const std::string kept = encode_ledger({at_floor(1)});
  const std::string broken = file_of(row({{"blessings", "256"}}));
  struct Case {
    const char* what;
    std::optional<std::string> then;  // the file when it reads; none: gone
    std::vector<Choice> file_rows;    // what of it joins the run's rows
  };
  const Case cases[] = {
      {"rows", kept, {at_floor(1)}},
      {"content that does not decode, moved aside", broken, {}},
      {"no file", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    reset_cache_for_tests();
    std::filesystem::remove_all(dir / "korva-sf");
    dir.write("korva-sf/dungeon-runs/s7_Hero.json", kept);
    {
      store::StoreFaults faults;
      faults.fail(store::Call::Read, file(), EIO, 2);
      EXPECT_TRUE(load(kHero).empty()) << c.what;
      append(kHero, {at_floor(5)});
      EXPECT_EQ(faults.left(), 0) << c.what;
    }
    EXPECT_EQ(korva_testing::read_file(file()), kept) << c.what << ": not written over";
    if (c.then)
      dir.write("korva-sf/dungeon-runs/s7_Hero.json", *c.then);
    else
      std::filesystem::remove(file());

    std::vector<Choice> rows = load(kHero);
    rows.push_back(at_floor(6));
    append(kHero, rows);
    std::vector<Choice> want = c.file_rows;
    want.push_back(at_floor(5));
    want.push_back(at_floor(6));
    EXPECT_EQ(decode_ledger(korva_testing::read_file(file())), want) << c.what << ": joined by a fold";
    EXPECT_EQ(load(kHero), want) << c.what;

    rows = load(kHero);
    rows.push_back(at_floor(7));
    append(kHero, rows);
    want.push_back(at_floor(7));
    EXPECT_EQ(stored(kHero), want) << c.what << ": joined once";
    const bool aside = c.then == broken;
    EXPECT_EQ(std::filesystem::exists(file("s7_Hero.json.bad")), aside) << c.what;
    if (aside) {
      EXPECT_EQ(korva_testing::read_file(file("s7_Hero.json.bad")), broken) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(file("s7_Hero.json.bad.1"))) << c.what << ": aside once";
  }
}

TEST_F(RunLedgerStoreTest, ADirectoryThatCannotBeMadeKeepsTheRowsInTheCache) {
  dir.write("korva-sf/dungeon-runs", "a file where the directory should be");
  append(kHero, {open_row()});
  EXPECT_EQ(load(kHero), std::vector<Choice>{open_row()});
  EXPECT_EQ(korva_testing::read_file(dir / "korva-sf/dungeon-runs"), "a file where the directory should be");
}

TEST_F(RunLedgerStoreTest, AReadOnlyDirectoryKeepsTheRowsInTheCache) {
  const std::filesystem::path runs = dir / "korva-sf/dungeon-runs";
  std::filesystem::create_directories(runs);
  // In a child, as an ordinary user when the tests run as root (root writes into read-only directories).
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0) {
      for (const auto& p : {dir.path(), dir / "korva-sf", runs})
        if (::chown(p.c_str(), 65534, 65534) != 0) ::_exit(77);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(77);
    }
    if (::chmod(runs.c_str(), 0500) != 0) ::_exit(5);
    append(kHero, {open_row()});
    if (std::filesystem::exists(file())) ::_exit(3);
    ::_exit(load(kHero) == std::vector<Choice>{open_row()} ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no ordinary user to run as";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RunLedgerStoreTest, WithoutConfigurationDirectoryTheCacheStillAnswers) {
  const int status = testing::exit_status_without_config_dir([] {
    if (ledger_path(kHero)) return 4;
    if (!load(kHero).empty()) return 5;
    append(kHero, {open_row()});
    close_run(kHero, true);
    const auto rows = load(kHero);
    return rows.size() == 1 && rows[0].hp_change == -80 ? 0 : 6;
  });
  if (status == 77) GTEST_SKIP() << "this user's home comes from the user database";
  EXPECT_EQ(status, 0);
}

TEST_F(RunLedgerStoreTest, TheRunEndClosesOnlyAnOpenLastRow) {
  close_run(kHero, true);  // no rows: nothing saved
  EXPECT_FALSE(std::filesystem::exists(file()));

  Choice row = open_row();
  row.hp_share = 0x80000000u;  // negative as signed 32 bits: a death costs 0
  append(kHero, {row});
  close_run(kHero, true);
  EXPECT_EQ(load(kHero)[0].hp_change, 0);
  EXPECT_EQ(load(kHero)[0].died, true);

  append(kHero, {open_row()});
  close_run(kHero, true);
  Choice died = load(kHero)[0];
  EXPECT_EQ(died.hp_change, -80);
  EXPECT_EQ(died.keys_change, 0);
  EXPECT_EQ(died.floors_gained, 0);
  close_run(kHero, false);  // already closed
  EXPECT_EQ(load(kHero)[0], died);

  append(kHero, {open_row()});
  close_run(kHero, false);
  EXPECT_EQ(load(kHero)[0].hp_change, 0);
  EXPECT_EQ(load(kHero)[0].died, false);
  EXPECT_EQ(stored(kHero), load(kHero));
}

TEST(HpShareTest, TruncatesSaturatesAndRefusesWhatDoesNotFit) {
  struct Case {
    std::int64_t hp, max_hp;
    std::uint32_t share;
  };
  const Case cases[] = {
      {50, 100, 50},
      {999, 1000, 99},
      {5, 0, 0},
      {-5, 100, 0},
      {100, -1, 0},
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), 1},
      {std::int64_t{1} << 40, 1, 0},
      {42949672, 1, 4294967200u}};
  for (const Case& c : cases)
    EXPECT_EQ(hp_share(c.hp, c.max_hp), c.share) << c.hp << "/" << c.max_hp;
}

// Rows for the summary: offered types, the taken index and an outcome (none: open).
Choice pick(std::string a, std::string b, std::uint64_t taken, std::optional<std::int32_t> hp = std::nullopt,
            bool died = false) {
  Choice c;
  c.offered = {std::move(a), std::move(b)};
  c.taken = taken;
  if (hp) {
    c.hp_change = hp;
    c.keys_change = 1;
    c.floors_gained = 1;
    c.died = died;
  }
  return c;
}

TEST(RunLedgerSummaryTest, CountsMeansAndOrder) {
  EXPECT_TRUE(summarise_rows({}).empty());
  const LedgerReadiness empty = readiness_of({});
  EXPECT_EQ(empty, LedgerReadiness{});
  EXPECT_EQ(empty.min_samples, 40u);
  EXPECT_FALSE(empty.ready);

  const std::vector<Choice> rows = {
      pick("Monster1", "Monster1", 1, 10),      // the same type twice: offered 2, taken 1
      pick("Monster1", "Wheel", 0, -20, true),  // Wheel passed over
      pick("Wheel", "BossRoom", 2, 5),          // taken 2: left out of the summary
      pick("Blocked", "BossRoom", 1),           // open
  };
  const auto s = summarise_rows(rows);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].typ, "Monster1");
  EXPECT_EQ(s[0].offered, 3u);
  EXPECT_EQ(s[0].taken, 2u);
  EXPECT_EQ(s[0].passed_over, 0u);
  EXPECT_EQ(s[0].samples, 2u);
  EXPECT_EQ(s[0].deaths, 1u);
  EXPECT_EQ(s[0].mean_hp_change, -5.0f);
  EXPECT_EQ(s[0].mean_keys_change, 1.0f);
  // Equal samples and offers go by the text in byte order.
  EXPECT_EQ(s[1].typ, "Blocked");
  EXPECT_EQ(s[2].typ, "BossRoom");
  EXPECT_EQ(s[2].taken, 1u);
  EXPECT_EQ(s[2].samples, 0u);
  EXPECT_FALSE(s[2].mean_hp_change);
  EXPECT_EQ(s[3].typ, "Wheel");
  EXPECT_EQ(s[3].passed_over, 1u);

  const LedgerReadiness r = readiness_of(rows);
  EXPECT_EQ(r.closed_rows, 3u);  // the skipped row counts
  EXPECT_EQ(r.open_rows, 1u);
  EXPECT_EQ(r.door_types, 4u);
  EXPECT_EQ(r.never_taken, std::vector<std::string>{"Wheel"});  // "Blocked" is never listed
  using Pairs = std::vector<std::pair<std::string, std::uint32_t>>;
  EXPECT_EQ(r.under_sampled, (Pairs{{"BossRoom", 0}, {"Monster1", 2}}));
  EXPECT_TRUE(r.ready_types.empty());
  EXPECT_FALSE(r.ready);

  // Ties on samples and offers go by the text; a prefix comes first.
  const auto tie = summarise_rows({pick("Monster1", "BossRoom", 0), pick("Monster", "BossRoom", 0)});
  ASSERT_EQ(tie.size(), 3u);
  EXPECT_EQ(tie[0].typ, "BossRoom");  // offered twice
  EXPECT_EQ(tie[1].typ, "Monster");
  EXPECT_EQ(tie[2].typ, "Monster1");
  EXPECT_EQ(readiness_of({pick("blocked", "Blocked", 2)}).never_taken, std::vector<std::string>{});
  EXPECT_EQ(readiness_of({pick("blocked", "Blocked", 5), pick("blocked", "Wheel", 1)}).never_taken,
            std::vector<std::string>{"blocked"});
}

TEST(RunLedgerSummaryTest, FortySamplesMakeATypeReady) {
  using Pairs = std::vector<std::pair<std::string, std::uint32_t>>;
  std::vector<Choice> rows;
  for (int i = 0; i < 40; ++i)
    rows.push_back(pick("Monster1", "Wheel", 0, 1));
  for (int i = 0; i < 39; ++i)
    rows.push_back(pick("Wheel", "EpicDoor", 1, 1));
  for (int i = 0; i < 40; ++i)
    rows.push_back(pick("Arcane", "Wheel", 0, 1));
  const LedgerReadiness r = readiness_of(rows);
  EXPECT_TRUE(r.ready);
  EXPECT_EQ(r.ready_types, (Pairs{{"Arcane", 40}, {"Monster1", 40}}));
  EXPECT_EQ(r.under_sampled, (Pairs{{"EpicDoor", 39}}));
  EXPECT_EQ(r.never_taken, std::vector<std::string>{"Wheel"});
}

TEST(RunLedgerSummaryTest, MeansRunInSinglePrecision) {
  // These values give a single-precision running mean that differs from the double one in its last bits.
  std::vector<Choice> rows;
  const std::int32_t values[] = {1, 2, 2, 7, -3, 100, 33};
  for (std::int32_t v : values)
    rows.push_back(pick("Monster1", "Wheel", 0, v));
  float mean = 0;
  int n = 0;
  for (std::int32_t v : values) {
    ++n;
    mean = n == 1 ? static_cast<float>(v) : mean + (static_cast<float>(v) - mean) / static_cast<float>(n);
  }
  const auto s = summarise_rows(rows);
  ASSERT_EQ(s[0].typ, "Monster1");
  EXPECT_EQ(s[0].mean_hp_change, mean);
  EXPECT_NE(mean, 20.2857151f);  // the mean in doubles, narrowed
  EXPECT_EQ(s[0].mean_floors_gained, 1.0f);
  // A closed row without keys_change keeps the divisor: the mean skips it but counts it.
  Choice odd = pick("Wheel", "Arcane", 0, 4);
  odd.keys_change.reset();
  Choice last = pick("Wheel", "Arcane", 0, 6);
  last.keys_change = 4;
  const auto t = summarise_rows({pick("Wheel", "Arcane", 0, 2), odd, last});
  EXPECT_EQ(t[0].mean_keys_change, 2.0f);  // 1, skipped, then 1 + (4 - 1) / 3
  EXPECT_EQ(t[0].mean_hp_change, 4.0f);
}

}  // namespace
}  // namespace korva_sf_lib::bot::models::dungeon_run
