// The request round trip against the loopback fake game server.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/base/wire.h"
#include "core/session/session.h"
#include "testing/fake_game_server.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_core::session {
namespace {

using korva_testing::FakeAnswer;
using korva_testing::FakeGameServer;
using korva_testing::LogCapture;
using korva_testing::RawRequest;
using log::Level;

// The log target that the level-filtered captures below ask for. The answer parser logs under its
// own target, "korva_sf_core::response", so lines from there do not show up under this one.
constexpr std::string_view kTarget = "korva_sf_core::session";

// A plain command without arguments. Both flags keep their default of false, so its URL may be
// logged with req and params readable. The text before the colon goes out as req and the empty
// rest as params.
CommandInfo beer() {
  CommandInfo c;
  c.request_text = std::string("PlayerBeerBuy:");
  c.variant_name = "BuyBeer";
  c.diagnostic_text = "BuyBeer";
  c.name = "BuyBeer";
  return c;
}

// Has the shape of a login: carries_credential makes the log withhold the command string and the
// req and params values, and diagnostic_text is the wording that may be logged in their place.
CommandInfo login_like() {
  CommandInfo c;
  c.request_text = std::string("AccountLogin:hero/abc/1");
  c.variant_name = "Login";
  c.diagnostic_text = "Login (payload withheld)";
  c.name = "Login";
  c.carries_credential = true;
  c.read_only = true;
  return c;
}

class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    protocol::reset_learned_protocols();
    server.start();
  }
  void TearDown() override { protocol::reset_learned_protocols(); }

  // The server must already be started, because its base URL holds the port. The URL is
  // dereferenced unchecked, so an unparsable one is a broken test set-up and not a case under
  // test. The options go both to the session and to the client built for it.
  Session session(Credentials creds = RegularCredentials{"hero", "hash"}, ConnectionOptions o = {}) {
    return Session(*protocol::Url::parse(server.base_url()), std::move(creds), o, http_client::build(o));
  }

  FakeGameServer server;
};

// Pins the exact request of a logged-out session. The sid is the zero crypto id, the player id is
// 0, and there is no pg-session header while the session id is still the zero one.
TEST_F(RequestTest, FirstRequestByteForByte) {
  Session s = session();
  server.push({200, "a:1"});
  auto r = request(s, beer());
  ASSERT_TRUE(r) << r.error().to_string();
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/cmd.php?req=PlayerBeerBuy&params=&sid=0-00000000000000");
  // Compared as an ordered list, so a header that is added, moved or spelled in another case fails
  // the test.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"Host", "127.0.0.1:" + std::to_string(server.port())},
      {"User-Agent", std::string(http_client::kDefaultUserAgent)},
      {"Accept", "*/*"},
      {"accept-language", "en;q=0.7,en-US;q=0.6"},
      {"Referer", server.base_url()},
      {"pg-player", "0"},
  };
  EXPECT_EQ(seen[0].headers, expected);
}

TEST_F(RequestTest, SessionHeadersAfterKeysAreHandedOut) {
  SsoCredentials sso{"Char", "c1", "u1", "tok", nullptr};
  Session s = session(sso);
  // Differs from the zero session id only in its last character. That is enough to count as a
  // handed-out id, so pg-session is sent; a check of just the leading zeros would drop it.
  s.session_id = std::string(31, '0') + "1";
  s.player_id = 77;
  server.push({200, "a:1"});
  ASSERT_TRUE(request(s, beer()));
  auto h = server.requests().at(0).headers;
  // The six headers of a logged-out session plus Authorization, which comes from the
  // single-sign-on token, and pg-session.
  ASSERT_EQ(h.size(), 8u);
  EXPECT_EQ(h[4], (std::pair<std::string, std::string>("Referer", server.base_url())));
  EXPECT_EQ(h[5], (std::pair<std::string, std::string>("Authorization", "Bearer tok")));
  EXPECT_EQ(h[6], (std::pair<std::string, std::string>("pg-session", s.session_id)));
  EXPECT_EQ(h[7], (std::pair<std::string, std::string>("pg-player", "77")));
  // A line break inside a header value would end that header and begin another, so the id is
  // refused as an invalid request.
  s.session_id = "bad\nid0";
  EXPECT_EQ(request(s, beer()).error(), CoreError::invalid_request("Invalid session id"));
}

