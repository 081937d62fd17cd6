/*
 * Runs the sign-on code against a fake HTTP server whose answers a test can set per path and whose
 * requests it can read back. The fixture points the process-wide settings at that server and holds
 * a clock at a fixed noon, so server moves can be dated to either side of it. Failures are mostly
 * written as tables of answer and expected error, compared with the quoted text included. A second
 * fixture builds sessions on top of the first to try session::renew_sso.
 */
#include "core/session/sso.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/fake_clock.h"
#include "testing/fake_sso.h"
#include "testing/log_capture.h"

namespace korva_sf_core::sso {
namespace {

using korva_testing::FakeSso;

std::string header(const korva_testing::SeenRequest& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "<none>";
}

class SsoTest : public ::testing::Test {
 protected:
  // The fake starts before its address is read, and both endpoints point at it, so the server list
  // and the API calls land in one request log.
  void SetUp() override {
    fake.start();
    Settings s;
    s.sso_base = fake.base_url();
    s.web_base = fake.base_url();
    s.client_id = "clientid0123456789abcdefghijklmnopqr";
    set_settings(s);
    account.username = "user@example.org";
    // Combined with the appended "0" this fixes the password sent: the SHA-1 of "abc0", spelled
    // out in the tests below.
    account.pw_hash = "abc";
    account.client = http_client::build({});
  }
  // The settings outlive the test, so the defaults are put back before the fake goes away.
  void TearDown() override { set_settings({}); }

  // Copies account as it stands now. Tests must set token and uuid before calling this, since
  // later changes do not reach the copy.
  std::shared_ptr<SharedAccount> shared() { return std::make_shared<SharedAccount>(account); }

