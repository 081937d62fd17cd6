// The coupon crawl: gathers the game's coupon codes from outside the game and redeems them for every
// character. The fetch half runs at most once per 360 minutes for the whole process (the maker's shared
// list, then three public pages, scanned as plain text); the redeem half runs on every call and tries at
// most one code of that list per character and 10 minutes, reporting the outcome to the maker's service.
// The Rewards module calls it at the start of each run.
//
// Process-wide, in memory only, each behind its own mutex: the crawled-code list and the pages that
// refused us (a day's rest). `reset_for_tests` empties both.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bot/upkeep/rewards/coupon.h"
#include "core/base/error.h"

namespace korva_sf_lib::bot::module {
struct ModuleContext;
}

namespace korva_sf_lib::bot::coupon_crawl {

inline constexpr std::size_t kMaxPageCandidates = 25;
inline constexpr std::size_t kMaxElementBytes = 799;

struct Entry {
  std::string code;
  bool proven = false;  // other users redeemed it successfully
};
struct Reply {
  std::vector<Entry> codes;
};

// The shared list's answer: {"codes":[{"code":..,"proven":..}]} or the positional forms [[code, proven]];
// a missing "proven" is false. None when the text is no such value.
std::optional<Reply> parse_reply(std::string_view body);

// The texts of a page's "li" elements in page order, then its "td" elements: markup (with script and
// style bodies) replaced by blanks, three entities undone, white space folded. Empty texts are dropped.
std::vector<std::string> element_texts(std::string_view body);
// The first 25 code candidates of the element texts that name a reward or a redemption.
std::vector<std::string> scan_page(std::string_view body);

// One call for the character: Ok, or the empty-response error when the session has no game state.
korva_sf_core::Result<void> run(const module::ModuleContext& ctx);
korva_sf_core::Result<void> run(const module::ModuleContext& ctx, const coupon::CouponEnv& env);

// A copy of the crawled-code list; none before the first fetch that found a code.
std::optional<std::vector<std::string>> crawled_codes();

void reset_for_tests();

}  // namespace korva_sf_lib::bot::coupon_crawl
