/*
 * Follows one coupon code from free text to its result: picking it out of a message, building the
 * form, posting it for an account and noting it in the character's file. The text and form rules
 * are plain tables, and the file tests write below a temporary configuration directory. The
 * redemption tests post to a loopback page and check that its status leads to one of three
 * results, accepted, rejected or not sent, each with its own log level or reason. Environment
 * variables and the held settings are process-wide, so the test that changes them puts them back
 * at its end.
 */
#include "app/bot/upkeep/rewards/coupon.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <tuple>

#include "app/platform/maker.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::coupon {
namespace {

using korva_sf_core::log::Level;
using korva_testing::LogCapture;
// Selects the coupon module's own log lines, so the exact lists compared below hold nothing from
// other modules.
constexpr std::string_view kTarget = "korva_sf_lib::bot::coupon";

TEST(CodesInText, Table) {
  struct Case {
    std::string_view text;
    std::vector<std::string> codes;
  };
  // A code in free text has 6 to 25 characters with at least one letter and one digit; lower case
  // and inner hyphens are fine. Characters that do not belong are trimmed off the ends, but one
  // left inside, such as '_' or a non-ASCII letter, drops the whole word instead of splitting it.
  // This differs from the page scan, which takes ABCDEF without a digit and refuses lower case.
  const Case cases[] = {
      {"Your gift: ABCD1234!", {"ABCD1234"}},
      {"code:(summer-2024x)", {"summer-2024x"}},
      {"NOCAPSDIGITS 12345678 AB12 under_sc0re", {}},  // no digit, no letter, too short, '_' inside
      {"x-1-2-3-y", {"x-1-2-3-y"}},
      {"--ABC123--", {"ABC123"}},
      {"ABC12", {}},                                                 // 5 characters
      {"ABC123", {"ABC123"}},                                        // 6
      {"A234567890123456789012345", {"A234567890123456789012345"}},  // 25
      {"A2345678901234567890123456", {}},                            // 26
      {"a;B2cdef<C3ghij>D4klmn?E5opqr'F6stuv\"G7wxyz",
       {"B2cdef", "C3ghij", "D4klmn", "E5opqr", "F6stuv", "G7wxyz"}},
      {"AAA111 AAA111 bbb222 AAA111", {"AAA111", "bbb222"}},  // unique, first occurrence order
      {"\xC2\xA0QWE123\xE3\x80\x80RTY456\tUIO789\n", {"QWE123", "RTY456", "UIO789"}},  // Unicode blanks
      {"\xC3\xA4QWE123\xC3\xA4", {"QWE123"}},  // non-ASCII trimmed off the ends
      {"QW\xC3\xA4"
       "E123",
       {}},  // non-ASCII inside
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(codes_in_text(c.text), c.codes) << c.text;
}

TEST(CouponForm, ExactBodyAndEncoding) {
  // The arguments are payment, webshop, player, but the string starts with the player: 17, then
  // 4242, then 9, then a fixed 1. All three are plain numbers, so a swapped pair would still
  // compile; the distinct values here reveal it.
  EXPECT_EQ(payment_string(4242, 9, 17), "17_4242_9_1");
  EXPECT_EQ(redeem_form("AB-12cd", "17_4242_9_1"), "coupon=AB-12cd&paymentstring=17_4242_9_1&lang=en");
  // A typed code cannot add fields.
  EXPECT_EQ(redeem_form("X&lang=de y", "1_2_3_1"), "coupon=X%26lang%3Dde+y&paymentstring=1_2_3_1&lang=en");
}

class CouponStore : public ::testing::Test {
 protected:
  // Must be set before any path is asked for. A new directory for each test means that no
  // remembered code carries over from the one before.
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1); }
  korva_testing::TempDir home;
  std::filesystem::path dir() const { return home.path() / "korva-sf"; }
};

