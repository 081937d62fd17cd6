/*
 * Exercises the notifier from one notice to its delivery: the line in "notifications.log", the
 * decision to send, the request bodies, and the retries against a loopback server. Further tests
 * cover the notices kept per character and those drawn from two successive looks at a game state.
 * `Fixture` supplies a temporary data directory, a settable clock and a `spawn` that runs the
 * delivery inline, so a test can read the log, the waits and the requests as soon as the call
 * returns. `ScriptedService` plays both chat services. The data directory comes from the process's
 * environment and the pending notices are process-wide, so a test builds a new `Fixture` before it
 * touches either.
 */
#include "app/platform/notifications.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/config/bot_config.h"
#include "app/records/store_fault_test_util.h"
#include "core/base/log_lines.h"
#include "core/gamestate/game_state.h"
#include "testing/fake_clock.h"
#include "testing/fake_server.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::notifications {
namespace {

using korva_sf_core::log::Level;
using korva_testing::FakeClock;
using korva_testing::FakeServer;
using korva_testing::LogCapture;
using korva_testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::string_view kTarget = "korva_sf_lib::notifications";
// Has the form `is_bot_token` accepts, a number, a colon and a rest. The number alone, 123456, is
// hidden in log lines too, so several tests look for it apart from the whole token.
constexpr const char* kToken = "123456:AAbb-cc_dd";

// A notifier whose deliveries run at once on the calling thread and whose pauses are recorded.
struct Fixture {
  TempDir dir;
  // The expected log lines carry this very time, "2026-12-13 23:20:24"; it moves only when a test
  // advances it.
  FakeClock clock{korva_testing::utc_date(2026, 12, 13, 23, 20, 24)};
  // Seconds of each pause asked for, in order. Nothing really sleeps, so a wait of 20 s costs a
  // test no time.
  std::vector<double> waits;
  int spawned = 0;
  // Declared last: `make` hands out the address of `clock` and lambdas that write to `waits` and
  // `spawned`, so those must be built before it and outlive it.
  Notifier notifier;