TEST_F(RequestTest, NotFoundFallsBackAndTheHostIsLearned) {
  // The first flag is for cmd.php and the second for req.php: this server answers 404 on the first
  // path and speaks only the second.
  server.speak(false, true);
  server.push({200, "a:1"});
  Session s = session();
  // The counter belongs to the whole process and other tests add to it, so only the difference is
  // meaningful. The failed try counts too, which gives 2 for one command.
  const auto before = requests_sent();
  ASSERT_TRUE(request(s, beer()));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/cmd.php");
  EXPECT_EQ(seen[1].path, "/req.php");
  // The value is 2 on this try and 3 on the next command's request: it runs on across commands and
  // does not restart with each one.
  EXPECT_EQ(seen[1].query("c"), "2");
  EXPECT_EQ(requests_sent() - before, 2u);
  const auto& ps = protocol::settings();
  // No crypto key has been handed out yet, so the text is encrypted with the default key.
  // Decrypted, it is the session id (here 32 zeros), a bar, the request text and a closing bar.
  EXPECT_EQ(korva_testing::decode_legacy(seen[1], "0-00000000000000", ps.default_crypto_key, ps.default_iv),
            std::string(32, '0') + "|PlayerBeerBuy:|");
  // Learned: the next request goes to req.php at once.
  server.clear_requests();
  server.push({200, "b:1"});
  ASSERT_TRUE(request(s, beer()));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/req.php");
  EXPECT_EQ(server.requests()[0].query("c"), "3");
}

TEST_F(RequestTest, NeitherProtocolAnswers) {
  LogCapture logs;
  server.speak(false, false);
  Session s = session();
  EXPECT_EQ(request(s, beer()).error(), CoreError::connection_failed());
  EXPECT_EQ(
      logs.messages(kTarget, Level::Warn),
      std::vector<std::string>{
          "[hero] " + server.base_url() +
          " does not answer to the official servers nor the original encrypted protocol: it is not a Shakes & Fidget server, or not at that address."});
  // The failed command still changes the order of tries: a fresh host starts with cmd.php, while
  // after two 404s the legacy protocol stands first for this host.
  EXPECT_EQ(protocol::protocols_to_try(s.server_url).front(), &protocol::legacy_default());
}

// Only a server that has never answered as the game does is said to be no game server: a 404 after such
// answers is a failed request like any other.
TEST_F(RequestTest, NotFoundAfterGameAnswersIsAFailedRequestOnly) {
  // A refusal counts as an answer of the game just as keys do, but an HTML page does not, even
  // though it came with status 200.
  struct Case {
    const char* name;
    std::optional<std::string> before;  // the answer the server gave before it answered 404
    bool says_wrong_address;
  } cases[] = {
      {"never answered", std::nullopt, true},
      {"answered with keys", "a:1", false},
      {"answered with a refusal", "Error:need more silver", false},
      {"answered with no game answer", "<html>nothing here</html>", true},
  };
  for (const auto& c : cases) {
    // The cases share one host, so what the previous case taught about it must go before both
    // protocols are switched on again.
    protocol::reset_learned_protocols();
    server.speak(true, true);
    Session s = session();
    if (c.before) {
      // The result is ignored because some of these answers make the request fail; what matters is
      // only whether the session now counts the server as a game server.
      server.push({200, *c.before});
      (void)request(s, beer());
    }
    server.speak(false, false);
    // Starts after the preparing request, so that only the lines of the 404 round are judged.
    LogCapture logs;
    EXPECT_EQ(request(s, beer()).error(), CoreError::connection_failed()) << c.name;
    EXPECT_EQ(logs.contains("it is not a Shakes & Fidget server"), c.says_wrong_address) << c.name;
    EXPECT_TRUE(logs.messages(kTarget, Level::Error).empty()) << c.name;
  }
}

