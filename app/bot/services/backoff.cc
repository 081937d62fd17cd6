/*
 * Picks a waiting time by searching an error's text for known phrases, and lengthens it for
 * repeated failures. The two steps are separate: the caller passes the chosen time on to be grown.
 */
#include "app/bot/services/backoff.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.h"

namespace korva_sf_lib::bot {
namespace {

using std::chrono::seconds;

bool has_phrase(std::string_view text, std::string_view phrase) {
  return text.find(phrase) != std::string_view::npos;
}

struct BackoffGroup {
  std::uint32_t secs;
  std::vector<std::string_view> phrases;
};
// Groups are searched from top to bottom and the first hit wins. The day-long group must stay
// first, because "action not found" also contains "not found" from the hour group. Phrases must be
// lower case, like the text they are compared with.
const std::vector<BackoffGroup>& backoff_table() {
  static const std::vector<BackoffGroup> t = {
      {86400, {"action not found", "unknown action"}},
      {3600, {"once per day",  "only fight once", "only possible",
              "maxed out",     "already",         "not found",
              "level too low", "too low",         "invalid chest",
              "cannot roll",   "not yet",         "locked",
              "not unlocked",  "no ticket",       "not possible",
              "not active",    "no event",        "tower level is wrong",
              "worse",         "join first",      "cannot do this right now"}},
      {300,
       {"need more", "not enough", "need higher", "too expensive", "cannot afford", "move not allowed",
        "amount wrong"}},
  };
  return t;
}

}  // namespace

seconds error_backoff(const korva_sf_core::CoreError& error) {
  const std::string t = korva_sf_core::misc::lower_ascii(error.whole_text());
  for (const auto& group : backoff_table())
    for (std::string_view p : group.phrases)
      if (has_phrase(t, p)) return seconds(group.secs);
  return seconds(60);
}

seconds grown_backoff(seconds base, std::uint32_t repeats) {
  if (base.count() <= 0) return base;
  // A base of 300 seconds grows to 600, 1200, 2400 and then 3600, while 86400 stays as it is.
  const seconds cap = std::max(base, seconds(3600));
  seconds out = base;
  for (std::uint32_t i = 0; i < repeats && out < cap; ++i)
    out = std::min(out * 2, cap);
  return out;
}

}  // namespace korva_sf_lib::bot