  // The default base is a loopback port that no test serves, so a test that means to reach the
  // Telegram side passes its server's address. The environment is set only after the notifier is
  // built, which works because the log's path is looked up when a notice is written.
  explicit Fixture(std::string chat_base = "http://127.0.0.1:1") : notifier(make(std::move(chat_base))) {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // `push_history` takes no notifier: its lists belong to the process, and what an earlier test
    // left there would show up in this one.
    clear_pending_for_tests();
  }
  // Runs while `notifier` is still being initialized, so it may use only the members declared
  // before it. The lambdas keep `this`, which ties the notifier to this one `Fixture` object.
  Notifier make(std::string chat_base) {
    Notifier::Options o;
    o.delivery.chat_api_base = std::move(chat_base);
    o.delivery.allow_loopback_http = true;
    o.delivery.sleep = [this](std::chrono::duration<double> d) { waits.push_back(d.count()); };
    o.clock = &clock;
    // Running the task here, rather than on a thread, means that the delivery is over when
    // `notify` returns.
    o.spawn = [this](std::function<void()> task) {
      ++spawned;
      task();
    };
    return Notifier(std::move(o));
  }
  std::string log() const { return dir.read("korva-sf/notifications.log"); }
};

// One notice must stay one line whatever its text holds. Tab, line feed and carriage return become
// two-character escapes, the byte 1 becomes `\x01`, and a backslash is doubled so that an escape
// can't be confused with text that looked like one.
TEST(NotificationLogTest, LinesAreTimedAndEscaped) {
  Fixture f;
  LogCapture logs;
  notify(f.notifier, {}, "Level Up!", "Hero reached level 5", false);
  notify(f.notifier, {}, "Bad\ttitle", std::string("two\nlines\r\x01 back\\slash"), false);
  EXPECT_EQ(f.log(),
            "2026-12-13 23:20:24  Level Up!  Hero reached level 5\n"
            "2026-12-13 23:20:24  Bad\\ttitle  two\\nlines\\r\\x01 back\\\\slash\n");
  EXPECT_EQ(logs.messages(kTarget, Level::Info)[0], "Notification: Level Up! - Hero reached level 5");
}

// The limit is 262,144 bytes, checked before the new line is added. A larger file loses its first
// half and then everything up to the next line feed, so what is kept starts with a whole line.
TEST(NotificationLogTest, CutKeepsTheNewerHalfFromALineBoundary) {
  struct Case {
    const char* name;
    std::string content;
    std::string want_prefix;  // what the file starts with after the next notice
    std::size_t want_size;
  };
  // At the limit, not over it: kept whole. It ends without a line feed, so one is added before the
  // 26-byte notice, giving 262,144 + 1 + 26 bytes.
  std::string exact(262144, 'a');
  exact[100] = '\n';
  std::string over = exact + "b";  // 262,145 bytes; the middle holds no line feed after it
  // 262,203 bytes with the middle at 131,101, inside the run of "y". The next line feed is the one
  // after that run, so only the 200 "z" and their line feed stay: 201 bytes.
  std::string halves =
      std::string(131000, 'x') + "\n" + std::string(131000, 'y') + "\n" + std::string(200, 'z') + "\n";
  // Invalid UTF-8 and a middle inside a multi-byte character do not stop the cut.
  std::string bad = std::string(131072, '\xff') + "\xc3\xa9\nnewer\n" + std::string(131065, 'z');
  const std::string line = "2026-12-13 23:20:24  T  x\n";
  // A kept last line without its line feed (as a crash leaves it) gets one before the notice.
  std::vector<Case> cases = {
      {"exactly at the limit", exact, exact + "\n", exact.size() + 1 + line.size()},
      {"one byte over, no line feed in the second half", over, line, line.size()},
      {"halves", halves, std::string(200, 'z') + "\n", 201 + line.size()},
      {"invalid UTF-8, middle inside a character", bad, "newer\n", 6 + 131065 + 1 + line.size()},
  };
  // Each case gets a new directory, so the prepared file is the only content the notice finds.
  for (const auto& c : cases) {
    Fixture f;
    f.dir.write("korva-sf/notifications.log", c.content);
    notify(f.notifier, {}, "T", "x", false);
    std::string got = f.log();
    EXPECT_EQ(got.size(), c.want_size) << c.name;
    EXPECT_TRUE(got.starts_with(c.want_prefix)) << c.name;
    EXPECT_TRUE(got.ends_with(line)) << c.name;
  }
}

// A Telegram channel needs both the token and the chat, so either alone spawns nothing, while a
// webhook address is enough by itself. The notice reaches the log in every case, sent or not.
TEST(NotificationLogTest, SendingNeedsTheFlagAndAChannel) {
  struct Case {
    NotifySettings channels;
    bool send;
    int want_spawned;
  } cases[] = {
      {{"", "", ""}, true, 0},
      {{"", kToken, ""}, true, 0},
      {{"", "", "42"}, true, 0},
      {{"https://hooks.invalid/x", "", ""}, false, 0},
      {{"https://hooks.invalid/x", "", ""}, true, 1},
      {{"", kToken, "42"}, true, 1},
  };
  for (const auto& c : cases) {
    Fixture f;
    Notifier::Options o;
    o.clock = &f.clock;
    // Counts the task and drops it: the address in the settings is never contacted.
    o.spawn = [&f](std::function<void()>) { ++f.spawned; };
    Notifier counting(std::move(o));
    notify(counting, c.channels, "T", "x", c.send);
    EXPECT_EQ(f.spawned, c.want_spawned) << c.channels.notify_telegram_token << "/" << c.send;
    EXPECT_THAT(f.log(), HasSubstr("T  x\n"));
  }
}

TEST(NotificationLogTest, WithoutConfigurationDirectoryTheNoticeIsStillSent) {
  Fixture f;
  // The environment belongs to the whole process, so the home is put back at the end; the XDG
  // variable is set anew by the next `Fixture`.
  const std::string saved_home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  // A relative XDG directory is ignored, and the home's ".config" is a plain file: no data directory.
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  ::setenv("HOME", f.dir.write("home/.config", "").parent_path().c_str(), 1);
  Notifier::Options o;
  o.spawn = [&f](std::function<void()>) { ++f.spawned; };
  Notifier n(std::move(o));
  notify(n, {"https://hooks.invalid/x", "", ""}, "T", "x", true);
  EXPECT_EQ(f.spawned, 1);
  ::setenv("HOME", saved_home.c_str(), 1);
}

// Pushing "0" to "200" makes 201 notices, one more than a list holds; the oldest, "0", goes, which
// leaves "1" to "200". `take_pending` hands the list over and empties it, so the second half
// starts with nothing pending for A.
TEST(PendingNoticesTest, ListKeepsTheNewest200AndDrainTakesOnlyItsCharacter) {
  Fixture f;
  for (int i = 0; i < 201; ++i)
    push_history("s|A", NotificationKind::AdOffer, "t", std::to_string(i));
  auto a = take_pending("s|A");
  ASSERT_EQ(a.size(), 200u);
  EXPECT_EQ(a.front().text, "1");
  EXPECT_EQ(a.back().text, "200");

  push_history("s|A", NotificationKind::AdOffer, "ad", "1");
  push_history("s|B", NotificationKind::TrustFell, "trust", "2");
  push_history("s|A", NotificationKind::ScrapbookTarget, "book", "3");
  push_history("s|A", NotificationKind::TrustFell, "trust", "4");
  NotifyFlags flags;
  flags.auto_notify = true;
  flags.notify_scrapbook_target = false;
  // Of A's three notices two are written and the scrapbook one is dropped by its flag, yet all
  // three leave the list. B's notice stays for B's own drain.
  drain(f.notifier, "s|A", flags);
  std::string log = f.log();
  EXPECT_THAT(log, HasSubstr("ad  1\n"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("book")));  // switched off: dropped unnoticed
  EXPECT_THAT(log, HasSubstr("trust  4\n"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("trust  2")));
  auto b = take_pending("s|B");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_THAT(take_pending("s|A"), IsEmpty());
}

// With neither a channel nor `auto_notify` nobody wants the notice, so not even the log file is
// created. The list is emptied all the same, so switching notices on later doesn't bring up old
// ones.
TEST(PendingNoticesTest, DrainWithoutChannelOrAutoNotifyDropsSilently) {
  Fixture f;
  push_history("s|A", NotificationKind::AdOffer, "ad", "1");
  drain(f.notifier, "s|A", NotifyFlags{});
  EXPECT_FALSE(std::filesystem::exists(f.dir / "korva-sf/notifications.log"));
  EXPECT_THAT(take_pending("s|A"), IsEmpty());
}

TEST(BotErrorNoticeTest, AtMostOnePer30Seconds) {
  Fixture f;
  NotifyFlags flags;
  flags.auto_notify = true;
  notify_bot_error(f.notifier, "s|Hero", "Hero", "connection failed", flags);
  f.clock.advance(std::chrono::seconds(29));
  notify_bot_error(f.notifier, "s|Hero", "Hero", "again", flags);
  // Now exactly 30 s after the first notice, which is enough. The one refused at 29 s didn't
  // restart the interval, or "third" would come only 1 s into it and be refused as well.
  f.clock.advance(std::chrono::seconds(1));
  notify_bot_error(f.notifier, "s|Hero", "Hero", "third", flags);
  // The same name on another server is another character.
  notify_bot_error(f.notifier, "t|Hero", "Hero", "other server", flags);
  std::string log = f.log();
  EXPECT_THAT(log, HasSubstr("Bot Error  Hero encountered an error: connection failed\n"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("again")));
  EXPECT_THAT(log, HasSubstr("Hero encountered an error: third"));
  EXPECT_THAT(log, HasSubstr("Hero encountered an error: other server"));
}

// Settings are looked up by the character's key; a key never set gives settings that are not
// configured, not an error.
TEST(NotifierTest, ChannelsAreKeptPerCharacter) {
  Fixture f;
  f.notifier.set_settings("s|A", NotifySettings::from_config("  https://hooks.invalid/a \n", "", ""));
  EXPECT_EQ(f.notifier.settings("s|A").notify_discord_webhook, "https://hooks.invalid/a");
  EXPECT_FALSE(f.notifier.settings("s|B").configured());
  // A copy shares the tables.
  Notifier copy = f.notifier;
  // Set through the copy and read through the first notifier: a copy held elsewhere sees later
  // changes of the channels.
  copy.set_settings("s|B", {"", kToken, "1"});
  EXPECT_TRUE(f.notifier.settings("s|B").configured());
  // Unicode white space (no-break space, ideographic space) is trimmed too.
  EXPECT_EQ(NotifySettings::from_config("", "\xc2\xa0tok\xe3\x80\x80", "").notify_telegram_token, "tok");
}

// The secret is trimmed and replaced whole, and only then its part before the colon. The other way
// round, "123456:AAbb-cc_dd" would turn into "<bot>:AAbb-cc_dd" and no longer match the secret.
// For a webhook address the part before the colon is "https", hence "<bot>://other". A blank
// secret hides nothing, and one that starts with a colon has no first part to hide.
TEST(RedactTest, HidesTheSecretAndTheBotId) {
  struct Case {
    std::string_view message, secret, want;
  } cases[] = {
      {"bad 123456:AAbb-cc_dd here", kToken, "bad <token> here"},
      {"bot 123456 failed", kToken, "bot <bot> failed"},
      {"x https://h/y x", " https://h/y ", "x <token> x"},
      {"see https://other and https://h/y", "https://h/y", "see <bot>://other and <token>"},
      {"nothing", "   ", "nothing"},
      {"a:b", ":b", "a<token>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(redact(c.message, c.secret), c.want) << c.message;
}

// A title with "error" in it, in upper or lower case and also inside "errors", gets a colour of
// its own. The literal bodies can be compared as text because `nlohmann::json` writes an object's
// keys in sorted order.
TEST(ChatBodyTest, WebhookAndChatBodies) {
  auto hook = nlohmann::json::parse(webhook_body("Bot Error", "boom"));
  EXPECT_EQ(webhook_body("Level Up!", "x"),
            R"({"embeds":[{"color":3381708,"description":"x","title":"Level Up!"}]})");
  EXPECT_EQ(hook["embeds"][0]["color"], 13382451);
  EXPECT_EQ(nlohmann::json::parse(webhook_body("an ERROR", "x"))["embeds"][0]["color"], 13382451);
  EXPECT_EQ(nlohmann::json::parse(webhook_body("errors", "x"))["embeds"][0]["color"], 13382451);
  // Cuts count characters, never splitting one.
  std::string title;
  // 300 characters of two bytes each. The webhook title is cut to 256 characters, 512 bytes, and
  // the description to 4000. The chat text is not cut at this length: 600 bytes, a line feed and
  // the "x" make 602.
  for (int i = 0; i < 300; ++i)
    title += "\xc3\xa9";
  auto cut = nlohmann::json::parse(webhook_body(title, std::string(5000, 'd')));
  EXPECT_EQ(cut["embeds"][0]["title"].get<std::string>().size(), 512u);
  EXPECT_EQ(cut["embeds"][0]["description"].get<std::string>().size(), 4000u);
  EXPECT_EQ(chat_body("-100", "T", "line"), R"({"chat_id":"-100","text":"T\nline"})");
  auto full = nlohmann::json::parse(chat_body("1", title, "x"));
  EXPECT_EQ(full["text"].get<std::string>().size(), 600u + 2u);
}

// The token becomes part of the request's path, so a slash, a question mark or a space in it would
// change which address is asked. The part before the colon must be digits, and neither part may be
// empty.
TEST(ChatBodyTest, BotTokenForm) {
  for (std::string_view ok : {"1:a", "123456:AAbb-cc_dd"})
    EXPECT_TRUE(is_bot_token(ok)) << ok;
  for (std::string_view bad : {"", ":a", "1:", "abc:def", "1:a/b", "1:a?x=1", "1:a b", "12345"})
    EXPECT_FALSE(is_bot_token(bad)) << bad;
}

// A loopback chat service that answers each request from a script (the last answer repeats).
struct ScriptedService {
  struct Answer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // Declared first and so destroyed last; that is why the destructor stops it by hand, before the
  // script, the mutex and the bodies its handlers use are gone.
  FakeServer server;
  std::vector<Answer> script;
  // Counts every request of the service's life and is not reset when a test puts in another
  // script.
  std::size_t next = 0;
  // The server calls the handler on threads of its own; this guards `next` and `bodies` among
  // them.
  std::mutex mu;
  std::vector<std::string> bodies;
  ~ScriptedService() {
    server.stop();
  }  // the server's handlers use members declared after it, destroyed first

  ScriptedService() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      // With two answers, requests 0, 1 and 2 get answers 0, 1 and 1. The script must hold at
      // least one answer before the first request: for an empty one `size() - 1` wraps round to a
      // huge number and the index is out of range.
      const Answer& a = script[std::min(next, script.size() - 1)];
      ++next;
      bodies.push_back(req.body);
      res.status = a.status;
      for (const auto& [k, v] : a.headers)
        res.set_header(k, v);
      res.set_content(a.body, "text/plain");
    };
    // Matches every path, so the webhook and the bot's "/bot.../sendMessage" end up in the same
    // script and the same `bodies`, in the order they were asked.
    server.server().Post(R"(/.*)", handle);
    server.start();
  }
};

TEST(ChatDeliveryTest, AnswersAndRetries) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // `want_waits` holds the pauses between attempts, so it has one entry fewer than
  // `want_requests`: three requests that each ask for 5 s give two waits.
  struct Case {
    const char* name;
    std::vector<ScriptedService::Answer> script;
    std::size_t want_requests;
    std::vector<double> want_waits;
    std::vector<std::string> want_warn;
  };
  // 429 and 503 are tried again, up to three attempts; 400 and 404 are refusals and end at once. A
  // wait of 20 s is still taken, while 20.5 s drops the notice without waiting and shows as "20s"
  // in the message. The header counts first; if it holds no number, the body's
  // "parameters.retry_after" does, then its outer "retry_after". A negative wait becomes 0 and a
  // huge one 3600, which is over 20 and so drops the notice.
  std::vector<Case> cases = {
      {"success", {{200, "", {}}}, 1, {}, {}},
      {"retry-after 5 three times",
       {{429, "", Headers{{"Retry-After", " 5 "}}}},
       3,
       {5, 5},
       {"Discord is rate limiting and asked for 5s; the notification was dropped"}},
      {"20 s is waited out", {{429, "", Headers{{"Retry-After", "20"}}}, {200, "", {}}}, 2, {20}, {}},
      {"20.5 s drops at once",
       {{429, "", Headers{{"Retry-After", "20.5"}}}},
       1,
       {},
       {"Discord is rate limiting and asked for 20s; the notification was dropped"}},
      {"no hint waits 1 s", {{503, "", {}}, {200, "", {}}}, 2, {1}, {}},
      {"negative waits 0", {{429, "", Headers{{"Retry-After", "-3"}}}, {200, "", {}}}, 2, {0}, {}},
      {"a date gives no number",
       {{429, "{\"retry_after\":2}", Headers{{"Retry-After", "Wed, 21 Oct 2015"}}}, {200, "", {}}},
       2,
       {2},
       {}},
      {"nested retry_after first",
       {{429, R"({"retry_after":9,"parameters":{"retry_after":3}})", {}}, {200, "", {}}},
       2,
       {3},
       {}},
      {"huge wait clamps to 3600",
       {{429, R"({"retry_after":1e9})", {}}},
       1,
       {},
       {"Discord is rate limiting and asked for 3600s; the notification was dropped"}},
      {"refusal with body",
       {{404, "  Unknown Webhook \n", {}}},
       1,
       {},
       {"Discord refused the notification (HTTP 404: Unknown Webhook)"}},
      {"refusal cut to 200 characters",
       {{400, std::string(300, 'e'), {}}},
       1,
       {},
       {"Discord refused the notification (HTTP 400: " + std::string(200, 'e') + ")"}},
  };
  for (const auto& c : cases) {
    ScriptedService service;
    service.script = c.script;
    Fixture f;
    LogCapture logs;
    std::string hook = service.server.base_url() + "/api/webhooks/1/secret";
    // Called directly, past `notify`, so neither the log file nor `spawn` plays a part and only
    // the delivery's own lines are captured.
    deliver(f.notifier.delivery(), {hook, "", ""}, "Level Up!", "x");
    EXPECT_EQ(service.server.requests().size(), c.want_requests) << c.name;
    EXPECT_EQ(f.waits, c.want_waits) << c.name;
    EXPECT_EQ(logs.messages(kTarget, Level::Warn), c.want_warn) << c.name;
    // The webhook's path ends in "secret" and is as good as a password, so the lines of every
    // level are searched, not just the warnings compared above.
    for (const auto& l : logs.lines())
      EXPECT_THAT(l.message, ::testing::Not(HasSubstr("secret"))) << c.name;
  }
}