// Only a 404 leads on to the other protocol. A 500 shows that cmd.php exists on this host, so the
// command fails after one request and the modern protocol becomes the only one to try from then
// on.
TEST_F(RequestTest, ServerErrorStopsAtOnceAndIsLearned) {
  server.push({500, "oops"});
  Session s = session();
  EXPECT_EQ(request(s, beer()).error(), CoreError::connection_failed());
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(protocol::protocols_to_try(s.server_url),
            std::vector<const protocol::Protocol*>{&protocol::modern()});
}

// A server's bytes quoted in a warning can neither return to the line's start nor speak to the terminal.
TEST_F(RequestTest, AnswerBytesThatAreNoTextShowEscapedInWarnings) {
  LogCapture logs;
  // Three parts split at "&": a valid pair, then two without a colon. The valid one lets the
  // request succeed, and each of the others gives one warning.
  server.push({200, "a:1&\x1b[2J\xff\rERROR forged line&\nERROR another"});
  Session s = session();
  ASSERT_TRUE(request(s, beer()));
  EXPECT_EQ(logs.messages("korva_sf_core::response", Level::Warn),
            (std::vector<std::string>{"weird k/v in resp: \\u001b[2J\\xff\\rERROR forged line",
                                      "weird k/v in resp: \\nERROR another"}));
}

// An empty body with status 200 has an error of its own, so callers can tell it from a connection
// that could not be made, as after the stop below.
TEST_F(RequestTest, EmptyBodiesAndLostConnections) {
  LogCapture logs;
  server.push({200, ""});
  Session s = session();
  EXPECT_EQ(request(s, beer()).error(), CoreError::empty_response());
  EXPECT_TRUE(logs.contains("[hero] Received empty response from server"));
  server.stop();
  EXPECT_EQ(request(s, beer()).error(), CoreError::connection_failed());
}

// A game server that redirects to another port of its own address gets no request there: the session
// headers stay home, and the log and the request journal say why the command failed.
TEST_F(RequestTest, RedirectToAnotherOriginIsRefusedAndJournaled) {
  korva_testing::TempDir dir;
  wire::set_up_for_testing(dir / "wire.jsonl", std::nullopt);
  // Same address but another port, which already makes it another origin.
  FakeGameServer other;
  other.start();
  FakeAnswer moved{302, ""};
  moved.headers.emplace_back("Location", other.base_url() + "cmd.php?req=x");
  server.push(moved);
  LogCapture logs;
  Session s = session();
  EXPECT_EQ(request(s, beer()).error(), CoreError::connection_failed());
  // Turns the journal off before it is read. The checks above are EXPECTs, so a failed one still
  // gets here; an ASSERT would return early and leave the journal switched on for later tests.
  wire::set_up_for_testing(std::nullopt, std::nullopt);
  EXPECT_TRUE(other.requests().empty());
  const std::string why =
      "a redirect to another origin (http://127.0.0.1:" + std::to_string(other.port()) + ") was not followed";
  EXPECT_TRUE(logs.contains("[hero] BuyBeer: " + why));
  const std::string journal = korva_testing::read_file(dir / "wire.jsonl");
  EXPECT_NE(journal.find(R"("dir":"err")"), std::string::npos) << journal;
  EXPECT_NE(journal.find(why), std::string::npos) << journal;
}

// The error holds the text between "Error:" and the next "&"; the pair after it is not part of the
// message.
TEST_F(RequestTest, RefusalsComeBackAsServerErrors) {
  server.push({200, "Error:need more gold&x:1"});
  Session s = session();
  EXPECT_EQ(request(s, beer()).error(), CoreError::server_error("need more gold"));
}

