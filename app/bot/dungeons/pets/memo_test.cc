#include "app/bot/dungeons/pets/memo.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/bot/module/memory.h"
#include "app/bot/services/store_test_util.h"
#include "app/records/journal.h"
#include "app/records/store.h"
#include "app/records/store_fault_test_util.h"
#include "core/gamestate/unlockables.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::pets {
namespace {

namespace fs = std::filesystem;
namespace gs = korva_sf_core::gamestate;
using namespace std::chrono_literals;
using korva_testing::FakeClock;
using korva_testing::read_file;
using korva_testing::TempDir;
using korva_testing::utc_date;

constexpr std::string_view kHero = "https://s1.example.net/|Hero";
constexpr std::string_view kOther = "https://s1.example.net/|Other";

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

class PetsMemoTest : public ::testing::Test {
 protected:
  PetsMemoTest() {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    reset_for_tests();
    bot::module::forget_all_memories_for_tests();
  }
  ~PetsMemoTest() override {
    store::set_write_hook_for_tests(nullptr);
    reset_for_tests();
    bot::module::forget_all_memories_for_tests();
  }
  fs::path file() const { return dir / "korva-sf/pets_maxed.json"; }
  fs::path journal() const { return store::Journal::journal_of(file()); }
  std::vector<std::string> journal_records() const {
    return store::Journal(store::Kind::Record, file()).peek().records;
  }
  void write_file(std::string_view text) const { dir.write("korva-sf/pets_maxed.json", text); }