// One notice with both channels set makes two requests, the webhook first. The 300-character title
// is cut to 256 for the webhook only; the chat message carries it whole.
TEST(ChatDeliveryTest, RequestsOfBothServicesInOrder) {
  ScriptedService service;
  service.script = {{200, "", {}}};
  Fixture f(service.server.base_url());
  std::string title(300, 'T');
  deliver(f.notifier.delivery(), {service.server.base_url() + "/hook", kToken, "-100"}, title, "body");
  auto reqs = service.server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/hook");
  EXPECT_EQ(reqs[0].method, "POST");
  ASSERT_EQ(service.bodies.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(service.bodies[0])["embeds"][0]["title"], std::string(256, 'T'));
  EXPECT_EQ(reqs[1].path, std::string("/bot") + kToken + "/sendMessage");
  // In the raw string `\n` stands for a backslash and an "n", as JSON escapes the line feed
  // between title and text.
  EXPECT_EQ(service.bodies[1], R"({"chat_id":"-100","text":")" + title + R"(\nbody"})");
  for (const auto& r : reqs) {
    bool json = false;
    for (const auto& [k, v] : r.headers)
      if (k == "content-type" || k == "Content-Type") json = v == "application/json";
    EXPECT_TRUE(json);
  }
}

TEST(ChatDeliveryTest, OnlyTheConfiguredServices) {
  ScriptedService service;
  service.script = {{200, "", {}}};
  Fixture f(service.server.base_url());
  deliver(f.notifier.delivery(), {"", kToken, "7"}, "T", "x");
  ASSERT_EQ(service.server.requests().size(), 1u);
  EXPECT_THAT(service.server.requests()[0].path, HasSubstr("/sendMessage"));
  // Forgets the first delivery's request, so the count below is of the second alone, where a token
  // without a chat must add nothing to the webhook's request.
  service.server.clear_requests();
  deliver(f.notifier.delivery(), {service.server.base_url() + "/h", kToken, ""}, "T", "x");
  ASSERT_EQ(service.server.requests().size(), 1u);
  EXPECT_EQ(service.server.requests()[0].path, "/h");
}