  FakeSso fake;
  SSOAccount account;
  // Noon on 2024-06-01; the move dates below lie one minute before and after it.
  korva_testing::FakeClock clock{korva_testing::utc_date(2024, 6, 1, 12, 0, 0)};
};

// The fake's stock answer supplies "token-1" and "uuid-1". The first login holds no token and so
// sends no Authorization header; the second carries the token the first one stored.
TEST_F(SsoTest, LoginSendsTheFormAndTakesTheNewToken) {
  ASSERT_TRUE(refresh_login(account));
  EXPECT_EQ(account.access_token, "token-1");
  EXPECT_EQ(account.uuid, "uuid-1");
  auto r = fake.requests().at(0);
  EXPECT_EQ(r.method, "POST");
  // The params are expected in the query exactly as refresh_login wrote them, in that order, and
  // not in the body.
  EXPECT_EQ(r.target, "/json/login?client_id=clientid0123456789abcdefghijklmnopqr&auth_type=access_token");
  EXPECT_EQ(fake.bodies().at(0),
            "password=069032c760c3af119469b7d40666ed0817be129c&username=user%40example.org");
  EXPECT_EQ(header(r, "Accept"), "application/json");
  EXPECT_EQ(header(r, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(header(r, "Authorization"), "<none>");
  // Once a token is held, it goes along.
  ASSERT_TRUE(refresh_login(account));
  EXPECT_EQ(header(fake.requests().at(1), "Authorization"), "Bearer token-1");
}

// The first two rows hold a complete login that must not be used: one under "message" with success
// false, one behind a 401. The later rows break the envelope first, with a status missing, at 256
// or at -1, and then the login data inside a sound envelope.
TEST_F(SsoTest, LoginFailureRows) {
  struct Case {
    int status;
    std::string body;
    // Compared whole, quoted text included. nlohmann::json keeps members sorted by name, so "data"
    // is expected before "success" whatever order the body has.
    CoreError error;
  } cases[] = {
      {200,
       R"({"success":false,"status":200,"message":{"token":{"access_token":"t"},"account":{"uuid":"u"}}})",
       CoreError::connection_failed()},
      {401, FakeSso::login_answer("t", "u"), CoreError::connection_failed()},
      {200, R"({"success":true,"status":200})", CoreError::connection_failed()},
      {200, R"({"success":true,"status":200,"data":null,"message":null})", CoreError::connection_failed()},
      {200, "<html>", CoreError::parse_failed("API response", "<html>")},
      // A good answer with more after a NUL, or behind a byte-order mark, is no JSON either.
      {200, FakeSso::login_answer("t", "u") + std::string("\0xyz", 4),
       CoreError::parse_failed("API response", "<withheld>")},
      {200, "\xEF\xBB\xBF" + FakeSso::login_answer("t", "u"),
       CoreError::parse_failed("API response", "<withheld>")},
      // A body that is no envelope is quoted in its diagnostic rendering, or withheld whole when it is
      // not JSON and names a secret.
      {200, R"({"success":true,"data":{"token":{"access_token":"secret-t"},"account":{"uuid":"u"}}})",
       CoreError::parse_failed("API response",
                               R"(Object {"data": Object {"account": Object {"uuid": String("u")}, )"
                               R"("token": Object {"access_token": <withheld>}}, "success": Bool(true)})")},
      {200,
       R"({"success":true,"status":256,"data":{"refresh_token":"secret-t","user":{"Password":"secret-t"}}})",
       CoreError::parse_failed(
           "API response", R"(Object {"data": Object {"refresh_token": <withheld>, "user": Object )"
                           R"({"Password": <withheld>}}, "status": Number(256), "success": Bool(true)})")},
      {200, "<html>access_token=secret-t</html>", CoreError::parse_failed("API response", "<withheld>")},
      {200, R"({"success":true,"status":-1})",
       CoreError::parse_failed("API response", R"(Object {"status": Number(-1), "success": Bool(true)})")},
      {200, R"({"success":true,"status":200,"data":{"token":{"access_token":"secret-t"},"expires":1.5}})",
       CoreError::parse_failed(
           "missing auth value in api response",
           R"(Object {"expires": Number(1.5), "token": Object {"access_token": <withheld>}})")},
      {200, R"({"success":true,"status":200,"data":{"token":{"access_token":5},"account":{"uuid":"u\"x"}}})",
       CoreError::parse_failed(
           "missing auth value in api response",
           R"(Object {"account": Object {"uuid": String("u\"x")}, "token": Object {"access_token": <withheld>}})")},
      {200, R"({"success":true,"status":200,"data":[null,true]})",
       CoreError::parse_failed("missing auth value in api response", "Array [Null, Bool(true)]")},
  };
  for (const auto& c : cases) {
    fake.set("/json/login", c.status, c.body);
    // Set again per row, so the check at the end shows that a failed login did not touch it.
    account.access_token = "old";
    auto r = refresh_login(account);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
    // Looks at the displayed text as well, apart from the equality above.
    EXPECT_EQ(r.error().to_string().find("secret-t"), std::string::npos);
    EXPECT_EQ(account.access_token, "old");
  }
}

// An HTTP refusal is told by its status, and its body, message included, stays out of the log. A
// 200 with success false is told by the server's message instead.
TEST_F(SsoTest, ARefusedSignOnIsToldOnceWithTheStatusOrTheServersMessage) {
  struct Case {
    int status;
    std::string body;
    std::string line;
    // Tells whether the row ends as a parse error or as a failed connection; the third and fourth
    // rows differ in just that because the fourth lacks "status".
    bool parse_error;
  } cases[] = {
      {401, R"({"success":false,"message":"Invalid credentials"})",
       "SSO: json/login for user@example.org was refused with HTTP status 401", false},
      {503, "<html>down</html>", "SSO: json/login for user@example.org was refused with HTTP status 503",
       false},
      {200, R"({"success":false,"status":200,"message":"Invalid credentials"})",
       R"(SSO: json/login for user@example.org was refused: "Invalid credentials")", false},
      // No envelope: still the parse error, and the server's words on one line.
      {200, R"({"success":false,"message":"Invalid\ncredentials"})",
       R"(SSO: json/login for user@example.org was refused: "Invalid\ncredentials")", true},
      {200, R"({"success":false,"status":200,"message":"bad access_token=abc"})",
       R"(SSO: json/login for user@example.org was refused: "<withheld>")", false},
  };
  for (const auto& c : cases) {
    fake.set("/json/login", c.status, c.body);
    // Made anew for each row, so it holds the lines of that one login.
    korva_testing::LogCapture logs;
    auto r = refresh_login(account);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().kind() == CoreError::parse_failed("", "").kind(), c.parse_error) << c.body;
    // Compared with a list of one, so a refusal logged twice fails as well.
    EXPECT_EQ(logs.messages("korva_sf_core::session", log::Level::Warn), std::vector<std::string>{c.line})
        << c.body;
  }
}