TEST_F(CouponStore, FileNameFollowsItsOwnRule) {
  // Each '.', '/', ':' and '|' becomes one '_' and runs are not merged, so "://" gives three.
  // Blanks and non-ASCII letters stay as they are. Changing this rule would leave existing files
  // under names no longer looked up, and their codes would count as untried.
  EXPECT_EQ(redeemed_coupons_path("ab.c/d:e|Hero"), dir() / "redeemed_coupons_ab_c_d_e_Hero.txt");
  EXPECT_EQ(redeemed_coupons_path("https://s1.x.net/|Hé ro"),
            dir() / "redeemed_coupons_https___s1_x_net__Hé ro.txt");
  // The explicit length 5 keeps the NUL inside the key; without it the string would end at "a|b".
  // Such a key has no file: remembering does nothing, not even create the directory, and reading
  // gives an empty set rather than none.
  EXPECT_EQ(redeemed_coupons_path(std::string("a|b\0c", 5)), std::nullopt);
  remember_redeemed(std::string("a|b\0c", 5), "ABC123");
  EXPECT_FALSE(std::filesystem::exists(dir()));
  EXPECT_TRUE(redeemed_codes(std::string("a|b\0c", 5))->empty());
}

TEST_F(CouponStore, ReadsTrimmedLinesAndAppendsWithPrivateModes) {
  const std::string key = "s1.x/|Hero";
  EXPECT_TRUE(redeemed_codes(key)->empty());  // missing file
  // With this mask a file created with ordinary modes would come out as 0644 and a directory as
  // 0755, so the 0600 and 0700 checked below must be asked for by the code. The mask belongs to
  // the process and is put back right after the writes.
  const mode_t old = ::umask(022);
  remember_redeemed(key, "ABC123");
  remember_redeemed(key, "ABC123");
  ::umask(old);
  const auto path = *redeemed_coupons_path(key);
  // Remembering appends without looking for the code first, so a repeat gives a second line; the
  // set built on reading removes it.
  EXPECT_EQ(korva_testing::read_file(path), "ABC123\nABC123\n");
  EXPECT_EQ(*redeemed_codes(key), (std::set<std::string>{"ABC123"}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Blanks and the '\r' of a CRLF ending are trimmed, empty lines are skipped, and a last line
  // without a newline still counts.
  EXPECT_EQ(parse_redeemed("  ABC123XY \r\n\nDEF456GH"), (std::set<std::string>{"ABC123XY", "DEF456GH"}));
}

TEST_F(CouponStore, TornLastLineIsReadAndNotJoined) {
  const std::string key = "s|Hero";
  std::filesystem::create_directories(dir());
  { std::ofstream(*redeemed_coupons_path(key)) << "OLD111\nTORN22"; }
  EXPECT_EQ(*redeemed_codes(key), (std::set<std::string>{"OLD111", "TORN22"}));
  // The file ends in TORN22 without a newline, as an interrupted write would leave it. The append
  // has to begin a new line first; otherwise the file would hold TORN22NEW333, and both codes
  // would be lost.
  remember_redeemed(key, "NEW333");
  EXPECT_EQ(*redeemed_codes(key), (std::set<std::string>{"OLD111", "TORN22", "NEW333"}));
}

TEST(CouponEnvironment, VariablesReplaceTheBuildValuesAndTheFirstReadTellsWhatIsOff) {
  ::setenv("KORVA_COUPON_REDEEM_BASE", "http://127.0.0.1:9", 1);
  ::setenv("KORVA_COUPON_PAGE_2", "https://codes.invalid/list", 1);
  ::unsetenv("KORVA_COUPON_PAGE_1");
  ::unsetenv("KORVA_COUPON_PAGE_3");
  // `from_build` ignores the variables, `from_process` lays them over the build values. An unset
  // variable, like the one for page 1 here, keeps the build's address.
  const CouponEnv build = CouponEnv::from_build();
  const CouponEnv e = CouponEnv::from_process();
  EXPECT_EQ(e.redeem_base, "http://127.0.0.1:9");
  EXPECT_EQ(e.pages[0], build.pages[0]);
  EXPECT_EQ(e.pages[1], "https://codes.invalid/list");
  EXPECT_EQ(e.maker_base, build.maker_base);
  EXPECT_EQ(build.maker_base, maker::base_url());
  EXPECT_TRUE(e.allow_loopback_http);
  // Plain http to loopback is open to the environment read from the process, not to the bare build
  // values.
  EXPECT_FALSE(build.allow_loopback_http);

  ::setenv("KORVA_COUPON_PAGE_1", "", 1);
  ::setenv("KORVA_COUPON_PAGE_3", "", 1);
  // Drops the held environment so that the next `env()` reads the variables afresh. Pages 1 and 3
  // are now set but empty, which switches a source off instead of falling back to the build's
  // address.
  set_env_for_tests(std::nullopt);
  {
    LogCapture logs;
    // Two calls, one expected line: the first read reports the sources that are off, the second
    // reuses the held value silently.
    EXPECT_EQ(env().pages[1], "https://codes.invalid/list");
    (void)env();
    // No variable is set for the maker's address in this test, so whether the shared list is named
    // as off depends on the build.
    const std::string shared = maker::base_url().empty() ? "shared list, " : "";
    EXPECT_EQ(
        logs.messages(kTarget, Level::Info),
        std::vector<std::string>{"Coupon sources without an address are off: " + shared + "page 1, page 3"});
  }
  // The held value came from this test's variables and would otherwise stay in force for later
  // tests in the same process.
  set_env_for_tests(std::nullopt);
  for (const char* v :
       {"KORVA_COUPON_REDEEM_BASE", "KORVA_COUPON_PAGE_1", "KORVA_COUPON_PAGE_2", "KORVA_COUPON_PAGE_3"})
    ::unsetenv(v);
}

// A coupon page on loopback that answers with the status the test sets.
class CouponRedeem : public ::testing::Test {
 protected:
  ~CouponRedeem() override { page.stop(); }  // its handlers use members declared after it, destroyed first
  void SetUp() override {
    page.server().Post("/redeem", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The handler runs on a server thread while the test reads these lists. The lock is
        // confined to the recording and is released before the answer is built.
        std::lock_guard lock(mu);
        bodies.push_back(req.body);
        types.push_back(req.get_header_value("Content-Type"));
      }
      // A 3xx answer also names a target on a closed port. A client that followed it would report
      // a failed connection, not the "answered HTTP 301" the table expects, so the 301 row shows
      // that redirects are not followed.
      res.status = status;
      // The usual move of a page from http to https.
      if (status >= 300 && status <= 399) res.set_header("Location", "https://127.0.0.1:1/redeem");
      res.set_content("ok", "text/plain");
    });
    page.start();
    env.redeem_base = page.base_url();
    env.allow_loopback_http = true;
  }
  korva_testing::FakeServer page;
  CouponEnv env;
  int status = 200;
  std::mutex mu;
  std::vector<std::string> bodies, types;  // what the page was posted
};

