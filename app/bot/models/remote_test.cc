// The decision models: the download against a loopback server (answers, errors, a stall), each check of a
// bundle, the summaries, and when the store downloads again on the fake clock.
#include "app/bot/models/remote.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/platform/maker.h"
#include "testing/fake_clock.h"
#include "testing/fake_server.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::models::remote {
namespace {

using korva_testing::LogCapture;
using Level = korva_sf_core::log::Level;
// Must equal the target of kLog in remote.cc. With another name the capture would find nothing,
// and the test that expects no lines would pass for the wrong reason.
constexpr std::string_view kTarget = "korva_sf_lib::bot::models::remote";

constexpr std::string_view kArenaOnly =
    R"({"shape":1,"version":7,"arena":{"a":1,"b":10,"samples":40,"brier_before":0.2,"brier_after":0.1,"bias":-3}})";

// A loopback server with one settable answer. The handler runs on the server's side while the test
// thread changes the answer, so mu guards the answer, the stall and the recorded bodies.
class ModelsServer {
 public:
  ModelsServer() {
    fake.server().Post("/api/models", [this](const httplib::Request& req, httplib::Response& res) {
      // Held through the stall as well, so answer() or set_stall() called during a stalled request
      // waits until it ends. The body is recorded before the sleep and therefore counts even if
      // the client gives up.
      std::lock_guard lock(mu);
      bodies.push_back(req.body);
      if (stall.count() > 0) std::this_thread::sleep_for(stall);
      res.status = status;
      res.set_content(body, content_type);
    });
    // Started only once the handler is in place, so no request can arrive before it.
    fake.start();
  }
  void answer(int s, std::string b, std::string type = "application/json") {
    std::lock_guard lock(mu);
    status = s;
    body = std::move(b);
    content_type = std::move(type);
  }
  void set_stall(std::chrono::milliseconds d) {
    std::lock_guard lock(mu);
    stall = d;
  }
  // The server speaks plain http, so the loopback flag has to be on. The default limit of 5
  // seconds replaces the usual 20, so a hanging test fails sooner.
  ModelsEnv env(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return {fake.base_url() + "/api/models", true, timeout};
  }
  std::mutex mu;
  int status = 200;
  std::string body;
  std::string content_type;
  std::chrono::milliseconds stall{0};
  std::vector<std::string> bodies;
  // Last, so that it stops before the answer it serves goes.
  korva_testing::FakeServer fake;
};

// The store outlives a single test, so it is reset on both sides: before, against leftovers from
// other tests, and after, for those that follow. Each test also gets its own server with an empty
// request list.
class ModelsTest : public ::testing::Test {
 protected:
  ModelsTest() { reset_for_tests(); }
  ~ModelsTest() override { reset_for_tests(); }
  korva_testing::FakeClock clock;
  ModelsServer server;
};

TEST_F(ModelsTest, TheServersAnswersBecomeTheLogLineAndTheState) {
  // Each row is one answer with the exact log line and level it must cause. The expected state is
  // not listed but follows from the start of the line.
  const struct {
    int status;
    std::string body;
    std::string type;
    Level level;
    std::string line;
  } cases[] = {
      {200, std::string(kArenaOnly), "application/json", Level::Info,
       "Models fetched: bundle 7 with arena from 40 fights"},
      {200, R"([1,3,null,null,null,{"main":1,"constitution":1,"luck":1,"other":1},[]])", "application/json",
       Level::Info, "Models fetched: bundle 3 with item weights"},
      {404, R"({"error":"nope"})", "application/json", Level::Info,
       "The models could not be fetched: 404 Not Found: nope. The raw rules stay in force."},
      {500, "<html><body>oops</body></html>", "text/html", Level::Info,
       "The models could not be fetched: 500 Internal Server Error: no reason given. The raw rules stay in force."},
      {503, R"({"error":5})", "application/json", Level::Info,
       "The models could not be fetched: 503 Service Unavailable: no reason given. The raw rules stay in force."},
      {200, "{\"shape\":", "application/json", Level::Info,
       "The models could not be fetched: the bundle did not parse: EOF while parsing a value at line 1 column 9. The raw rules stay in force."},
      {200, R"({"shape":1,"version":-1})", "application/json", Level::Info,
       "The models could not be fetched: the bundle did not parse: invalid value: integer `-1`, expected u64. The raw rules stay in force."},
      {200, "{}", "application/json", Level::Warn,
       "The models arrived and were refused: it is shape 0, and this build speaks shape 1. The raw rules stay in force."},
  };
  for (const auto& c : cases) {
    // Needed because the fake clock stands still here: with the previous row's state in the store,
    // due() would say no and this row's answer would not be fetched.
    reset_for_tests();
    server.answer(c.status, c.body, c.type);
    LogCapture logs;
    refresh(clock, server.env());
    // Compares the whole list, so a second line at this level fails as well as a wrong one.
    EXPECT_EQ(logs.messages(kTarget, c.level), std::vector<std::string>{c.line}) << c.body;
    EXPECT_EQ(state(), c.line.starts_with("Models fetched") ? State::Held : State::Failed) << c.body;
  }
  const auto seen = server.fake.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].method, "POST");
  // The handler writes bodies under this mutex, so the test reads it under the same one.
  std::lock_guard lock(server.mu);
  EXPECT_EQ(server.bodies.at(0), R"({"shape":1})");
}

