// The page scanner and the shared-list reader as tables, and the crawl's two halves against loopback
// pages, the maker's list and a coupon page, through the engine's test seam.
#include "app/bot/upkeep/rewards/coupon_crawl.h"

#include <gtest/gtest.h>

#include <mutex>

#include "app/bot/engine/test_fixture.h"
#include "app/bot/upkeep/rewards/coupon.h"
#include "app/platform/maker.h"
#include "core/gamestate/game_state.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::coupon_crawl {
namespace {

namespace gs = korva_sf_core::gamestate;
using korva_sf_core::log::Level;
using korva_testing::LogCapture;
using std::chrono::minutes;
using std::chrono::seconds;
using Codes = std::vector<std::string>;

// LogCapture is asked for this module's log target, so lines other modules write during a run do
// not disturb the exact counts and positions checked below.
constexpr std::string_view kTarget = "korva_sf_lib::bot::coupon_crawl";

TEST(CouponPageScan, Table) {
  std::string forty = "<li>redeem reward:";
  Codes first25;
  // Forty candidates, CODE100 to CODE139, stand in one element, and the first 25 in page order,
  // CODE100 to CODE124, are expected back. The cap therefore cuts the tail; it does not drop the
  // page.
  for (int i = 0; i < 40; ++i) {
    const std::string code = "CODE" + std::to_string(100 + i);
    forty += " " + code;
    if (i < 25) first25.push_back(code);
  }
  forty += "</li>";
  // The limit counts the opening tag and the content but not the closing tag, hence the `- 5` for
  // `</li>`. The fixed start `<li>redeem LONG1234 ` is 20 bytes: with 780 more it makes 800, one
  // too many, and with 799 - 20 = 779 more it makes exactly 799. The two ASSERTs fail if
  // kMaxElementBytes moves without the test data.
  const std::string long_item = "<li>redeem LONG1234 " + std::string(780, 'x') + "</li>";
  ASSERT_GT(long_item.size() - 5, kMaxElementBytes);
  const std::string just_fits = "<li>redeem ABCD1234 " + std::string(799 - 20, 'x') + "</li>";
  ASSERT_EQ(just_fits.size() - 5, kMaxElementBytes);

  struct Case {
    std::string name;
    std::string page;
    Codes codes;
  };
  // A page code needs a keyword in the same element, 6 to 25 characters, three or more letters and
  // no lower case: AB1234 has two letters and fails, ABCDEF passes without a digit. Tag matching
  // is by prefix, so `<link` opens an `li` element. Keyword folding covers ASCII alone, so the
  // capital Ö in EINLÖSEN does not match while the small one does.
  const Case cases[] = {
      {"keyword, bold code, more words", "<ul><li>Redeem <b>SUMMER24</b> for gems</li></ul>", {"SUMMER24"}},
      {"no keyword", "<ul><li>Use <b>SUMMER24</b> for gems</li></ul>", {}},
      {"lower case is never a page code", "<li>redeem summer24 Summer24</li>", {}},
      {"three letters needed, digits optional", "<li>reward ABC123 AB1234 ABCDEF</li>", {"ABC123", "ABCDEF"}},
      {"lengths 5, 6, 25, 26",
       "<li>reward ABCDE ABCDEF ABCDEFGHIJKLMNOPQRSTUVWXY ABCDEFGHIJKLMNOPQRSTUVWXYZ</li>",
       {"ABCDEF", "ABCDEFGHIJKLMNOPQRSTUVWXY"}},
      {"separators and trimming",
       "<li>belohnung:(NEW-CODE1),\"XYZ-999\";..ABC.DEF..</li>",
       {"NEW-CODE1", "XYZ-999"}},
      {"li before td, whatever the page order",
       "<td>redeem TDCODE1</td><li>redeem LICODE1</li>",
       {"LICODE1", "TDCODE1"}},
      {"a longer tag name matches", "<link rel=x>einloesen LINKCODE1</li>", {"LINKCODE1"}},
      {"script and style bodies are markup",
       "<li>redeem <script>var a = \"SCRIPT1X\";</script><STYLE>.STYLE1X{}</STYLE> REAL1XY</li>",
       {"REAL1XY"}},
      {"a script without its end: only the tag", "<li>redeem <script x>OPEN1XY</li>", {"OPEN1XY"}},
      {"a tag without '>' drops the rest", "<li>redeem FIRST1X <b FIRST2X</li>", {"FIRST1X"}},
      {"entities", "<li>redeem&nbsp;NBSP1XY&quot;QUOT1XY&quot; A&amp;B123</li>", {"NBSP1XY", "QUOT1XY"}},
      {"keyword case folds ASCII only",
       "<li>ReDeEm ASCII1X</li><li>EINLÖSEN UMLAUT1</li><li>einlösen UMLAUT2</li>",
       {"ASCII1X", "UMLAUT2"}},
      {"799 bytes is the limit", long_item + just_fits, {"ABCD1234"}},
      {"25 candidates at most", forty, first25},
      {"unique within the page", "<li>redeem DUP1XYZ</li><td>reward DUP1XYZ</td>", {"DUP1XYZ"}},
      {"no closing tag", "<li>redeem NOEND1X", {}},
  };
  // EXPECT rather than ASSERT, so one failing row does not hide the rows after it; the name tells
  // which row it was.
  for (const Case& c : cases)
    EXPECT_EQ(scan_page(c.page), c.codes) << c.name;
}

TEST(CouponPageText, FoldsWhiteSpaceAndDropsEmptyElements) {
  // The no-break space (C2 A0) folds like ordinary white space, and an element holding nothing but
  // tags leaves no text and is dropped. The literal is split before `d` because a hex escape would
  // otherwise take in the `d` as a further digit.
  EXPECT_EQ(element_texts("<li>  a \n\t b </li><li><b></b></li><td>c\xC2\xA0\xC2\xA0"
                          "d</td>"),
            (Codes{"a b", "c d"}));
}

TEST(CouponListReply, BothFormsAndBadInput) {
  // One list may mix the forms: an object with both fields, an object with an unknown key and no
  // "proven", a pair, and a bare code in brackets. Unknown keys are skipped and the missing
  // "proven" reads as false.
  auto r = parse_reply(
      R"({"codes":[{"code":"AAA111","proven":true},{"code":"BBB222","x":1},["CCC333",false],["DDD444"]]})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->codes.size(), 4u);
  EXPECT_EQ(r->codes[0].code, "AAA111");
  EXPECT_TRUE(r->codes[0].proven);
  EXPECT_FALSE(r->codes[1].proven);
  EXPECT_EQ(r->codes[2].code, "CCC333");
  EXPECT_EQ(r->codes[3].code, "DDD444");
  // Three levels of brackets: the reply as a list of its fields, the list of codes as the first
  // field, and the entry as [code, proven].
  auto positional = parse_reply(R"([[["EEE555",true]]])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->codes.at(0).code, "EEE555");
  // One bad entry spoils the whole reply: a missing or numeric code, or a "proven" of 1 instead of
  // true, gives none rather than a shorter list. A repeated "codes" key is refused too, and `[]`
  // fails because the positional form lacks its first field.
  for (std::string_view bad :
       {"", "{", "[]", "{}", R"({"codes":{}})", R"({"codes":[{"proven":true}]})", R"({"codes":[{"code":5}]})",
        R"({"codes":[{"code":"A","proven":1}]})", R"({"codes":[],"codes":[]})"})
    EXPECT_FALSE(parse_reply(bad)) << bad;
}

// The maker's list, three pages and the coupon page on one loopback server.
class CouponCrawl : public ::testing::Test {
 protected:
  // The crawled list and the resting pages belong to the process, so they are emptied before the
  // test as well as after it. One handler serves all paths: it records the body and answers with
  // the status and text `answers` holds at that moment, which lets a test change a page between
  // two calls. Unless a test says otherwise, list and pages answer 404 and the coupon page
  // accepts.
  CouponCrawl() {
    reset_for_tests();
    auto answer = [this](const std::string& path) {
      return [this, path](const httplib::Request& req, httplib::Response& res) {
        // Handlers run on the server's threads while the test calls `set` and `bodies`, so both
        // maps are touched under `mu`.
        std::lock_guard lock(mu);
        posted[path].push_back(req.body);
        auto& a = answers[path];
        res.status = a.first;
        res.set_content(a.second, "text/html");
      };
    };
    for (const char* p : {"/api/coupons", "/p1", "/p2", "/p3"})
      web.server().Get(p, answer(p));
    web.server().Post("/api/coupons/outcome", answer("/api/coupons/outcome"));
    web.server().Post("/redeem", answer("/redeem"));
    web.start();
    for (const char* p : {"/api/coupons", "/p1", "/p2", "/p3"})
      set(p, 404, "");
    set("/api/coupons/outcome", 200, "{}");
    set("/redeem", 200, "ok");
    env.maker_base = web.base_url();
    env.redeem_base = web.base_url();
    env.pages = {web.base_url() + "/p1", web.base_url() + "/p2", web.base_url() + "/p3"};
    // The loopback server speaks plain http, which the redemption refuses unless this is set.
    env.allow_loopback_http = true;
    // A fixed start at 10:00 makes the gates depend on `advance` alone, not on how long the test
    // takes.
    f.clock->set_utc(korva_testing::utc_date(2026, 12, 15, 10, 0, 0));
  }
  ~CouponCrawl() override {
    web.stop();  // its handlers use members declared after it, destroyed first
    reset_for_tests();
  }

  void set(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mu);
    answers[path] = {status, std::move(body)};
  }
  // Counts what arrived at the server, whatever the answer was, so refused and failed fetches
  // count too.
  std::size_t hits(std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : web.requests())
      n += r.path == path;
    return n;
  }
  std::vector<std::string> bodies(const std::string& path) {
    std::lock_guard lock(mu);
    return posted[path];
  }

  // One call for the character `name` of the fixture's server.
  korva_sf_core::Result<void> call(const std::string& name = "hero", bool ids = true,
                                   std::optional<korva_sf_core::ProxySpec> proxy = std::nullopt) {
    // Each call gets a new session, so whatever carries over between two calls must come from the
    // process-wide list or from what is kept under the character's key. With `ids` false the three
    // account ids stay unset: the fetch half still runs, but nothing is redeemed.
    auto session = f.make_session();
    auto state = std::make_unique<gs::GameState>();
    if (ids) {
      state->character.player_id = 17;
      state->payment_id = 4242;
      state->webshop_id = 9;
    }
    session->session.gamestate = std::move(state);
    session->session.options.proxy = std::move(proxy);
    const module::BotEnv e = f.env();
    const std::string key = f.server.base_url() + "|" + name, label = name;
    // The settings are copied at call time, so a test that changes `f.settings` sees the effect
    // from its next call on.
    const config::BotConfig cycle = f.settings;
    const std::vector<std::uint8_t> order = engine::module_order(cycle);
    const module::ModuleContext ctx{session, f.stop.get_token(),    cycle, e, key, label,
                                    order,   module::memory_of(key)};
    return run(ctx, env);
  }
  // Uses the same "server|name" key as `call`; a store that gives no set counts as no codes tried.
  std::set<std::string> tried(const std::string& name = "hero") {
    return coupon::redeemed_codes(f.server.base_url() + "|" + name).value_or(std::set<std::string>{});
  }

  engine::testing::BotFixture f;
  korva_testing::FakeServer web;
  coupon::CouponEnv env;
  std::mutex mu;
  std::map<std::string, std::pair<int, std::string>> answers;
  std::map<std::string, std::vector<std::string>> posted;  // bodies by path
};

TEST_F(CouponCrawl, FetchesOncePerSixHoursForAllAndRedeemsOneCodePerTenMinutes) {
  set("/api/coupons", 200, R"({"codes":[{"code":"SHARED1","proven":true},{"code":"BOTH111"}]})");
  set("/p1", 200, "<li>redeem BOTH111 PAGE111</li>");
  set("/p2", 500, "");
  set("/p3", 200, "<li>nothing here</li>");
  LogCapture logs;
  ASSERT_TRUE(call("hero"));
  // Shared codes come first, then those of the pages in page order. BOTH111 is in both sources and
  // is kept once, at its first place: 2 + 2 - 1 = 3.
  EXPECT_EQ(crawled_codes(), (Codes{"SHARED1", "BOTH111", "PAGE111"}));
  EXPECT_EQ(hits("/api/coupons"), 1u);
  const auto infos = logs.messages(kTarget, Level::Info);
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0], "Coupon crawl: 2 code(s) from the shared list, 1 already proved to work");
  EXPECT_EQ(infos[1], "Coupon crawl: 3 code(s) from the shared list and the web together");
  EXPECT_EQ(infos[2], "Coupon crawl: attempting coupon code: SHARED1");
  const auto debugs = logs.messages(kTarget, Level::Debug);
  EXPECT_NE(std::find(debugs.begin(), debugs.end(), "Coupon crawl: " + env.pages[1] + " returned HTTP 500"),
            debugs.end());
  EXPECT_EQ(tried("hero"), (std::set<std::string>{"SHARED1"}));
  // The payment string is player 17, payment 4242, webshop 9 and a fixed 1. The HTTP 200 answer is
  // what makes the report below say "worked":true.
  EXPECT_EQ(bodies("/redeem"), (Codes{"coupon=SHARED1&paymentstring=17_4242_9_1&lang=en"}));
  EXPECT_EQ(bodies("/api/coupons/outcome"), (Codes{R"({"code":"SHARED1","worked":true})"}));

  // A second character a minute later redeems from the same list without fetching.
  f.clock->advance(minutes(1));
  ASSERT_TRUE(call("other"));
  EXPECT_EQ(hits("/api/coupons"), 1u);
  EXPECT_EQ(tried("other"), (std::set<std::string>{"SHARED1"}));

  // The first character waits ten minutes for its next code.
  ASSERT_TRUE(call("hero"));
  // One minute after its first code the character is held back, and at nine minutes still; the
  // minute after that brings it to exactly ten, when the gate opens. The wait is per character,
  // since "other" redeemed in between.
  EXPECT_EQ(tried("hero").size(), 1u);
  f.clock->advance(minutes(8));
  ASSERT_TRUE(call("hero"));
  EXPECT_EQ(tried("hero").size(), 1u);
  f.clock->advance(minutes(1));
  set("/redeem", 400, "no");
  ASSERT_TRUE(call("hero"));
  // The refused code is remembered like an accepted one, so it is not tried again for this
  // character.
  EXPECT_EQ(tried("hero"), (std::set<std::string>{"SHARED1", "BOTH111"}));
  EXPECT_EQ(bodies("/api/coupons/outcome").back(), R"({"code":"BOTH111","worked":false})");

  // Six hours after the first fetch the list is fetched again.
  EXPECT_EQ(hits("/api/coupons"), 1u);
  // The clock stands at 10:10 here, so 350 minutes more make 16:00, exactly 360 after the fetch at
  // 10:00. The call by "other" at 10:01 did not move that start.
  f.clock->advance(minutes(350));
  ASSERT_TRUE(call("hero"));
  EXPECT_EQ(hits("/api/coupons"), 2u);
}