// Only the page's own refusal of the code rejects it; a redirect, a server's or proxy's fault or a 4xx
// about the request (a missing page, a time-out, too many requests) is no verdict, and says so.
TEST_F(CouponRedeem, SendsTheFormAndJudgesByStatus) {
  using K = Redemption::Kind;
  struct Case {
    int status;
    K kind;
    std::string why;
    std::vector<std::string> infos, warns;
  };
  // A verdict, accepted or rejected, has no `why` and is logged as Info; all other answers give
  // the reason in `why` and in one Warn line. NotSent thus covers posts that did reach the page
  // but brought no verdict, as in the rows from 301 to 502.
  const Case cases[] = {
      {200, K::Accepted, "", {"Coupon: redeem 'ABC123' -> accepted (HTTP 200)"}, {}},
      {204, K::Accepted, "", {"Coupon: redeem 'ABC123' -> accepted (HTTP 204)"}, {}},
      {400, K::Rejected, "", {"Coupon: redeem 'ABC123' -> rejected (HTTP 400)"}, {}},
      {403, K::Rejected, "", {"Coupon: redeem 'ABC123' -> rejected (HTTP 403)"}, {}},
      {409, K::Rejected, "", {"Coupon: redeem 'ABC123' -> rejected (HTTP 409)"}, {}},
      {410, K::Rejected, "", {"Coupon: redeem 'ABC123' -> rejected (HTTP 410)"}, {}},
      {422, K::Rejected, "", {"Coupon: redeem 'ABC123' -> rejected (HTTP 422)"}, {}},
      {301,
       K::NotSent,
       "the coupon page answered HTTP 301",
       {},
       {"Coupon: redeem 'ABC123' failed: the coupon page answered HTTP 301"}},
      {401,
       K::NotSent,
       "the coupon page answered HTTP 401",
       {},
       {"Coupon: redeem 'ABC123' failed: the coupon page answered HTTP 401"}},
      {404,
       K::NotSent,
       "the coupon page answered HTTP 404",
       {},
       {"Coupon: redeem 'ABC123' failed: the coupon page answered HTTP 404"}},
      {405,
       K::NotSent,
       "the coupon page answered HTTP 405",
       {},
       {"Coupon: redeem 'ABC123' failed: the coupon page answered HTTP 405"}},
      {408,
       K::NotSent,
       "the coupon page answered HTTP 408",
       {},
       {"Coupon: redeem 'ABC123' failed: the coupon page answered HTTP 408"}},
      {429,
       K::NotSent,
       "the coupon page answered HTTP 429",
       {},
       {"Coupon: redeem 'ABC123' failed: the coupon page answered HTTP 429"}},
      {500,
       K::NotSent,
       "the coupon page answered HTTP 500",
       {},
       {"Coupon: redeem 'ABC123' failed: the coupon page answered HTTP 500"}},
      {502,
       K::NotSent,
       "the coupon page answered HTTP 502",
       {},
       {"Coupon: redeem 'ABC123' failed: the coupon page answered HTTP 502"}},
  };
  for (const Case& c : cases) {
    status = c.status;
    // Requests, bodies and types are emptied for each row, so the single-element comparisons below
    // also show that one call posts once, with no second attempt after a 429 or a 5xx.
    page.clear_requests();
    bodies.clear();
    types.clear();
    LogCapture logs;
    // The ids go in as payment, webshop, player, which is why the expected body reads 17_4242_9.
    const Redemption r = redeem_code("ABC123", 4242, 9, 17, std::nullopt, env);
    EXPECT_EQ(r.kind, c.kind) << c.status;
    EXPECT_EQ(r.why, c.why);
    EXPECT_EQ(logs.messages(kTarget, Level::Info), c.infos) << c.status;
    EXPECT_EQ(logs.messages(kTarget, Level::Warn), c.warns) << c.status;
    std::lock_guard lock(mu);
    EXPECT_EQ(bodies, std::vector<std::string>{"coupon=ABC123&paymentstring=17_4242_9_1&lang=en"});
    EXPECT_EQ(types, std::vector<std::string>{"application/x-www-form-urlencoded"});
  }
}

