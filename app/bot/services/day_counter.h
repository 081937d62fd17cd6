// Counts per local calendar day: the day counter (per topic and account, kept in "tageszaehler.json" so
// that a restart on the same day goes on counting), the daily tally and the daily value sets (memory
// only). Every count starts again at zero on a new day.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/clock.h"

namespace korva_sf_lib::bot {

namespace day_counter {

// Key ("topic|character key") → (date "YYYY-MM-DD", count).
using Entries = std::map<std::string, std::pair<std::string, std::uint32_t>, std::less<>>;

// The file in the data directory; none without a configuration directory.
std::optional<std::filesystem::path> path();
// The file's content: one object of [date, count] pairs. None when it is not that.
std::optional<Entries> parse(std::string_view text);
// Compact JSON, as written to the file.
std::string encode(const Entries& entries);

// Today's count of topic `a` for account `b` (0 when none).
std::uint32_t count_today(std::string_view a, std::string_view b, const korva_sf_core::clock::Clock& clock);
// Adds `amount` (saturating), drops other days' entries, rewrites the file and gives the new count.
std::uint32_t bump(std::string_view a, std::string_view b, std::uint32_t amount,
                   const korva_sf_core::clock::Clock& clock);

// Forgets the loaded file: the next call reads it again.
void reset_for_tests();

}  // namespace day_counter

void daily_tally_add(std::string_view key, std::uint32_t amount, const korva_sf_core::clock::Clock& clock);
// The tally's count for today (0 when the key's date is another day).
std::uint32_t daily_tally_today(std::string_view key, const korva_sf_core::clock::Clock& clock);

namespace daily_values {
void add(std::string_view key, std::uint8_t value, const korva_sf_core::clock::Clock& clock);
std::set<std::uint8_t> get(std::string_view key, const korva_sf_core::clock::Clock& clock);
}  // namespace daily_values

}  // namespace korva_sf_lib::bot