TEST(ChatDeliveryTest, FailuresNeverShowTheToken) {
  ScriptedService service;
  // An empty answer leaves out the colon and the text after the status: "(HTTP 400)".
  service.script = {{400, "", {}}};
  Fixture f(service.server.base_url());
  LogCapture logs;
  deliver(f.notifier.delivery(), {"", kToken, "7"}, "T", "x");
  EXPECT_THAT(logs.messages(kTarget, Level::Warn),
              ElementsAre("Telegram refused the notification (HTTP 400)"));
  // `next` is 1 by now, but the new script has a single answer, so the clamp picks index 0. The
  // answer repeats the token and also the bare bot number, which are hidden as "<token>" and
  // "<bot>".
  service.script = {{401, std::string("bad token ") + kToken + " for bot 123456", {}}};
  logs.clear();
  deliver(f.notifier.delivery(), {"", kToken, "7"}, "T", "x");
  EXPECT_THAT(logs.messages(kTarget, Level::Warn),
              ElementsAre("Telegram refused the notification (HTTP 401: bad token <token> for bot <bot>)"));
  for (const auto& l : logs.lines())
    EXPECT_THAT(l.message, ::testing::Not(HasSubstr("123456")));
}

// The answer is cut at 200 characters for the line: the token is taken out of the whole answer first, so
// a token across the cut shows not even its start.
TEST(ChatDeliveryTest, ATokenAcrossTheCutOfTheAnswerShowsNoPart) {
  ScriptedService service;
  Fixture f(service.server.base_url());
  const std::string token = kToken;
  // `before` is how many characters of the token lie ahead of the cut. With 5, the answer is 195
  // "x" and then the token; cutting first would leave "12345" at the end, which no longer matches
  // the secret and would be shown.
  for (std::size_t before = 1; before < token.size(); ++before) {
    SCOPED_TRACE(before);
    service.script = {{401, std::string(200 - before, 'x') + token + " again", {}}};
    LogCapture logs;
    deliver(f.notifier.delivery(), {"", kToken, "7"}, "T", "x");
    const auto lines = logs.messages(kTarget, Level::Warn);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("(HTTP 401: xxxx"));
    // Slides a window of four characters over the token, so a piece from its middle or end is
    // found as well as its start.
    for (std::size_t at = 0; at + 4 <= token.size(); ++at)
      EXPECT_THAT(lines[0], ::testing::Not(HasSubstr(token.substr(at, 4))));
  }
}