TEST_F(CouponRedeem, ZeroIdsSendNothing) {
  LogCapture logs;
  // One id is zero in each row: player, payment, webshop. A single missing id is enough to stop
  // the post before any connection is made. The player is unsigned in all three rows because the
  // list's type is deduced and needs equal tuples.
  for (auto [payment, webshop, player] : {std::tuple{5, 7, 0u}, std::tuple{0, 7, 5u}, std::tuple{5, 0, 5u}}) {
    const Redemption r = redeem_code("ABC123", payment, webshop, player, std::nullopt, env);
    EXPECT_EQ(r.kind, Redemption::Kind::NotSent);
    EXPECT_EQ(r.why, "the account ids are not loaded yet");
  }
  EXPECT_TRUE(page.requests().empty());
  // Ids that are not loaded yet are expected to be a passing state, so the line is Debug and not a
  // warning.
  EXPECT_EQ(logs.messages(kTarget, Level::Debug).at(0),
            "Coupon: cannot redeem 'ABC123'. Account ids not loaded yet");
}

// A code that never reached the page is no verdict on it: each such case says what kept it away.
TEST_F(CouponRedeem, NothingReachesThePageAndTheReasonIsGiven) {
  CouponEnv elsewhere = env;
  elsewhere.redeem_base = "http://example.invalid";
  CouponEnv plain = env;
  // The host merely begins with the loopback address and is an ordinary name. The allowance for
  // plain http must compare the whole host; a prefix test would let this one through.
  plain.redeem_base = "http://127.0.0.1.nip.example";
  CouponEnv off = env;
  off.redeem_base.clear();
  CouponEnv closed = env;
  closed.redeem_base = "http://127.0.0.1:1";
  const std::optional<korva_sf_core::ProxySpec> unusable =
      korva_sf_core::ProxySpec{"ftp://127.0.0.1:1", {}, {}};
  struct Case {
    const char* what;
    // A reference, not a copy: the environments above are locals of the test and outlive the
    // table.
    const CouponEnv& env;
    std::optional<korva_sf_core::ProxySpec> proxy;
    std::string why;  // the reason, or its start for the network's own text
    std::vector<std::string> warns;
  };
  const Case cases[] = {
      {"plain http elsewhere",
       elsewhere,
       std::nullopt,
       "only https addresses are allowed",
       {"Coupon: redeem 'ABC123' failed: only https addresses are allowed"}},
      {"plain http to a name like loopback",
       plain,
       std::nullopt,
       "only https addresses are allowed",
       {"Coupon: redeem 'ABC123' failed: only https addresses are allowed"}},
      {"no address", off, std::nullopt, "no coupon redemption address is set", {}},
      {"unusable proxy", env, unusable, "the account's proxy address is not usable", {}},
      {"closed port", closed, std::nullopt, "Failed to connect to 127.0.0.1 port 1", {}},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    const Redemption r = redeem_code("ABC123", 1, 2, 3, c.proxy, c.env);
    EXPECT_EQ(r.kind, Redemption::Kind::NotSent) << c.what;
    EXPECT_TRUE(r.why.starts_with(c.why)) << c.what << ": " << r.why;
    // An empty list means "not compared", not "no warnings": the closed port, for one, fails with
    // the network library's own wording.
    if (!c.warns.empty()) {
      EXPECT_EQ(logs.messages(kTarget, Level::Warn), c.warns) << c.what;
    }
    // Info is kept for verdicts, and none of these cases has one.
    EXPECT_TRUE(logs.messages(kTarget, Level::Info).empty()) << c.what;
  }
  EXPECT_TRUE(page.requests().empty());
}