TEST_F(SsoTest, MessageServesWhenDataIsAbsent) {
  // The status 0 is also the lowest the envelope check accepts.
  fake.set(
      "/json/login", 200,
      R"({"success":true,"status":0,"message":{"token":{"access_token":"m-t"},"account":{"uuid":"m-u"}}})");
  ASSERT_TRUE(refresh_login(account));
  EXPECT_EQ(account.access_token, "m-t");
  EXPECT_EQ(account.uuid, "m-u");
}

TEST_F(SsoTest, AccountWithoutPasswordHashSendsNothing) {
  // Without a hash refresh_login returns before it builds a request, so the fake must have seen
  // nothing.
  account.pw_hash.reset();
  EXPECT_EQ(refresh_login(account).error(),
            CoreError::invalid_request("Refreshing the SSO-login is only supported for SSO-Accounts"));
  EXPECT_TRUE(fake.requests().empty());
  Settings bad = settings();
  // A base without a scheme does not parse, so the call fails while its URL is being built, before
  // the client is used.
  bad.sso_base = "not a url";
  set_settings(bad);
  account.pw_hash = "abc";
  EXPECT_EQ(refresh_login(account).error(), CoreError::connection_failed());
}

// Against the noon clock, server 2 moved at 11:59 and uses its new host, while server 3 moves at
// 12:01 and keeps the old one. Server 4 has an unreadable moment, which counts as moved, and
// server 5 has null for both move fields. Server 1 is listed twice, and the later entry wins.
TEST_F(SsoTest, CharactersBecomeSessions) {
  fake.set("/config.json", 200,
           R"({"servers":[{"i":1,"d":"s1.sfgame.net","c":"en"},)"
           R"({"i":2,"d":"s2.sfgame.net","c":"en","md":"new2.sfgame.net","m":"2024-06-01 11:59:00"},)"
           R"({"i":3,"d":"s3.sfgame.net","c":"en","md":"new3.sfgame.net","m":"2024-06-01 12:01:00"},)"
           R"({"i":4,"d":"s4.sfgame.net","c":"en","md":"new4.sfgame.net","m":"soon"},)"
           R"({"i":5,"d":"s5.sfgame.net","c":"en","md":null,"m":null},)"
           R"({"i":1,"d":"s1b.sfgame.net","c":"en"}]})");
  fake.set("/json/client/characters", 200,
           R"({"success":true,"status":200,"data":{"characters":[)"
           R"({"id":"a","name":"A","server_id":1},{"id":"b","name":"B","server_id":2},)"
           R"({"id":"c","name":"C","server_id":3},{"id":"d","name":"D","server_id":4},)"
           R"({"id":"e","name":"E","server_id":9},{"id":"f","name":"F","server_id":5},)"
           R"({"id":"g","name":"G","server_id":5}]}})");
  // Set before shared() copies the account.
  account.access_token = "tok";
  account.uuid = "uu";
  auto acc = shared();
  auto list = list_characters(acc, clock);
  ASSERT_TRUE(list) << list.error().to_string();
  // Seven characters give seven entries, although character "E" names server 9, which the list
  // lacks.
  ASSERT_EQ(list->size(), 7u);
  auto host = [&](std::size_t i) { return (*list)[i]->server_url.text(); };
  EXPECT_EQ(host(0), "https://s1b.sfgame.net/");
  EXPECT_EQ(host(1), "https://new2.sfgame.net/");
  EXPECT_EQ(host(2), "https://s3.sfgame.net/");
  EXPECT_EQ(host(3), "https://new4.sfgame.net/");
  // The failed entry sits at the character's own place, so the entries after it do not shift.
  EXPECT_EQ((*list)[4].error(), CoreError::invalid_request("There is no server with this id"));
  // Characters "F" and "G" share server 5, so building the first session must leave its URL in
  // place for the second.
  EXPECT_EQ(host(5), host(6));
  const auto& creds = std::get<SsoCredentials>((*list)[6]->credentials);
  EXPECT_EQ(creds.name, "G");
  EXPECT_EQ(creds.character_id, "g");
  EXPECT_EQ(creds.uuid, "uu");
  EXPECT_EQ(creds.bearer_token, "tok");
  // The session points at the same shared account, not at a copy, which lets it take over a token
  // another session renewed.
  EXPECT_EQ(creds.account, acc);
  EXPECT_EQ((*list)[6]->client, acc->account.client);
  EXPECT_EQ((*list)[6]->session_id, std::string(32, '0'));
  // The server list takes no credentials; the characters call does.
  auto seen = fake.requests();
  // The order is part of the check: the server list is read before the characters.
  EXPECT_EQ(seen[0].path, "/config.json");
  EXPECT_EQ(header(seen[0], "Authorization"), "<none>");
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].target, "/json/client/characters");
  EXPECT_EQ(header(seen[1], "Authorization"), "Bearer tok");
}