TEST(ChatDeliveryTest, UnreachableIsTriedThreeTimes) {
  Fixture f;
  LogCapture logs;
  deliver(f.notifier.delivery(), {"http://127.0.0.1:1/hook", "", ""}, "T", "x");
  // Three attempts have two pauses between them, the second twice the first. Each attempt that is
  // followed by another leaves a debug line, and only the last failure is a warning.
  EXPECT_EQ(f.waits, (std::vector<double>{0.5, 1.0}));
  auto debug = logs.messages(kTarget, Level::Debug);
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_THAT(debug[0], ::testing::StartsWith("Discord unreachable ("));
  EXPECT_THAT(debug[0], ::testing::EndsWith("), trying again"));
  auto warn = logs.messages(kTarget, Level::Warn);
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_THAT(warn[0], ::testing::StartsWith("Discord could not be reached for the notification: "));
  // An address that does not parse names no loopback host, so plain http to it is refused at once.
  f.waits.clear();
  deliver(f.notifier.delivery(), {"http://127.0.0.1:notaport/", "", ""}, "T", "x");
  EXPECT_TRUE(f.waits.empty());
}

// Both deliveries must be turned down before anything is sent: the server is running and would
// have answered 200, yet it sees no request, and no pause shows that nothing was tried again.
TEST(ChatDeliveryTest, RefusedAddressesAndTokens) {
  ScriptedService service;
  service.script = {{200, "", {}}};
  Fixture f(service.server.base_url());
  // A copy, so the stricter setting holds for the first delivery only; the second still goes
  // through the fixture's own, which allows plain http to loopback, and is stopped by its token
  // alone.
  DeliveryEnv strict = f.notifier.delivery();
  strict.allow_loopback_http = false;
  LogCapture logs;
  deliver(strict, {service.server.base_url() + "/hook", "", ""}, "T", "x");
  deliver(f.notifier.delivery(), {"", "1:a/../../other?x=", "7"}, "T", "x");
  EXPECT_THAT(service.server.requests(), IsEmpty());
  EXPECT_THAT(
      logs.messages(kTarget, Level::Warn),
      ElementsAre("Discord could not be reached for the notification: only https addresses are allowed",
                  "Telegram token is not a bot token; the notification was not sent"));
  EXPECT_THAT(f.waits, IsEmpty());
}

