// The target choice: whom the character should attack now. Gathers the arena offers, the counterattack
// targets, the album targets of the pool and the players just above in the Hall of Fame, scores them from
// the odds book, looks closely at the best few (fresh player data and simulated fights) and answers the
// ranked list with the one it would fight.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/bot/arena/arena_odds.h"
#include "app/bot/arena/combat/decision.h"
#include "app/bot/arena/scrapbook/arena_sources.h"
#include "app/bot/arena/scrapbook/candidate.h"
#include "app/bot/arena/scrapbook_cache.h"
#include "core/base/clock.h"
#include "core/base/error.h"

namespace korva_sf_core {
struct Session;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::scrapbook {

struct Weights {
  double item = 0;
  double xp = 0;
  double rank = 0;
};

struct ChoiceRequest {
  std::string character_key;
  Weights weights;
  double mushroom_floor = 0;  // 0..1; 0 for a free fight
  const config::BotConfig* settings = nullptr;
  scrapbook_cache::AlbumSet owned;
  bool album_known = false;  // `owned` is the loaded album; without one no item counts as missing
  std::uint32_t rank = 0;
  std::uint32_t attribute_total = 0;
  std::uint16_t level = 0;
  bool album_active = false;
  bool auto_arena = false;
  bool xp_fights_remain = false;
  // The Hall-of-Fame page this run read already, if any.
  HallOfFameRows hall_of_fame;
};

enum class FightBand : std::uint8_t { Xp = 0, Album = 1, Rank = 2 };
// "xp", "scrapbook", "hof".
std::string_view band_text(FightBand band);

struct ChosenTarget {
  TargetCandidate candidate;
  double p = 0;
  double e = 0;
  double sim = 0.5;
  bool below_soft_floor = false;
  bool costs_honour = false;
  std::uint8_t band_rank = 0;
};

struct TargetChoice {
  std::optional<ChosenTarget> chosen;
  std::vector<combat::CombatCandidate> candidates;
  std::uint64_t considered = 0;
  std::uint64_t pool_size = 0;
  // The Hall-of-Fame page the choice read or was given; none when it did not look.
  HallOfFameRows hall_of_fame;
};

// The honour a fight is worth and costs, from the book's honour situation and the priors.
struct HonourTerms {
  double win_gain = 0;
  double loss_cost = 0;
};
HonourTerms honour_terms(const arena_odds::Buch& book, std::uint32_t rank_gain);
// win_gain plus the XP bonus (Arena source while XP fights remain), the album weight and 300 per item.
double win_value(const HonourTerms& terms, const TargetCandidate& c, bool xp_fights_remain);
// p × win value − (1 − p) × loss cost.
double expected_value(double p, double win_value, double loss_cost);
// 1 / (1 + exp(0.025 × (theirs − ours))) when both levels are known, else 0.5.
double level_prior(std::uint16_t theirs, std::uint16_t ours);
// Band and band rank of a candidate.
FightBand fight_band(const TargetCandidate& c, const config::BotConfig& settings, bool xp_fights_remain);
std::uint8_t band_rank(FightBand band, const config::BotConfig& settings);
// How many candidates get the close look: `arena_compare_targets` within 1..32, 8 for 0.
std::size_t close_look_count(std::uint32_t setting);
// ": the simulator said ..." when p and sim differ by more than 0.005, else empty.
std::string simulator_note(double p, double sim, std::uint32_t fights, std::uint32_t wins);
// Folds duplicate names (ASCII letters without case) into the first of them.
void merge_duplicates(std::vector<TargetCandidate>& candidates);

// The caller holds the session's write lock.
korva_sf_core::Result<TargetChoice> choose_target(korva_sf_core::Session& session,
                                                  const ChoiceRequest& request,
                                                  const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot::scrapbook
