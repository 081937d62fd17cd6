// A thread's secret scopes mask every line it logs meanwhile and the errors a session hands back.
#include "core/base/log_secrets.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/base/log.h"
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
  SecretScope hide(s);
  EXPECT_EQ(mask_secrets("id " + zero + " " + s.crypto_id + " " + s.crypto_key), std::nullopt);
  EXPECT_EQ(mask_secrets("hash HashSecret0123456789"), "hash <redacted>");
  s.session_id = "LoggedInSession000000000000000001";
  s.crypto_key = "ServerKeySecret1";
  EXPECT_EQ(mask_secrets("x" + s.session_id + "&" + s.crypto_key), "x<redacted>&<redacted>");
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

}  // namespace
}  // namespace korva_sf_core::log