// A delivery runs on a thread of its own; its lines still name the character whose bot asked for it.
TEST(ChatDeliveryTest, ADeliveryThreadNamesTheCharacter) {
  Fixture f;
  Notifier::Options o;
  o.clock = &f.clock;
  // A real thread, since the inline `spawn` of `Fixture` would find the character's name on the
  // calling thread anyway. The join makes sure that the warning is captured before `notify`
  // returns.
  o.spawn = [](std::function<void()> task) { std::thread(std::move(task)).join(); };
  const Notifier notifier(std::move(o));
  LogCapture logs;
  {
    // Set on this thread only; the "[Hero]" before the warning shows that the name was carried
    // over to the delivery's thread.
    const korva_sf_core::log::CharacterScope named("Hero");
    notify(notifier, {"http://example.invalid/hook", "", ""}, "T", "x", true);
  }
  EXPECT_THAT(
      logs.messages(kTarget, Level::Warn),
      ElementsAre(
          "[Hero] Discord could not be reached for the notification: only https addresses are allowed"));
}

// The key is a server address, a bar and a name. The scheme, even a doubled one, and the slashes
// at the end are taken off the address; if no address is left, the label is the name without
// brackets.
TEST(StateNoticesTest, AccountLabel) {
  struct Case {
    std::string_view key, want;
  } cases[] = {
      {"https://s1.example.net/|Hero", "Hero (s1.example.net)"},
      {"http://s1.example.net//|Hero", "Hero (s1.example.net)"},
      {"https://https://s1/|Hero", "Hero (s1)"},
      {"Hero", "Hero"},
      {"|Hero", "Hero"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(account_label(c.key, "Hero"), c.want) << c.key;
}

TEST(StateNoticesTest, LevelUpsAndEvents) {
  Fixture f;
  const std::string key = "https://s1.x/|Hero";
  NotifyFlags on;
  on.auto_notify = true;
  auto facts = [](std::uint16_t level, std::optional<RunningEvent> e = std::nullopt) {
    return StateFacts{level, std::move(e)};
  };
  RunningEvent hell{"Hellevator", "Hellevator", "2026-12-20T00:00:00+01:00"};
  // The same event with another end: name and end together tell one run of an event from the next,
  // so this one is told again while a repeated look at `hell` is not.
  RunningEvent hell2{"Hellevator", "Hellevator", "2027-01-20T00:00:00+01:00"};

  notify_state_changes(f.notifier, facts(41), key, "Hero", on);  // first look: stored only
  notify_state_changes(f.notifier, facts(43), key, "Hero", on);
  notify_state_changes(f.notifier, facts(40), key, "Hero", on);  // lower: stored, no notice
  // Compared with the 40 just stored, not with the highest level seen: from 43 it would be no
  // rise, from 40 it is "+1 levels".
  notify_state_changes(f.notifier, facts(41), key, "Hero", on);
  notify_state_changes(f.notifier, facts(41, hell), key, "Hero", on);
  notify_state_changes(f.notifier, facts(41, hell), key, "Hero", on);
  notify_state_changes(f.notifier, facts(41, hell2), key, "Hero", on);
  std::string log = f.log();
  EXPECT_THAT(log, HasSubstr("Level Up!  Hero (s1.x) reached level 43 (+2 levels)\n"));
  EXPECT_THAT(log, HasSubstr("Level Up!  Hero (s1.x) reached level 41 (+1 levels)\n"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("level 40")));
  std::size_t events = 0;
  // The first search wants the full sentence; the later ones take any "Event Started!", so a third
  // notice would be counted whatever its text.
  for (std::size_t at = log.find("Event Started!  Hellevator event is now active for Hero (s1.x)");
       at != std::string::npos; at = log.find("Event Started!", at + 1))
    ++events;
  EXPECT_EQ(events, 2u);
}

TEST(StateNoticesTest, ANoticeOnASlowDiskHoldsUpNoOtherCharactersEvents) {
  Fixture f;
  NotifyFlags on;
  on.auto_notify = true;
  const StateFacts hell{41, RunningEvent{"Hellevator", "Hellevator", "2026-12-20T00:00:00+01:00"}};
  // The other character's event was told before: its next look only asks the table.
  notify_state_changes(f.notifier, hell, "https://s2.x/|Other", "Other", on);
  store::HeldCalls disk;
  // Placed after the other character's first notice, which writes to the same log and would
  // otherwise meet the held open itself.
  const std::size_t append = disk.hold(store::Call::Open, *log_path());
  std::thread first([&] { notify_state_changes(f.notifier, hell, "https://s1.x/|Hero", "Hero", on); });
  // From here the first thread is known to be inside its write to the log, so the look below
  // really happens during it. Were the table of told events kept locked over the write, that look
  // would wait for the disk and miss its time.
  ASSERT_TRUE(disk.wait_held(append));
  const auto started = std::chrono::steady_clock::now();
  notify_state_changes(f.notifier, hell, "https://s2.x/|Other", "Other", on);
  EXPECT_LT(std::chrono::steady_clock::now() - started, store::HeldCalls::kLongest / 2);
  disk.release(append);
  first.join();
  EXPECT_THAT(f.log(), HasSubstr("Hellevator event is now active for Hero (s1.x)\n"));
}

TEST(StateNoticesTest, NothingToldWithoutChannelButLevelRemembered) {
  Fixture f;
  NotifyFlags quiet;  // auto_notify off, no channel
  RunningEvent circus{"TravelingCircus", "Traveling Circus", "unset"};
  notify_state_changes(f.notifier, {10, circus}, "s|A", "A", quiet);
  // Level 12 is stored although nothing is told; the later looks at level 12 therefore see no
  // rise, and "Level Up!" never appears. The event is not recorded here, or the last look could
  // not tell it.
  notify_state_changes(f.notifier, {12, circus}, "s|A", "A", quiet);
  EXPECT_FALSE(std::filesystem::exists(f.dir / "korva-sf/notifications.log"));
  // notify_event_start off: neither told nor recorded; told once it is switched on.
  NotifyFlags no_events;
  no_events.auto_notify = true;
  no_events.notify_event_start = false;
  notify_state_changes(f.notifier, {12, circus}, "s|A", "A", no_events);
  EXPECT_FALSE(std::filesystem::exists(f.dir / "korva-sf/notifications.log"));
  // The start-of-run look tells it with every switch on, written to the file but not sent.
  notify_state_changes(f.notifier, {12, circus}, "s|A", "A", NotifyFlags::all_on());
  EXPECT_THAT(f.log(), HasSubstr("Event Started!  Traveling Circus event is now active for A (s)\n"));
  EXPECT_THAT(f.log(), ::testing::Not(HasSubstr("Level Up!")));
  EXPECT_EQ(f.spawned, 0);
}

TEST(StateNoticesTest, ConfiguredChannelSends) {
  Fixture f;
  f.notifier.set_settings("s|A", {"https://hooks.invalid/x", "", ""});
  Notifier::Options o;
  o.clock = &f.clock;
  o.spawn = [&f](std::function<void()>) { ++f.spawned; };
  Notifier n(std::move(o));
  // A channel alone is enough for a notice: `NotifyFlags{}` leaves `auto_notify` off. The first
  // look stores level 5 and the second sends one notice for level 6.
  n.set_settings("s|A", {"https://hooks.invalid/x", "", ""});
  notify_state_changes(n, {5, std::nullopt}, "s|A", "A", NotifyFlags{});
  notify_state_changes(n, {6, std::nullopt}, "s|A", "A", NotifyFlags{});
  EXPECT_EQ(f.spawned, 1);
  // Another character's channels are not used.
  notify_state_changes(n, {5, std::nullopt}, "s|B", "B", NotifyFlags{});
  notify_state_changes(n, {9, std::nullopt}, "s|B", "B", NotifyFlags{});
  EXPECT_EQ(f.spawned, 1);
}

// `once_name` keeps the variant, "WorldBoss(Winter)", so that two variants of a kind count as
// different events, while `text_name` is the plain name for the reader. A status whose start and
// end were never set still gives an event.
TEST(StateNoticesTest, FactsFromTheGameState) {
  namespace gs = korva_sf_core::gamestate;
  const auto now = korva_sf_core::clock::LocalTime(std::chrono::seconds(1'600'000'000));
  gs::GameState state;
  state.character.level = 42;
  EXPECT_EQ(state_facts(state, now).level, 42);
  EXPECT_FALSE(state_facts(state, now).event);
  state.event_status = gs::EventStatus{};
  state.event_status->typ.kind = gs::EventKind::Kind::WorldBoss;
  state.event_status->typ.world_boss = gs::WorldBossKind::Winter;
  auto facts = state_facts(state, now);
  ASSERT_TRUE(facts.event);
  EXPECT_EQ(facts.event->once_name, "WorldBoss(Winter)");
  EXPECT_EQ(facts.event->text_name, "World Boss");
  std::string unset = facts.event->end_text;
  state.event_status->end = korva_sf_core::clock::LocalTime(std::chrono::seconds(1'700'000'000));
  EXPECT_EQ(state_facts(state, now).event->end_text, "2023-11-14T22:13:20");
  EXPECT_NE(unset, "2023-11-14T22:13:20");
  state.event_status->typ.kind = gs::EventKind::Kind::LegendaryDungeon;
  EXPECT_THAT(state_facts(state, now).event->once_name, ::testing::StartsWith("LegendaryDungeon("));
  EXPECT_EQ(state_facts(state, now).event->text_name, "Legendary Dungeon");
}

// An event runs from its start to its end, read on the notifier's clock: a status the server still shows
// after the end, or one that announces an event ahead, is told neither to the file nor to the chat channel;
// the announced one is told once it has begun.
TEST(StateNoticesTest, OnlyAnEventThatRunsIsToldAsStarted) {
  namespace gs = korva_sf_core::gamestate;
  using std::chrono::hours;
  struct Case {
    const char* name;
    hours start, end;  // from the clock's now
    bool told;
  } cases[] = {
      {"running", hours(-1), hours(5), true},
      {"ended an hour ago", hours(-6), hours(-1), false},
      {"starts in an hour", hours(1), hours(6), false},
  };
  // Times are set from the clock of this round's own `Fixture`, so the cases don't depend on the
  // real date.
  for (const auto& c : cases) {
    Fixture f;
    Notifier::Options o;
    o.clock = &f.clock;
    o.spawn = [&f](std::function<void()>) { ++f.spawned; };  // counted, never delivered
    Notifier n(std::move(o));
    n.set_settings("s|A", {"https://hooks.invalid/x", "", ""});
    gs::GameState state;
    state.event_status = gs::EventStatus{};
    state.event_status->typ.kind = gs::EventKind::Kind::Hellevator;
    state.event_status->start = f.clock.local() + c.start;
    state.event_status->end = f.clock.local() + c.end;
    // The defaults leave `auto_notify` off, so it is the webhook set above that makes the notice
    // wanted.
    const NotifyFlags flags = NotifyFlags::from_config(config::BotConfig::defaults());
    // Asks for the file first, because a case that tells nothing never creates it.
    auto told = [&] {
      return std::filesystem::exists(f.dir / "korva-sf/notifications.log") &&
             f.log().find("Event Started!  Hellevator event is now active for A (s)") != std::string::npos;
    };
    notify_state_changes(n, state, "s|A", "A", flags);
    EXPECT_EQ(told(), c.told) << c.name;
    EXPECT_EQ(f.spawned, c.told ? 1 : 0) << c.name;
    if (c.start > hours(0)) {
      // An event starting in 1 h is looked at 2 h later: it has run for an hour and has 4 h left.
      // The earlier look must not have recorded it as told, and the second of the two looks must
      // not send again.
      f.clock.advance(c.start + hours(1));
      notify_state_changes(n, state, "s|A", "A", flags);
      notify_state_changes(n, state, "s|A", "A", flags);
      EXPECT_TRUE(told()) << c.name;
      EXPECT_EQ(f.spawned, 1) << c.name;
    }
  }
}

// Starts from the default configuration: the single kinds of notice are on but `auto_notify` is
// off, so without a channel nothing is told. The token loses its spaces on the way into the
// settings.
TEST(NotifierTest, FlagsAndChannelsFromSettings) {
  auto config = config::BotConfig::defaults();
  NotifyFlags flags = NotifyFlags::from_config(config);
  EXPECT_FALSE(flags.auto_notify);
  EXPECT_TRUE(flags.notify_level_up && flags.notify_trust_fell);
  config.notify_telegram_token = " 1:a ";
  config.notify_telegram_chat = "5";
  EXPECT_EQ(NotifySettings::from_config(config), (NotifySettings{"", "1:a", "5"}));
}

}  // namespace
}  // namespace korva_sf_lib::notifications
