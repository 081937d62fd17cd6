// The guild battle adviser: rates every guild the game offers as a target by the chance of winning
// (from the strength the scrapbook crawler measured of both guilds' members) and by how far above the
// own guild it stands in the ranking, and advises attacking one, taking the raid, or waiting.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_lib::config {
struct BotConfig;
}
namespace korva_sf_lib::bot::scrapbook_cache {
struct PoolRow;
}

namespace korva_sf_lib::bot::guild {

enum class AdviserPriority : std::uint8_t { Safety, Balanced, Honour };

struct AdviserSettings {
  AdviserPriority priority = AdviserPriority::Safety;
  double win_exponent = 3.0;
  double standing_exponent = 0.5;
  std::uint32_t min_win_pct = 0;     // at most 95
  std::uint32_t raid_below_pct = 0;  // at most 95
};

AdviserSettings adviser_settings(const config::BotConfig& settings);

// One guild's members as the scrapbook cache knows them.
struct GuildStrength {
  std::uint32_t rows = 0;
  std::uint32_t measured = 0;  // rows with a non-zero strength
  std::uint64_t average = 0;   // integer mean over the measured rows; 0 when none
};

// Grouped by the exact guild name; rows without a guild (or with an empty one) are left out.
std::map<std::string, GuildStrength> guild_strength(
    const std::map<std::string, scrapbook_cache::PoolRow>& rows);

struct RatedCandidate {
  std::string name;
  double p = 0;  // win chance, 0.02 ... 0.98
  double coverage = 0;
  double standing = 0;
  double score = 0;
  bool below_min = false;
};

struct GuildAdvice {
  std::string_view action;  // "attack", "raid" or "wait"
  std::optional<std::string> target;
  friend bool operator==(const GuildAdvice&, const GuildAdvice&) = default;
};

struct AdviserRating {
  std::vector<RatedCandidate> candidates;  // in decision order
  bool cooldown = false;
  GuildAdvice advice;
};

// Not below the minimum first; then by score, highest first; equal scores by name. Stable.
void sort_candidates(std::vector<RatedCandidate>& candidates);

// The rating from given aggregates (the pure part, for tests and for `adviser_rate`).
AdviserRating rate_board(const korva_sf_core::gamestate::GameState& state,
                         const std::map<std::string, GuildStrength>& strengths,
                         const AdviserSettings& settings, korva_sf_core::clock::LocalTime now);

// Reads the account's scrapbook cache (loading it when the registry has none yet) and the clock.
AdviserRating adviser_rate(const korva_sf_core::gamestate::GameState& state, std::string_view character_key,
                           const AdviserSettings& settings, const korva_sf_core::clock::Clock& clock);

GuildAdvice clone_recommendation(const AdviserRating& rating);

}  // namespace korva_sf_lib::bot::guild
