// Coupon services shared by the Rewards and Tavern modules, the coupon crawl and the node: coupon-code
// candidates in a text, redeeming one code at the game operator's coupon page, and the per-character file
// of codes already tried ("redeemed_coupons_<key>.txt" in the data directory, one code per line, appended).
//
// Where the coupon traffic goes is a `CouponEnv`: the build's defaults (CMake cache variables of app/),
// replaced by the environment variables KORVA_COUPON_REDEEM_BASE and KORVA_COUPON_PAGE_1..3 when they are
// set, read once. An empty address switches that request off.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/session/http_client.h"

namespace korva_sf_lib::bot::coupon {

struct CouponEnv {
  std::string redeem_base;           // the operator's coupon page; "/redeem" is added
  std::string maker_base;            // the maker's web service ("https://" + its host); empty: off
  std::array<std::string, 3> pages;  // public code-list pages, fetched in this order
  // Plain http to a loopback address (tests, and a local stand-in named in the environment).
  bool allow_loopback_http = false;
  std::chrono::milliseconds redeem_timeout{15'000};
  std::chrono::milliseconds crawl_timeout{10'000};

  static CouponEnv from_build();
  // The build's values with the environment variables that are set put in their place.
  static CouponEnv from_process();
};

// The process's coupon environment, read on first use; the first read logs once which sources are off.
const CouponEnv& env();
// Replaces the process's environment (tests); none reads it afresh on the next use.
void set_env_for_tests(std::optional<CouponEnv> env);

// The candidates of a text: pieces between Unicode white space and ! ' ( ) , : ; < > ? ", trimmed of
// everything but ASCII letters and digits at both ends; kept with 6 to 25 characters of those only,
// at least one digit and one letter; unique, in the order of first occurrence.
std::vector<std::string> codes_in_text(std::string_view text);

// The pieces of a text cut at Unicode white space and at the given ASCII characters, each trimmed at both
// ends of every byte that is not an ASCII letter or digit ("--ABC123--" gives ABC123); empty pieces are
// left out.
std::vector<std::string_view> trimmed_pieces(std::string_view text, std::string_view separators);
// The text cut at Unicode white space, empty pieces left out.
std::vector<std::string_view> words(std::string_view text);

// "{player_id}_{payment_id}_{webshop_id}_1".
std::string payment_string(std::int64_t payment_id, std::int64_t webshop_id, std::uint32_t player_id);
// The form body of a redemption: coupon, paymentstring and lang=en, each value form-encoded.
std::string redeem_form(std::string_view code, std::string_view payment);
// application/x-www-form-urlencoded: ASCII letters, digits and "*-._" as they are, blank as '+', the rest
// as %XX.
std::string form_encode(std::string_view value);

// What became of a code: the coupon page's verdict, or why the code never reached the page.
struct Redemption {
  enum class Kind : std::uint8_t { Accepted, Rejected, NotSent };
  Kind kind = Kind::NotSent;
  std::string why;  // NotSent: what kept it from the page

  bool accepted() const { return kind == Kind::Accepted; }
};

// Accepted when the coupon page answered 2xx, Rejected when it refused the code (400, 403, 409, 410, 422);
// any other status (a redirect, a server's or a proxy's fault, another 4xx such as 404 or 429) is
// NotSent, as the page gave no verdict on the code. Nothing is sent while an
// id is 0, without a redemption address, to a plain-http address that is not loopback, or when the account's
// proxy address is unusable; a request that got no answer is NotSent as well. The request goes through
// the account's own proxy when it has one.
Redemption redeem_code(const std::string& code, std::int64_t payment_id, std::int64_t webshop_id,
                       std::uint32_t player_id,
                       const std::optional<korva_sf_core::ProxySpec>& proxy = std::nullopt,
                       const CouponEnv& env = coupon::env());

// The file name's part of the character key: '.', '/', ':' and '|' become '_'; none for a key holding NUL.
std::optional<std::string> redeemed_file_key(std::string_view character_key);
// The redeemed-coupons file; none without a configuration directory or a usable key.
std::optional<std::filesystem::path> redeemed_coupons_path(std::string_view character_key);
// The codes of a file's text: each line trimmed of white space, empty lines skipped.
std::set<std::string> parse_redeemed(std::string_view text);
// The codes in the file; empty when it is missing or not a file. None while it cannot be read now: then no
// code is sent, as any of them may have been; nor while a code tried is not on disk yet.
std::optional<std::set<std::string>> redeemed_codes(std::string_view character_key);
// Appends the code and a line feed (the file 0600, new directories 0700); one that does not land is
// appended again at the next cycle.
void remember_redeemed(std::string_view character_key, std::string_view code);
// Forgets the held redeemed-codes files, as a restart does.
void reset_redeemed_for_tests();

}  // namespace korva_sf_lib::bot::coupon
