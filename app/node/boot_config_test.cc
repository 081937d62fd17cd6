#include "app/node/boot_config.h"

#include <gtest/gtest.h>

#include "core/json/reader.h"

namespace korva_sf_lib::node {
namespace {

std::string error_of(std::string_view text) {
  auto c = parse_node_config(text);
  return c ? std::string("ok") : c.error().to_string();
}

std::string buffered_error_of(std::string_view text) {
  auto v = korva_sf_core::json::parse(text);
  if (!v) return "bad fixture";
  auto a = AccountSpec::deserialize_content(*v);
  return a ? std::string("ok") : a.error().to_string();
}

std::string describe(const AccountSpec& a) {
  auto or_dash = [](const std::optional<std::string>& s) { return s ? *s : std::string("-"); };
  const std::string proxy =
      a.proxy ? a.proxy->url + " " + or_dash(a.proxy->username) + " " + or_dash(a.proxy->password) : "-";
  return a.id + "|" + a.mode + "|" + a.username + "|" + a.password + "|" + or_dash(a.server) + "|" + proxy +
         "|" + or_dash(a.user_agent);
}

TEST(NodeConfig, ValidForms) {
  EXPECT_EQ(parse_node_config("{}").value(), NodeConfig{});
  EXPECT_EQ(parse_node_config(" [] ").value(), NodeConfig{});
  EXPECT_EQ(parse_node_config(R"({"shard":"alpha","version":3})")->shard, "alpha");

  auto c = parse_node_config(R"({"accounts":[{"id":"a","username":"u","password":"p"}],"shard":"s"})");
  ASSERT_TRUE(c) << c.error().to_string();
  ASSERT_EQ(c->accounts.size(), 1u);
  const AccountSpec& a = c->accounts[0];
  EXPECT_EQ(a.mode, "sso");
  EXPECT_FALSE(a.server || a.proxy || a.user_agent);

  auto full = parse_node_config(
      R"(["s",[["a","direct","u","p","srv",{"url":"http://x:y@h:1","username":null},""]]])");
  ASSERT_TRUE(full) << full.error().to_string();
  const AccountSpec& f = full->accounts[0];
  EXPECT_EQ(f.mode, "direct");
  EXPECT_EQ(f.server, "srv");
  ASSERT_TRUE(f.proxy);
  EXPECT_EQ(f.proxy->url, "http://x:y@h:1");
  EXPECT_EQ(f.proxy->display_url(), "http://h:1");
  EXPECT_EQ(f.user_agent, "");

  auto nulls = parse_node_config(
      R"({"accounts":[{"id":"a","username":"u","password":"p","server":null,"proxy":null}]})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->accounts[0].server || nulls->accounts[0].proxy);
}

TEST(NodeConfig, TextErrorsArePositioned) {
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {R"("x")", "invalid type: string \"x\", expected struct NodeConfig at line 1 column 3"},
      {R"({"shard":"alpha","accounts":{}})", "invalid type: map, expected a sequence at line 1 column 28"},
      {R"({"accounts":[{"id":"a","username":"u"}]})", "missing field `password` at line 1 column 38"},
      {R"({"accounts":[{"id":"a","username":"u","password":"p","mode":null}]})",
       "invalid type: null, expected a string at line 1 column 64"},
      {R"({"accounts":[["a"]]})",
       "invalid length 2, expected struct AccountSpec with 7 elements at line 1 column 18"},
      {R"({"accounts":[[]]})",
       "invalid length 0, expected struct AccountSpec with 7 elements at line 1 column 15"},
      {R"({"shard":"a","shard":"b"})", "duplicate field `shard` at line 1 column 20"},
      {R"({"accounts":[{"id":"a","username":"u","password":"p","proxy":{"username":"x"}}]})",
       "missing field `url` at line 1 column 77"},
      {R"({"accounts":[{"id":"a","username":"u","password":"p","proxy":[]}]})",
       "invalid length 0, expected struct ProxySpec with 3 elements at line 1 column 63"},
      {R"({"accounts":[5]})", "invalid type: integer `5`, expected struct AccountSpec at line 1 column 14"},
      {R"({} x)", "trailing characters at line 1 column 4"},
      {R"(["s",[],1])", "trailing characters at line 1 column 9"},
      {"{\n\"shard\": 1}", "invalid type: integer `1`, expected a string at line 2 column 10"},
      {"", "EOF while parsing a value at line 1 column 0"},
      // A proxy given as a text is quoted without its user name and password.
      {R"({"accounts":[{"id":"a","username":"u","password":"p","proxy":"http://usr:PwSecret@h:1/"}]})",
       "invalid type: string \"http://h:1/\", expected struct ProxySpec at line 1 column 87"},
      // A document far deeper than any record is refused at its first bracket where a text stands.
      {R"({"accounts":[{"id":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}]}",
       "invalid type: sequence, expected a string at line 1 column 19"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

// A member no record knows is stepped over within the same nesting limit as the rest of the text: 127
// levels in all, counted with the records around it, and "recursion limit exceeded" at the 128th bracket.
TEST(NodeConfig, AnUnknownMemberNestsNoDeeperThanTheText) {
  const struct {
    std::string_view where;
    std::string before, after;
    int around;  // the levels open around the unknown member's value
  } places[] = {
      {"the configuration", R"({"shard":"s","x":)", "}", 1},
      {"an account", R"({"accounts":[{"id":"a","username":"u","password":"p","x":)", "}]}", 3},
      {"a proxy", R"({"accounts":[{"id":"a","username":"u","password":"p","proxy":{"url":"http://h:1/","x":)",
       "}}]}", 4},
  };
  for (const auto& p : places) {
    for (const int levels : {127 - p.around, 128 - p.around, 100'000}) {
      SCOPED_TRACE(std::string(p.where) + ", " + std::to_string(levels) + " levels inside");
      const auto n = static_cast<std::size_t>(levels);
      const std::string text = p.before + std::string(n, '[') + std::string(n, ']') + p.after;
      const std::size_t failing = static_cast<std::size_t>(128 - p.around);  // the bracket at the 128th level
      EXPECT_EQ(error_of(text), levels < 128 - p.around ? std::string("ok")
                                                        : "recursion limit exceeded at line 1 column " +
                                                              std::to_string(p.before.size() + failing));
    }
  }
}

TEST(AccountSpec, BufferedReaderHasNoPositions) {
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {R"({"id":"a","username":"u","password":"p"})", "ok"},
      {R"({"id":"a","username":"u"})", "missing field `password`"},
      {R"({"id":"a","id":"b","username":"u","password":"p"})", "duplicate field `id`"},
      {R"(["a"])", "invalid length 2, expected struct AccountSpec with 7 elements"},
      {R"(["a","sso","u","p",null,null,null,1])", "invalid length 8, expected 7 elements in sequence"},
      {R"(["a","sso","u","p",null,["h",null,null,4]])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["a","sso","u","p",null,7])", "invalid type: integer `7`, expected struct ProxySpec"},
      {R"("a")", "invalid type: string \"a\", expected struct AccountSpec"},
      {R"({"id":"a","username":"u","password":"p","mode":null})", "invalid type: null, expected a string"},
      {R"(["a","sso","u","p",null,"socks5://usr:PwSecret@h:1"])",
       "invalid type: string \"socks5://h:1\", expected struct ProxySpec"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(buffered_error_of(c.text), c.error) << c.text;
}

// One account as each source reads it: the record's fields, or the error's message without its position.
std::string account_from_text(const std::string& account) {
  auto c = parse_node_config(R"({"accounts":[)" + account + "]}");
  if (!c) return c.error().message;
  return c->accounts.size() == 1 ? describe(c->accounts[0]) : "not one account";
}

std::string account_from_buffer(const std::string& account) {
  auto v = korva_sf_core::json::parse(account);
  if (!v) return "bad fixture";
  auto a = AccountSpec::deserialize_content(*v);
  return a ? describe(*a) : a.error().message;
}

TEST(AccountSpec, BothSourcesReadTheSameRecords) {
  struct Case {
    std::string account, want;
    std::string buffered = "";  // when the buffered value reads otherwise
  };
  const Case cases[] = {
      {R"({"id":"a","username":"u","password":"p"})", "a|sso|u|p|-|-|-"},
      {R"({"user_agent":"ua","x":[1,{}],"password":"p","server":"s","username":"u","id":"a","mode":"direct"})",
       "a|direct|u|p|s|-|ua"},
      {R"(["a","direct","u","p",null,["http://h:1","n",null],""])", "a|direct|u|p|-|http://h:1 n -|"},
      {R"(["a","sso","u","p"])", "a|sso|u|p|-|-|-"},
      {R"({"id":"a","username":"u","password":"p","proxy":{"password":"w","url":"h","y":0}})",
       "a|sso|u|p|-|h - w|-"},
      {R"({"id":"a","username":"u","password":"p","proxy":null,"server":null})", "a|sso|u|p|-|-|-"},
      {R"({"id":"a","username":"u"})", "missing field `password`"},
      {R"({"password":"p"})", "missing field `id`"},
      {R"({"id":"a","id":"b","username":"u","password":"p"})", "duplicate field `id`"},
      {R"({"id":"a","username":"u","password":"p","proxy":{"url":"h","url":"i"}})", "duplicate field `url`"},
      {R"({"id":"a","username":"u","password":"p","proxy":{"username":"x"}})", "missing field `url`"},
      {R"({"id":"a","username":"u","password":"p","mode":null})", "invalid type: null, expected a string"},
      {R"({"id":"a","username":"u","password":"p","server":1})",
       "invalid type: integer `1`, expected a string"},
      {R"(["a"])", "invalid length 2, expected struct AccountSpec with 7 elements"},
      {R"(["a","sso","u"])", "invalid length 3, expected struct AccountSpec with 7 elements"},
      {R"([])", "invalid length 0, expected struct AccountSpec with 7 elements"},
      {R"(["a","sso","u","p",null,[]])", "invalid length 0, expected struct ProxySpec with 3 elements"},
      {R"(["a","sso","u","p",null,7])", "invalid type: integer `7`, expected struct ProxySpec"},
      {R"(["a","sso","u","p",null,"socks5://usr:PwSecret@h:1"])",
       "invalid type: string \"socks5://h:1\", expected struct ProxySpec"},
      {R"(5)", "invalid type: integer `5`, expected struct AccountSpec"},
      // An overlong array: the text finds out at its end, the buffered value before reading any of it.
      {R"(["a","sso","u","p",null,null,null,1])", "trailing characters",
       "invalid length 8, expected 7 elements in sequence"},
      {R"(["a","sso",1,"p",null,null,null,1])", "invalid type: integer `1`, expected a string",
       "invalid length 8, expected 7 elements in sequence"},
      {R"(["a","sso","u","p",null,["h",null,null,4]])", "trailing characters",
       "invalid length 4, expected 3 elements in sequence"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(account_from_text(c.account), c.want) << c.account;
    EXPECT_EQ(account_from_buffer(c.account), c.buffered.empty() ? c.want : c.buffered) << c.account;
  }
}

// What a refusal of the boot text masks: every value under a key that names a secret, however the text
// goes on (a fault after it included) and inside an account sent as a text.
TEST(NodeConfig, BootSecretsAreTheValuesOfSecretKeys) {
  using Secrets = std::vector<std::string>;
  const struct {
    std::string_view what;
    std::string text;
    Secrets secrets;
  } cases[] = {
      {"an account's and a proxy's password",
       R"({"shard":"s","accounts":[{"id":"a","password":"pw-one","proxy":{"url":"http://p","password":"pw-two"}}]})",
       {"pw-one", "pw-two"}},
      {"any letter case, space around the colon, an escape", R"({"PassWord" :  "a\"b\u0041"})", {"a\"bA"}},
      {"the text broken after it", R"({"accounts":[{"password":"pw-one","mode":)", {"pw-one"}},
      {"an account sent as a text",
       R"({"accounts":["{\"id\":\"a\",\"password\":\"pw-in-text\"}"]})",
       {"pw-in-text"}},
      {"no secret key: the other values are no secret", R"({"id":"password","mode":"sso"})", {}},
      {"a secret key holding a record: its strings are not taken", R"({"password":{"x":"y"}})", {}},
      {"a string that never ends", R"({"password":"pw)", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(boot_secrets(c.text), c.secrets) << c.what;
}

TEST(ProxyUrl, CredentialsAreNeverShown) {
  EXPECT_EQ(redact_proxy_url("socks5h://user:secret@127.0.0.1:1080"), "socks5h://127.0.0.1:1080");
  EXPECT_EQ(redact_proxy_url("http://u:p@w@host:3128/path"), "http://host:3128/path");
  EXPECT_EQ(redact_proxy_url("http://host:3128"), "http://host:3128");
  EXPECT_EQ(redact_proxy_url("user:pw@host:1"), "host:1");
}

}  // namespace
}  // namespace korva_sf_lib::node
