/*
 * Gathers coupon codes from a shared list and public web pages and tries them, at most one per
 * run, for the character in the context. Each run copies the account ids and proxy from the
 * session, refreshes the code list when its wait is over, then picks the first listed code that
 * the character's redeemed file does not hold. That code is written to the file, sent to the
 * coupon page, and the verdict is passed back to the shared list. The code list and the page
 * refusals are held for the process, so characters share them, while tried codes are kept per
 * character.
 */
#include "app/bot/upkeep/rewards/coupon_crawl.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "app/bot/module/context.h"
#include "app/bot/services/gates.h"
#include "app/platform/maker.h"
#include "app/platform/web_client.h"
#include "app/records/keyed_table.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/gamestate/game_state.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/session/proxy_address.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::coupon_crawl {
namespace {

namespace core = korva_sf_core;
namespace json = korva_sf_core::json;
using core::clock::Instant;

constexpr core::log::Target kLog("korva_sf_lib::bot::coupon_crawl");

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36";
// The two waits are separate: one fetch every six hours against one redemption every ten minutes
// leaves room for about 36 attempts (360 / 10) before the list is gathered again.
constexpr std::uint32_t kFetchEveryMinutes = 360;
constexpr std::uint32_t kRedeemEveryMinutes = 10;
constexpr std::chrono::seconds kRefusalRest{86'400};
constexpr std::size_t kListBodyCap = 1u << 20;
constexpr std::size_t kPageBodyCap = 4u << 20;

// The list stays unset until a fetch has found at least one code, and mu must be held for every
// read or replacement of it.
struct Codes {
  std::mutex mu;
  std::optional<std::vector<std::string>> list;
};
Codes& crawled() {
  static Codes c;
  return c;
}

// Page -> when it last refused.
KeyedTable<std::string, Instant>& refusals() {
  static KeyedTable<std::string, Instant> r;
  return r;
}

// A page that never refused is not resting. The comparison is strict, so a page is asked again
// once exactly 86,400 seconds have passed; times come from the monotonic clock, which a change of
// the system time does not move.
bool resting(const std::string& page, Instant now) {
  const auto at = refusals().get(page);
  return at && now - *at < kRefusalRest;
}

void note_refusal(const std::string& page, Instant now) {
  refusals().put(page, now);
}

// Changes only A to Z and leaves other bytes, including those of UTF-8 sequences, as they are. The
// length stays the same, so an offset found in the result is valid in the original too;
// strip_markup relies on that.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Every `from` replaced by `to`, left to right, into a new string.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // An empty search text would match at the same place forever and the loop would not end.
  if (from.empty()) return;
  std::string out;
  out.reserve(s.size());
  std::size_t done = 0;
  // The search goes on in the source behind each match, so inserted text is never searched again.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, done)) {
    out.append(s, done, at - done);
    out.append(to);
    done = at + from.size();
  }
  out.append(s, done);
  s = std::move(out);
}

// The element's text with its markup replaced by blanks.
std::string strip_markup(std::string_view e) {
  // Tag names are compared in the lowered copy, while the text is cut from the original, as the
  // case of a code matters later.
  const std::string lower = ascii_lower(e);
  std::string out;
  std::size_t i = 0;
  for (;;) {
    const std::size_t lt = e.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(e.substr(i));
      break;
    }
    out.append(e.substr(i, lt - i));
    std::size_t from = lt;
    // For a script or style element the cut runs to the '>' of its end tag, so its content is
    // dropped with it. Without an end tag only the opening tag is removed.
    if (lower.compare(lt, 7, "<script") == 0) {
      if (auto end = lower.find("</script", lt); end != std::string::npos) from = end;
    } else if (lower.compare(lt, 6, "<style") == 0) {
      if (auto end = lower.find("</style", lt); end != std::string::npos) from = end;
    }
    const std::size_t gt = e.find('>', from);
    // A '<' that is never closed ends the text: what follows it is left out.
    if (gt == std::string_view::npos) break;
    // The blank keeps neighbours apart: "ABC123<br>DEF456" must give two words and not one long
    // code.
    out.push_back(' ');
    i = gt + 1;
  }
  // "&amp;" comes last so that nothing is decoded twice: "&amp;quot;" ends as the text "&quot;"
  // and not as a blank.
  replace_all(out, "&nbsp;", " ");
  replace_all(out, "&quot;", " ");
  replace_all(out, "&amp;", "&");
  std::string folded;
  for (std::string_view w : coupon::words(out)) {
    if (!folded.empty()) folded.push_back(' ');
    folded.append(w);
  }
  return folded;
}

