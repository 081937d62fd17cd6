// Sending commands: login when needed, refusals, lost sessions and their recovery, the mushroom guard.
#include "core/session/session.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/base/text.h"
#include "core/base/wire.h"
#include "core/command/command_args.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/sso.h"
#include "testing/fake_clock.h"
#include "testing/fake_game_server.h"
#include "testing/fake_sso.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_core::session {
namespace {

using korva_testing::FakeAnswer;
using korva_testing::FakeGameServer;
using korva_testing::LogCapture;
using korva_testing::RawRequest;
using log::Level;

// Log target the tests filter captured lines by, so lines logged under other targets don't disturb
// checks on the first, second or last message.
constexpr std::string_view kSessionTarget = "korva_sf_core::session";

// Builds a slash-separated list of 45 numbers: 99 at index 1, the level at index 3, ones at 18 and
// 20, zeros elsewhere. own_save(10) therefore starts 0/99/0/10/0. A login answer without such a
// save is rejected, as FailedLoginIsReturned shows with "a:1".
std::string own_save(std::int64_t level) {
  std::string s;
  for (int i = 0; i < 45; ++i)
    s += (i ? "/" : "") + std::to_string(i == 1 ? 99 : i == 3 ? level : (i == 18 || i == 20) ? 1 : 0);
  return s;
}

// The second number of resources is the mushroom count; its default of 30 is the starting balance
// the guard tests count down from. The session id is spelled out again in the tests that look for
// it in headers and logs, so change them together.
std::string login_answer(int mushrooms = 30) {
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + own_save(10) +
         "&ownplayername:Hero&resources:0/" + std::to_string(mushrooms) + "/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
}

// A partial answer that changes only the balance. Because the guard compares the count before and
// after a command, mushrooms(29) after a login with 30 reads as a charge of one.
std::string mushrooms(int n) {
  return "resources:0/" + std::to_string(n) + "/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
}

// Update is the read-only command, which the mushroom guard never holds back. The two fights
// differ only in use_mushroom and share the guard's entry name "Fight", so a hold-back earned by
// one also stops the other.
const Command kUpdate = command::Update{};
const Command kFight = command::Fight{"Foe", false};
const Command kFightPaid = command::Fight{"Foe", true};

// A game server that answers logins with a login answer and commands from a script.
class SendTest : public ::testing::Test {
 protected:
  ~SendTest() override { server.stop(); }  // its handlers use members declared after it, destroyed first
  // Learned protocols, the mushroom guard and the pause hook are shared by the whole process, so
  // each test starts by clearing them. The guard is put on the fake clock, which lets tests step
  // through hold-backs, and the pause hook only notes the requested length instead of waiting.
  void SetUp() override {
    protocol::reset_learned_protocols();
    mushroom_guard().reset();
    mushroom_guard().set_clock(clock);
    set_pause_for_testing([this](std::chrono::milliseconds ms) { pauses.push_back(ms); });
    // Logins are told apart by the start of the decoded command text. They are counted in
    // login_requests and never reach commands, so the size of commands is the number of ordinary
    // commands that got through to the server.
    server.set_handler([this](const RawRequest& r) {
      std::string text = korva_testing::decode_modern(r);
      if (text.starts_with("AccountLogin:") || text.starts_with("SFAccountCharLogin:")) {
        ++login_requests;
        if (!login_answers.empty()) {
          FakeAnswer a = login_answers.front();
          login_answers.erase(login_answers.begin());
          return a;
        }
        return FakeAnswer{200, login_answer()};
      }
      // Scripted answers are used up front to back, one per command. With the script empty, "a:1"
      // serves as a plain success that changes no mushrooms, so a test only queues the answers it
      // cares about.
      commands.push_back(text);
      if (answers.empty()) return FakeAnswer{200, "a:1"};
      FakeAnswer a = answers.front();
      answers.erase(answers.begin());
      return a;
    });
    // The handler is installed before the server starts, so even the first request finds it.
    server.start();
  }
  // The hook captures this fixture and the guard reads its clock, so both must be detached before
  // the members are destroyed; otherwise a later test would reach into a dead object.
  void TearDown() override {
    set_pause_for_testing(nullptr);
    mushroom_guard().set_clock(clock::system_clock());
    mushroom_guard().reset();
    protocol::reset_learned_protocols();
  }

  // Returns a session that has not logged in yet, so the first send_command on it costs a login
  // and a pause before the command itself goes out.
  Session regular() {
    return Session(*protocol::Url::parse(server.base_url()), RegularCredentials{"hero", std::string(40, 'a')},
                   {}, http_client::build({}));
  }

