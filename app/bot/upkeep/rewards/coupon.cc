#include "app/bot/upkeep/rewards/coupon.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "app/platform/maker.h"
#include "app/platform/web_client.h"
#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/session/proxy_address.h"

#ifndef KORVA_COUPON_REDEEM_BASE
#define KORVA_COUPON_REDEEM_BASE ""
#endif
#ifndef KORVA_COUPON_PAGE_1
#define KORVA_COUPON_PAGE_1 ""
#endif
#ifndef KORVA_COUPON_PAGE_2
#define KORVA_COUPON_PAGE_2 ""
#endif
#ifndef KORVA_COUPON_PAGE_3
#define KORVA_COUPON_PAGE_3 ""
#endif

namespace korva_sf_lib::bot::coupon {
namespace {

namespace core = korva_sf_core;

constexpr core::log::Target kLog("korva_sf_lib::bot::coupon");

// The redemption's answer is judged by its status; a longer body is not read on.
constexpr std::size_t kRedeemBodyCap = 64 * 1024;

struct EnvStore {
  std::mutex mu;
  std::optional<CouponEnv> env;
};
EnvStore& env_store() {
  static EnvStore s;
  return s;
}

void log_sources_off(const CouponEnv& e) {
  std::vector<std::string> off;
  if (e.redeem_base.empty()) off.emplace_back("redemption");
  if (e.maker_base.empty()) off.emplace_back("shared list");
  for (std::size_t i = 0; i < e.pages.size(); ++i)
    if (e.pages[i].empty()) off.push_back(fmt::format("page {}", i + 1));
  if (!off.empty()) kLog.info("Coupon sources without an address are off: {}", fmt::join(off, ", "));
}

bool is_code_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Calls `piece(text)` for every run between separators (runs may be empty).
template <class F>
void split(std::string_view text, std::string_view separators, F&& piece) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto end = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0, i = 0;
  while (i < end) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, end, c);
    const bool cut =
        c >= 0 &&
        (u_isUWhiteSpace(c) || (c < 0x80 && separators.find(static_cast<char>(c)) != std::string_view::npos));
    if (!cut) continue;
    piece(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    start = i;
  }
  piece(text.substr(static_cast<std::size_t>(start)));
}

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A code begins and ends with a letter or a digit: dashes at the ends are punctuation around it.
std::string_view trim_to_code(std::string_view s) {
  while (!s.empty() && !is_alnum(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && !is_alnum(s.back()))
    s.remove_suffix(1);
  return s;
}

bool mail_candidate(std::string_view s) {
  if (s.size() < 6 || s.size() > 25) return false;
  bool digit = false, letter = false;
  for (char c : s) {
    if (!is_code_char(c)) return false;
    digit = digit || (c >= '0' && c <= '9');
    letter = letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  return digit && letter;
}

}  // namespace

CouponEnv CouponEnv::from_build() {
  CouponEnv e;
  e.redeem_base = KORVA_COUPON_REDEEM_BASE;
  e.maker_base = maker::base_url();
  e.pages = {KORVA_COUPON_PAGE_1, KORVA_COUPON_PAGE_2, KORVA_COUPON_PAGE_3};
  return e;
}

CouponEnv CouponEnv::from_process() {
  CouponEnv e = from_build();
  if (const char* v = std::getenv("KORVA_COUPON_REDEEM_BASE")) e.redeem_base = v;
  static constexpr const char* kPageVars[] = {"KORVA_COUPON_PAGE_1", "KORVA_COUPON_PAGE_2",
                                              "KORVA_COUPON_PAGE_3"};
  for (std::size_t i = 0; i < e.pages.size(); ++i)
    if (const char* v = std::getenv(kPageVars[i])) e.pages[i] = v;
  // A stand-in on this machine may be reached over plain http; any other address needs https.
  e.allow_loopback_http = true;
  return e;
}

const CouponEnv& env() {
  auto& s = env_store();
  std::lock_guard lock(s.mu);
  if (!s.env) {
    s.env = CouponEnv::from_process();
    log_sources_off(*s.env);
  }
  return *s.env;
}

void set_env_for_tests(std::optional<CouponEnv> e) {
  auto& s = env_store();
  std::lock_guard lock(s.mu);
  s.env = std::move(e);
}

std::vector<std::string_view> trimmed_pieces(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> out;
  split(text, separators, [&](std::string_view piece) {
    if (auto t = trim_to_code(piece); !t.empty()) out.push_back(t);
  });
  return out;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  split(text, {}, [&](std::string_view piece) {
    if (!piece.empty()) out.push_back(piece);
  });
  return out;
}

std::vector<std::string> codes_in_text(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view piece : trimmed_pieces(text, "!'(),:;<>?\"")) {
    if (!mail_candidate(piece)) continue;
    if (std::find(out.begin(), out.end(), piece) == out.end()) out.emplace_back(piece);
  }
  return out;
}

std::string payment_string(std::int64_t payment_id, std::int64_t webshop_id, std::uint32_t player_id) {
  return fmt::format("{}_{}_{}_1", player_id, payment_id, webshop_id);
}

