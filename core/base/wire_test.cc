/*
 * Checks the journal's text forms against a fake clock, and its files in temporary directories.
 * The journal's state is shared by the whole process, so tests switch it through
 * set_up_for_testing and the fixture switches it off again afterwards. The environment is read
 * once per process, so that path is tested by starting this same binary as a child that runs one
 * otherwise disabled test.
 */
#include "core/base/wire.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/child_process.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace korva_sf_core::wire {
namespace {

using korva_testing::FakeClock;
using korva_testing::TempDir;

std::vector<std::string> file_lines(const std::filesystem::path& p) {
  std::string text = korva_testing::read_file(p);
  std::vector<std::string> lines;
  // Takes only lines that end in a newline; an unfinished last line would be left out of the
  // count.
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  return lines;
}

class WireTest : public ::testing::Test {
 protected:
  // Filter and path outlive a test, so without this the next one would write into a directory of
  // the last.
  void TearDown() override { set_up_for_testing(std::nullopt, std::nullopt); }
  FakeClock clock{korva_testing::utc_date(2024, 3, 5, 7, 8, 9)};
};

TEST_F(WireTest, EntryShapes) {
  EXPECT_EQ(format_entry("Hero \"1\"", "out", "Update", std::nullopt, clock),
            R"({"at":"2024-03-05T07:08:09+00:00","char":"Hero \"1\"","dir":"out","what":"Update"})");
  EXPECT_EQ(
      format_entry("a", "in", "Update", "x:1\n", clock),
      R"({"at":"2024-03-05T07:08:09+00:00","char":"a","dir":"in","what":"Update","len":4,"cut":false,"body":"x:1\n"})");
  // Five and a half hours behind UTC turns 07:08:09 into 01:38:09 and tests a negative offset with
  // minutes.
  clock.set_local_offset(std::chrono::seconds(-(5 * 3600 + 30 * 60)));
  clock.advance(std::chrono::milliseconds(120));
  EXPECT_TRUE(format_entry("a", "out", "U", std::nullopt, clock)
                  .starts_with(R"({"at":"2024-03-05T01:38:09.120-05:30")"));
}

TEST_F(WireTest, TimeStampFractions) {
  // 1500 microseconds need six digits; the single nanosecond added below forces all nine.
  clock.advance(std::chrono::microseconds(1500));
  EXPECT_EQ(rfc3339_local(clock), "2024-03-05T07:08:09.001500+00:00");
  clock.advance(std::chrono::nanoseconds(1));
  EXPECT_EQ(rfc3339_local(clock), "2024-03-05T07:08:09.001500001+00:00");
}

TEST_F(WireTest, JsonEscaping) {
  EXPECT_EQ(json_escape("a\"b\\c\td\ne\rf\x01g\x1fh\xc3\xa9"),
            "a\\\"b\\\\c\\td\\ne\\rf\\u0001g\\u001fh\xc3\xa9");
}

TEST_F(WireTest, RedactionTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"sessionid:abc&ownplayersave:1/2", "sessionid:<redacted>&ownplayersave:1/2"},
      {"cryptokey(3):k&cryptoid:1-2", "cryptokey:<redacted>&cryptoid:<redacted>"},
      {"Email.Address:a@b.c", "Email:<redacted>"},
      {"x:1&accesstoken:t&bearer:b&userpassword:p&mycrypto:z",
       "x:1&accesstoken:<redacted>&bearer:<redacted>&userpassword:<redacted>&mycrypto:<redacted>"},
      {"no colon&&a:b", "no colon&&a:b"},
      // An error text that quotes an answer.
      {"Tried to access the response for x at [3] , but the response is too short. The response is: sessionid:abc&b:1",
       "Tried to access the response for x at [3] , but the response is too short. The response is: sessionid:<redacted>&b:1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(redact(c.in), c.out) << c.in;
}

TEST_F(WireTest, BodiesAreCutAtTheLimitOnACharacterBoundary) {
  // The size lies between the two limits, 16384 and 262144, so the same body is kept whole for
  // Login and cut for Update.
  const std::string big(100000, 'a');
  auto login = nlohmann::json::parse(format_entry("c", "in", "Login", big, clock));
  EXPECT_EQ(login["len"], 100000);
  EXPECT_EQ(login["cut"], false);
  EXPECT_EQ(login["body"].get<std::string>().size(), 100000u);
  auto other = nlohmann::json::parse(format_entry("c", "in", "Update", big, clock));
  EXPECT_EQ(other["len"], 100000);
  EXPECT_EQ(other["cut"], true);
  EXPECT_EQ(other["body"].get<std::string>().size(), 16384u);
  // The two bytes of the last letter before "zz" stand at offsets 16383 and 16384, so the limit of
  // 16384 falls between them. The whole letter is dropped and 16383 bytes remain.
  std::string straddle = std::string(16383, 'a') + "\xc3\xa9" + "zz";
  auto cut = nlohmann::json::parse(format_entry("c", "in", "Update", straddle, clock));
  EXPECT_EQ(cut["body"].get<std::string>(), std::string(16383, 'a'));
}

