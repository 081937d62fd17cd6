/*
 * Feeds literal lines to parse_incoming and id_of_line and compares what comes back. Refused lines
 * are matched against the whole error text, so the wording, the column and the order in which
 * faults are found are all fixed by these cases. Many id cases use lines the parser refuses, since
 * id_of_line has to work on those too.
 */
#include "app/node/incoming.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/config/bot_config.h"

namespace korva_sf_lib::node {
namespace {

using Kind = Incoming::Kind;

// Gives "ok" for a line that parses, which lets the table of refused lines also hold one that just
// stays within the nesting limit.
std::string incoming_error(std::string_view line) {
  auto m = parse_incoming(line);
  return m ? std::string("ok") : m.error().to_string();
}

TEST(Incoming, Accepted) {
  for (std::string_view line :
       {R"({"cmd":"shutdown"})", R"({"cmd":"shutdown","reason":[1,2]})", R"(["shutdown"])"})
    EXPECT_EQ(parse_incoming(line)->kind, Kind::Shutdown) << line;

  // The tag comes last and the fields are swapped, so this passes only if members are buffered and
  // matched by name; "note" is unknown and ignored.
  auto stop = parse_incoming(R"({"char_id":"c1","account_id":"a1","cmd":"stop","note":{"x":1}})");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->kind, Kind::Stop);
  EXPECT_EQ(stop->account_id, "a1");
  EXPECT_EQ(stop->char_id, "c1");
  // Leading blanks are allowed, and the values are matched by position: account first, then
  // character.
  auto stop2 = parse_incoming(R"(  ["stop","a1","c1"])");
  ASSERT_TRUE(stop2);
  EXPECT_EQ(stop2->char_id, "c1");

  for (std::string_view line :
       {R"({"cmd":"query","id":"q7","account_id":"a1","char_id":"c1","name":"get_pets"})",
        R"(["query","q7","a1","c1","get_pets"])"}) {
    auto q = parse_incoming(line);
    ASSERT_TRUE(q) << line;
    EXPECT_EQ(q->kind, Kind::Query);
    EXPECT_EQ(q->id, "q7");
    EXPECT_EQ(q->name, "get_pets");
    EXPECT_TRUE(q->args.is_null());
  }
  // The sixth element fills args as it came; the command inside it is not interpreted.
  auto p = parse_incoming(R"(["perform","p","a","c","game_command",{"command":"Update"}])");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->args.is_object());

  auto snap = parse_incoming(R"({"cmd":"snapshot","account_id":"a1","char_id":"c1"})");
  ASSERT_TRUE(snap);
  EXPECT_FALSE(snap->with_lookup);
  EXPECT_TRUE(parse_incoming(R"(["snapshot","a1","c1",true])")->with_lookup);

  // A null config is the same as none in "start", so the pointer stays empty. In the "config" kind
  // below, an empty object still yields a config.
  auto start = parse_incoming(R"({"cmd":"start","account_id":"a1","char_id":"c1","config":null})");
  ASSERT_TRUE(start);
  EXPECT_FALSE(start->config);
  auto cfg = parse_incoming(R"({"cmd":"config","account_id":"a1","char_id":"c1","config":{}})");
  ASSERT_TRUE(cfg) << cfg.error().to_string();
  ASSERT_TRUE(cfg->config);

  auto add = parse_incoming(R"({"cmd":"add_account","account":{"id":"x","username":"u","password":"p"}})");
  ASSERT_TRUE(add);
  EXPECT_EQ(add->account->id, "x");
}