// By default another server version is only warned about and the answer is still used. With
// error_on_unsupported_version the same answer fails the request, a matching version passes, and a
// version that is no number is a parse error.
TEST_F(RequestTest, VersionCheck) {
  ConnectionOptions o;
  o.expected_server_version = 2000;
  Session s = session(RegularCredentials{"hero", "h"}, o);
  LogCapture logs;
  server.push({200, "serverversion:2001&a:1"});
  EXPECT_TRUE(request(s, beer()));
  EXPECT_EQ(logs.messages(kTarget, Level::Warn),
            std::vector<std::string>{"Untested S&F Server version: 2001"});
  // Changing the options of a live session is enough, since they are read again for each request.
  s.options.error_on_unsupported_version = true;
  server.push({200, "serverversion:2001&a:1"});
  EXPECT_EQ(request(s, beer()).error(), CoreError::unsupported_version(2001));
  server.push({200, "serverversion:2000&a:1"});
  EXPECT_TRUE(request(s, beer()));
  server.push({200, "serverversion:abc&a:1"});
  EXPECT_EQ(request(s, beer()).error(), CoreError::parse_failed("server version", "abc"));
}

TEST_F(RequestTest, SessionKeysAreTakenOver) {
  Session s = session();
  // The player id is the second field of ownplayersave, so 0/4242/9 gives 4242.
  server.push(
      {200,
       "login count:5&sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersave:0/4242/9&cryptoid:7-abcdefabcdefab&cryptokey:0123456789abcdef"});
  ASSERT_TRUE(request(s, beer()));
  EXPECT_EQ(s.login_count, 5u);
  EXPECT_EQ(s.session_id, "abcdefabcdefabcdefabcdefabcdef12");
  EXPECT_EQ(s.player_id, 4242u);
  EXPECT_EQ(s.crypto_id, "7-abcdefabcdefab");
  EXPECT_EQ(s.crypto_key, "0123456789abcdef");
  // Two kinds of bad value are treated differently: a login count that is no number becomes 0,
  // while a save too short to have a second field leaves the player id as it was.
  server.push({200, "login count:x&ownplayersave:17"});
  ASSERT_TRUE(request(s, beer()));
  EXPECT_EQ(s.login_count, 0u);
  EXPECT_EQ(s.player_id, 4242u);
  // The refusal's text contains the word sessionid, yet it must not be read as a new id: the one
  // held before stays.
  server.push({200, "Error:sessionid invalid"});
  s.player_id = 1;
  EXPECT_FALSE(request(s, beer()));
  EXPECT_EQ(s.session_id, "abcdefabcdefabcdefabcdefabcdef12");
  // The next request carries the new keys.
  server.push({200, "a:1"});
  ASSERT_TRUE(request(s, beer()));
  EXPECT_EQ(server.requests().back().query("sid"), "7-abcdefabcdefab");
  EXPECT_EQ(server.requests().back().header("pg-session"), "abcdefabcdefabcdefabcdefabcdef12");
}

// The crypto id is the server's text, glued into the request URL as it is.
TEST_F(RequestTest, AServerKeyThatMakesNoUrlSendsNothing) {
  // A space, a control character and DEL. The second literal is split because the letters of "def"
  // are hex digits and would otherwise be read as part of the \x01 escape.
  for (const char* id : {"7-abc def",
                         "7-abc\x01"
                         "def",
                         "7-abc\x7f"}) {
    Session s = session();
    s.crypto_id = id;
    const auto before = server.requests().size();
    auto r = request(s, beer());
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), CoreError::invalid_request("Could not parse command url")) << id;
    EXPECT_EQ(server.requests().size(), before) << id;
  }
}