TEST_F(CouponRedeem, TimeOutIsAWarning) {
  // A socket that listens but never answers.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  // The port stays zero from the `{}` above, so the system picks a free one at bind; getsockname
  // reads it back for the address used below.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nobody calls accept, yet the system completes the connection from the listen queue. The client
  // therefore connects and waits for an answer, which tests the time-out rather than a refused
  // connection.
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  CouponEnv silent = env;
  silent.redeem_base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  // A short limit keeps the test quick, since the call has to wait it out in full.
  silent.redeem_timeout = std::chrono::milliseconds(200);
  LogCapture logs;
  EXPECT_EQ(redeem_code("ABC123", 1, 2, 3, std::nullopt, silent).kind, Redemption::Kind::NotSent);
  ::close(fd);
  const auto warns = logs.messages(kTarget, Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_TRUE(warns[0].starts_with("Coupon: redeem 'ABC123' failed: ")) << warns[0];
  EXPECT_TRUE(logs.messages(kTarget, Level::Info).empty());
}

TEST_F(CouponRedeem, GoesThroughTheAccountsProxy) {
  korva_testing::FakeProxy mine(korva_testing::FakeProxy::Kind::Http);
  // This proxy is started but not handed to `redeem_code`; its empty record shows that the traffic
  // went to the one named in the call.
  korva_testing::FakeProxy other(korva_testing::FakeProxy::Kind::Http);
  mine.start();
  other.start();
  EXPECT_TRUE(redeem_code("ABC123", 1, 2, 3, korva_sf_core::ProxySpec{mine.url(), "u", "p"}, env).accepted());
  ASSERT_EQ(mine.seen().size(), 1u);
  // For plain http a proxy receives the full address as its target, not just the path.
  EXPECT_EQ(mine.seen()[0].target, page.base_url() + "/redeem");
  EXPECT_TRUE(other.seen().empty());
  EXPECT_EQ(page.requests().size(), 1u);
  // An unusable proxy address sends nothing rather than going direct.
  EXPECT_EQ(redeem_code("ABC123", 1, 2, 3, korva_sf_core::ProxySpec{"ftp://127.0.0.1:1", {}, {}}, env).kind,
            Redemption::Kind::NotSent);
  // The count is still the one request that came through the proxy; a fallback to a direct
  // connection would have made it two.
  EXPECT_EQ(page.requests().size(), 1u);
}

}  // namespace
}  // namespace korva_sf_lib::bot::coupon