// A move dated beyond what the clock holds is still to come (or long done), never undefined.
TEST_F(SsoTest, AMoveDatedBeyondTheClockIsStillFarAhead) {
  fake.set(
      "/config.json", 200,
      R"({"servers":[{"i":1,"d":"s1.sfgame.net","c":"en","md":"new1.sfgame.net","m":"9999-12-31 23:59:59"},)"
      R"({"i":2,"d":"s2.sfgame.net","c":"en","md":"new2.sfgame.net","m":"1000-01-01 00:00:00"}]})");
  fake.set("/json/client/characters", 200,
           R"({"success":true,"status":200,"data":{"characters":[)"
           R"({"id":"a","name":"A","server_id":1},{"id":"b","name":"B","server_id":2}]}})");
  account.access_token = "tok";
  auto list = list_characters(shared(), clock);
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->size(), 2u);
  // Year 9999 is held to the clock's last moment, which noon has not passed, so the old host
  // stays. Year 1000 is held to the first moment, so that move counts as done.
  EXPECT_EQ((*list)[0]->server_url.text(), "https://s1.sfgame.net/");
  EXPECT_EQ((*list)[1]->server_url.text(), "https://new2.sfgame.net/");
}

// The first host brings a port and a path, the third a user part before '@'. One good entry
// between them keeps the list from being empty, so the call succeeds and the refusals show per
// character.
TEST_F(SsoTest, HostsThatAreNotPlainNamesAreRefused) {
  fake.set("/config.json", 200,
           R"({"servers":[{"i":1,"d":"evil.example:8443/x","c":"en"},{"i":2,"d":"ok.sfgame.net","c":"en"},)"
           R"({"i":3,"d":"a@b.example","c":"en"}]})");
  fake.set("/json/client/characters", 200,
           R"({"success":true,"status":200,"data":{"characters":[{"id":"a","name":"A","server_id":1},)"
           R"({"id":"b","name":"B","server_id":2},{"id":"c","name":"C","server_id":3}]}})");
  auto list = list_characters(shared(), clock);
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0].error().kind(), CoreError::Kind::InvalidRequest);
  // A refused host must be told apart from an id the list lacks, and both are invalid requests, so
  // the text is checked too.
  EXPECT_NE((*list)[0].error().to_string().find("not a plain DNS name"), std::string::npos);
  EXPECT_TRUE((*list)[1]);
  EXPECT_FALSE((*list)[2]);
  for (const char* h : {"a.b", "x-1.sfgame.net", "localhost"})
    EXPECT_TRUE(is_bare_dns_name(h)) << h;
  // These cover an empty name, empty labels at the start, middle and end, a '-' at either edge of
  // a label, and characters that belong to a URL rather than a name.
  for (const char* h : {"", ".a", "a..b", "-a.b", "a-.b", "a b", "a:1", "1.2.3.4:80", "a/b", "a.b."})
    EXPECT_FALSE(is_bare_dns_name(h)) << h;
}