  korva_testing::FakeClock clock;
  FakeGameServer server;
  // Queue for ordinary commands. login_answers is kept apart because a command may log in first:
  // with one shared queue, that login would swallow the answer meant for the command.
  std::vector<FakeAnswer> answers;
  std::vector<FakeAnswer> login_answers;
  std::vector<std::string> commands;
  int login_requests = 0;
  std::vector<std::chrono::milliseconds> pauses;
};

// One send_command on a fresh session makes two requests: the login, then the command, with a
// pause of one to two seconds noted in between.
TEST_F(SendTest, FirstCommandLogsInAndPauses) {
  LogCapture logs;
  Session s = regular();
  auto r = send_command(s, kUpdate);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ((*r)->character.name, "Hero");
  EXPECT_EQ(login_requests, 1);
  EXPECT_EQ(commands, std::vector<std::string>{"Poll:"});
  // The login counts in logins only. successes_since_login is 1 because of the Update that
  // followed it.
  EXPECT_EQ(s.logins, 1u);
  EXPECT_EQ(s.successes_since_login, 1u);
  ASSERT_EQ(pauses.size(), 1u);
  EXPECT_GE(pauses[0].count(), 1000);
  EXPECT_LE(pauses[0].count(), 1999);
  auto lines = logs.messages(kSessionTarget);
  EXPECT_EQ(lines.front(), "[hero] \u2192 sending command Update");
  EXPECT_EQ(lines[1], "[hero] No game state, logging in...");
  EXPECT_TRUE(logs.contains("[hero] Command Update succeeded, game state updated"));
  // The login sent the session headers of a fresh session; the command those of the login answer.
  auto seen = server.requests();
  EXPECT_FALSE(seen[0].has_header("pg-session"));
  EXPECT_EQ(seen[1].header("pg-session"), "abcdefabcdefabcdefabcdefabcdef12");
  // Logged in: no second login or pause.
  ASSERT_TRUE(send_command(s, kUpdate));
  EXPECT_EQ(login_requests, 1);
  EXPECT_EQ(pauses.size(), 1u);
}

// The login text carries 1 even after login_count was set to 7, and both request targets are
// equal: a login does not depend on what earlier ones left in that field.
TEST_F(SendTest, LoginTwiceSendsTheSameCommand) {
  Session s = regular();
  ASSERT_TRUE(s.login());
  s.login_count = 7;
  ASSERT_TRUE(s.login());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, seen[1].target);
  EXPECT_TRUE(korva_testing::decode_modern(seen[0]).find("/1/unity3d_webglplayer") != std::string::npos);
}

// A login can fail in two ways: the server answers with an error, or the answer reads well but
// lacks the player's save. Neither leaves a game state behind, so the second send_command tries to
// log in again and takes the second queued login answer.
TEST_F(SendTest, FailedLoginIsReturned) {
  login_answers.push_back({200, "error:wrong password"});
  Session s = regular();
  EXPECT_EQ(send_command(s, kUpdate).error(), CoreError::server_error("wrong password"));
  EXPECT_FALSE(s.gamestate);
  login_answers.push_back({200, "a:1"});
  EXPECT_EQ(send_command(s, kUpdate).error(),
            CoreError::parse_failed("response did not contain full player state", ""));
}

// A refusal for lack of silver says nothing about the session. The state stays, and neither the
// failure count nor the success count moves: one success before, one after.
TEST_F(SendTest, OrdinaryRefusalKeepsEverything) {
  LogCapture logs;
  Session s = regular();
  ASSERT_TRUE(send_command(s, kUpdate));
  answers.push_back({200, "error:need more silver"});
  EXPECT_EQ(send_command(s, kFight).error(), CoreError::server_error("need more silver"));
  EXPECT_TRUE(s.gamestate);
  EXPECT_EQ(s.consecutive_failures, 0u);
  EXPECT_EQ(s.successes_since_login, 1u);
  EXPECT_EQ(
      logs.messages(kSessionTarget, Level::Debug).back(),
      "[hero] Command Fight { name: \"Foe\", use_mushroom: false } refused: Server responded with error: need more silver");
}

TEST_F(SendTest, ServerTextsNeverShowTheSessionsSecrets) {
  LogCapture logs;
  Session s = regular();
  ASSERT_TRUE(send_command(s, kUpdate));
  // The same id that login_answer hands out, so the session holds it as a secret by the time these
  // answers arrive.
  const std::string id = "abcdefabcdefabcdefabcdefabcdef12";
  // A refusal quoting the session id, and an answer whose number list quotes the request.
  answers.push_back({200, "error:session " + id + " expired"});
  // The second entry of the number list is text, so reading it fails and the error quotes the
  // offending piece, which carries the id. This covers the path where the program's own error
  // repeats the server's words.
  answers.push_back({200, "ownplayersavecharacter:1/sid=" + id + "&ownplayername:Hero"});
  EXPECT_EQ(send_command(s, kFight).error(), CoreError::server_error("session <redacted> expired"));
  auto failed = send_command(s, kUpdate);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string().find(id), std::string::npos) << failed.error().to_string();
  EXPECT_TRUE(logs.contains(
      "] Command Fight { name: \"Foe\", use_mushroom: false } failed: Server responded with error: session <redacted> expired"));
  EXPECT_TRUE(logs.contains("sid=<redacted>"));
  EXPECT_FALSE(logs.contains(id));
}

