// Candidate sources of the target choice that read the arena and the Hall of Fame: recent attackers to
// strike back at, the three opponents the arena offers, and the players just above the character's rank.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/bot/arena/scrapbook/candidate.h"
#include "app/bot/arena/scrapbook_cache.h"
#include "core/base/clock.h"
#include "core/base/error.h"

namespace korva_sf_core {
struct Session;
}
namespace korva_sf_core::gamestate {
struct HallOfFamePlayer;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::scrapbook {

// The rows of the Hall-of-Fame page a run read, so that a second choice in the same run reads it no
// more.
using HallOfFameRows = std::shared_ptr<const std::vector<korva_sf_core::gamestate::HallOfFamePlayer>>;

struct SourceRequest {
  std::string character_key;
  const config::BotConfig* settings = nullptr;
  std::uint32_t rank = 0;
  std::uint16_t level = 0;
  scrapbook_cache::AlbumSet owned;
  bool auto_arena = false;
  // `owned` is the character's loaded album. Without one nobody's items count as missing: an unknown
  // album is not an empty one.
  bool album_known = false;
  // The page this run read already: the rank-up scan takes its rows instead of asking again.
  HallOfFameRows hall_of_fame;
};

// Counterattack targets (the three newest attackers, all favourites) first, then the arena's offers. The
// caller holds the session's write lock.
korva_sf_core::Result<std::vector<TargetCandidate>> arena_sources(korva_sf_core::Session& session,
                                                                  const SourceRequest& request,
                                                                  const korva_sf_core::clock::Clock& clock);

// The players near the character's own Hall-of-Fame rank (up to 30 places above first); only with auto
// arena and `scrapbook_hof_rankup` on. The page's rows, read or given, go to `rows` when asked for.
korva_sf_core::Result<std::vector<TargetCandidate>> rankup_scan(korva_sf_core::Session& session,
                                                                const SourceRequest& request,
                                                                const korva_sf_core::clock::Clock& clock,
                                                                HallOfFameRows* rows = nullptr);

}  // namespace korva_sf_lib::bot::scrapbook