TEST_F(CouponCrawl, ARefusingPageRestsForADay) {
  set("/api/coupons", 404, "");
  set("/p1", 429, "slow down");
  set("/p2", 200, "<li>redeem PAGE222</li>");
  set("/p3", 403, "");
  LogCapture logs;
  ASSERT_TRUE(call());
  const std::string refused =
      "Coupon crawl: " + env.pages[0] +
      " refused us (HTTP 429). Leaving it alone for a day;                      set a proxy for the crawl if this matters.";
  const auto infos = logs.messages(kTarget, Level::Info);
  EXPECT_EQ(std::count(infos.begin(), infos.end(), refused), 1);
  EXPECT_EQ(hits("/p1"), 1u);
  EXPECT_EQ(hits("/p3"), 1u);

  // Each step of 360 minutes opens the fetch gate, so an unchanged count for /p1 is due to its
  // rest and not to a fetch that did not run; the second hit on /p2 shows that the others were
  // read.
  f.clock->advance(minutes(360));
  ASSERT_TRUE(call());
  EXPECT_EQ(hits("/p1"), 1u);  // resting
  EXPECT_EQ(hits("/p2"), 2u);
  f.clock->advance(minutes(360 * 3) - seconds(1));  // 86,399 s after the refusal
  ASSERT_TRUE(call());
  EXPECT_EQ(hits("/p1"), 1u);
  // The rest ends a second later, but the fetch just made has closed the six-hour gate again. The
  // page is therefore read at the next fetch, not at the moment its day is over.
  f.clock->advance(minutes(360));
  ASSERT_TRUE(call());
  EXPECT_EQ(hits("/p1"), 2u);
}