// The first "sessionid invalid" drops the state and is recorded in lost_session. The next command
// logs in, and when the same words come back right after that login they are taken as aimed at the
// command: the state stays, though the failure count still rises from 1 to 2. Without this rule
// such a command would cause a login each time it is sent.
TEST_F(SendTest, LostSessionThenRefusalInDisguise) {
  LogCapture logs;
  Session s = regular();
  ASSERT_TRUE(send_command(s, kUpdate));
  answers.push_back({200, "error:sessionid invalid"});
  EXPECT_FALSE(send_command(s, kFight));
  EXPECT_FALSE(s.gamestate);
  ASSERT_TRUE(s.lost_session);
  EXPECT_EQ(s.lost_session->second, 1u);
  EXPECT_EQ(s.consecutive_failures, 1u);
  // The next command logs in first; the same refusal again is taken as a refusal of the command.
  answers.push_back({200, "error:sessionid invalid"});
  EXPECT_FALSE(send_command(s, kFight));
  EXPECT_EQ(login_requests, 2);
  EXPECT_EQ(pauses.size(), 2u);
  EXPECT_TRUE(s.gamestate);
  EXPECT_EQ(s.consecutive_failures, 2u);
  // The whole message is compared, so the long runs of spaces are part of the expected text and
  // must stay exactly as logged.
  EXPECT_EQ(
      logs.messages(kSessionTarget, Level::Warn).back(),
      "[hero] Fight { name: \"Foe\", use_mushroom: false } says the session is invalid after a fresh                              login. Treating it as a refusal of the command                              rather than logging in again.");
  // A success clears the record.
  ASSERT_TRUE(send_command(s, kFight));
  EXPECT_FALSE(s.lost_session);
  EXPECT_EQ(s.consecutive_failures, 0u);
}

// The way out of the refusal-in-disguise rule. The first failure drops the state, and 58 more
// bring the count to 59 with the state from the new login still held. The sixtieth failure in a
// row drops the state and sets the count back to 0, so the next command logs in again.
TEST_F(SendTest, SixtyFailuresInARowLogInAgain) {
  LogCapture logs;
  Session s = regular();
  ASSERT_TRUE(send_command(s, kUpdate));
  answers.push_back({200, "error:sessionid invalid"});
  EXPECT_FALSE(send_command(s, kFight));
  for (int i = 0; i < 58; ++i)
    answers.push_back({200, "error:not logged in"});
  for (int i = 0; i < 58; ++i)
    EXPECT_FALSE(send_command(s, kFight));
  EXPECT_EQ(s.consecutive_failures, 59u);
  EXPECT_TRUE(s.gamestate);
  answers.push_back({200, "error:not logged in"});
  EXPECT_FALSE(send_command(s, kFight));
  EXPECT_EQ(s.consecutive_failures, 0u);
  EXPECT_FALSE(s.gamestate);
  EXPECT_EQ(
      logs.messages(kSessionTarget, Level::Warn).back(),
      "[hero] nothing has worked in 60 commands, so                                  the session is gone after all and not merely                                  refusing Fight { name: \"Foe\", use_mushroom: false }. Logging in again.");
}

// The text matches both a refusal and a lost session. It is logged as a refusal, yet the state is
// dropped, so the lost session decides what happens to the state.
TEST_F(SendTest, RefusalAndLostSessionTogether) {
  LogCapture logs;
  Session s = regular();
  ASSERT_TRUE(send_command(s, kUpdate));
  answers.push_back({200, "error:need more gold, sessionid invalid"});
  EXPECT_FALSE(send_command(s, kFight));
  EXPECT_TRUE(logs.contains("refused: Server responded with error: need more gold, sessionid invalid"));
  EXPECT_FALSE(s.gamestate);
}

// An HTTP 500 comes back as connection_failed and is handled like a lost session: the state goes
// and lost_session is set, so the next command logs in again.
TEST_F(SendTest, TransportFailureIsALostSession) {
  Session s = regular();
  ASSERT_TRUE(send_command(s, kUpdate));
  answers.push_back({500, "x"});
  EXPECT_EQ(send_command(s, kFight).error(), CoreError::connection_failed());
  EXPECT_FALSE(s.gamestate);
  EXPECT_TRUE(s.lost_session);
}