// Several lines hold two faults, and the expected text shows which one wins: a wrong type in a
// field is reported ahead of trailing text, for instance.
TEST(Incoming, Refused) {
  struct Case {
    std::string line, error;
  };
  // Lists the tags in the order of the table in incoming.cc, so adding or moving a kind there
  // changes this text.
  const std::string variants =
      "expected one of `add_account`, `remove_account`, `login`, `start`, `stop`, `config`, `game_command`, `query`, `perform`, `snapshot`, `shutdown`";
  // Columns count from 1 and name the last character read: in {"cmd":"Stop"} the closing quote of
  // the tag is column 13. In the nesting cases the opening {"a": takes 5 columns, so the 127th
  // bracket stands at 5 + 127 = 132, however many follow it.
  const Case cases[] = {
      {R"(["shutdown",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"cmd":"stop","account_id":7,"char_id":"c1"})", "invalid type: integer `7`, expected a string"},
      {R"({"cmd":"stop","account_id":"a1"})", "missing field `char_id`"},
      {R"({"cmd":"stop"})", "missing field `account_id`"},
      {R"(["stop","a1"])", "invalid length 1, expected struct variant Incoming::Stop with 2 elements"},
      {R"(["login"])", "invalid length 0, expected struct variant Incoming::Login with 1 element"},
      {R"(["stop","a1","c1","x"])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"cmd":"snapshot","account_id":"a1","char_id":"c1","with_lookup":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"cmd":"config","account_id":"a1","char_id":"c1"})", "missing field `config`"},
      {R"({"cmd":"stop","account_id":"a","account_id":"b","char_id":"c"})", "duplicate field `account_id`"},
      {R"({"cmd":"add_account","account":5})", "invalid type: integer `5`, expected struct AccountSpec"},
      {R"({})", "missing field `cmd` at line 1 column 2"},
      {R"([])", "missing field `cmd` at line 1 column 2"},
      {R"({"cmd":"Stop"})", "unknown variant `Stop`, " + variants + " at line 1 column 13"},
      {R"({"cmd":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 8"},
      {R"("hi")", "invalid type: string \"hi\", expected internally tagged enum Incoming at line 1 column 4"},
      {R"(null)", "invalid type: null, expected internally tagged enum Incoming at line 1 column 4"},
      {R"({"cmd":"stop","cmd":"stop","account_id":"a1","char_id":"c1"})",
       "duplicate field `cmd` at line 1 column 19"},
      {R"({"cmd":"shutdown"} {"cmd":"shutdown"})", "trailing characters at line 1 column 20"},
      {R"({"cmd":"stop","account_id":1} x)", "invalid type: integer `1`, expected a string"},
      {R"({"cmd":"shutdown")", "EOF while parsing an object at line 1 column 17"},
      // The object is one level, so the 127th bracket is the 128th level.
      {"{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}",
       "recursion limit exceeded at line 1 column 132"},
      {"{\"a\":" + std::string(126, '[') + std::string(126, ']') + ",\"cmd\":\"shutdown\"}", "ok"},
      {"{\"a\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
       "recursion limit exceeded at line 1 column 132"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(incoming_error(c.line), c.error) << c.line;
}

// A line refused is told by its id as it came, whatever JSON scalar it is and whatever else is wrong with
// the line.
TEST(Incoming, TheIdOfALine) {
  const struct {
    std::string line;
    // The raw JSON text, with the quotes and escapes of a string kept. The text "null" is an id
    // that was given as null, while nullopt means that none could be read.
    std::optional<std::string> id;
  } cases[] = {
      {R"({"cmd":"query","id":42,"account_id":"a"})", "42"},
      {R"({ "x":[{"id":1}], "id" : -4.20e1 , "cmd":7})", "-4.20e1"},
      {R"({"cmd":"perform","id":"p\u0031"})", R"("p\u0031")"},
      {R"({"cmd":"bogus","id":true} trailing)", "true"},
      {R"({"cmd":"query","id":null,"id":2})", "null"},
      {R"(["query","q1","a"])", R"("q1")"},
      {R"(["perform",7] x)", "7"},
      // No id: none given, one that is no scalar or does not read, a line that does not read up to it, an
      // array of another command.
      {R"({"cmd":"stop","account_id":7})", std::nullopt},
      {R"({"cmd":"query","id":{"a":1}})", std::nullopt},
      {R"({"cmd":"query","id":[1]})", std::nullopt},
      {R"({"cmd":"query","id":4x})", std::nullopt},
      {R"({"cmd":"query","id")", std::nullopt},
      {R"(["perform",7)", std::nullopt},
      {R"({"cmd":,"id":1})", std::nullopt},
      {R"(["stop","a1","c1"])", std::nullopt},
      {R"(["query"])", std::nullopt},
      {"42", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(id_of_line(c.line), c.id) << c.line;
}

}  // namespace
}  // namespace korva_sf_lib::node