bool names_a_reward(std::string_view text) {
  const std::string lower = ascii_lower(text);
  static constexpr std::string_view kKeywords[] = {"redeem", "reward", "einlösen", "einloesen", "belohnung"};
  return std::any_of(std::begin(kKeywords), std::end(kKeywords),
                     [&](std::string_view k) { return lower.find(k) != std::string::npos; });
}

// Differs from the rule for codes in mails: no lower-case letter is allowed and three capitals are
// needed, but no digit. "SPRING" passes, while a date such as "2024-05-01" fails for want of
// letters.
bool page_candidate(std::string_view s) {
  if (s.size() < 6 || s.size() > 25) return false;
  std::size_t letters = 0;
  for (char c : s) {
    if (c >= 'a' && c <= 'z') return false;
    if (c >= 'A' && c <= 'Z') {
      ++letters;
    } else if (!(c >= '0' && c <= '9') && c != '-') {
      return false;
    }
  }
  return letters >= 3;
}

// Missing fields keep their defaults, so an entry may leave out "proven". The has_code flag is
// what makes "code" mandatory, and it tells an absent code from an empty string.
json::Parsed<void> read_entry(const json::BufferedValue& v, Entry& out) {
  static constexpr std::string_view kFields[] = {"code", "proven"};
  bool has_code = false;
  auto r =
      json::read_record(v, "struct Entry", kFields, json::Missing::KeepDefault,
                        [&](std::size_t i, const json::BufferedValue& x) -> json::Parsed<void> {
                          if (i == 0) {
                            if (!x.is_string())
                              return json::fail_with(json::invalid_type(json::unexpected(x), "a string"));
                            out.code = x.as_string();
                            has_code = true;
                          } else {
                            if (!x.is_bool())
                              return json::fail_with(json::invalid_type(json::unexpected(x), "a boolean"));
                            out.proven = x.as_bool();
                          }
                          return {};
                        });
  if (!r) return r;
  if (!has_code) return json::fail_with(json::missing_field("code"));
  return {};
}

web::Request crawl_request(const std::string& url, const std::optional<core::ProxySpec>& proxy,
                           const coupon::CouponEnv& env, std::size_t cap) {
  web::Request r;
  r.url = url;
  r.headers = {{"User-Agent", std::string(kUserAgent)}};
  r.total_timeout = env.crawl_timeout;
  r.connect_timeout = env.crawl_timeout;
  r.max_body = cap;
  r.allow_loopback_http = env.allow_loopback_http;
  r.proxy = proxy;
  return r;
}

// Each failure gives an empty list, so the crawl goes on with the pages alone. The proven flags
// are only counted for the log; they neither filter nor reorder the codes.
std::vector<std::string> shared_codes(const std::optional<core::ProxySpec>& proxy,
                                      const coupon::CouponEnv& env) {
  if (env.maker_base.empty()) {
    maker::note_off();
    return {};
  }
  auto response = web::perform(crawl_request(env.maker_base + "/api/coupons", proxy, env, kListBodyCap));
  if (!response) {
    if (!response.error().in_body) kLog.debug("Coupon crawl: the shared list did not answer");
    return {};
  }
  if (response->status < 200 || response->status > 299) return {};
  auto reply = parse_reply(response->body);
  if (!reply) return {};
  const auto proven =
      std::count_if(reply->codes.begin(), reply->codes.end(), [](const Entry& e) { return e.proven; });
  kLog.info("Coupon crawl: {} code(s) from the shared list, {} already proved to work", reply->codes.size(),
            proven);
  std::vector<std::string> out;
  for (auto& e : reply->codes)
    out.push_back(std::move(e.code));
  return out;
}

void add_unique(std::vector<std::string>& list, const std::string& code) {
  if (std::find(list.begin(), list.end(), code) == list.end()) list.push_back(code);
}