TEST_F(WireTest, FilterAcceptsSubstringsOfAnyCase) {
  TempDir dir;
  set_up_for_testing(dir / "j.log", "Fight, beer");
  EXPECT_TRUE(accepts("FightTower { current_level: 1 }"));
  EXPECT_TRUE(accepts("BuyBeer"));
  EXPECT_FALSE(accepts("Update"));
  // A filter of blanks and commas has no usable entry and accepts nothing, unlike no filter at
  // all, which accepts everything.
  set_up_for_testing(dir / "j.log", " , ,");
  EXPECT_FALSE(accepts("Update"));
  set_up_for_testing(dir / "j.log", std::nullopt);
  EXPECT_TRUE(accepts("Update"));
}

TEST_F(WireTest, JournalFileHeaderEntriesAndRollOver) {
  TempDir dir;
  auto path = dir / "logs" / "wire.jsonl";
  set_up_for_testing(path, "Update");
  journal_exchange("hero", "Update", "sessionid:s&a:1");
  journal_exchange("hero", "Fight", "a:1");  // filtered out
  auto lines = file_lines(path);
  ASSERT_EQ(lines.size(), 2u);
  auto header = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(header["dir"], "kopf");
  EXPECT_EQ(header["only"], "update");
  EXPECT_EQ(header["pid"], static_cast<int>(getpid()));
  EXPECT_EQ(header["program"], std::filesystem::read_symlink("/proc/self/exe").filename().string());
  EXPECT_EQ(std::vector<std::string>({"at", "dir", "program", "only", "pid"}).size(), header.size());
  // Looks at the raw line because the parsed object does not keep the order in which the keys were
  // written.
  EXPECT_NE(lines[0].find(R"(","dir":"kopf","program":")"), std::string::npos);
  auto entry = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(entry["body"], "sessionid:<redacted>&a:1");
  // The length of "sessionid:s&a:1" as received, not of the longer redacted text.
  EXPECT_EQ(entry["len"], 15);

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Grows the file to exactly the roll-over size; the comparison is >=, so the next entry already
  // moves it away.
  std::filesystem::resize_file(path, 20971520);
  // append_entry does not ask the filter, so this line is written although only "Update" is
  // accepted.
  append_entry("{\"next\":1}");
  EXPECT_EQ(std::filesystem::file_size(dir / "logs" / "wire.1"), 20971520u);
  lines = file_lines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["dir"], "kopf");
  EXPECT_EQ(lines[1], "{\"next\":1}");
}

TEST_F(WireTest, DisabledJournalWritesNothing) {
  TempDir dir;
  set_up_for_testing(std::nullopt, std::nullopt);
  EXPECT_FALSE(enabled());
  journal_exchange("hero", "Update", "a:1");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Run in a child process by the test below: the environment is read once, on first use.
TEST(WireChild, DISABLED_WritesFromTheEnvironment) {
  journal_exchange("hero", "BuyBeer", "a:1");
  // The call above has already read the environment, so this path must be ignored and the next
  // entry must land in the first file.
  setenv("KORVA_WIRE_JOURNAL", "/nonexistent/elsewhere", 1);
  journal_exchange("hero", "Fight", "b:2");
  journal_exchange("hero", "Update", "c:3");
}

TEST(WireEnvironment, ReadOncePerProcess) {
  TempDir dir;
  auto path = dir / "j.log";
  korva_testing::ChildOptions opts;
  // The child test carries the DISABLED_ prefix to stay out of normal runs, so it needs this flag
  // besides the filter that names it.
  opts.args = {"--gtest_also_run_disabled_tests",
               "--gtest_filter=WireChild.DISABLED_WritesFromTheEnvironment"};
  opts.env = {{"KORVA_WIRE_JOURNAL", path.string()}, {"KORVA_WIRE_JOURNAL_ONLY", "BEER,fight"}};
  korva_testing::ChildProcess child(std::filesystem::read_symlink("/proc/self/exe").string(), opts);
  ASSERT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.stderr_text();
  auto lines = file_lines(path);
  // The header, BuyBeer and Fight; the child's Update entry matches neither word of the filter.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["only"], "beer,fight");
  EXPECT_EQ(nlohmann::json::parse(lines[1])["what"], "BuyBeer");
  EXPECT_EQ(nlohmann::json::parse(lines[2])["what"], "Fight");
}

}  // namespace
}  // namespace korva_sf_core::wire