TEST_F(ModelsTest, AStallPastTheTimeOutAndAnUnreachableOrPlainHostFail) {
  server.answer(200, std::string(kArenaOnly));
  // The server sleeps 700 ms before it answers and the client waits 200 ms, so no part of the
  // answer arrives and the text is the one for an unreachable server.
  server.set_stall(std::chrono::milliseconds(700));
  auto slow = download(server.env(std::chrono::milliseconds(200)));
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().starts_with("the server could not be reached: ")) << slow.error();
  // Only https leaves the machine; plain http only to loopback, and only when allowed.
  ModelsEnv plain = server.env();
  // Only the flag differs from a working environment. The 5 second limit outlasts the 700 ms
  // stall, so the failure cannot come from the time limit.
  plain.allow_loopback_http = false;
  auto refused = download(plain);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("the server could not be reached: ")) << refused.error();
  EXPECT_EQ(ModelsEnv::from_build().url, maker::url("/api/models"));
  EXPECT_EQ(ModelsEnv::from_build().timeout, std::chrono::seconds(20));
}

// A build without a maker host has no models to fetch: no request, no failure to wait out, no line of its
// own, only the one line that says the maker's services are off.
TEST_F(ModelsTest, WithoutAnAddressNothingIsSentAndTheRawRulesHold) {
  if (!maker::base_url().empty()) GTEST_SKIP() << "this build has a maker host";
  // Clears what maker remembers, so that its line about the services being off can be expected
  // below whatever ran before.
  maker::reset_for_tests();
  LogCapture logs;
  // Three cycles, 900 seconds apart. Had the first one been stored as a failure, the later ones
  // would be due again; instead the state stays untouched and the maker line appears once.
  for (int cycle = 0; cycle < 3; ++cycle) {
    refresh(clock, ModelsEnv::from_build());
    clock.advance(std::chrono::seconds(900));
  }
  EXPECT_EQ(state(), State::NeverFetched);
  EXPECT_EQ(item_weights(), std::nullopt);
  EXPECT_TRUE(logs.messages(kTarget).empty());
  EXPECT_EQ(
      logs.messages("korva_sf_lib::maker", Level::Info),
      std::vector<std::string>{
          "Maker services are off (this build has no maker host): update check, decision models, shared scrapbook index, shared coupon list"});
  maker::reset_for_tests();
}

Bundle good_bundle() {
  // Many values sit exactly on a limit: b = 10, a = -10, sd 1e-6, a weight of 100, t = -3.76 and
  // 10 periods. Accepting this bundle shows that those limits are inclusive, and the bias of 1e300
  // shows that bias is not checked.
  Bundle b;
  b.shape = 1;
  b.version = 9;
  b.arena = Fit{1, 10, 40, 0.2, 0.1, 1e300};
  b.dungeon = Fit{-10, 0, 12, 0.2, 0.1, 0};
  b.wide = WideModel{0.5, {"level_diff", "our_class=+7"}, {1, 2}, {0, 0}, {1, 1e-6}, 100, 0.2, 0.19};
  b.item = Weights{100, 0, 0, 0};
  b.settings = {SettingFinding{"quest_mode", "a", "b", 3.5, 1.1, -3.76, 10}};
  return b;
}