TEST_F(CouponCrawl, BadListsReadAsNothingAndAnEmptyResultKeepsTheOldList) {
  set("/api/coupons", 200, R"([[["OLD1111",false]]])");  // the positional form
  set("/p1", 404, "");
  set("/p2", 404, "");
  set("/p3", 404, "");
  // Zero ids keep the redeem half quiet, so the Info lines compared below come from the fetch
  // alone.
  ASSERT_TRUE(call("hero", false));
  EXPECT_EQ(crawled_codes(), (Codes{"OLD1111"}));
  // The first body is broken under HTTP 200, the second is well formed under HTTP 500: the status
  // alone is enough to reject a list. Both leave out the line about the shared list, and the total
  // of 0 counts what this fetch found, not the old list that stays in use.
  for (auto [status, body] : {std::pair{200, std::string("{not json")},
                              std::pair{500, std::string(R"({"codes":[["NEW1111"]]})")}}) {
    f.clock->advance(minutes(360));
    set("/api/coupons", status, body);
    LogCapture logs;
    ASSERT_TRUE(call("hero", false));
    EXPECT_EQ(crawled_codes(), (Codes{"OLD1111"})) << body;
    EXPECT_EQ(
        logs.messages(kTarget, Level::Info),
        (std::vector<std::string>{"Coupon crawl: 0 code(s) from the shared list and the web together"}));
  }
}