  TempDir dir;
  FakeClock clock{utc_date(2025, 3, 1, 10, 0, 0)};
};

TEST_F(PetsMemoTest, TheDaysFirstMarkWritesTheWholeMemoAndLaterOnesAppend) {
  EXPECT_EQ(memo_path(), file());
  EXPECT_FALSE(is_maxed(kHero, 7, clock));
  EXPECT_FALSE(fs::exists(file())) << "reading writes nothing";

  mark_maxed(kHero, 7, clock);
  EXPECT_TRUE(is_maxed(kHero, 7, clock));
  EXPECT_FALSE(is_maxed(kOther, 7, clock));
  EXPECT_EQ(read_file(file()), R"({"tag":"2025-03-01","satt":{"https://s1.example.net/|Hero":[7]}})");
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(dir / "korva-sf"), 0700u);
  EXPECT_FALSE(fs::exists(dir / "korva-sf/pets_maxed.json.tmp"));

  // A second mark of a known id does not write; a new id of the same day appends itself alone, and the
  // file and its journal read as the memo of every character.
  mark_maxed(kHero, 7, clock);
  EXPECT_TRUE(journal_records().empty());
  mark_maxed(kOther, 3, clock);
  mark_maxed(kHero, 2, clock);
  EXPECT_EQ(read_file(file()), R"({"tag":"2025-03-01","satt":{"https://s1.example.net/|Hero":[7]}})");
  EXPECT_EQ(journal_records(), (std::vector<std::string>{
                                   R"({"tag":"2025-03-01","satt":{"https://s1.example.net/|Other":[3]}})",
                                   R"({"tag":"2025-03-01","satt":{"https://s1.example.net/|Hero":[2]}})"}));
  EXPECT_EQ(mode_of(journal()), 0600u);
  EXPECT_EQ(
      stored_memo()->to_json(),
      R"({"tag":"2025-03-01","satt":{"https://s1.example.net/|Hero":[2,7],"https://s1.example.net/|Other":[3]}})");
  reset_for_tests();
  EXPECT_TRUE(is_maxed(kOther, 3, clock));
  EXPECT_TRUE(is_maxed(kHero, 2, clock));
}

// Of many characters' pets, a new one appends only itself; once the journal has grown to the file's size
// the day's memo is folded into the file, in its own form.
TEST_F(PetsMemoTest, ASaveAfterOneChangeAppendsOnlyThatChange) {
  for (std::uint32_t c = 0; c < 200; ++c)
    mark_maxed("https://s1.example.net/|Hero" + std::to_string(c), 1, clock);
  int folds = 0;
  for (std::uint32_t c = 0; c < 200; ++c) {
    const std::string was = read_file(file());
    const auto records = journal_records().size();
    mark_maxed("https://s1.example.net/|Hero" + std::to_string(c), 2, clock);
    if (read_file(file()) == was) {
      ASSERT_EQ(journal_records().size(), records + 1);
      EXPECT_EQ(journal_records().back(),
                fmt::format(R"({{"tag":"2025-03-01","satt":{{"https://s1.example.net/|Hero{}":[2]}}}})", c));
    } else {
      ++folds;
      EXPECT_TRUE(journal_records().empty());
    }
  }
  // The file grows with the day's pets, and a fold comes once the journal has grown to its size: never
  // one a change.
  EXPECT_GE(folds, 1);
  EXPECT_LE(folds, 2);
  const Merker seen = *stored_memo();
  EXPECT_EQ(seen.satt.size(), 200u);
  for (const auto& [character, ids] : seen.satt)
    EXPECT_EQ(ids, (std::set<std::uint32_t>{1, 2})) << character;
  // A fold writes the file's own form.
  EXPECT_TRUE(Merker::from_json(read_file(file())));
  EXPECT_EQ(Merker::from_json(read_file(file()))->to_json(), read_file(file()));
}

// A kill -9 at any system call of an append or a fold (a new day's first pet) leaves what a restarted node
// reads as before the change or after it; a journal whose last line was cut short reads without it.
TEST_F(PetsMemoTest, AKillAtAnyCallOfAnAppendOrAFoldLosesNothingSaved) {
  for (const bool fold : {false, true}) {
    SCOPED_TRACE(fold ? "fold" : "append");
    reset_for_tests();
    fs::remove(file());
    fs::remove(journal());
    mark_maxed(kHero, 1, clock);
    mark_maxed(kHero, 2, clock);
    if (fold) clock.advance(24h);
    const std::optional<Merker> before = stored_memo();
    Merker after = fold ? Merker{today_tag(clock), {}} : *before;
    after.satt[std::string(kOther)].insert(9);
    const std::string file_before = read_file(file());
    int kills = 0;
    for (int n = 1; testing::killed_at_store_call(n, [&] { mark_maxed(kOther, 9, clock); }); ++n) {
      ++kills;
      const auto seen = stored_memo();
      EXPECT_TRUE(seen == before || seen == after) << "killed at call " << n << ": " << seen->to_json();
      if (!fold) EXPECT_EQ(read_file(file()), file_before) << "an append leaves the file";
    }
    EXPECT_GE(kills, fold ? 4 : 1);
    reset_for_tests();
    mark_maxed(kOther, 9, clock);
    EXPECT_EQ(stored_memo(), after);
  }
  const auto before = stored_memo();
  dir.write("korva-sf/pets_maxed.json.journal", read_file(journal()) + R"(0123abcd {"tag":"2025-03-02","sa)");
  EXPECT_EQ(stored_memo(), before);
}

TEST_F(PetsMemoTest, LoadingTheFile) {
  struct Case {
    std::string_view name;
    std::string_view text;
    bool maxed;  // Hero's pet 7 counts as maxed after loading
    bool aside;  // the file is kept as pets_maxed.json.bad by the next write
  } cases[] = {
      {"object form", R"({"tag":"2025-03-01","satt":{"https://s1.example.net/|Hero":[7,8]}})", true, false},
      {"array form", R"(["2025-03-01",{"https://s1.example.net/|Hero":[7]}])", true, false},
      {"unknown keys", R"({"v":[1,{"x":2}],"satt":{"https://s1.example.net/|Hero":[7]},"tag":"2025-03-01"})",
       true, false},
      {"character twice keeps the last list",
       R"({"tag":"2025-03-01","satt":{"https://s1.example.net/|Hero":[7],"https://s1.example.net/|Hero":[9]}})",
       false, false},
      {"yesterday's tag", R"({"tag":"2025-02-28","satt":{"https://s1.example.net/|Hero":[7]}})", false,
       false},
      {"not JSON", "{\"tag\":\"2025-03-01\",", false, true},
      {"no satt", R"({"tag":"2025-03-01"})", false, true},
      {"tag twice", R"({"tag":"2025-03-01","tag":"2025-03-01","satt":{}})", false, true},
      {"id past 32 bits", R"({"tag":"2025-03-01","satt":{"https://s1.example.net/|Hero":[7,4294967296]}})",
       false, true},
      {"short array", R"(["2025-03-01"])", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_for_tests();
    fs::remove(dir / "korva-sf/pets_maxed.json.bad");
    write_file(c.text);
    EXPECT_EQ(is_maxed(kHero, 7, clock), c.maxed);
    EXPECT_FALSE(fs::exists(dir / "korva-sf/pets_maxed.json.bad")) << "nothing moves before a write";

    mark_maxed(kHero, 99, clock);
    auto stored = stored_memo();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->tag, "2025-03-01");
    EXPECT_EQ(stored->satt.at(std::string(kHero)).contains(7), c.maxed);
    EXPECT_TRUE(stored->satt.at(std::string(kHero)).contains(99));
    EXPECT_EQ(fs::exists(dir / "korva-sf/pets_maxed.json.bad"), c.aside);
    if (c.aside) {
      EXPECT_EQ(read_file(dir / "korva-sf/pets_maxed.json.bad"), c.text);
    }
  }
}

// A file that could not be read at the load and at the read again before the first write: that write
// leaves it as it is; once it reads, the next write joins today's pets of the file, writes over another
// day's, and keeps content that is not a memo aside; the write after that is a plain one.
TEST_F(PetsMemoTest, AFileThatCouldNotBeReadIsTakenUpOnceItReads) {
  struct Case {
    std::string_view name;
    std::string_view text;
    bool joined;  // Hero's pet 7 of the file is in the memo
    bool aside;   // the file is kept as pets_maxed.json.bad
  } cases[] = {
      {"today's memo", R"({"tag":"2025-03-01","satt":{"https://s1.example.net/|Hero":[7]}})", true, false},
      {"yesterday's memo", R"({"tag":"2025-02-28","satt":{"https://s1.example.net/|Hero":[7]}})", false,
       false},
      {"not a memo", "{\"tag\":", false, true},
  };
  const fs::path bad = dir / "korva-sf/pets_maxed.json.bad";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_for_tests();
    fs::remove(bad);
    write_file(c.text);
    store::StoreFaults faults;
    faults.fail(store::Call::Read, file(), EIO, 2);
    mark_maxed(kHero, 1, clock);
    EXPECT_EQ(read_file(file()), c.text);
    mark_maxed(kHero, 2, clock);
    EXPECT_EQ(faults.left(), 0);
    EXPECT_EQ(fs::exists(bad), c.aside);
    if (c.aside) {
      EXPECT_EQ(read_file(bad), c.text);
    }
    mark_maxed(kOther, 3, clock);
    EXPECT_EQ(stored_memo()->to_json(),
              c.joined ? R"({"tag":"2025-03-01","satt":{"https://s1.example.net/|Hero":[1,2,7],)"
                         R"("https://s1.example.net/|Other":[3]}})"
                       : R"({"tag":"2025-03-01","satt":{"https://s1.example.net/|Hero":[1,2],)"
                         R"("https://s1.example.net/|Other":[3]}})");
    EXPECT_FALSE(fs::exists(bad.string() + ".1"));
  }
}

TEST_F(PetsMemoTest, LocalMidnightStartsAnEmptyMemo) {
  // UTC+2: the local day ends two hours before the UTC one.
  for (std::chrono::seconds offset : {std::chrono::seconds(0), std::chrono::seconds(2h)}) {
    SCOPED_TRACE(offset.count());
    reset_for_tests();
    FakeClock at(utc_date(2025, 3, 1, 23, 59, 59) - offset);
    at.set_local_offset(offset);
    mark_maxed(kHero, 7, at);
    EXPECT_TRUE(is_maxed(kHero, 7, at));
    at.advance(1s);
    EXPECT_EQ(today_tag(at), "2025-03-02");
    EXPECT_FALSE(is_maxed(kHero, 7, at)) << "fed again on the new day";
    EXPECT_EQ(read_file(file()), R"({"tag":"2025-03-01","satt":{"https://s1.example.net/|Hero":[7]}})");
    mark_maxed(kOther, 5, at);
    EXPECT_EQ(read_file(file()), R"({"tag":"2025-03-02","satt":{"https://s1.example.net/|Other":[5]}})")
        << "yesterday's ids never carry today's tag";
  }
}

TEST_F(PetsMemoTest, WithoutConfigurationDirectoryTheMemoLivesInMemory) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    // The user database may still name a home; a user without an entry has none.
    if (memo_path() && (::getuid() != 0 || ::setuid(65433) != 0)) ::_exit(77);
    if (memo_path()) ::_exit(77);
    store::set_write_hook_for_tests([](const fs::path&) { ::_exit(3); });
    FakeClock at(utc_date(2025, 3, 1, 10, 0, 0));
    if (is_maxed(kHero, 7, at)) ::_exit(4);
    mark_maxed(kHero, 7, at);
    ::_exit(is_maxed(kHero, 7, at) ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this user's home comes from the user database";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PetsMemoTest, DuelRefusalCountsForTheDayItWasNoted) {
  EXPECT_FALSE(duels_refused_today(kHero, clock));
  note_duels_refused_today(kHero, clock);
  EXPECT_TRUE(duels_refused_today(kHero, clock));
  EXPECT_FALSE(duels_refused_today(kOther, clock));
  clock.advance(14h);
  EXPECT_FALSE(duels_refused_today(kHero, clock)) << "the next local day";
  EXPECT_FALSE(fs::exists(dir / "korva-sf")) << "never written";
}

TEST_F(PetsMemoTest, MemosLeftByAFailedHolderAnswerFalseAndChangeNothing) {
  mark_maxed(kHero, 7, clock);
  note_duels_refused_today(kHero, clock);
  const std::string previous = read_file(file());
  fail_inside_locks_for_tests(kHero);
  EXPECT_FALSE(is_maxed(kHero, 7, clock));
  EXPECT_FALSE(duels_refused_today(kHero, clock));
  mark_maxed(kHero, 8, clock);
  EXPECT_EQ(read_file(file()), previous);
}

// Per habitat (code order): finished, fights won, next enemy level, and (position, level) of pets.
struct HabitatSetup {
  bool finished = false;
  std::uint32_t won = 0;
  std::uint16_t next = 0;
  std::vector<std::pair<std::size_t, std::uint16_t>> pets;
};
gs::Pets pets_of(const std::vector<HabitatSetup>& habitats) {
  gs::Pets p;
  for (std::size_t code = 0; code < 5; ++code) {
    gs::Habitat& h = p.habitats[static_cast<gs::HabitatType>(code)];
    for (std::size_t pos = 0; pos < 20; ++pos)
      h.pets[pos].id = static_cast<std::uint32_t>(100 * code + pos);
    if (code >= habitats.size()) continue;
    h.exploration = {habitats[code].finished, habitats[code].won, habitats[code].next};
    for (auto [pos, level] : habitats[code].pets)
      h.pets[pos].level = level;
  }
  return p;
}

TEST(PetDungeonPickTest, TieRules) {
  using H = gs::HabitatType;
  struct Case {
    std::string_view name;
    std::vector<HabitatSetup> habitats;
    std::optional<PetDungeonPick> want;
  } cases[] = {
      {"largest margin",
       {{true, 0, 0, {{1, 99}}}, {false, 4, 11, {{3, 10}, {9, 12}}}, {false, 0, 25, {{0, 20}}}},
       PetDungeonPick{H::Light, 109, 5, 12, 11, 1}},
      {"equal levels: the later pet",
       {{false, 0, 5, {{2, 8}, {6, 8}, {4, 3}}}},
       PetDungeonPick{H::Shadow, 6, 1, 8, 5, 3}},
      {"equal margins: fewer fights won",
       {{false, 3, 10, {{0, 12}}}, {false, 1, 20, {{0, 22}}}, {false, 2, 5, {{0, 7}}}},
       PetDungeonPick{H::Light, 100, 2, 22, 20, 2}},
      {"full tie: the later habitat",
       {{false, 1, 10, {{0, 12}}}, {false, 1, 20, {{0, 22}}}},
       PetDungeonPick{H::Light, 100, 2, 22, 20, 2}},
      {"negative margins pick too",
       {{false, 0, 50, {{0, 10}}}, {false, 0, 60, {{0, 30}}}},
       PetDungeonPick{H::Light, 100, 1, 30, 60, -30}},
      {"every exploration finished",
       {{true, 0, 0, {{0, 5}}}, {true}, {true}, {true}, {true, 0, 0, {{1, 5}}}},
       std::nullopt},
      {"no collected pet", {{false, 0, 5, {}}}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pick_dungeon_fight(pets_of(c.habitats)), c.want) << c.name;
}

}  // namespace
}  // namespace korva_sf_lib::bot::pets
