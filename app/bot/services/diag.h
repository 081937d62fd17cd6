// How the activity modules explain their decisions: fixed-shape log lines (why a module skipped, what it
// decided, what it spent in mushrooms) and the decision tally, a process-wide count per "module.outcome"
// kept in "decision-tally.json" in the data directory and saved on every 500th tally.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korva_sf_lib::bot::diag {

using Tally = std::map<std::string, std::uint64_t>;

// "[SKIP   module] reason=..." and "[DECIDE module] ...", only with `diagnostic_logging` on.
void skip(bool diagnostic_logging, std::string_view module, std::string_view reason);
void decide(bool diagnostic_logging, std::string_view module, std::string_view text);

void spend_intent(std::string_view module, std::uint32_t amount, std::uint32_t balance, std::uint32_t reserve,
                  std::string_view reason);
// The quest's beer that would have cost a mushroom below the reserve.
void spend_blocked(std::uint32_t balance, std::uint32_t reserve);
void spend_done(std::string_view module, std::uint32_t amount, std::uint32_t before, std::uint32_t after,
                std::uint32_t reserve, std::string_view reason);

// Counts one decision; never fails.
void tally(std::string_view module, std::string_view outcome);

// The file's content: an object of unsigned integers, white space around it allowed; none when it is not
// exactly that.
std::optional<Tally> parse_tally(std::string_view text);
// Two-space indented, one member per line, "{}" when empty.
std::string encode_tally(const Tally& tally);
std::optional<std::filesystem::path> tally_path();

// The counts in memory; for tests and views.
Tally tally_counts();
void reset_tally_for_tests();

}  // namespace korva_sf_lib::bot::diag
