// The shared scrapbook index client against a loopback fake of the index, its wire forms and the
// per-account memory around submissions.
#include "app/bot/arena/scrapbook_index.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/records/keyed_table.h"
#include "core/gamestate/enums.h"
#include "testing/fake_clock.h"
#include "testing/fake_server.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::scrapbook_index {
namespace {

namespace gs = korva_sf_core::gamestate;
using korva_sf_core::log::Level;

// The fixture's destructor searches the captured log for this text, so a test that passes it to
// the client also checks that the token is not logged.
constexpr const char* kToken = "s3cr3t-token";
// The log target whose debug messages the tests read back. It has to be the target the client logs
// under, or the message lists compare against nothing.
constexpr const char* kTarget = "korva_sf_lib::bot::scrapbook_index";

EquipmentIdent ident(std::optional<gs::Class> c, gs::EquipmentSlot typ, std::uint16_t model,
                     std::uint8_t color) {
  EquipmentIdent i;
  i.class_ = c;
  i.typ = typ;
  i.model_id = model;
  i.color = color;
  return i;
}

// What the fake index answers until it is replaced. An empty location sends no Location header,
// and a stall above zero holds the answer back for that long.
struct Reply {
  int status = 200;
  std::string body;
  std::string location;
  std::chrono::milliseconds stall{0};
};

// Runs the real client against a loopback server. Both endpoints share one handler, which answers
// with the current reply and keeps the request body; a test sets the reply first, calls the
// client, then looks at the result, the recorded requests and the log. The handler does not run on
// the test's thread, so the reply and the bodies are touched only under the mutex.
class IndexTest : public ::testing::Test {
 protected:
  // The memory around submissions lives as long as the process, so it is cleared here and again in
  // the destructor; otherwise a back-off or a spacing from one test would decide the next one's
  // result.
  IndexTest() {
    bot::module::forget_all_memories_for_tests();
    bot::module::forget_all_memories_for_tests();
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Reply r;
      {
        // The lock covers only the copy of the reply and the recording of the body. The stall
        // below sleeps on the copy, so the test thread can still change the reply or read the
        // bodies meanwhile.
        std::lock_guard lock(mu);
        r = reply;
        bodies.push_back(req.body);  // the fake's own record is taken before the body is read
      }
      if (r.stall.count() > 0) std::this_thread::sleep_for(r.stall);
      res.status = r.status;
      if (!r.location.empty()) res.set_header("Location", r.location);
      res.set_content(r.body, "application/json");
    };
    fake.server().Post("/api/scrapbook/pool", handler);
    fake.server().Post("/api/scrapbook/submit", handler);
    fake.start();
    env.base_url = fake.base_url() + "/api/scrapbook";
    // The base address is plain http on loopback, which the client turns down without this flag
    // before it sends anything.
    env.allow_loopback_http = true;
    env.timeout = std::chrono::milliseconds(2000);
  }
  ~IndexTest() override {
    fake.stop();  // its handler uses the members below it, which go first
    // Runs after each test of this fixture and covers what was logged since the last clear of the
    // capture.
    EXPECT_FALSE(logs.contains(kToken));
    bot::module::forget_all_memories_for_tests();
  }

  // Replaces the whole reply, so a redirect target or a stall set earlier is gone as well.
  void answer(int status, std::string body) {
    std::lock_guard lock(mu);
    reply = Reply{status, std::move(body), {}, {}};
  }
  // Needs at least one handled request, since the last element of an empty vector must not be
  // read.
  nlohmann::json last_body() {
    std::lock_guard lock(mu);
    return nlohmann::json::parse(bodies.back());
  }
  // Looks only at the latest request, and the name must match in exact case. The marker for a
  // missing header keeps it distinct from one that was sent empty.
  std::string header(std::string_view name) {
    const auto seen = fake.requests();
    for (const auto& [k, v] : seen.back().headers)
      if (k == name) return v;
    return "<absent>";
  }

  // Declared first and so destroyed last: the capture is still there while the server and the
  // members after it are torn down.
  korva_testing::LogCapture logs;
  korva_testing::FakeServer fake;
  std::mutex mu;
  Reply reply;
  std::vector<std::string> bodies;
  IndexEnv env;
};