TEST_F(SendTest, WhichFailuresLoseTheSession) {
  struct Case {
    const char* what;
    Command command;
    std::optional<FakeAnswer> answer;  // none: nothing may reach the server
    CoreError::Kind kind;
    // Also decides the other two checks: a kept state means no lost_session and no further login,
    // a dropped one means both.
    bool state_kept;
  };
  const Case cases[] = {
      {"refused before sending: '/' in a name", command::Fight{"Fo/e", false}, std::nullopt,
       CoreError::Kind::InvalidRequest, true},
      {"refused before sending: the tower as a light dungeon",
       command::FightDungeon{gamestate::Dungeon{gamestate::LightDungeon::Tower}, false}, std::nullopt,
       CoreError::Kind::InvalidRequest, true},
      {"lost session", kFight, FakeAnswer{200, "error:sessionid invalid"}, CoreError::Kind::ServerError,
       false},
      {"server refusal", kFight, FakeAnswer{200, "error:need more silver"}, CoreError::Kind::ServerError,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows run in one fixture against one server, so the counters start afresh for each row,
    // as does the session.
    login_requests = 0;
    commands.clear();
    Session s = regular();
    ASSERT_TRUE(send_command(s, kUpdate));
    if (c.answer) answers.push_back(*c.answer);
    auto r = send_command(s, c.command);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    // The opening Update is always one command. A command refused before sending leaves the count
    // at 1; one the server answered makes it 2.
    EXPECT_EQ(commands.size(), c.answer ? 2u : 1u);
    EXPECT_EQ(bool(s.gamestate), c.state_kept);
    EXPECT_EQ(bool(s.lost_session), !c.state_kept);
    ASSERT_TRUE(send_command(s, kUpdate));
    EXPECT_EQ(login_requests, c.state_kept ? 1 : 2) << "a dropped state logs in on the next command";
  }
}

// Here the rule is turned round: after a success, the first "sessionid invalid" keeps the state
// and only the second in a row drops it. In LostSessionThenRefusalInDisguise the very first one
// drops it.
TEST_F(SendTest, ServersThatDisguiseRefusalsAsLostSessions) {
  server.speak(false, true);
  // A legacy server answers in the clear here; only its rules matter.
  server.set_handler([this](const RawRequest& r) {
    // This handler doesn't decode requests. It treats the first one as the login and stores paths,
    // so commands counts the login too, unlike with the fixture's own handler. A second login
    // would be answered from the script instead of with a login answer.
    commands.push_back(r.path);
    if (commands.size() == 1) return FakeAnswer{200, login_answer()};
    if (answers.empty()) return FakeAnswer{200, "a:1"};
    FakeAnswer a = answers.front();
    answers.erase(answers.begin());
    return a;
  });
  // Must come before the first command, so that the session already knows how this host speaks.
  // TearDown forgets it again.
  protocol::learn_protocol("127.0.0.1", "req.php");
  Session s = regular();
  ASSERT_TRUE(send_command(s, kUpdate));
  answers.push_back({200, "error:sessionid invalid"});
  EXPECT_FALSE(send_command(s, kFight));
  EXPECT_TRUE(s.gamestate) << "the first one after a success is a refusal";
  answers.push_back({200, "error:sessionid invalid"});
  EXPECT_FALSE(send_command(s, kFight));
  EXPECT_FALSE(s.gamestate);
}

TEST_F(SendTest, AnswerThatCannotBeAppliedDropsTheState) {
  LogCapture logs;
  Session s = regular();
  ASSERT_TRUE(send_command(s, kUpdate));
  // Two values that can't be read in one answer. Both are gathered into a single error of kind
  // Multiple instead of stopping at the first, and the state is dropped so that the next command
  // fetches a full one by logging in.
  answers.push_back({200, "itemlevelshop:x&dragongoldbonus:y"});
  auto r = send_command(s, kUpdate);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Multiple);
  EXPECT_FALSE(s.gamestate);
  EXPECT_TRUE(
      logs.contains("[hero] Failed to update game state from command Update: Multiple errors occurred:"));
}

// The body is kept word for word, and keys that mean nothing to the game state still count as a
// success.
TEST_F(SendTest, RawAnswerIsKeptOnRequest) {
  Session s = regular();
  ASSERT_TRUE(send_command(s, kUpdate));
  s.keep_raw_answer = true;
  answers.push_back({200, "k:1&j:2"});
  ASSERT_TRUE(send_command(s, kUpdate));
  EXPECT_EQ(s.raw_answer, "k:1&j:2");
}

