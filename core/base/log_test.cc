// Standard error under journald: each line with its syslog priority and without the time, which journald
// stamps itself. Only when JOURNAL_STREAM names the standard error the node writes to.
#include "core/base/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/child_process.h"

namespace korva_sf_core::log {
namespace {

constexpr Target kJournalLog("korva_sf_core::log_test");

constexpr const char* kJournalChild = "KORVA_LOG_TEST_CHILD";

// Runs this test binary again as the child below, its standard error read whole.
std::string journal_child_stderr(bool journal_stream, const std::string& journal_stream_named = {}) {
  korva_testing::ChildOptions o;
  o.args = {"--gtest_filter=LogJournal.ChildLogsARecordAtEachLevel"};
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

}  // namespace
}  // namespace korva_sf_core::log