std::string form_encode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string redeem_form(std::string_view code, std::string_view payment) {
  return "coupon=" + form_encode(code) + "&paymentstring=" + form_encode(payment) + "&lang=en";
}

Redemption redeem_code(const std::string& code, std::int64_t payment_id, std::int64_t webshop_id,
                       std::uint32_t player_id, const std::optional<core::ProxySpec>& proxy,
                       const CouponEnv& env) {
  using Kind = Redemption::Kind;
  if (player_id == 0 || payment_id == 0 || webshop_id == 0) {
    kLog.debug("Coupon: cannot redeem '{}'. Account ids not loaded yet", code);
    return {Kind::NotSent, "the account ids are not loaded yet"};
  }
  if (env.redeem_base.empty()) return {Kind::NotSent, "no coupon redemption address is set"};
  if (proxy && !core::http_client::proxy_address(*proxy))
    return {Kind::NotSent, std::string(web::kUnusableProxy)};
  web::Request request;
  request.method = "POST";
  request.url = env.redeem_base + "/redeem";
  request.body = redeem_form(code, payment_string(payment_id, webshop_id, player_id));
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.total_timeout = env.redeem_timeout;
  request.connect_timeout = env.redeem_timeout;
  request.max_body = kRedeemBodyCap;
  request.allow_loopback_http = env.allow_loopback_http;
  request.proxy = proxy;
  auto response = web::perform(request);
  long status = 0;
  if (response) {
    status = response->status;
  } else if (response.error().in_body && response.error().status != 0) {
    status = response.error().status;  // the head arrived; the body is not needed
  } else {
    kLog.warn("Coupon: redeem '{}' failed: {}", code, response.error().text);
    return {Kind::NotSent, response.error().text};
  }
  // Only the page's own verdict judges the code. A redirect (not followed), a server or proxy fault, and a
  // 4xx about the request rather than the code (401 unauthorised, 404 no such page, 405 wrong method, 408
  // time-out, 429 too many requests, ...) say nothing about it.
  const bool accepted = status >= 200 && status <= 299;
  const bool refused = status == 400 || status == 403 || status == 409 || status == 410 || status == 422;
  if (!accepted && !refused) {
    std::string why = "the coupon page answered HTTP " + std::to_string(status);
    kLog.warn("Coupon: redeem '{}' failed: {}", code, why);
    return {Kind::NotSent, std::move(why)};
  }
  kLog.info("Coupon: redeem '{}' -> {} (HTTP {})", code, accepted ? "accepted" : "rejected", status);
  return {accepted ? Kind::Accepted : Kind::Rejected, {}};
}

std::optional<std::string> redeemed_file_key(std::string_view character_key) {
  if (character_key.find('\0') != std::string_view::npos) return std::nullopt;
  std::string out(character_key);
  for (char& c : out)
    if (c == '.' || c == '/' || c == ':' || c == '|') c = '_';
  return out;
}

std::optional<std::filesystem::path> redeemed_coupons_path(std::string_view character_key) {
  auto key = redeemed_file_key(character_key);
  if (!key) return std::nullopt;
  return store::data_path("redeemed_coupons_" + *key + ".txt");
}

std::set<std::string> parse_redeemed(std::string_view text) {
  std::set<std::string> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string line(core::misc::trim_ws(text.substr(0, nl)));
    if (!line.empty()) out.insert(std::move(line));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

namespace {

// The redeemed-codes files, by path, held for the process (one per character): a guard's file knows
// whether its last append landed, and makes it again.
struct RedeemedFiles {
  std::mutex mu;
  std::map<std::filesystem::path, std::shared_ptr<store::StoreFile>> files;
};
RedeemedFiles& redeemed_files() {
  static RedeemedFiles f;
  return f;
}

std::shared_ptr<store::StoreFile> redeemed_file(const std::filesystem::path& path) {
  auto& f = redeemed_files();
  std::lock_guard lock(f.mu);
  auto& file = f.files[path];
  if (!file) file = std::make_shared<store::StoreFile>(store::Kind::Guard, path);
  return file;
}

}  // namespace

std::optional<std::set<std::string>> redeemed_codes(std::string_view character_key) {
  auto path = redeemed_coupons_path(character_key);
  if (!path) return std::set<std::string>{};
  // A guard, read at each use: a code in a file that cannot be read now may well have been tried, so none
  // is known this time; nor while a code tried is not on disk yet.
  const auto file = redeemed_file(*path);
  auto found = file->look([](std::string_view text) { return std::optional(parse_redeemed(text)); });
  if (found.refuses() || file->refuses()) return std::nullopt;
  return std::move(found.value).value_or(std::set<std::string>{});
}

void remember_redeemed(std::string_view character_key, std::string_view code) {
  auto path = redeemed_coupons_path(character_key);
  if (!path || !store::ensure_dir(path->parent_path())) return;
  // A last line cut short by a crash is ended by the append itself; one that does not land is the store
  // file's to append again.
  std::string line(code);
  line.push_back('\n');
  redeemed_file(*path)->append(line);
}

void reset_redeemed_for_tests() {
  auto& f = redeemed_files();
  std::lock_guard lock(f.mu);
  f.files.clear();
}

}  // namespace korva_sf_lib::bot::coupon
