/*
 * Runs whole answers through Response::parse() and checks the outcome as a caller sees it: the
 * error, the pairs and sub keys, or the log lines written on the way. Tables of cases cover
 * refusals, answers without pairs and the splitting rules; separate tests capture the logs and
 * move a parsed answer around. One helper passes a default receive time, which no check here looks
 * at.
 */
#include "core/base/response.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace korva_sf_core {
namespace {

using korva_sf_core::log::Level;
using korva_testing::LogCapture;

constexpr std::string_view kTarget = "korva_sf_core::response";

Result<Response> split(std::string text) {
  return Response::parse(std::move(text), clock::LocalTime{});
}

TEST(ResponseSplit, Failures) {
  struct Case {
    std::string text;
    CoreError error;
  };
  // "error" without a colon is an unexpected answer, not a refusal. "|||" and "123 !" hold no
  // letter, so trimming leaves nothing and the error quotes an empty text.
  const Case cases[] = {
      {"error:need more gold&sessionid:abc", CoreError::server_error("need more gold")},
      {"Error: sessionid invalid ", CoreError::server_error("sessionid invalid")},
      {"error:adventure index must be 1-3", CoreError::server_error("quest index must be 0-2")},
      {"error:", CoreError::server_error("")},
      {"error: &x:1", CoreError::server_error("")},
      {"ok", CoreError::parse_failed("unexpected server response", "ok")},
      {"error", CoreError::parse_failed("unexpected server response", "error")},
      {"succes", CoreError::parse_failed("unexpected server response", "succes")},  // not longer than 6
      {"|||", CoreError::parse_failed("unexpected server response", "")},
      {"", CoreError::parse_failed("unexpected server response", "")},
      {"123 !", CoreError::parse_failed("unexpected server response", "")},
  };
  for (const auto& c : cases) {
    auto r = split(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text << " gave " << r.error().to_string();
  }
}

struct Pair {
  std::string key, value, sub_key;
};

TEST(ResponseSplit, Pairs) {
  struct Case {
    std::string text;
    std::vector<Pair> pairs;
  };
  // Of the five pieces in "a:1&&b:&:x&.s:y" two are kept: the empty piece and the two without a
  // key are dropped, while "b:" stays with an empty value.
  const Case cases[] = {
      {"  12abc:1", {{"abc", "1", ""}}},
      {"fight.3:1/2/3", {{"fight", "1/2/3", "3"}}},
      {"itemdata(5):1/2", {{"itemdata", "1/2", "5"}}},
      {"itemdata(5)):1", {{"itemdata", "1", "5"}}},
      {"a:b:c", {{"a", "b:c", ""}}},
      {"a:1&a:2", {{"a", "2", ""}}},
      {"a:1&&b:&:x&.s:y", {{"a", "1", ""}, {"b", "", ""}}},
      {"sessionid:abc&ownplayersave:1/2/3&timestamp:17||",
       {{"sessionid", "abc", ""}, {"ownplayersave", "1/2/3", ""}, {"timestamp", "17", ""}}},
      {"Successfully", {}},
      {"success&a:1", {{"a", "1", ""}}},
      {"\xc3\xa4x:1", {{"\xc3\xa4x", "1", ""}}},  // a non-ASCII letter is alphabetic
      {"\xff\xfe"
       "ab:1",
       {{"ab", "1", ""}}},  // invalid bytes are not letters
  };
  for (const auto& c : cases) {
    auto r = split(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().to_string();
    // The lookups below would miss a surplus pair; the count catches it.
    EXPECT_EQ(r->values().size(), c.pairs.size()) << c.text;
    for (const auto& p : c.pairs) {
      const ResponseVal* v = r->find(p.key);
      ASSERT_NE(v, nullptr) << c.text << " key " << p.key;
      EXPECT_EQ(v->value, p.value) << c.text;
      EXPECT_EQ(v->sub_key, p.sub_key) << c.text;
    }
    EXPECT_EQ(r->text(), c.text);
  }
}

TEST(ResponseSplit, WarnsAboutPiecesWithoutColon) {
  LogCapture logs;
  auto r = split("success");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->values().empty());
  // The word is accepted as an answer without a colon, yet the split still meets it as a piece
  // with none and warns.
  EXPECT_EQ(logs.messages(kTarget, Level::Warn), std::vector<std::string>{"weird k/v in resp: success"});
}

TEST(ResponseSplit, LogsWithholdSessionSecrets) {
  LogCapture logs;
  auto r = split("sessionid:s1&a:1&sessionid:s2&a:2&cryptokey:k&x:y");
  ASSERT_TRUE(r.has_value());
  // Withholding touches only the log lines; the map holds the real later value.
  EXPECT_EQ(r->find("sessionid")->value, "s2");
  EXPECT_EQ(
      logs.messages(kTarget, Level::Trace),
      std::vector<std::string>{
          "Received raw response: sessionid:<redacted>&a:1&sessionid:<redacted>&a:2&cryptokey:<redacted>&x:y"});
  // cryptokey comes only once, so nothing is overwritten and it gets no line here.
  EXPECT_EQ(
      logs.messages(kTarget, Level::Debug),
      (std::vector<std::string>{"Overwrote [sessionid]: <withheld> => <withheld>", "Overwrote [a]: 1 => 2"}));
}

TEST(ResponseSplit, ViewsSurviveMoves) {
  auto r = split("ab:1");  // short enough for the small-string buffer
  ASSERT_TRUE(r.has_value());
  // A string held inside the object would take its short text along with each move and leave the
  // map's views behind.
  Response moved = std::move(*r);
  std::vector<Response> v;
  v.push_back(std::move(moved));
  EXPECT_EQ(v[0].find("ab")->value, "1");
}

}  // namespace
}  // namespace korva_sf_core