void fetch(const std::optional<core::ProxySpec>& proxy, const coupon::CouponEnv& env,
           const core::clock::Clock& clock) {
  // An unusable proxy ends the fetch before any request, so nothing goes out directly instead, and
  // the earlier list stays in place.
  if (proxy && !core::http_client::proxy_address(*proxy)) {
    kLog.debug("Coupon crawl: no HTTP client ({})", web::kUnusableProxy);
    return;
  }
  // The shared codes go in first, and run takes the first untried code, so they are tried ahead of
  // those found on pages.
  std::vector<std::string> list = shared_codes(proxy, env);
  for (const std::string& page : env.pages) {
    if (page.empty() || resting(page, clock.monotonic())) continue;
    auto response = web::perform(crawl_request(page, proxy, env, kPageBodyCap));
    // The status may be known although the body failed. Taking it from the error lets a 403 with a
    // broken body still count as a refusal.
    long status = response ? response->status : response.error().status;
    if (!response && !response.error().in_body) {
      kLog.debug("Coupon crawl: {} unreachable ({})", page, response.error().text);
      continue;
    }
    if (status == 403 || status == 429) {
      note_refusal(page, clock.monotonic());
      kLog.info(
          "Coupon crawl: {} refused us (HTTP {}). Leaving it alone for a day;                      set a proxy for the crawl if this matters.",
          page, status);
      continue;
    }
    if (status < 200 || status > 299) {
      kLog.debug("Coupon crawl: {} returned HTTP {}", page, status);
      continue;
    }
    if (!response) {
      kLog.debug("Coupon crawl: {} body unreadable ({})", page, response.error().text);
      continue;
    }
    const std::vector<std::string> found = scan_page(response->body);
    kLog.debug("Coupon crawl: {} -> {} candidate code(s)", page, found.size());
    for (const std::string& code : found)
      add_unique(list, code);
  }
  kLog.info("Coupon crawl: {} code(s) from the shared list and the web together", list.size());
  // A fetch that finds nothing keeps the earlier list. The lock is taken only after all requests
  // are done, so readers do not wait on the network.
  if (list.empty()) return;
  auto& c = crawled();
  std::lock_guard lock(c.mu);
  c.list = std::move(list);
}

void report(const std::string& code, bool worked, const std::optional<core::ProxySpec>& proxy,
            const coupon::CouponEnv& env) {
  if (env.maker_base.empty()) return;
  web::Request r;
  r.method = "POST";
  r.url = env.maker_base + "/api/coupons/outcome";
  json::Writer w(r.body);
  w.begin_object().key("code").string(code).key("worked").boolean(worked).end_object();
  r.headers = {{"Content-Type", "application/json"}};
  r.total_timeout = env.crawl_timeout;
  r.connect_timeout = env.crawl_timeout;
  r.max_body = 64 * 1024;
  r.allow_loopback_http = env.allow_loopback_http;
  r.proxy = proxy;
  (void)web::perform(r);  // the answer and any failure are of no use here
}

}  // namespace

// One bad entry refuses the whole reply: with {"codes":[{"code":"ABC123"},{"proven":true}]} the
// second entry lacks its code, and the result is none.
std::optional<Reply> parse_reply(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return std::nullopt;
  static constexpr std::string_view kFields[] = {"codes"};
  Reply reply;
  auto r =
      json::read_record(*value, "struct Reply", kFields, json::Missing::Refuse,
                        [&](std::size_t, const json::BufferedValue& x) -> json::Parsed<void> {
                          if (!x.is_array())
                            return json::fail_with(json::invalid_type(json::unexpected(x), "a sequence"));
                          for (const auto& item : x.as_array()) {
                            Entry e;
                            if (auto er = read_entry(item, e); !er) return er;
                            reply.codes.push_back(std::move(e));
                          }
                          return {};
                        });
  if (!r) return std::nullopt;
  return reply;
}

// All li texts come before all td texts, whatever their order on the page. The opening tag is
// matched without its '>' so that attributes are allowed, and strip_markup removes it afterwards.
std::vector<std::string> element_texts(std::string_view body) {
  std::vector<std::string> out;
  for (std::string_view tag : {std::string_view("li"), std::string_view("td")}) {
    const std::string open = "<" + std::string(tag);
    const std::string close = "</" + std::string(tag) + ">";
    std::size_t pos = 0;
    for (;;) {
      const std::size_t start = body.find(open, pos);
      if (start == std::string_view::npos) break;
      const std::size_t end = body.find(close, start);
      // If no closing tag follows this element, none can follow a later one either, so the search
      // for this tag ends.
      if (end == std::string_view::npos) break;
      // The size is measured with the markup still in it; a larger element is skipped whole and
      // the search continues behind it.
      if (end - start <= kMaxElementBytes) {
        std::string text = strip_markup(body.substr(start, end - start));
        if (!text.empty()) out.push_back(std::move(text));
      }
      pos = end + close.size();
    }
  }
  return out;
}

