/*
 * Fixes the exact text the node sends and the way its errors quote a server. Most checks compare
 * whole strings, so the order of members, the escaping and the choice between null and a missing
 * member cannot change unnoticed. The hello line is too long for that and is checked by its two
 * ends and by its name lists.
 */
#include "app/node/outgoing.h"

#include <gtest/gtest.h>

#include "core/base/error.h"

namespace korva_sf_lib::node {
namespace {

TEST(Outgoing, Lines) {
  struct Case {
    Outgoing message;
    std::string line;
  };
  const Case cases[] = {
      {out::Ack{"stop", true, {}}, R"({"type":"ack","cmd":"stop","ok":true})"},
      {out::Ack{"login", false, "unknown account a"},
       R"({"type":"ack","cmd":"login","ok":false,"error":"unknown account a"})"},
      {out::QueryResult{"q1", true, {}, {}}, R"({"type":"query_result","id":"q1","ok":true})"},
      {out::QueryResult{"q2", true, R"({"a":1})", {}},
       R"({"type":"query_result","id":"q2","ok":true,"data":{"a":1}})"},
      {out::Error{{}, "bad command: x"}, R"({"type":"error","account_id":null,"message":"bad command: x"})"},
      {out::Error{{}, "bad command: x", "4.20e1"},
       R"({"type":"error","account_id":null,"id":4.20e1,"message":"bad command: x"})"},
      {out::Proxy{"a", {}}, R"({"type":"proxy","account_id":"a","configured":null})"},
      {out::Chars{"a", {}}, R"({"type":"chars","account_id":"a","chars":[]})"},
      {out::Chars{"a", {{"n@h", "n", "https://h/"}}},
       R"({"type":"chars","account_id":"a","chars":[{"char_id":"n@h","username":"n","server_url":"https://h/"}]})"},
      {out::Status{"a", "c", bot::BotStatus::failed("boom"), "Idle"},
       R"({"type":"status","account_id":"a","char_id":"c","status":{"Error":"boom"},"task":"Idle"})"},
      {out::Status{"a", "c", bot::BotStatus::stopped(), "line\n\t\"q\"\x01"},
       R"({"type":"status","account_id":"a","char_id":"c","status":"Stopped","task":"line\n\t\"q\"\u0001"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(to_line(c.message), c.line);
}

// An error an answer shows quotes what a server said by its first bytes and a mark; its own words stay whole.
TEST(Outgoing, AnErrorQuotesTheServersWordsCut) {
  using korva_sf_core::CoreError;
  // 256 << 10 is 262144 bytes, far above the length at which a quotation is cut.
  const std::string huge(256 << 10, 'r');
  // The mark comes on top of the 128 bytes kept and does not count towards them.
  const std::string cut = std::string(128, 'r') + "…";
  struct Case {
    CoreError error;
    std::string text;
  };
  // In the combined error each part is cut by itself, so one huge quotation does not push out the
  // error listed after it.
  const Case cases[] = {
      {CoreError::server_error("not now"), "Server responded with error: not now"},
      {CoreError::server_error(huge), "Server responded with error: " + cut},
      {CoreError::parse_failed("the answer", huge),
       "Error parsing the server response because the answer had an unexpected value of: " + cut},
      {CoreError::response_too_short("Update", 3, huge),
       "Tried to access the response for Update at [3] , but the response is too short. The response is: " +
           cut},
      {CoreError::multiple(
           {CoreError::server_error(huge), CoreError::connection_failed("too many open files")}),
       "Multiple errors occurred:\n  - Server responded with error: " + cut +
           "\n  - Could not communicate with the server: too many open files"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(Outgoing, HelloAnnouncesTheQueriesAndActions) {
  // Adding or removing a name means changing these counts, a reminder that the controller sees the
  // change.
  EXPECT_EQ(kQueryNames.size(), 31u);
  EXPECT_EQ(kPerformNames.size(), 11u);
  EXPECT_TRUE(std::is_sorted(kQueryNames.begin(), kQueryNames.end()));
  EXPECT_TRUE(std::is_sorted(kPerformNames.begin(), kPerformNames.end()));
  std::string line = to_line(out::Hello{"s1"});
  // The version stands here as literal text and has to follow kVersion at each new release.
  EXPECT_TRUE(line.starts_with(
      R"({"type":"hello","protocol":1,"version":"2.26.5","shard":"s1","queries":["analyze_gear",)"))
      << line;
  EXPECT_TRUE(line.ends_with(R"("reset_scrapbook_cache"]})")) << line;
}

}  // namespace
}  // namespace korva_sf_lib::node