TEST_F(SendTest, MushroomGuardHoldsBackUnaskedCharges) {
  LogCapture logs;
  Session s = regular();
  ASSERT_TRUE(send_command(s, kUpdate));
  // Asked: logged at info, nothing held back.
  answers.push_back({200, mushrooms(29)});
  ASSERT_TRUE(send_command(s, kFightPaid));
  EXPECT_EQ(
      logs.messages(kSessionTarget, Level::Info).back(),
      "[hero] Fight { name: \"Foe\", use_mushroom: true } cost 1 mushroom(s): 30 left before it,                  29 after.");
  EXPECT_FALSE(mushroom_guard().remaining("hero", "Fight"));
  // Unasked: warned and held back for 10 minutes.
  answers.push_back({200, mushrooms(27)});
  ASSERT_TRUE(send_command(s, kFight));
  EXPECT_EQ(
      logs.messages(kSessionTarget, Level::Warn).back(),
      "[hero] Fight { name: \"Foe\", use_mushroom: false } cost 2 mushroom(s): 29 left before it,                  27 after.");
  // 270 of the 600 seconds have passed, leaving 330. The log line below shows that as 5 minutes,
  // so the rest is rounded down.
  clock.advance(std::chrono::seconds(270));
  // Remembered to prove that the held-back command is refused locally: the error reads like a
  // server's, but the server never sees the command.
  const auto sent = commands.size();
  EXPECT_EQ(send_command(s, kFight).error(),
            CoreError::server_error("held back: this command charged mushrooms without being asked"));
  EXPECT_EQ(commands.size(), sent);
  EXPECT_EQ(
      logs.messages(kSessionTarget, Level::Debug).back(),
      "[hero] Fight { name: \"Foe\", use_mushroom: false } took mushrooms nobody offered; leaving it alone for                  another 5 minutes");
  // The paid form shares the entry (same name); read-only commands are never held back.
  EXPECT_FALSE(send_command(s, kFightPaid));
  EXPECT_TRUE(send_command(s, kUpdate));
  // After the hold-back a free run clears the entry.
  clock.advance(std::chrono::seconds(330));
  ASSERT_TRUE(send_command(s, kFight));
  EXPECT_FALSE(mushroom_guard().remaining("hero", "Fight"));
}

// A command whose fields never spend (a pet duel, a mount, a shop buy) may still be a spend the bot's
// gate granted: a charge up to the grant is an asked one, anything above it is caught as before.
TEST_F(SendTest, AGrantedChargeIsNotAnUnaskedOne) {
  const Command duel = command::FightPetOpponent{.habitat = gamestate::HabitatType::Shadow, .opponent_id = 7};
  LogCapture logs;
  Session s = regular();
  ASSERT_TRUE(send_command(s, kUpdate));
  // The balance goes from 30 to 29, a charge of one, which the grant of 1 passed to send_command
  // covers in full.
  answers.push_back({200, mushrooms(29)});
  ASSERT_TRUE(send_command(s, duel, 1));
  EXPECT_TRUE(logs.messages(kSessionTarget, Level::Warn).empty());
  EXPECT_FALSE(mushroom_guard().remaining("hero", "FightPetOpponent"));
  // The next granted duel goes out at once.
  answers.push_back({200, mushrooms(28)});
  ASSERT_TRUE(send_command(s, duel, 1));
  // The Update and both duels: the second duel reached the server and was not held back because of
  // the first.
  EXPECT_EQ(commands.size(), 3u);
  EXPECT_FALSE(mushroom_guard().remaining("hero", "FightPetOpponent"));
  // More than granted, or a charge with nothing granted, is held back.
  for (const std::uint32_t granted : {1u, 0u}) {
    // Without the reset, the hold-back from the first pass would stop the second duel before it is
    // sent, and the assertion on send_command would fail.
    mushroom_guard().reset();
    // Read from the current state so that each pass charges exactly two: 28 to 26 against a grant
    // of 1, then 26 to 24 against none.
    const std::uint32_t before = s.gamestate->character.mushrooms;
    answers.push_back({200, mushrooms(static_cast<int>(before) - 2)});
    ASSERT_TRUE(send_command(s, duel, granted));
    EXPECT_TRUE(mushroom_guard().remaining("hero", "FightPetOpponent")) << granted;
  }
  EXPECT_EQ(logs.messages(kSessionTarget, Level::Warn).size(), 2u);
}

TEST(MushroomGuard, HoldBackDoublesUpToSixHours) {
  using std::chrono::seconds;
  // The wait is 600 seconds doubled once per earlier offence and capped at six hours. Five
  // doublings give 600 * 32 = 19200; a sixth would give 38400, so 21600 applies from there on,
  // however large the count grows.
  EXPECT_EQ(MushroomGuard::hold_back(0), seconds(600));
  EXPECT_EQ(MushroomGuard::hold_back(1), seconds(1200));
  EXPECT_EQ(MushroomGuard::hold_back(5), seconds(19200));
  EXPECT_EQ(MushroomGuard::hold_back(6), seconds(21600));
  EXPECT_EQ(MushroomGuard::hold_back(40), seconds(21600));
  korva_testing::FakeClock clock;
  MushroomGuard g(clock);
  g.record("a", "Fight", false);
  // With true as the last argument nothing is held back, which is how read-only commands stay
  // usable even after a charge.
  g.record("a", "Update", true);
  EXPECT_FALSE(g.remaining("a", "Update"));
  // The end is exclusive: once the full 600 seconds have passed, nothing remains.
  clock.advance(seconds(600));
  EXPECT_FALSE(g.remaining("a", "Fight"));
  // A hold-back that ran out still counts as an offence. This second one lasts 1200 seconds, so 59
  // are left after 1141; had the entry been forgotten, its 600 would be long over.
  g.record("a", "Fight", false);
  clock.advance(seconds(1200 - 59));
  EXPECT_EQ(g.remaining("a", "Fight"), seconds(59));
  EXPECT_FALSE(g.remaining("b", "Fight"));
  // Six more offences bring the total to eight, past the cap. Each starts its wait from the
  // current time, so the full 21600 seconds remain.
  for (int i = 0; i < 6; ++i)
    g.record("a", "Fight", false);
  EXPECT_EQ(g.remaining("a", "Fight"), seconds(21600));
  g.clear("a", "Fight");
  EXPECT_FALSE(g.remaining("a", "Fight"));
}