TEST_F(ModelsTest, EachCheckRefusesWithItsText) {
  // The base must pass first; otherwise a case below could be refused for something it did not
  // change.
  EXPECT_EQ(refusal(good_bundle()), std::nullopt);
  const std::string arena = "the arena fit is not a fit this build would use";
  const std::string wide = "the wide model names columns this build cannot produce";
  const std::string item = "the item weights are not weights";
  // Each change is a lambda without captures, which converts to the plain function pointer in the
  // table.
  const struct {
    const char* what;
    void (*change)(Bundle&);
    std::string text;
  } cases[] = {
      {"shape 2", [](Bundle& b) { b.shape = 2; }, "it is shape 2, and this build speaks shape 1"},
      {"arena b 10.5", [](Bundle& b) { b.arena->b = 10.5; }, arena},
      {"arena no samples", [](Bundle& b) { b.arena->samples = 0; }, arena},
      {"arena brier nan", [](Bundle& b) { b.arena->brier_after = std::nan(""); }, arena},
      {"dungeon a -10.5", [](Bundle& b) { b.dungeon->a = -10.5; },
       "the dungeon fit is not a fit this build would use"},
      {"their_class=256", [](Bundle& b) { b.wide->columns[0] = "their_class=256"; }, wide},
      {"our_class=-1", [](Bundle& b) { b.wide->columns[0] = "our_class=-1"; }, wide},
      {"our_class=+", [](Bundle& b) { b.wide->columns[0] = "our_class=+"; }, wide},
      {"unknown column", [](Bundle& b) { b.wide->columns[0] = "luck"; }, wide},
      {"one weight short", [](Bundle& b) { b.wide->weights.pop_back(); }, wide},
      {"sd too small", [](Bundle& b) { b.wide->sd[1] = 9e-7; }, wide},
      {"equal cv scores", [](Bundle& b) { b.wide->cv_brier_wide = 0.2; },
       "the wide model scored 0.20000 against the plain fit's 0.20000 on characters it had never seen, so it has not earned its place"},
      {"weights 0/0/0/0",
       [](Bundle& b) {
         b.item = Weights{0, 0, 0, 0};
       },
       item},
      {"weight above 100", [](Bundle& b) { b.item->luck = 100.5; }, item},
      {"negative weight", [](Bundle& b) { b.item->other = -0.1; }, item},
      {"9 periods", [](Bundle& b) { b.settings[0].periods = 9; },
       "the finding about quest_mode is not a measurement this build would repeat"},
      {"small t", [](Bundle& b) { b.settings[0].t = 3.75; },
       "the finding about quest_mode is not a measurement this build would repeat"},
      {"zero stderr", [](Bundle& b) { b.settings[0].stderr_pct = 0; },
       "the finding about quest_mode is not a measurement this build would repeat"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so the changes do not add up and the text belongs to the one
    // check that was broken.
    Bundle b = good_bundle();
    c.change(b);
    EXPECT_EQ(refusal(b), c.text) << c.what;
  }
  // Both ends of the range, a plus sign and leading zeros are accepted.
  for (std::string_view ok :
       {"our_class=0", "their_class=255", "our_class=+7", "companion", "their_class=007"})
    EXPECT_TRUE(column_accepted(ok)) << ok;
  // "their_class=1000" passes 1, 10 and 100 and fails at the fourth digit; "our_class" has no
  // equals sign and so matches neither prefix.
  for (std::string_view bad :
       {"our_class=", "our_class=++7", "our_class= 7", "their_class=1000", "our_class"})
    EXPECT_FALSE(column_accepted(bad)) << bad;
}

TEST_F(ModelsTest, TheSummaryNamesThePartsPresent) {
  EXPECT_EQ(
      summary(good_bundle()),
      "bundle 9 with arena from 40 fights, dungeon from 12 fights, 2 column arena model, item weights, 1 measured setting(s)");
  // Its shape is 0, which refusal() would turn away, but summary() does not look at the shape.
  Bundle empty;
  empty.version = 5;
  EXPECT_EQ(summary(empty), "bundle 5 holds no model; the raw rules stay in force");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST_F(ModelsTest, TheReaderTakesBothFormsAndRefusesWhatDoesNotFit) {
  // "extra" is an unknown member and is ignored. The absent arena stays empty, although a record
  // that is present must be complete.
  auto full = parse_bundle(
      R"({"shape":1,"version":2,"extra":true,"wide":{"on_simulator":1,"columns":["companion"],"weights":[2],)"
      R"("mean":[0.5],"sd":[1],"samples":3,"cv_brier_narrow":0.3,"cv_brier_wide":0.2},)"
      R"("settings":[{"setting":"s","from":"1","to":"2","effect_pct":1,"stderr_pct":0.5,"t":4,"periods":12}]})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->wide->columns, std::vector<std::string>{"companion"});
  EXPECT_EQ(full->settings.at(0).periods, 12u);
  EXPECT_FALSE(full->arena);
  // The rows cover a fraction form for an integer, a member missing inside a record, a repeated
  // member, an array with one value too many, a wrong top-level type and null in place of a list.
  const struct {
    std::string_view text;
    std::string error;
  } bad[] = {
      {R"({"shape":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"shape":1,"item":{"main":1,"luck":1,"other":1}})", "missing field `constitution`"},
      {R"({"shape":1,"shape":1})", "duplicate field `shape`"},
      {R"([1,2,null,null,null,null,[],0])", "invalid length 8, expected struct Bundle with 7 elements"},
      {R"("bundle")", "invalid type: string \"bundle\", expected struct Bundle"},
      {R"({"settings":null})", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : bad) {
    auto parsed = parse_bundle(c.text);
    // Stops the test if the text parsed after all, since there would then be no error to read on
    // the next line.
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST_F(ModelsTest, TheStoreDownloadsWhenDueAndAFailedRefreshDiscardsTheHeldBundle) {
  const std::string with_weights =
      R"({"shape":1,"version":4,"item":{"main":2,"constitution":1,"luck":1,"other":0.5}})";
  // Counts the requests that reached the server, which shows whether a refresh downloaded even
  // when the state stays the same.
  const auto requests = [&] { return server.fake.requests().size(); };
  LogCapture logs;
  EXPECT_EQ(item_weights(), std::nullopt);

  server.answer(500, "");
  refresh(clock, server.env());  // never fetched: at once
  EXPECT_EQ(state(), State::Failed);
  // One second short of the wait, so the refresh below sends nothing and the count stays at 1. The
  // further second makes 900 and the next refresh downloads.
  clock.advance(std::chrono::seconds(899));
  refresh(clock, server.env());
  EXPECT_EQ(requests(), 1u);
  clock.advance(std::chrono::seconds(1));
  server.answer(200, with_weights);
  refresh(clock, server.env());
  EXPECT_EQ(requests(), 2u);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(item_weights(), (Weights{2, 1, 1, 0.5}));

  // Counted from the moment the bundle was stored: 21599 seconds are too few, and one more makes
  // the 21600 at which it is fetched again.
  clock.advance(std::chrono::seconds(21599));
  refresh(clock, server.env());
  EXPECT_EQ(requests(), 2u);
  clock.advance(std::chrono::seconds(1));
  server.answer(200, "{}");  // refused
  refresh(clock, server.env());
  EXPECT_EQ(requests(), 3u);
  EXPECT_EQ(state(), State::Failed);
  EXPECT_EQ(item_weights(), std::nullopt);  // the built-in weights are back

  // The refusal has set the failed state, so the short wait of 900 seconds applies again and not
  // the six hours.
  clock.advance(std::chrono::seconds(900));
  server.answer(200, with_weights);
  refresh(clock, server.env());
  EXPECT_EQ(item_weights(), (Weights{2, 1, 1, 0.5}));
  // Called directly, without a request: the weights are gone at once, though the bundle had just
  // been stored.
  mark_failed(clock);
  EXPECT_EQ(item_weights(), std::nullopt);
}

}  // namespace
}  // namespace korva_sf_lib::bot::models::remote