TEST_F(SsoTest, ListFailureRows) {
  // A good characters answer, so in the rows that use it with status 200 the failure comes from
  // the server list.
  const std::string chars_ok =
      R"({"success":true,"status":200,"data":{"characters":[{"id":"a","name":"A","server_id":1}]}})";
  // Entries of the wrong shape give "server response": the one without "c" fails so. With "a..b"
  // the shape is right but the host is refused, which leaves no URL and gives "empty server list".
  struct Case {
    std::string servers;
    std::string chars;
    int chars_status;
    CoreError error;
  } cases[] = {
      {"<h1>502</h1>", chars_ok, 200, CoreError::parse_failed("server response", "<h1>502</h1>")},
      {std::string(R"({"servers":[{"i":1,"d":"a.b","c":""}]})") + std::string("\0x", 2), chars_ok, 200,
       CoreError::parse_failed("server response", std::string(R"({"servers":[{"i":1,"d":"a.b","c":""}]})") +
                                                      std::string("\0x", 2))},
      // The list is quoted as its text came, unless it names a secret.
      {R"({"servers":[{"i":1,"d":"a.b"}]})", chars_ok, 200,
       CoreError::parse_failed("server response", R"({"servers":[{"i":1,"d":"a.b"}]})")},
      {R"({"servers":[{"i":1,"d":"a..b","c":""}]})", chars_ok, 200,
       CoreError::parse_failed("empty server list", R"({"servers":[{"i":1,"d":"a..b","c":""}]})")},
      {"<p>bad token secret-t</p>", chars_ok, 200, CoreError::parse_failed("server response", "<withheld>")},
      {R"({"servers":[],"token":"secret-t"})", chars_ok, 200,
       CoreError::parse_failed("empty server list", R"(Object {"servers": Array [], "token": <withheld>})")},
      {R"({"servers":[{"i":1,"d":"a.b","c":""}]})", R"({"success":true,"status":200,"data":{}})", 200,
       CoreError::parse_failed("missing json value ", "")},
      {R"({"servers":[{"i":1,"d":"a.b","c":""}]})", R"({"success":true,"status":200,"data":"x"})", 200,
       CoreError::parse_failed("missing json value ", "")},
      {R"({"servers":[{"i":1,"d":"a.b","c":""}]})",
       R"({"success":true,"status":200,"data":{"characters":[{"id":"a","server_id":1}]}})", 200,
       CoreError::parse_failed("missing json value ", "")},
      {R"({"servers":[{"i":1,"d":"a.b","c":""}]})", chars_ok, 403, CoreError::connection_failed()},
  };
  for (const auto& c : cases) {
    fake.set("/config.json", 200, c.servers);
    // Set for every row, though a row whose server list fails never gets as far as asking for it.
    fake.set("/json/client/characters", c.chars_status, c.chars);
    auto r = list_characters(shared(), clock);
    ASSERT_FALSE(r) << c.servers << " " << c.chars;
    EXPECT_EQ(r.error(), c.error) << c.servers << " " << c.chars;
    EXPECT_EQ(r.error().to_string().find("secret-t"), std::string::npos);
  }
}

// nested(2) gives "[[1]]".
std::string nested(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// What an error quotes of a text: at most 1024 bytes, then a mark.
std::string cut(const std::string& text) {
  // The mark comes on top of the limit: 1025 bytes turn into 1024 plus the three UTF-8 bytes of
  // the mark.
  return text.size() <= 1024 ? text : text.substr(0, 1024) + "…";
}

TEST_F(SsoTest, DeepDocumentsAreRefusedWithAShortText) {
  // Far beyond the reader's depth limit, so the text counts as no JSON and is quoted raw by its
  // start, not in the diagnostic rendering.
  const std::string deep = nested(100'000);
  const std::string deep_data = R"({"success":true,"status":200,"data":)" + deep + "}";
  // The second body would be a sound envelope but for its depth. Both must fail alike, for the
  // login and for the characters.
  for (const std::string& body : {deep, deep_data}) {
    fake.set("/json/login", 200, body);
    auto r = refresh_login(account);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::parse_failed("API response", cut(body)));
    fake.set("/json/client/characters", 200, body);
    fake.set("/config.json", 200, R"({"servers":[{"i":1,"d":"a.b","c":""}]})");
    auto chars = list_characters(shared(), clock);
    ASSERT_FALSE(chars);
    EXPECT_EQ(chars.error(), CoreError::parse_failed("API response", cut(body)));
  }
  // One level past the reader's limit of 127 is refused the same way; at the limit it still reads.
  fake.set("/json/login", 200, R"({"success":true,"status":200,"data":)" + nested(126) + "}");
  // 126 arrays inside the outer object make 127 levels, which still read; the data is then an
  // array without a token. The next case has 128 levels and fails as a body.
  EXPECT_EQ(refresh_login(account).error().name(), "missing auth value in api response");
  fake.set("/json/login", 200, R"({"success":true,"status":200,"data":)" + nested(127) + "}");
  EXPECT_EQ(refresh_login(account).error().name(), "API response");

  fake.set("/config.json", 200, R"({"servers":)" + deep + "}");
  auto list = list_characters(shared(), clock);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), CoreError::parse_failed("server response", cut(R"({"servers":)" + deep + "}")));
}

