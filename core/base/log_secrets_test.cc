// A thread's secret scopes mask every line it logs meanwhile and the errors a session hands back; its
// character scope names the character in every line; warnings and errors show bytes that are no text
// escaped; standard error holds one whole record a line.
#include "core/base/log_secrets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/base/log_lines.h"
#include "core/command/command_args.h"
#include "core/protocol/url.h"
#include "core/session/session.h"
#include "testing/log_capture.h"

namespace korva_sf_core::log {
namespace {

constexpr Target kLog("korva_sf_core::log_secrets_test");

TEST(LogSecrets, ScopesMaskTheirValuesInEveryLineOfTheirThread) {
  korva_testing::LogCapture logs;
  std::string session = "SessionSecret0001";
  const std::string key = "KeySecretValue";
  const std::string shorter = "short";  // too short to mask ordinary text
  {
    SecretScope outer({&key});
    SecretScope inner({&session, &shorter, nullptr});
    kLog.info("a={} b={} c={} again={}", session, key, shorter, session);
    session = "RenewedSecret0002";  // read when the line is logged
    kLog.info("renewed {}", session);
    std::thread([&] { kLog.info("other thread {}", key); }).join();
  }
  kLog.info("after {}", key);
  EXPECT_EQ(
      logs.messages("korva_sf_core::log_secrets_test"),
      (std::vector<std::string>{"a=<redacted> b=<redacted> c=short again=<redacted>", "renewed <redacted>",
                                "other thread KeySecretValue", "after KeySecretValue"}));
}

TEST(LogSecrets, SessionScopeLeavesTheLoggedOutKeysAlone) {
  Session s(*protocol::Url::parse("http://127.0.0.1:1/"), RegularCredentials{"Hero", "HashSecret0123456789"},
            {}, nullptr);
  const std::string zero(session::kZeroSessionId);
  const SecretScope hide = session::secret_scope(s);
  EXPECT_EQ(mask_secrets("id " + zero + " " + s.crypto_id + " " + s.crypto_key), std::nullopt);
  EXPECT_EQ(mask_secrets("hash HashSecret0123456789"), "hash <redacted>");
  s.session_id = "LoggedInSession000000000000000001";
  s.crypto_key = "ServerKeySecret1";
  EXPECT_EQ(mask_secrets("x" + s.session_id + "&" + s.crypto_key), "x<redacted>&<redacted>");
}

// A server or a URL may quote a secret re-encoded: folded to another letter case, "%XX"-encoded in part
// or whole, or as base64, of the bare value or of a text that holds it.
TEST(LogSecrets, EncodedFormsAreMaskedToo) {
  const std::string secret = "SessionSecret0001";  // base64: U2Vzc2lvblNlY3JldDAwMDE=
  SecretScope hide({&secret});
  const struct {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"id=SESSIONSECRET0001;", "id=<redacted>;"},
      {"id=sessionsecret0001", "id=<redacted>"},
      {"id=%53ession%53ecret0001&x", "id=<redacted>&x"},
      {"id=%53%65%73%73%69%6f%6e%53%65%63%72%65%74%30%30%30%31", "id=<redacted>"},
      {"b64 U2Vzc2lvblNlY3JldDAwMDE= end", "b64 <redacted>= end"},
      {"b64 U2Vzc2lvblNlY3JldDAwMDE%3D end", "b64 <redacted>%3D end"},
      {"twice SessionSecret0001SESSIONSECRET0001.", "twice <redacted>."},
      // The base64 of a longer text that holds it, at each of the three places in a 3-byte group:
      // "sid=SessionSecret0001&x=1", "abSessionSecret0001", "abcSessionSecret0001~".
      {"c2lkPVNlc3Npb25TZWNyZXQwMDAxJng9MQ==", "c2lkPV<redacted>Jng9MQ=="},
      {"t=YWJTZXNzaW9uU2VjcmV0MDAwMQ", "t=YWJ<redacted>Q"},
      {"YWJjU2Vzc2lvblNlY3JldDAwMDF+", "YWJj<redacted>F+"},
      // Nothing else is touched: a near miss, a broken escape, another value's base64.
      {"id=SessionSecret000", std::nullopt},
      {"id=%5xession%ZZ%", std::nullopt},
      {"b64 U2Vzc2lvblNlY3JldDEwMDE=", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mask_secrets(c.in), c.out) << c.in;
}

// The login hash goes out with the login and could be replayed: it is masked like the password hash,
// for the first login's count and for the count the server gave last.
TEST(LogSecrets, SessionScopeMasksTheLoginHash) {
  Session s(*protocol::Url::parse("http://127.0.0.1:1/"), RegularCredentials{"Hero", "HashSecret0123456789"},
            {}, nullptr);
  const std::string first = command::sha1_hex("HashSecret01234567891");
  const std::string later = command::sha1_hex("HashSecret01234567897");
  const SecretScope hide = session::secret_scope(s);
  EXPECT_EQ(mask_secrets("AccountLogin:Hero/" + first + "/1/"), "AccountLogin:Hero/<redacted>/1/");
  EXPECT_EQ(mask_secrets("later " + later), std::nullopt);
  s.login_count = 7;
  EXPECT_EQ(mask_secrets("later " + later + " " + first), "later <redacted> <redacted>");
}

TEST(LogSecrets, ErrorsKeepTheirKindAndMaskTheirQuotedTexts) {
  const std::string secret = "SessionSecret0001";
  SecretScope hide({&secret});
  const struct {
    CoreError in;
    CoreError out;
  } cases[] = {
      {CoreError::server_error("session SessionSecret0001 gone"),
       CoreError::server_error("session <redacted> gone")},
      {CoreError::parse_failed("list", "sid=SessionSecret0001"),
       CoreError::parse_failed("list", "sid=<redacted>")},
      {CoreError::response_too_short("x", 3, "a/SessionSecret0001"),
       CoreError::response_too_short("x", 3, "a/<redacted>")},
      {CoreError::multiple({CoreError::empty_response(), CoreError::server_error("SessionSecret0001")}),
       CoreError::multiple({CoreError::empty_response(), CoreError::server_error("<redacted>")})},
      {CoreError::connection_failed(), CoreError::connection_failed()},
      {CoreError::invalid_request("what"), CoreError::invalid_request("what")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mask_secrets(c.in), c.out) << c.in.to_string();
}

TEST(LogLines, ACharacterScopeNamesItsCharacterOnceInEveryLineOfItsThread) {
  korva_testing::LogCapture logs;
  {
    CharacterScope alice("alice");
    kLog.warn("Quest module error: Could not communicate with the server (backing off 60s, took 46ms)");
    kLog.info("[alice] Sending command: Update");    // a session line names it already
    kLog.info("[WB SHOP] [alice] picking offer 1");  // so does this one, further in
    kLog.info("[alicent] Sending command: Update");  // another character's
    std::thread([&] { kLog.info("node line"); }).join();
    {
      CharacterScope bob("bob");
      kLog.debug("Dungeon: fighting");
    }
    kLog.trace("Skills: upgraded");
  }
  kLog.info("after");
  EXPECT_EQ(
      logs.messages("korva_sf_core::log_secrets_test"),
      (std::vector<std::string>{
          "[alice] Quest module error: Could not communicate with the server (backing off 60s, took 46ms)",
          "[alice] Sending command: Update", "[WB SHOP] [alice] picking offer 1",
          "[alice] [alicent] Sending command: Update", "node line", "[bob] Dungeon: fighting",
          "[alice] Skills: upgraded", "after"}));
}

TEST(LogLines, EveryLevelShowsBytesThatAreNoTextEscaped) {
  const struct {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"plain words", std::nullopt},
      {"Grüße, Ελλάδα, 漢字, 🍄", std::nullopt},
      {"two\nlines\r\ttab", "two\nlines\\r\\ttab"},
      {std::string("nul \0 bell \x07 esc \x1b[2J del \x7f", 27),
       "nul \\u0000 bell \\u0007 esc \\u001b[2J del \\u007f"},
      {"C1 \xc2\x9b", "C1 \\u009b"},
      {"bad \xff\xfe, cut \xc3, overlong \xc0\xaf, surrogate \xed\xa0\x80",
       "bad \\xff\\xfe, cut \\xc3, overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80"},
      {"kept \\ backslash \xc3\xa9 and \xc3", "kept \\ backslash \xc3\xa9 and \\xc3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(escape_non_text(c.in), c.out) << c.in;

  korva_testing::LogCapture logs;
  const std::string answer = "Error:\x1b]0;owned\x07\rINFO fake line\xff";
  const std::string shown = "Error:\\u001b]0;owned\\u0007\\rINFO fake line\\xff";
  kLog.trace("raw: {}", answer);
  kLog.debug("body: {}", answer);
  kLog.info("said: {}", answer);
  kLog.warn("module error: {}", answer);
  kLog.error("failed: {}", answer);
  kLog.info("Session Report\n  Duration: 1h");  // a line feed breaks the record into lines
  EXPECT_EQ(
      logs.messages("korva_sf_core::log_secrets_test"),
      (std::vector<std::string>{"raw: " + shown, "body: " + shown, "said: " + shown, "module error: " + shown,
                                "failed: " + shown, "Session Report\n  Duration: 1h"}));
}

}  // namespace
}  // namespace korva_sf_core::log

namespace korva_sf_core::log {
namespace {

TEST(LogLines, StandardErrorHoldsOneWholeRecordALine) {
  // A record over several lines (the session report at a bot's stop, a Multiple error) is written as one
  // record per line, each with the time, the level, the target and the character.
  ::testing::internal::CaptureStderr();
  {
    CharacterScope hero("Hero");
    kLog.info(
        "\u2500\u2500 Session Report for Hero \u2500\u2500\n  Duration: 1h 2m 3s\n  Level: 10 \u2192 11 (+1)\n"
        "  Quests completed: 4");
    kLog.warn("Failed: {}",
              CoreError::multiple({CoreError::server_error("a\nb"), CoreError::empty_response()}));
  }
  kLog.info("ends in a line feed\n");
  // A raw answer logged at debug is split and escaped the same way.
  set_filter("debug");
  kLog.debug("Response body: {}", std::string_view("a:1\x1b[31m\nb:\0\r2", 14));
  init_from_env();
  const std::string out = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> texts;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_THAT(line,
                ::testing::MatchesRegex(
                    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z +(debug|info|warning) "
                    "korva_sf_core::log_secrets_test: .*"));
    const std::string head = "korva_sf_core::log_secrets_test: ";
    if (const auto at = line.find(head); at != std::string::npos)
      texts.push_back(line.substr(at + head.size()));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "[Hero] \u2500\u2500 Session Report for Hero \u2500\u2500",
                       "[Hero]   Duration: 1h 2m 3s",
                       "[Hero]   Level: 10 \u2192 11 (+1)",
                       "[Hero]   Quests completed: 4",
                       "[Hero] Failed: Multiple errors occurred:",
                       "[Hero]   - Server responded with error: a\\nb",
                       "[Hero]   - Received an empty response from the server",
                       "ends in a line feed",
                       "Response body: a:1\\u001b[31m",
                       "b:\\u0000\\r2",
                   }))
      << out;
}

}  // namespace
}  // namespace korva_sf_core::log
