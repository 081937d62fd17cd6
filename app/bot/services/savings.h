// The savings reserve: one activity asks the others to leave silver alone until it can afford a
// purchase. A goal holds its amount back for 600 s after it was last set, so a goal nobody renews lets go
// by itself. The Enchant module sets and clears the one goal in use ("enchant"); the Skills module spends
// only what the live goals leave and names them when it holds back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"

namespace korva_sf_lib::bot::savings {

struct Goal {
  std::string what;  // shown to the user, such as "an enchantment"
  korva_sf_core::clock::Instant since{};
  std::uint64_t amount = 0;
  bool operator==(const Goal&) const = default;
};

// Goal name -> goal.
using Goals = std::map<std::string, Goal, std::less<>>;

// Inserts or renews the goal "enchant"; an amount of 0 does nothing. Only a new goal is logged.
void set_goal(std::string_view character_key, std::uint64_t amount, std::string_view what,
              const korva_sf_core::clock::Clock& clock);
void clear_enchant_goal(std::string_view character_key);
// Drops the character's goals that are no longer live and sums the rest (saturating).
std::uint64_t reserve(std::string_view character_key, const korva_sf_core::clock::Clock& clock);
// "what (amount)" of each live goal, largest amount first, joined by ", "; none without a live goal.
std::optional<std::string> describe_goals(std::string_view character_key,
                                          const korva_sf_core::clock::Clock& clock);
// The description of `goals` as live at `now` (the form describe_goals gives).
std::optional<std::string> describe(const Goals& goals, korva_sf_core::clock::Instant now);
// A copy of the character's goals; none when the table holds no entry for it.
std::optional<Goals> goals_of(std::string_view character_key);

}  // namespace korva_sf_lib::bot::savings
