// Every log line that shows an answer's keys and values (the round trip's body preview, the split's raw
// trace, the game state's line for keys it does not know) decides by one rule what to hide.
#include <gtest/gtest.h>

#include "core/base/response.h"
#include "core/base/wire.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate/test_answers.h"
#include "core/session/session.h"
#include "testing/log_capture.h"

namespace korva_sf_core {
namespace {

using korva_testing::LogCapture;
using log::Level;

TEST(AnswerSecrets, PreviewTraceAndIgnoredKeyHideTheSameKeys) {
  struct Case {
    std::string piece;
    std::string shown;    // in the preview and the trace
    std::string ignored;  // the game state's line, empty when it skips the key silently
  } cases[] = {
      {"sessionid:SECRET", "sessionid:<redacted>", ""},
      {"cryptokey(3):SECRET", "cryptokey:<redacted>", ""},
      {"cryptoid.x:SECRET", "cryptoid:<redacted>", ""},
      {"CRYPTOKEY(3):SECRET", "CRYPTOKEY:<redacted>", "Update ignored CRYPTOKEY -> <redacted>"},
      {"SessionID:SECRET", "SessionID:<redacted>", "Update ignored SessionID -> <redacted>"},
      {"ssotoken:SECRET", "ssotoken:<redacted>", "Update ignored ssotoken -> <redacted>"},
      {"userpassword.x:SECRET", "userpassword:<redacted>", "Update ignored userpassword -> <redacted>"},
      {"Email(2):SECRET@b.c", "Email:<redacted>", "Update ignored Email -> <redacted>"},
      {"bearer:SECRET:with:colons", "bearer:<redacted>", "Update ignored bearer -> <redacted>"},
      // Ordinary keys stay whole, sub keys included.
      {"ownplayersave:1/2/3", "ownplayersave:1/2/3", ""},
      {"ownplayersave.x:1/2", "ownplayersave.x:1/2", ""},
      {"newkey(4):v", "newkey(4):v", "Update ignored newkey -> v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.piece);
    EXPECT_EQ(wire::is_secret_key(c.piece.substr(0, c.piece.find(':'))), c.shown.ends_with("<redacted>"));
    EXPECT_EQ(session::body_preview(c.piece), c.shown);

    LogCapture logs;
    gamestate::GameState state;
    ASSERT_TRUE(state.update(gamestate::test::answer(c.piece)));
    EXPECT_EQ(logs.messages("korva_sf_core::response", Level::Trace),
              std::vector<std::string>{"Received raw response: " + c.shown});
    std::vector<std::string> ignored;
    if (!c.ignored.empty()) ignored.push_back(c.ignored);
    EXPECT_EQ(logs.messages("korva_sf_core::gamestate", Level::Debug), ignored);
    EXPECT_FALSE(logs.contains("SECRET"));
  }
}

TEST(AnswerSecrets, OverwrittenSecretsStayWithheld) {
  LogCapture logs;
  auto r = Response::parse("ssotoken(1):T1&ssotoken(2):T2&a:1&a:2", clock::LocalTime{});
  ASSERT_TRUE(r);
  EXPECT_EQ(
      logs.messages("korva_sf_core::response", Level::Debug),
      (std::vector<std::string>{"Overwrote [ssotoken]: <withheld> => <withheld>", "Overwrote [a]: 1 => 2"}));
}

}  // namespace
}  // namespace korva_sf_core