TEST_F(CouponCrawl, ZeroIdsPostponeWithoutUsingTheGate) {
  set("/api/coupons", 200, R"({"codes":[{"code":"WAIT111"}]})");
  LogCapture logs;
  ASSERT_TRUE(call("hero", false));
  const auto debugs = logs.messages(kTarget, Level::Debug);
  EXPECT_NE(std::find(debugs.begin(), debugs.end(), "Coupon crawl: account ids not loaded yet. Will retry"),
            debugs.end());
  EXPECT_TRUE(tried().empty());
  EXPECT_EQ(hits("/redeem"), 0u);
  // The clock has not moved since the postponed call. Had that call used up the ten-minute gate,
  // this one would have to wait and nothing would be redeemed.
  ASSERT_TRUE(call("hero", true));
  EXPECT_EQ(tried(), (std::set<std::string>{"WAIT111"}));
  EXPECT_EQ(hits("/redeem"), 1u);
}

TEST_F(CouponCrawl, SwitchedOffDoesNothingAndNoStateIsAnError) {
  set("/api/coupons", 200, R"({"codes":[{"code":"LIST111"}]})");
  ASSERT_TRUE(call("hero", false));
  f.settings.auto_coupon_crawl = false;
  ASSERT_TRUE(call("hero", true));
  EXPECT_TRUE(tried().empty());
  // Four requests are the list and the three pages. The first call had zero ids, so the code is
  // still open when the switch goes off, and the second call would have redeemed it.
  EXPECT_EQ(web.requests().size(), 4u);  // the first call's fetch only

  f.settings.auto_coupon_crawl = true;
  auto session = f.make_session();
  auto r = f.run_module([this](const module::ModuleContext& c) { return run(c, env); }, session);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Received an empty response from the server");
}