// The reward word and the code must share an element. "<li>Redeem SPRING-2024 for gold</li>" gives
// SPRING-2024; the other words fail on their lower-case letters.
std::vector<std::string> scan_page(std::string_view body) {
  std::vector<std::string> out;
  for (const std::string& text : element_texts(body)) {
    if (!names_a_reward(text)) continue;
    for (std::string_view piece : coupon::trimmed_pieces(text, "(),:;\"")) {
      if (!page_candidate(piece)) continue;
      if (std::find(out.begin(), out.end(), piece) == out.end()) out.emplace_back(piece);
    }
  }
  if (out.size() > kMaxPageCandidates) out.resize(kMaxPageCandidates);
  return out;
}

core::Result<void> run(const module::ModuleContext& ctx) {
  return run(ctx, coupon::env());
}

core::Result<void> run(const module::ModuleContext& ctx, const coupon::CouponEnv& env) {
  if (!ctx.settings.auto_coupon_crawl) return {};
  const core::clock::Clock& clock = *ctx.env.clock;
  const std::string& key = ctx.character_key;
  std::uint32_t player_id = 0;
  std::int64_t payment_id = 0, webshop_id = 0;
  std::optional<core::ProxySpec> proxy;
  {
    // The values are copied under the shared lock, which is released before any request, so slow
    // web traffic does not hold up the session.
    std::shared_lock lock(ctx.session->lock);
    const core::Session& session = ctx.session->session;
    if (!session.gamestate) return core::fail(core::CoreError::empty_response());
    player_id = session.gamestate->character.player_id;
    payment_id = static_cast<std::int64_t>(session.gamestate->payment_id);
    webshop_id = static_cast<std::int64_t>(session.gamestate->webshop_id);
    proxy = session.options.proxy;
  }

  if (cooldown_elapsed("coupon_crawl", kFetchEveryMinutes, clock)) fetch(proxy, env, clock);

  const std::optional<std::set<std::string>> tried = coupon::redeemed_codes(key);
  // If the tried codes cannot be known now, no code is sent, since any of them might be a repeat.
  if (!tried) return {};
  std::optional<std::string> code;
  {
    auto& c = crawled();
    std::lock_guard lock(c.mu);
    if (c.list)
      for (const std::string& candidate : *c.list)
        if (!tried->contains(candidate)) {
          // The code is copied because another run may replace the list once the lock is released.
          code = candidate;
          break;
        }
  }
  if (!code) return {};
  if (player_id == 0 || payment_id == 0 || webshop_id == 0) {
    kLog.debug("Coupon crawl: account ids not loaded yet. Will retry");
    return {};
  }
  // Asked last, so a run without an untried code or without account ids never gets as far as this
  // wait.
  if (!cooldown_elapsed(ctx.memory, Cooldown::CouponCrawlRedeem, kRedeemEveryMinutes, clock)) return {};
  // Recorded before sending, so that a crash or failure during the request does not lead to the
  // same code being sent again for this character.
  coupon::remember_redeemed(key, *code);
  kLog.info("Coupon crawl: attempting coupon code: {}", *code);
  const coupon::Redemption redeemed =
      coupon::redeem_code(*code, payment_id, webshop_id, player_id, proxy, env);
  // Only the page's verdict is news about the code; one that never reached the page is not reported as
  // not working.
  if (redeemed.kind != coupon::Redemption::Kind::NotSent) report(*code, redeemed.accepted(), proxy, env);
  return {};
}

// Returns a copy made under the lock; none means that no fetch has found a code yet.
std::optional<std::vector<std::string>> crawled_codes() {
  auto& c = crawled();
  std::lock_guard lock(c.mu);
  return c.list;
}

void reset_for_tests() {
  {
    auto& c = crawled();
    std::lock_guard lock(c.mu);
    c.list.reset();
  }
  refusals().clear();
}

}  // namespace korva_sf_lib::bot::coupon_crawl
