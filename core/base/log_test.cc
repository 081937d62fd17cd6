// Standard error under journald: each line with its syslog priority and without the time, which journald
// stamps itself, only when JOURNAL_STREAM names the standard error the node writes to. The filter's words.
#include "core/base/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/log_secrets.h"
#include "testing/child_process.h"
#include "testing/log_capture.h"

namespace korva_sf_core::log {
namespace {

constexpr Target kJournalLog("korva_sf_core::log_test");

constexpr const char* kJournalChild = "KORVA_LOG_TEST_CHILD";

// Runs this test binary again as one of the children below, its standard error read whole.
std::string journal_child_stderr(bool journal_stream, const std::string& journal_stream_named = {},
                                 std::string_view child_test = "ChildLogsARecordAtEachLevel") {
  korva_testing::ChildOptions o;
  o.args = {"--gtest_filter=LogJournal." + std::string(child_test)};
  o.env = {{kJournalChild, "1"}, {"KORVA_LOG", "trace"}};
  if (!journal_stream_named.empty()) o.env["JOURNAL_STREAM"] = journal_stream_named;
  o.unset_env = {"JOURNAL_STREAM"};
  o.journal_stream = journal_stream;
  korva_testing::ChildProcess child("/proc/self/exe", o);
  EXPECT_EQ(child.wait(), 0);
  return child.stderr_text();
}

TEST(LogJournal, ChildLogsARecordAtEachLevel) {
  if (std::getenv(kJournalChild) == nullptr) GTEST_SKIP() << "runs as the child of the tests below";
  init_from_env();
  kJournalLog.trace("raw \x1b[0m answer");
  kJournalLog.debug("body");
  kJournalLog.info("Session Report\n  Duration: 1h");
  kJournalLog.warn("Command Fight failed");
  kJournalLog.error("Failed to update game state");
}

TEST(LogJournal, UnderJournaldEachLineCarriesItsPriorityAndNoTime) {
  EXPECT_EQ(journal_child_stderr(true),
            "<7>trace korva_sf_core::log_test: raw \\u001b[0m answer\n"
            "<7>debug korva_sf_core::log_test: body\n"
            "<6>info korva_sf_core::log_test: Session Report\n"
            "<6>info korva_sf_core::log_test:   Duration: 1h\n"
            "<4>warning korva_sf_core::log_test: Command Fight failed\n"
            "<3>error korva_sf_core::log_test: Failed to update game state\n");
}

TEST(LogJournal, ChildWritesItsOwnLines) {
  if (std::getenv(kJournalChild) == nullptr) GTEST_SKIP() << "runs as the child of the tests below";
  init_from_env();
  const std::string password = "Hunter2-Secret-Pw";
  const SecretScope scope({&password});
  write_own_line(Level::Error, "ERROR: bad boot config on stdin: invalid type: string \"" + password +
                                   "\x1b[31m\", expected a sequence");
  write_own_line(Level::Info, "Version 9.9.9 is out\nrun --update\n");
}

// The node's own lines (the start's refusals, the update check's news) carry the priority as the records
// do, on each of their lines, and are masked and escaped as the records are; elsewhere they are as written.
TEST(LogJournal, TheNodesOwnLinesCarryThePriorityUnderJournaldAndShowNoSecret) {
  const std::string masked =
      "ERROR: bad boot config on stdin: invalid type: string \"<redacted>\\u001b[31m\", expected a sequence\n";
  EXPECT_EQ(journal_child_stderr(true, {}, "ChildWritesItsOwnLines"),
            "<3>" + masked + "<6>Version 9.9.9 is out\n<6>run --update\n");
  EXPECT_EQ(journal_child_stderr(false, "0:0", "ChildWritesItsOwnLines"),
            masked + "Version 9.9.9 is out\nrun --update\n");
}

// A JOURNAL_STREAM inherited from a service the node is no longer the stream of (standard error
// redirected to a pipe or a file) names another stream: the lines keep their time.
TEST(LogJournal, AStreamNamedElsewhereKeepsTheTime) {
  for (const std::string& named : {std::string("0:0"), std::string("8:not-a-number"), std::string()}) {
    SCOPED_TRACE(named);
    const std::string err = journal_child_stderr(false, named);
    EXPECT_EQ(err.find("<"), std::string::npos) << err;
    EXPECT_NE(err.find("Z warning korva_sf_core::log_test: Command Fight failed\n"), std::string::npos)
        << err;
  }
}

// KORVA_LOG names the node's own targets and levels only: a word that names none is left out and told
// with the nearest known one.
TEST(LogFilter, AWordThatNamesNoTargetOrLevelIsToldWithTheNearestOne) {
  const struct {
    std::string filter;
    std::vector<std::string> told;
  } cases[] = {
      {"warn,korva_sf_core::session=debug,korva_sf_lib::bot=trace,korva_sf_core=off", {}},
      {"WARNING, info ,,", {}},
      {"korva_sf_lib::bot::mushroom_bugdet=debug",
       {R"("korva_sf_lib::bot::mushroom_bugdet" names no log target (the nearest is "korva_sf_lib::bot::mushroom_budget"))"}},
      {"mushroom_bugdet=debug",
       {R"("mushroom_bugdet" names no log target (the nearest is "korva_sf_lib::bot::mushroom_budget"))"}},
      {"korva_sf_lib::bo=debug",
       {R"("korva_sf_lib::bo" names no log target (the nearest is "korva_sf_lib::bot"))"}},
      {"korva_sf_core::sess=debug",
       {R"("korva_sf_core::sess" names no log target (the nearest is "korva_sf_core::session"))"}},
      {"warnx,korva_sf_core::session=debgu",
       {R"("warnx" names no level (the nearest is "warn"))",
        R"("debgu" names no level (the nearest is "debug"))"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(set_filter(c.filter), c.told) << c.filter;
  init_from_env();
}

TEST(LogFilter, WarningIsTakenAsWarnAndAWordLeftOutChangesNothing) {
  constexpr Target session("korva_sf_core::session");
  constexpr Target budget("korva_sf_lib::bot::mushroom_budget");
  set_filter("warning,mushroom_bugdet=trace,korva_sf_lib::bot::mushroom_budget=debug");
  EXPECT_FALSE(session.enabled(Level::Info));
  EXPECT_TRUE(session.enabled(Level::Warn));
  EXPECT_TRUE(budget.enabled(Level::Debug));
  EXPECT_FALSE(budget.enabled(Level::Trace));
  init_from_env();
}

// Told once, at the start, whatever the filter lets through.
TEST(LogFilter, TheWordsLeftOutAreToldWhenTheFilterIsRead) {
  const char* was = std::getenv("KORVA_LOG");
  const std::string before = was != nullptr ? was : "";
  std::vector<korva_testing::CapturedLine> told;
  {
    korva_testing::LogCapture logs;
    ::setenv("KORVA_LOG", "off,mushroom_bugdet=debug", 1);
    init_from_env();
    told = logs.lines();
    if (was != nullptr)
      ::setenv("KORVA_LOG", before.c_str(), 1);
    else
      ::unsetenv("KORVA_LOG");
  }
  EXPECT_EQ(told, (std::vector<korva_testing::CapturedLine>{
                      {Level::Warn, "korva_sf_core::log",
                       R"(KORVA_LOG: "mushroom_bugdet" names no log target (the nearest is )"
                       R"("korva_sf_lib::bot::mushroom_budget"); left out)"}}));
}

}  // namespace
}  // namespace korva_sf_core::log