TEST_F(CouponCrawl, WithoutAMakerHostOnlyThePagesAreRead) {
  maker::reset_for_tests();
  env.maker_base.clear();
  set("/api/coupons", 200, R"({"codes":[{"code":"SHARED1"}]})");
  set("/p2", 200, "<li>redeem PAGE222</li>");
  LogCapture logs;
  ASSERT_TRUE(call());
  EXPECT_EQ(crawled_codes(), (Codes{"PAGE222"}));
  EXPECT_EQ(hits("/api/coupons"), 0u);
  EXPECT_EQ(bodies("/redeem"), (Codes{"coupon=PAGE222&paymentstring=17_4242_9_1&lang=en"}));
  EXPECT_EQ(hits("/api/coupons/outcome"), 0u);
  // The maker module's own line is checked just where maker::base_url() is empty, which depends on
  // the build. It is expected once for the call, although both the fetch and the outcome report
  // have use for that host.
  if (maker::base_url().empty()) {
    EXPECT_EQ(logs.messages("korva_sf_lib::maker", Level::Info).size(), 1u);
  }
  maker::reset_for_tests();
}

// A code that never reached the coupon page says nothing about the code: it is not reported as not working.
TEST_F(CouponCrawl, ACodeThatWasNotSentIsNotReported) {
  set("/api/coupons", 200, R"({"codes":[{"code":"GOOD111"},{"code":"GOOD222"}]})");
  struct Case {
    const char* what;
    std::string redeem_base;
    std::string code;
  };
  // The rows depend on their order: they share one character and one list, so the second row meets
  // the next code. A code that was not sent still counts as tried, and the ten minutes added after
  // each row open the gate without reaching the next fetch.
  const Case cases[] = {
      {"no redemption address", "", "GOOD111"},
      {"redemption unreachable", "http://127.0.0.1:1", "GOOD222"},
  };
  for (const Case& c : cases) {
    env.redeem_base = c.redeem_base;
    ASSERT_TRUE(call());
    EXPECT_TRUE(tried().contains(c.code)) << c.what;
    f.clock->advance(minutes(10));
  }
  EXPECT_EQ(hits("/redeem"), 0u);
  EXPECT_EQ(hits("/api/coupons/outcome"), 0u);
}