TEST_F(SsoTest, DiagnosticOfADeepOrLongValueIsCut) {
  // Built in memory from the inside out, since the reader would refuse a text this deep. Moving
  // the value into each new array avoids copying the whole nest every round.
  nlohmann::json deep = 1;
  for (int i = 0; i < 100'000; ++i) {
    nlohmann::json outer = nlohmann::json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  const std::string shown = diagnostic(deep);
  EXPECT_TRUE(shown.starts_with("Array [Array ["));
  EXPECT_TRUE(shown.ends_with("…"));
  // The 64 leave room for the mark without fixing its length.
  EXPECT_LE(shown.size(), 1024u + 64u);
  const std::string long_text = diagnostic(nlohmann::json{{"note", std::string(1 << 20, 'x')}});
  // The renderer appends the string of 1,048,576 characters in one step, so here it is the final
  // cut that brings the text down to the limit.
  EXPECT_EQ(long_text, cut(R"(Object {"note": String(")" + std::string(1 << 20, 'x')));
}

// A sign-on server that quotes the account's token or the password it was sent, in whatever form, has
// them masked in the error handed back.
TEST_F(SsoTest, QuotedTokenAndPasswordAreMasked) {
  account.access_token = "OldTokenSecret0001";
  account.password = "Plain Passw0rd!";
  // This text is in neither the account's token nor its password. refresh_login derives it from
  // the hash, and it reaches the mask through the form.
  const std::string sent_password = "069032c760c3af119469b7d40666ed0817be129c";
  // The rows vary letter case and percent escapes, as a server might quote a secret back. The
  // names and raw bodies hold no secret word, since that would withhold the text whole and leave
  // the mask untried.
  const struct {
    std::string body;
    std::string name;
    std::string shown;
  } cases[] = {
      {R"({"success":true,"status":200,"data":{"note":"was OLDTOKENSECRET0001"}})",
       "missing auth value in api response", R"(Object {"note": String("was <redacted>")})"},
      {"<p>pw=" + sent_password + "</p>", "API response", "<p>pw=<redacted></p>"},
      {"<p>pw=%30%36%32c648AAF68174757c50ab1aeebb61e059c1d1b</p>", "API response", "<p>pw=<redacted></p>"},
      {"<p>T09:T2xkVG9rZW5TZWNyZXQwMDAx</p>", "API response", "<p>T09:<redacted></p>"},
      // The user's own password as typed, which the sign-on was never sent.
      {R"({"success":true,"status":200,"data":{"note":"bad: plain passw0rd!"}})",
       "missing auth value in api response", R"(Object {"note": String("bad: <redacted>")})"},
      {"<p>Plain%20Passw0rd%21 is wrong</p>", "API response", "<p><redacted> is wrong</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake.set("/json/login", 200, c.body);
    auto r = refresh_login(account);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::parse_failed(c.name, c.shown));
  }
}

// The error quotes a body by its start: the account's secrets are masked over the whole body first, so a
// secret the cut falls across shows not even in part.
TEST_F(SsoTest, ASecretAcrossTheQuotedBodysCutIsMaskedWhole) {
  account.access_token = "Q9zDi9QnT9pYl6Mp";
  account.password = "Plain Passw0rd!";
  const std::string sent_password = "069032c760c3af119469b7d40666ed0817be129c";
  for (const std::string& secret : {account.access_token, sent_password}) {
    // The second position puts the cut through the middle of the secret. A token of 16 characters
    // gives 1024 - 3 - 8 = 1013 fillers; with the three bytes of "<p>" it starts at byte 1016, so
    // 8 of its characters lie before the cut.
    for (const std::size_t at : {std::size_t{10}, 1024 - 3 - secret.size() / 2}) {
      SCOPED_TRACE(secret + " at " + std::to_string(at));
      fake.set("/json/login", 200, "<p>" + std::string(at, '~') + secret + std::string(1100, '~') + "</p>");
      auto r = refresh_login(account);
      ASSERT_FALSE(r);
      const std::string shown = r.error().value();  // as the error holds it, for every display
      // Eight characters are just what a cut made before the masking would leave of the token.
      EXPECT_EQ(shown.find(secret.substr(0, 8)), std::string::npos) << shown;
      // At that position 8 bytes of the mark fit before the cut, "<redacte", so a shorter piece of
      // it is looked for.
      EXPECT_NE(shown.find("<reda"), std::string::npos) << shown;  // the mark may be cut itself
    }
  }
}

TEST_F(SsoTest, DiagnosticRendering) {
  // Members come back sorted by name, so "access_token" is expected between "a" and "b". The line
  // break in the string must show as an escape.
  auto v = nlohmann::json::parse(R"({"b":[1,-2,"x\n"],"a":false,"access_token":"t","n":null})");
  EXPECT_EQ(
      diagnostic(v),
      R"(Object {"a": Bool(false), "access_token": <withheld>, "b": Array [Number(1), Number(-2), String("x\n")], "n": Null})");
  EXPECT_EQ(value_text(nlohmann::json("s")), "s");
  // A number is not turned into text, which is why a numeric token counts as missing in a login.
  EXPECT_FALSE(value_text(nlohmann::json(1)).has_value());
}

class RenewTest : public SsoTest {
 protected:
  // Copies token and uuid as the account holds them at this moment. A renewal made through another
  // session changes the account but not these copies.
  Session sso_session(const std::shared_ptr<SharedAccount>& acc) {
    SsoCredentials creds{"Hero", "c1", acc->account.uuid, acc->account.access_token, acc};
    return Session(*protocol::Url::parse("https://s1.sfgame.net"), creds, {}, acc->account.client);
  }
};

TEST_F(RenewTest, RegularAccountsCannotRenew) {
  // The null client shows that the refusal comes before a client is needed.
  Session s(*protocol::Url::parse("https://s1.sfgame.net"), RegularCredentials{"u", "h"}, {}, nullptr);
  EXPECT_EQ(session::renew_sso(s).error(),
            CoreError::invalid_request("Can not renew sso credentials for a non-sso account"));
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(RenewTest, AdoptsWhatAnotherSessionRenewed) {
  account.uuid = "u0";
  account.access_token = "t0";
  auto acc = shared();
  // Both are made before the renewal, so both start out with "t0" and "u0".
  Session first = sso_session(acc);
  Session second = sso_session(acc);
  // This one asks the server and stores the new login in the shared account, where the second
  // session is to find it.
  ASSERT_TRUE(session::renew_sso(first));
  EXPECT_EQ(fake.requests().size(), 1u);
  auto& c1 = std::get<SsoCredentials>(first.credentials);
  EXPECT_EQ(c1.bearer_token, "token-1");
  EXPECT_EQ(c1.uuid, "uuid-1");
  ASSERT_TRUE(session::renew_sso(second));
  EXPECT_EQ(fake.requests().size(), 1u) << "the second session adopts without a request";
  EXPECT_EQ(std::get<SsoCredentials>(second.credentials).bearer_token, "token-1");
}

TEST_F(RenewTest, FailedRenewalKeepsTheOldTexts) {
  account.uuid = "u0";
  account.access_token = "t0";
  auto acc = shared();
  Session s = sso_session(acc);
  // The fake refuses the login, so refresh_login fails before it writes to the account, and the
  // session must keep its own token too.
  fake.set("/json/login", 500, "");
  EXPECT_EQ(session::renew_sso(s).error(), CoreError::connection_failed());
  EXPECT_EQ(std::get<SsoCredentials>(s.credentials).bearer_token, "t0");
}

}  // namespace
}  // namespace korva_sf_core::sso
