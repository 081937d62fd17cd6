// The decision lines and the decision tally: its file form, its reader, the save on every 500th tally and
// a save cut short before its rename.
#include "app/bot/services/diag.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/records/store.h"
#include "app/records/store_fault_test_util.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::diag {
namespace {

using korva_testing::LogCapture;
using korva_testing::TempDir;
// Must equal the target that the logging functions write under, or the capture would return none
// of their lines.
constexpr std::string_view kTarget = "korva_sf_lib::bot::diag";

// Gives each test a config directory of its own and an empty tally. The tally store is one static
// object for the whole process, so without the resets the counts and the save rhythm of one test
// would run on into the next.
class TallyTest : public ::testing::Test {
 protected:
  TallyTest() {
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    // The store keeps the path of the file it opened. Dropping it here, after the directory is
    // set, makes the first tally of the test look up the new path.
    reset_tally_for_tests();
  }
  // A destructor's body runs before the members go, so the store lets go of its file while `home`
  // still exists.
  ~TallyTest() override { reset_tally_for_tests(); }
  std::string file() { return home.read("korva-sf/decision-tally.json"); }
  bool file_exists() { return std::filesystem::exists(home / "korva-sf/decision-tally.json"); }
  TempDir home;
};

TEST(DiagLinesTest, SkipAndDecideNeedDiagnosticLoggingAndSpendLinesDoNot) {
  LogCapture logs;
  // These two calls have the switch off and must leave no line; the same functions with it on give
  // the first two lines expected below.
  skip(false, "hellevator", "no_event_data");
  decide(false, "item", "action=swap_mannequin body=1");
  skip(true, "hellevator", "saving_for_treat");
  decide(true, "combat", "action=fight target=Foe");
  spend_intent("mount", 20, 100, 50, "buy_mount");
  // Takes no module, amount or reason: the expected line shows the fixed values quest, 1 and
  // beer_costs_a_mushroom.
  spend_blocked(3, 5);
  spend_done("quest", 1, 10, 9, 5, "buy_beer");
  EXPECT_EQ(
      logs.messages(kTarget),
      (std::vector<std::string>{
          "[SKIP   hellevator] reason=saving_for_treat",
          "[DECIDE combat] action=fight target=Foe",
          "[SPEND mushrooms] module=mount amount=20 balance=100->? reserve=50 reason=buy_mount (intent)",
          "[SPEND mushrooms] module=quest amount=1 balance=3 reserve=5 reason=beer_costs_a_mushroom BLOCKED",
          "[SPEND mushrooms] module=quest amount=1 balance=10->9 reserve=5 reason=buy_beer",
      }));
}

TEST(TallyFormTest, TheFileIsOneMemberALineInKeyOrder) {
  EXPECT_EQ(encode_tally({}), "{}");
  // The tally is an ordered map, so the members come out sorted by key whatever their order here,
  // and the quote inside a key is escaped.
  EXPECT_EQ(encode_tally({{"engine.cycle_update", 8}, {"combat.found_nobody_at_all", 2}, {"a\"b", 1}}),
            "{\n  \"a\\\"b\": 1,\n  \"combat.found_nobody_at_all\": 2,\n  \"engine.cycle_update\": 8\n}");
  // One unfit member refuses the whole text, so no partial tally comes back. The largest 64-bit
  // count is still taken, while one more than that is refused.
  struct Case {
    std::string text;
    std::optional<Tally> want;
  } cases[] = {
      {" {\"engine.cycle_update\": 7}\n", Tally{{"engine.cycle_update", 7}}},
      {"{}", Tally{}},
      {"{\"a\": 18446744073709551615}", Tally{{"a", UINT64_MAX}}},
      {"{\"a\": -1}", std::nullopt},
      {"{\"a\": \"7\"}", std::nullopt},
      {"{\"a\": 1.5}", std::nullopt},
      {"{\"a\": 18446744073709551616}", std::nullopt},
      {"{\"a\": 1} x", std::nullopt},
      {"[1]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_tally(c.text), c.want) << c.text;
}

TEST_F(TallyTest, AnExistingCountGoesOnAndTheFileIsWrittenOnEvery500thCall) {
  home.write("korva-sf/decision-tally.json", "{\"engine.cycle_update\": 7}");
  // Memory is empty at this point, so the first tally loads the file before it counts: 7 becomes
  // 8.
  tally("engine", "cycle_update");
  EXPECT_EQ(tally_counts()["engine.cycle_update"], 8u);
  // Calls 2 to 499. The save waits for the 500th, so the file must still hold its old text, down
  // to the missing line breaks.
  for (int i = 2; i <= 499; ++i)
    tally("combat", "preview_computed");
  EXPECT_EQ(file(), "{\"engine.cycle_update\": 7}");
  tally("combat", "preview_computed");
  EXPECT_EQ(file(), "{\n  \"combat.preview_computed\": 499,\n  \"engine.cycle_update\": 8\n}");
  // The save set the call counter back to zero, so 499 further calls leave the file alone and the
  // next one writes it again.
  for (int i = 0; i < 499; ++i)
    tally("engine", "state_reacquired");
  EXPECT_NE(file().find("\"engine.cycle_update\": 8\n"), std::string::npos);
  EXPECT_EQ(file().find("state_reacquired"), std::string::npos);
  tally("engine", "state_reacquired");
  EXPECT_NE(file().find("\"engine.state_reacquired\": 500\n"), std::string::npos);
  // The file must be readable and writable by its owner and by nobody else, which is mode 0600.
  EXPECT_EQ(std::filesystem::status(home / "korva-sf/decision-tally.json").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(TallyTest, ABrokenFileIsMovedAsideAndReplacedByThisRunsCounts) {
  // A negative count makes parse_tally refuse the text, so this run starts from nothing: the
  // result is 500, not 497.
  home.write("korva-sf/decision-tally.json", "{\"engine.cycle_update\": -3}");
  for (int i = 0; i < 500; ++i)
    tally("engine", "cycle_update");
  EXPECT_EQ(file(), "{\n  \"engine.cycle_update\": 500\n}");
  EXPECT_EQ(home.read("korva-sf/decision-tally.json.bad"), "{\"engine.cycle_update\": -3}");
}

// A file that could not be read at the first look is not written over while it still cannot be read; once it
// reads, its counts are added to this run's, once.
TEST_F(TallyTest, AFileThatCouldNotBeReadIsAddedToOnceItReads) {
  home.write("korva-sf/decision-tally.json", "{\"engine.cycle_update\": 7}");
  const std::filesystem::path path = *tally_path();
  // 500 calls are exactly one save period, so each use of this ends with a save falling due.
  const auto tally_500 = [] {
    for (int i = 0; i < 500; ++i)
      tally("engine", "cycle_update");
  };
  store::StoreFaults faults;
  // The first look and the read again before the first save.
  faults.fail(store::Call::Read, path, EIO, 2);
  tally_500();
  // Both faults are used up, which shows that the file was read a second time before the save, and
  // that the save was then given up.
  EXPECT_EQ(faults.left(), 0);
  EXPECT_EQ(file(), "{\"engine.cycle_update\": 7}");
  // The read before this save succeeds: 1000 calls in memory plus the 7 of the file make 1007.
  tally_500();
  EXPECT_EQ(file(), "{\n  \"engine.cycle_update\": 1007\n}");
  // The 7 is not added a second time: 1007 and 500 more give 1507, where a second merge would give
  // 1514.
  tally_500();
  EXPECT_EQ(file(), "{\n  \"engine.cycle_update\": 1507\n}");
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".bad"));
}

TEST_F(TallyTest, ASaveCutShortBeforeItsRenameKeepsTheOldFile) {
  home.write("korva-sf/decision-tally.json", "{\"engine.cycle_update\": 7}");
  // The save runs in a child process because the hook kills the process it runs in; the parent
  // stays alive to look at what is left on disk.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // SIGKILL cannot be caught, so no handler, destructor or other cleanup runs after it.
    store::set_write_hook_for_tests([](const std::filesystem::path&) { ::raise(SIGKILL); });
    // The 500th call starts the save and the hook ends the child there. If the hook did not fire,
    // the child would leave by _exit and the check for a signal below would fail.
    for (int i = 0; i < 500; ++i)
      tally("engine", "cycle_update");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(file(), "{\"engine.cycle_update\": 7}");
}

}  // namespace
}  // namespace korva_sf_lib::bot::diag