// Rows with distinct names p0, p1 and so on, level 1 and no guild, so a name found in a request
// body tells which offered row it came from.
std::vector<SubmitRow> rows(std::size_t n) {
  std::vector<SubmitRow> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(SubmitRow{"p" + std::to_string(i), {}, std::nullopt, 0, 0, 1});
  return out;
}

TEST_F(IndexTest, PoolRequestAndRows) {
  // Ann's row and the answer itself carry members the reader does not know, which must not spoil
  // the rest. Her idents differ in one field each: 16780291 is 1 * 2^24 + 12 * 256 + 3, item-type
  // code 1, model 12, colour 3; 8606714883 adds 2 * 2^32, class code 2.
  answer(200, R"({"players":[{"name":"Ann","level":12,"player_id":7,"idents":[16780291,184565763,8606714883],
    "age_secs":-5,"stats":900,"guild":"Ravens","extra":[1]},{"name":"Bob","level":3,"guild":null}],"next":1})");
  auto players = download_pool("s1.example.net", 10, 20, kToken, env);
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].path, "/api/scrapbook/pool");
  // Compared as parsed JSON, so the order of members does not matter, but a missing or additional
  // one fails. The limit is kPoolLimit.
  EXPECT_EQ(last_body(), nlohmann::json::parse(
                             R"({"server":"s1.example.net","min_level":10,"max_level":20,"limit":2000})"));
  EXPECT_EQ(header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(header("User-Agent"), "KorvaSF-Desktop/1.0");
  EXPECT_EQ(header("Content-Type"), "application/json");
  ASSERT_EQ(players.size(), 2u);
  EXPECT_EQ(players[0].name, "Ann");
  EXPECT_EQ(players[0].player_id, 7u);
  EXPECT_EQ(players[0].stats, 900u);
  EXPECT_EQ(players[0].guild, "Ravens");
  // 184565763 has item-type code 11 and is dropped; the others stay.
  ASSERT_EQ(players[0].idents.size(), 2u);
  EXPECT_EQ(players[0].idents[0], ident(std::nullopt, gs::EquipmentSlot::Weapon, 12, 3));
  // The row came with an age of -5, which counts as 0, so the result is the given time itself and
  // not 1005.
  EXPECT_EQ(recorded_at(players[0], 1000), 1000);
  // Bob's row has only a name, a level and a null guild: absent numbers become 0, absent idents an
  // empty list, and null reads as no guild.
  EXPECT_EQ(players[1], (PoolPlayer{"Bob", 3, 0, {}, 0, 0, std::nullopt}));
  EXPECT_EQ(recorded_at(PoolPlayer{"x", 1, 0, {}, 60, 0, {}}, 1000), 940);
}