// The decision rests on a command's fields, not just its type, hence the pairs of rows with
// different values. The same TimeSkip::Glass counts as asked for FinishQuest but not for
// ExpeditionSkipWait, so the rule can't be moved from one command to another.
TEST(MushroomGuard, WhichCommandsWereAskedToSpend) {
  const auto url = *protocol::Url::parse("https://s1.sfgame.net");
  struct Case {
    Command c;
    bool asked;
  } cases[] = {
      {command::BuyBeer{}, true},
      {command::FinishQuest{std::nullopt}, false},
      {command::FinishQuest{gamestate::TimeSkip::Glass}, true},
      {command::ExpeditionSkipWait{gamestate::TimeSkip::Glass}, false},
      {command::ExpeditionSkipWait{gamestate::TimeSkip::Mushroom}, true},
      {command::SpinWheelOfFortune{gamestate::FortunePayment::Mushrooms}, true},
      {command::SpinWheelOfFortune{gamestate::FortunePayment::LuckyCoins}, false},
      {command::FightTower{1, true}, true},
      {command::UnderworldLoadTimeMachine{0}, false},
      {command::UnderworldLoadTimeMachine{3}, true},
      {command::GuildIncreaseSkill{gamestate::GuildSkill::Treasure, 1}, false},
      {command::Update{}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(may_spend_mushrooms(nullptr, c.c, url), c.asked) << c.c.diagnostic_text();
}

TEST(SoftRefusal, TextsAndLostSessions) {
  EXPECT_TRUE(is_soft_refusal(CoreError::server_error("Need More Gold")));
  // The bytes are a UTF-8 capital A with diaeresis. Letter case is ignored, and characters outside
  // ASCII after the matched words do no harm.
  EXPECT_TRUE(is_soft_refusal(CoreError::server_error("NOT ENOUGH \xc3\x84pfel")));
  EXPECT_FALSE(is_soft_refusal(CoreError::server_error("sessionid invalid")));
  EXPECT_FALSE(is_soft_refusal(CoreError::connection_failed()));
  EXPECT_TRUE(is_session_lost(CoreError::server_error("Login Required")));
  EXPECT_TRUE(is_session_lost(CoreError::empty_response()));
  EXPECT_FALSE(is_session_lost(CoreError::server_error("need more gold")));
  // A connection that failed may have lost the session; a request a stop cancelled has not, whichever stop
  // it was, and the refusal of one that gave nothing says so by its kind.
  EXPECT_TRUE(is_session_lost(CoreError::connection_failed()));
  // Starting with "cancelled:" is not enough. Only the three fixed cancel texts below are exempt;
  // any other failed request may have lost the session.
  EXPECT_TRUE(is_session_lost(http_client::failed_request("cancelled: something else")));
  for (std::string_view cancel :
       {http_client::kCancelled, http_client::kCancelledBotStop, http_client::kCancelledAccountRemoval}) {
    EXPECT_FALSE(is_session_lost(CoreError::cancelled(cancel))) << cancel;
    EXPECT_FALSE(is_session_lost(http_client::failed_request(std::string(cancel)))) << cancel;
  }
}

class SsoSendTest : public SendTest {
 protected:
  // The base SetUp comes first and starts the game server. Both sign-on addresses then point at
  // one fake service, so a renewal never leaves the machine. The settings are shared by the
  // process, which is why TearDown puts them back.
  void SetUp() override {
    SendTest::SetUp();
    sso_fake.start();
    sso::Settings st;
    st.sso_base = sso_fake.base_url();
    st.web_base = sso_fake.base_url();
    sso::set_settings(st);
    sso::SSOAccount a;
    a.username = "acc";
    a.uuid = "uuid-0";
    a.access_token = "token-0";
    a.pw_hash = "h";
    a.client = http_client::build({});
    account = std::make_shared<sso::SharedAccount>(a);
  }
  void TearDown() override {
    sso::set_settings({});
    SendTest::TearDown();
  }
  // The session carries its own copy of the uuid and token beside the shared account. Both start
  // at "uuid-0" and "token-0"; the first renewal brings "uuid-1" and "token-1", so the number in a
  // request tells which credentials it used.
  Session sso_session() {
    return Session(*protocol::Url::parse(server.base_url()),
                   SsoCredentials{"Char", "c1", "uuid-0", "token-0", account}, {}, account->account.client);
  }
  korva_testing::FakeSso sso_fake;
  std::shared_ptr<sso::SharedAccount> account;
};

// All of this happens inside one send_command: the refused login, the renewal, the second login
// with the new uuid and token, and then the command. Request 1 is that second login.
TEST_F(SsoSendTest, FailedLoginRenewsOnceAndTriesAgain) {
  LogCapture logs;
  login_answers.push_back({200, "error:sessionid invalid"});
  Session s = sso_session();
  ASSERT_TRUE(send_command(s, kUpdate));
  EXPECT_EQ(login_requests, 2);
  EXPECT_EQ(std::get<SsoCredentials>(s.credentials).bearer_token, "token-1");
  EXPECT_EQ(server.requests()[1].header("Authorization"), "Bearer token-1");
  EXPECT_TRUE(
      korva_testing::decode_modern(server.requests()[1]).starts_with("SFAccountCharLogin:uuid-1/c1/"));
  EXPECT_TRUE(logs.contains(
      "[Char] Signing in again failed (Server responded with error: sessionid invalid). Renewing the account's                              credentials and trying once more."));
  EXPECT_FALSE(logs.contains("token-0"));
}

TEST_F(SsoSendTest, StaleCredentialsAreRenewedOncePerLogin) {
  LogCapture logs;
  Session s = sso_session();
  ASSERT_TRUE(send_command(s, kUpdate));
  answers.push_back({200, "error:sessionid invalid"});
  EXPECT_FALSE(send_command(s, kFight));  // lost: log in next time
  answers.push_back({200, "error:sessionid invalid"});
  EXPECT_FALSE(send_command(s, kFight));  // same after a fresh login: renew
  EXPECT_TRUE(logs.contains(
      "[Char] The sign-on's own credentials look stale: signing in works and Fight { name: \"Foe\", use_mushroom: false } is refused anyway. Renewing them once and logging in again."));
  EXPECT_EQ(sso_fake.requests().size(), 1u);
  EXPECT_FALSE(s.gamestate);
  // The renewal was prompted by the refusal after the second login, and that 2 is what is stored.
  // Comparing it with the current login is what limits renewals to one per login.
  EXPECT_EQ(s.sso_renewed_at, 2u);
  EXPECT_EQ(s.consecutive_failures, 0u);
  // Logged in with the renewed token; refused again twice: no second renewal at this login.
  answers.push_back({200, "error:sessionid invalid"});
  EXPECT_FALSE(send_command(s, kFight));
  answers.push_back({200, "error:sessionid invalid"});
  EXPECT_FALSE(send_command(s, kFight));
  answers.push_back({200, "error:sessionid invalid"});
  EXPECT_FALSE(send_command(s, kFight));
  // Three more refusals after the first renewal led to just one further request to the sign-on
  // service.
  EXPECT_EQ(sso_fake.requests().size(), 2u) << "a new login allows one more renewal";
}

// The first stretch of `secret` (eight bytes, in any letter case) that `text` shows; empty when none.
std::string shown_part(std::string_view text, std::string_view secret) {
  // Both sides are lowercased, since hex digits may be shown in either case.
  const std::string folded = misc::lower_ascii(text);
  // Slides an eight-byte window over the secret, so a cut-off piece is found as well as the whole:
  // 16 bytes give nine windows. A secret shorter than eight bytes has no window and would pass
  // unnoticed, so test values must be longer.
  for (std::size_t at = 0; at + 8 <= secret.size(); ++at) {
    const std::string part = misc::lower_ascii(secret.substr(at, 8));
    if (folded.find(part) != std::string::npos) return part;
  }
  return {};
}

// Every place that shows a server's words (the request journal, each log line that quotes them, the error
// handed back, which the answers, the status and the notices show) masks the session's secrets over the
// whole words before it cuts them: a secret before the cut, across it or after it shows not even in part.
TEST_F(SsoSendTest, ServerWordsShowNoSecretWhereverTheirCutFalls) {
  korva_testing::TempDir dir;
  wire::set_up_for_testing(dir / "wire.jsonl", std::nullopt);
  const std::string pw_hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b";
  Session regular_s(*protocol::Url::parse(server.base_url()), RegularCredentials{"hero", pw_hash}, {},
                    http_client::build({}));
  // The longer token is needed because "token-0" has only seven bytes, too few for shown_part to
  // look for.
  Session sso_s(*protocol::Url::parse(server.base_url()),
                SsoCredentials{"Char", "c1", "uuid-0", "BearerTokenSecret0123456789", account}, {},
                account->account.client);
  {
    // Both sessions log in before the table of secrets is built, because the session id is copied
    // from regular_s there and is only known after a login.
    LogCapture quiet;
    ASSERT_TRUE(send_command(regular_s, kUpdate));
    ASSERT_TRUE(send_command(sso_s, kUpdate));
  }
  const std::string crypto_id = "7-Q4zK9wXv2LmN8pR3";
  const std::string crypto_key = "Kx7Qm2Lp9Rt4Vw8Z";
  const std::string login_hash = command::sha1_hex(pw_hash + "1");
  std::string encoded_hash;
  // Encodes every byte, even those that need no escaping, so 'a' becomes %61 and the 40-digit hash
  // grows to 120 bytes. The cast keeps a negative char from being printed with a sign.
  for (char c : login_hash)
    encoded_hash += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  const struct {
    std::string_view form;
    Session* session;
    std::string value;
  } secrets[] = {
      {"session id", &regular_s, regular_s.session_id},
      {"password hash", &regular_s, pw_hash},
      {"login hash", &regular_s, login_hash},
      {"login hash, %-encoded", &regular_s, encoded_hash},
      {"crypto id", &regular_s, crypto_id},
      {"crypto key", &regular_s, crypto_key},
      {"sign-on token", &sso_s, "BearerTokenSecret0123456789"},
  };
  const struct {
    std::string_view place;
    const Command& command;
    std::size_t cut;     // where the place cuts the words
    std::size_t before;  // what the answer holds before the words
    std::function<std::string(const std::string&)> answer;
  } places[] = {
      {"a refusal: the journal's failure, the failure line, the error", kFight, misc::kEchoedBytes, 0,
       [](const std::string& w) { return "error:" + w; }},
      {"a number list that does not read: its line, the failed update, the error", kUpdate,
       misc::kEchoedBytes, 2,
       [](const std::string& w) { return "ownplayersavecharacter:1/" + w + "&ownplayername:Hero"; }},
      {"a number that does not read", kUpdate, misc::kEchoedBytes, 0,
       [](const std::string& w) { return "a:1&login count:" + w; }},
      {"a piece without a key", kUpdate, misc::kEchoedBytes, 0,
       [](const std::string& w) { return "a:1&" + w; }},
      {"a value written twice", kUpdate, misc::kEchoedBytes, 0,
       [](const std::string& w) { return "zz:" + w + "&zz:" + w; }},
      {"the answer's preview", kUpdate, 500, 3, [](const std::string& w) { return "zz:" + w; }},
  };
  for (const auto& secret : secrets) {
    for (const auto& place : places) {
      const std::size_t len = secret.value.size();
      // Offsets count within the words, so what the answer puts before them is subtracted to hit
      // the cut. For the preview (cut 500, 3 bytes before) and the 32-byte session id, "across" is
      // 500 - 3 - 16 = 481: the id covers bytes 484 to 515 of the answer and the cut falls in its
      // middle. The subtraction is unsigned, so a cut must exceed the other two terms.
      const struct {
        std::string_view where;
        std::size_t at;  // in the words
      } spots[] = {{"before the cut", 8},
                   {"across the cut", place.cut - place.before - len / 2},
                   {"after the cut", place.cut + 8}};
      for (const auto& spot : spots) {
        SCOPED_TRACE(fmt::format("{} in {}, {}", secret.form, place.place, spot.where));
        // The filler makes the words cut + 64 bytes plus the secret wherever the secret sits, so
        // they always run past the cut. At least eight tildes lead in every case, which the check
        // for "~~~~~~~~" below relies on.
        const std::string words =
            std::string(spot.at, '~') + secret.value + std::string(place.cut + 64 - spot.at, '~');
        answers.push_back({200, place.answer(words)});
        // A case after a failed update logs in again first: the keys come back with that login.
        login_answers.push_back(
            {200, login_answer() + "&cryptoid:" + crypto_id + "&cryptokey:" + crypto_key});
        // Set by hand because the first login handed out no keys. If this case logs in again, the
        // login answer above brings the same values, so the secrets to be masked are the ones in
        // the table.
        regular_s.crypto_id = crypto_id;
        regular_s.crypto_key = crypto_key;
        LogCapture logs;
        std::vector<std::string> shown;
        {
          // Removing the journal leaves only this case's entries in it, so a leak is reported
          // under the right trace.
          std::filesystem::remove(dir / "wire.jsonl");
          const auto r = send_command(*secret.session, place.command);
          // Some places, such as the preview, belong to answers that succeed, so there is not
          // always an error to inspect.
          if (!r) {
            shown.push_back(r.error().to_string());
            shown.push_back(r.error().whole_text());
          }
          shown.push_back(korva_testing::read_file(dir / "wire.jsonl"));
        }
        for (const auto& line : logs.lines())
          shown.push_back(line.message);
        // Keeps the test from passing for nothing: if the words were never logged, no secret could
        // show up either.
        EXPECT_TRUE(logs.contains("~~~~~~~~")) << "the words were shown nowhere";
        for (const std::string& text : shown)
          EXPECT_EQ(shown_part(text, secret.value), "") << text;
        // A case that needed no login leaves its login answer unused; it must not be carried into
        // the next one.
        answers.clear();
        login_answers.clear();
      }
    }
  }
  // The journal setting outlasts this test, so it is switched off while the directory still
  // exists.
  wire::set_up_for_testing(std::nullopt, std::nullopt);
}

}  // namespace
}  // namespace korva_sf_core::session