TEST_F(CouponCrawl, UsesTheCallersAccountProxy) {
  set("/api/coupons", 200, R"({"codes":[{"code":"PROXY11"}]})");
  korva_testing::FakeProxy proxy(korva_testing::FakeProxy::Kind::Http);
  proxy.start();
  ASSERT_TRUE(call("hero", true, korva_sf_core::ProxySpec{proxy.url(), std::nullopt, std::nullopt}));
  Codes targets;
  for (const auto& s : proxy.seen())
    targets.push_back(s.target);
  const std::string b = web.base_url();
  // The whole run takes the proxy, in this order: the list, the three pages, the redemption, then
  // the report of its outcome.
  EXPECT_EQ(targets, (Codes{b + "/api/coupons", b + "/p1", b + "/p2", b + "/p3", b + "/redeem",
                            b + "/api/coupons/outcome"}));

  // An unusable proxy address fetches nothing rather than going direct.
  web.clear_requests();
  // Opens the fetch gate, so that the empty request list below is the work of the unusable proxy
  // and not of a fetch that was not yet due.
  f.clock->advance(minutes(360));
  LogCapture logs;
  ASSERT_TRUE(call("other", false, korva_sf_core::ProxySpec{"ftp://x", std::nullopt, std::nullopt}));
  EXPECT_TRUE(web.requests().empty());
  EXPECT_EQ(logs.messages(kTarget, Level::Debug).at(0),
            "Coupon crawl: no HTTP client (the account's proxy address is not usable)");
}

}  // namespace
}  // namespace korva_sf_lib::bot::coupon_crawl