TEST_F(RequestTest, LegacyRequestUsesTheHandedOutKey) {
  // The protocol is learned by host name without the port, so this reaches the fake server
  // whatever port it got, and the first request goes to req.php with no try at cmd.php.
  protocol::learn_protocol("127.0.0.1", "req.php");
  Session s = session();
  s.session_id = "abcdefabcdefabcdefabcdefabcdef12";
  s.crypto_id = "7-abcdefabcdefab";
  s.crypto_key = "0123456789abcdef";
  server.push({200, "a:1"});
  ASSERT_TRUE(request(s, beer()));
  auto seen = server.requests().at(0);
  // Once a crypto key is handed out it replaces the default key, while the initialization vector
  // remains the default one.
  EXPECT_EQ(korva_testing::decode_legacy(seen, s.crypto_id, s.crypto_key, protocol::settings().default_iv),
            "abcdefabcdefabcdefabcdefabcdef12|PlayerBeerBuy:|");
}

TEST_F(RequestTest, LogLinesWithholdCredentials) {
  LogCapture logs;
  Session s = session();
  // The body is 21 bytes long, 17 for the session id pair and 4 for "&a:1". The log gives the full
  // length but shows the id redacted.
  server.push({200, "sessionid:secret1&a:1"});
  ASSERT_TRUE(request(s, login_like()));
  auto lines = logs.messages(kTarget);
  const std::string base = server.base_url();
  std::vector<std::string> expected = {
      "[hero] Sending command: Login",
      "Sending a Login (payload withheld) command",
      "Command string withheld: it carries a credential",
      "Full request url: " + base + "cmd.php?req=<withheld>&params=<withheld>&sid=<withheld>",
      "[hero] Received response: 21 bytes",
      "[hero] Response body: sessionid:<redacted>&a:1",
  };
  // Compares the complete list in order, so an additional line that reveals something fails here
  // as well.
  EXPECT_EQ(lines, expected);
  EXPECT_FALSE(logs.contains("secret1"));
  // Looks for "hero/abc" and not "hero", because the name alone rightly appears in the log label.
  EXPECT_FALSE(logs.contains("hero/abc"));
}

// Keys are matched by their ending, so xsid is withheld like sid while id is shown. The req value,
// even an encrypted one, is hidden only for a command that carries a credential.
TEST_F(RequestTest, SafeUrlTable) {
  struct Case {
    const char* url;
    bool credential;
    const char* logged;
  } cases[] = {
      {"http://h/cmd.php?req=Poll&params=&sid=1-2", false,
       "http://h/cmd.php?req=Poll&params=&sid=<withheld>"},
      {"http://h/cmd.php?req=Login&params=YWJj&sid=1-2", true,
       "http://h/cmd.php?req=<withheld>&params=<withheld>&sid=<withheld>"},
      {"http://h/req.php?req=1-2ABC&rnd=0.1&c=3", false, "http://h/req.php?req=1-2ABC&rnd=0.1&c=3"},
      {"http://h/req.php?req=1-2ABC&rnd=0.1&c=3", true, "http://h/req.php?req=<withheld>&rnd=0.1&c=3"},
      {"a&id=1&sid=2&xsid=3", false, "a&id=1&sid=<withheld>&xsid=<withheld>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(safe_url(c.url, c.credential), c.logged) << c.url;
}

TEST_F(RequestTest, BodyPreviewCutsAtACharacterBoundary) {
  // The two-byte character fills bytes 500 and 501, so a cut at 500 would split it; the preview
  // stops at 499 instead. Plain ASCII text, as in the last check, gets the full 500.
  std::string body = std::string(499, 'a') + "\xc3\xa9" + std::string(9499, 'b');
  EXPECT_EQ(body_preview(body), std::string(499, 'a'));
  EXPECT_EQ(body_preview("cryptokey:k&x:1"), "cryptokey:<redacted>&x:1");
  EXPECT_EQ(body_preview(std::string(10000, 'c')).size(), 500u);
}

}  // namespace
}  // namespace korva_sf_core::session