TEST_F(IndexTest, PoolFailuresGiveNothing) {
  struct Case {
    int status;
    std::string body;
    std::vector<std::string> debug;
  };
  // An unreadable answer with status 200 is silent, while a refusal logs one line with its status
  // and none of the body's text. One bad row spoils the whole answer: a level given twice, no
  // level at all, or 70000, which does not fit in 16 bits.
  const Case cases[] = {
      {200, R"({"players":[]})", {}},
      {200, "", {}},
      {200, "{not json", {}},
      {200, R"({"players":[{"name":"A","level":1,"level":2}]})", {}},
      {200, R"({"players":[{"name":"A"}]})", {}},
      {200, R"({"players":[{"name":"A","level":70000}]})", {}},
      {401, "", {"Scrapbook index: the shared pool refused us (401)"}},
      {429, R"({"error":"slow down"})", {"Scrapbook index: the shared pool refused us (429)"}},
      {500, "<html>oops</html>", {"Scrapbook index: the shared pool refused us (500)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    logs.clear();
    answer(c.status, c.body);
    EXPECT_TRUE(download_pool("h", 1, 2, kToken, env).empty());
    EXPECT_EQ(logs.messages(kTarget, Level::Debug), c.debug);
  }
  {
    std::lock_guard lock(mu);
    reply.stall = std::chrono::milliseconds(800);
  }
  logs.clear();
  IndexEnv quick = env;
  // Far shorter than the 800 ms stall, so the client gives up first. The caller gets the same
  // empty list as for a refusal; only the log line tells them apart.
  quick.timeout = std::chrono::milliseconds(150);
  EXPECT_TRUE(download_pool("h", 1, 2, kToken, quick).empty());
  EXPECT_EQ(logs.messages(kTarget, Level::Debug),
            std::vector<std::string>{"Scrapbook index: could not reach the shared pool"});
}

TEST_F(IndexTest, SubmitBodyKeepsFiveHundredRowsAndGuildPresence) {
  answer(200, R"({"accepted":2})");
  // One row more than kMaxSubmitRows, so that the cut shows.
  std::vector<SubmitRow> offer = rows(501);
  offer[0] =
      SubmitRow{"Ann", {ident(gs::Class::Mage, gs::EquipmentSlot::Weapon, 12, 3)}, std::nullopt, 7, 900, 12};
  // An empty guild is not the same as no guild: this row must send the member as an empty string,
  // while a row without a value leaves the member out.
  offer[1] = SubmitRow{"Bob", {}, std::string(), 0, 0, 4};
  offer[2].guild = "Ravens";
  const SubmitOutcome out = exchange(offer, "s1.example.net", kToken, env);
  // The first number is what the reply claims, the second what was really sent: 500 after the cut,
  // not the 501 offered.
  EXPECT_EQ(out, SubmitOutcome::accepted_of(2, 500));
  EXPECT_EQ(outcome_note(out), std::nullopt);
  EXPECT_EQ(fake.requests().back().path, "/api/scrapbook/submit");
  EXPECT_EQ(header("Authorization"), std::string("Bearer ") + kToken);
  const nlohmann::json body = last_body();
  EXPECT_EQ(body["server"], "s1.example.net");
  ASSERT_EQ(body["players"].size(), 500u);
  // Comparing the whole object also shows that Ann's row has no guild member.
  EXPECT_EQ(
      body["players"][0],
      nlohmann::json::parse(R"({"name":"Ann","level":12,"player_id":7,"stats":900,"idents":[8606714883]})"));
  EXPECT_EQ(body["players"][1]["guild"], "");
  EXPECT_EQ(body["players"][2]["guild"], "Ravens");
  EXPECT_FALSE(body["players"][3].contains("guild"));
  // With the size of 500 checked above, this shows that the rows from the front were kept in order
  // and p500 was left out.
  EXPECT_EQ(body["players"][499]["name"], "p499");
}

TEST_F(IndexTest, SubmitOutcomesNotesAndTheBackOffThatFollows) {
  korva_testing::FakeClock clock;
  const std::string key = "https://s1.example.net/|Ann";
  struct Case {
    int status;
    std::string body;
    SubmitOutcome outcome;
    std::string note;
    std::chrono::seconds backoff;  // 0: only the two-minute spacing
  };
  // A 200 answer whose count cannot be read is still Accepted, with 0 kept, and not a refusal. A
  // refusal whose error is not a string, or whose body is not JSON, gets the stock reason, and a
  // 500 sets no back-off.
  const Case cases[] = {
      {200, "", SubmitOutcome::accepted_of(0, 3),
       "the index read the submission and kept none of the 3 row(s): every one was refused as unusable",
       std::chrono::seconds(0)},
      {200, R"({"accepted":1,"accepted":2})", SubmitOutcome::accepted_of(0, 3),
       "the index read the submission and kept none of the 3 row(s): every one was refused as unusable",
       std::chrono::seconds(0)},
      {401, R"({"error":"who are you"})", SubmitOutcome::refused("who are you", 401),
       "the index refused it (401): who are you", std::chrono::seconds(1800)},
      {403, R"({"error":"banned"})", SubmitOutcome::refused("banned", 403),
       "the index refused it (403): banned", std::chrono::seconds(1800)},
      {429, R"({"error":7})", SubmitOutcome::refused("no reason given", 429),
       "the index refused it (429): no reason given", std::chrono::seconds(900)},
      {500, "<html>bad</html>", SubmitOutcome::refused("no reason given", 500),
       "the index refused it (500): no reason given", std::chrono::seconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // The clock runs on from case to case, but the memory must not: a spacing or back-off left by
    // the previous case would block this one.
    bot::module::forget_all_memories_for_tests();
    bot::module::forget_all_memories_for_tests();
    answer(c.status, c.body);
    const SubmitOutcome out = exchange(rows(3), "h", kToken, env);
    EXPECT_EQ(out, c.outcome);
    EXPECT_EQ(outcome_note(out), c.note);
    // Called for accepted outcomes too, which must leave no back-off behind.
    note_refusal(key, out, clock);
    if (c.backoff.count() == 0) {
      // The first pass itself starts the spacing, so the second call at the same instant fails.
      // After exactly two minutes the next one passes.
      EXPECT_TRUE(may_submit(key, clock));
      EXPECT_FALSE(may_submit(key, clock));
      clock.advance(std::chrono::minutes(2));
      EXPECT_TRUE(may_submit(key, clock));
    } else {
      // Checks both sides of the limit: for 401 the answer is no at 1799 s and yes at 1800 s. The
      // refused question must not start a spacing of its own, or the second one would fail.
      clock.advance(c.backoff - std::chrono::seconds(1));
      EXPECT_FALSE(may_submit(key, clock));
      clock.advance(std::chrono::seconds(1));
      EXPECT_TRUE(may_submit(key, clock));
    }
  }
}

TEST_F(IndexTest, UnreachableCasesSendNothingOrStopWaiting) {
  // With nothing to offer the client reports 0 of 0 and makes no request.
  EXPECT_EQ(exchange({}, "h", kToken, env), SubmitOutcome::accepted_of(0, 0));
  EXPECT_TRUE(fake.requests().empty());

  IndexEnv strict = env;
  // Turns down the fake's own address, so both exchanges fail before a connection is made; the
  // empty request list proves it.
  strict.allow_loopback_http = false;
  EXPECT_EQ(exchange(rows(1), "h", kToken, strict).kind, SubmitOutcome::Kind::Unreachable);
  EXPECT_TRUE(download_pool("h", 1, 2, kToken, strict).empty());
  EXPECT_TRUE(fake.requests().empty());

  // A line break would end the Authorization header and let the rest of the token pass as further
  // header text, so such a token is turned down before anything is sent.
  for (const std::string bad : {"a\nb", "a\rb"}) {
    const SubmitOutcome out = exchange(rows(1), "h", bad, env);
    EXPECT_EQ(out, SubmitOutcome::unreachable("the account token is not a valid header value"));
    EXPECT_TRUE(download_pool("h", 1, 2, bad, env).empty());
  }
  EXPECT_TRUE(fake.requests().empty());

  {
    std::lock_guard lock(mu);
    // This answer would count as accepted if the client waited for it, so Unreachable can only
    // come from the timeout.
    reply = Reply{200, R"({"accepted":1})", {}, std::chrono::milliseconds(800)};
  }
  IndexEnv quick = env;
  quick.timeout = std::chrono::milliseconds(150);
  const SubmitOutcome stalled = exchange(rows(1), "h", kToken, quick);
  EXPECT_EQ(stalled.kind, SubmitOutcome::Kind::Unreachable);
  // Only the fixed start of the note is compared; what follows is the text of the failed request.
  EXPECT_TRUE(outcome_note(stalled)->starts_with("the index could not be reached: "));
}

TEST_F(IndexTest, ARedirectIsNotFollowedAndTheTokenStaysHome) {
  korva_testing::FakeServer other;
  // Takes a post to any path with 200, so a client that followed the redirect would report
  // Accepted and leave a request here.
  other.server().Post("/.*", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  other.start();
  {
    std::lock_guard lock(mu);
    reply = Reply{302, "", other.base_url() + "/api/scrapbook/submit", {}};
  }
  // The redirect is treated as a refusal like other statuses. Following it would hand the bearer
  // token to a different server.
  EXPECT_EQ(exchange(rows(1), "h", kToken, env), SubmitOutcome::refused("no reason given", 302));
  EXPECT_TRUE(download_pool("h", 1, 2, kToken, env).empty());
  EXPECT_TRUE(other.requests().empty());
}

TEST(ScrapbookIndexWire, PackAndUnpack) {
  EXPECT_EQ(pack_ident(ident(std::nullopt, gs::EquipmentSlot::Weapon, 12, 3)), 16'780'291u);
  EXPECT_EQ(pack_ident(ident(gs::Class::Mage, gs::EquipmentSlot::Weapon, 12, 3)), 8'606'714'883u);
  // The largest value in each field, class code 13 and item-type code 10 among them, shows that no
  // field spills into its neighbour.
  EXPECT_EQ(pack_ident(ident(gs::Class::Bloodweaver, gs::EquipmentSlot::Talisman, 65535, 255)),
            (13ull << 32) | (10ull << 24) | (65535ull << 8) | 255);
  for (auto slot : {gs::EquipmentSlot::Hat, gs::EquipmentSlot::BreastPlate, gs::EquipmentSlot::Gloves,
                    gs::EquipmentSlot::FootWear, gs::EquipmentSlot::Amulet, gs::EquipmentSlot::Belt,
                    gs::EquipmentSlot::Ring, gs::EquipmentSlot::Talisman, gs::EquipmentSlot::Weapon,
                    gs::EquipmentSlot::Shield}) {
    // Packing and unpacking must give back the same identity for each slot listed, so the two
    // directions have to agree on the item-type codes.
    const EquipmentIdent i = ident(gs::Class::Scout, slot, 77, 9);
    EXPECT_EQ(unpack_ident(pack_ident(i)), i);
  }
  // Bits 36-63 are ignored; type code 11 and class code 14 are dropped.
  EXPECT_EQ(unpack_ident((0xABCull << 40) | (0xF0ull << 32) | 16'780'291u),
            ident(std::nullopt, gs::EquipmentSlot::Weapon, 12, 3));
  EXPECT_EQ(unpack_ident((11ull << 24) | 5), std::nullopt);
  EXPECT_EQ(unpack_ident((14ull << 32) | 16'780'291u), std::nullopt);
  // Class code 13 is the last one accepted, the neighbour of the 14 dropped above.
  EXPECT_EQ(unpack_ident((13ull << 32) | 16'780'291u)->class_, gs::Class::Bloodweaver);
}

TEST(ScrapbookIndexWire, SubmitReplyReader) {
  // The largest 64-bit count must arrive exactly, which a detour through a floating-point number
  // would not manage.
  EXPECT_EQ(read_submit_reply(R"({"accepted":18446744073709551615,"x":null})"), 18446744073709551615u);
  // A repeated member is turned down even when both values agree. Negative and fractional counts
  // are turned down, not converted.
  for (const char* bad :
       {"", "[]", R"({"accepted":-1})", R"({"accepted":1.5})", R"({})", R"({"accepted":1,"accepted":1})"})
    EXPECT_EQ(read_submit_reply(bad), std::nullopt) << bad;
}

TEST(ScrapbookIndexHost, ServerHostFromTheCharacterKey) {
  // Covers lower-casing, a port, white space, a doubled scheme and a key without the bar. Where
  // nothing is left before the path or port, the result is none and not an empty host.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://S1.Example.NET/path/x|Ann", "s1.example.net"},
      {" http://w9.sfgame.net:8443/ |Ann", "w9.sfgame.net"},
      {"https://https://h.de|x", "h.de"},
      {"w9.sfgame.net", "w9.sfgame.net"},
      {"https://|Ann", std::nullopt},
      {"|Ann", std::nullopt},
      {"  |Ann", std::nullopt},
      {"https://:80/|Ann", std::nullopt},
  };
  for (const auto& [key, host] : cases)
    EXPECT_EQ(server_host(key), host) << key;
}

TEST(ScrapbookIndexNames, RememberedPerAccountAndEmptiedPastTheCap) {
  // These tests do not use the fixture, so this one clears the shared memory itself, at the start
  // and at the end.
  bot::module::forget_all_memories_for_tests();
  remember_submitted("a", {"Ann", "Bob"});
  EXPECT_TRUE(was_submitted("a", "Ann"));
  // Names are compared in exact case, and the next check shows that each account has its own set.
  EXPECT_FALSE(was_submitted("a", "ann"));
  EXPECT_FALSE(was_submitted("b", "Ann"));
  std::vector<std::string> many;
  for (int i = 0; i < 100'001; ++i)
    many.push_back(std::to_string(i));
  remember_submitted("big", many);
  // One call may carry the set past 100000 names; they all stay until the next call.
  EXPECT_EQ(submitted_count("big"), 100'001u);
  // This call finds 100001 names, empties the set and then adds its own, so exactly one remains
  // and the earlier ones count as not submitted.
  remember_submitted("big", {"one"});
  EXPECT_EQ(submitted_count("big"), 1u);
  EXPECT_TRUE(was_submitted("big", "one"));
  bot::module::forget_all_memories_for_tests();
}

}  // namespace
}  // namespace korva_sf_lib::bot::scrapbook_index
