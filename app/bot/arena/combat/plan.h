// The preview planner: what the Combat module would do next, computed without fighting and stored as the
// account's decision for the app. Also the fight weights that both the run and the preview hand to the
// target choice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/bot/arena/scrapbook/choose.h"
#include "app/bot/arena/scrapbook_cache.h"
#include "core/base/clock.h"
#include "core/base/error.h"

namespace korva_sf_core {
struct Session;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::combat {

// Item, XP and rank weights by `arena_target`; the smaller rank weight while XP fights remain and
// `auto_arena_xp_first` is on.
scrapbook::Weights fight_weights(const config::BotConfig& settings, bool xp_fights_remain);

struct PlanInput {
  std::string character_key;
  const config::BotConfig* settings = nullptr;
  scrapbook_cache::AlbumSet owned;
  bool album_known = false;  // `owned` is the loaded album
  std::uint32_t rank = 0;
  std::uint32_t attribute_total = 0;
  std::uint16_t level = 0;
  bool album_active = false;
  bool auto_arena = false;
  std::uint32_t xp_fights_done = 0;
  std::optional<std::int64_t> next_free_fight;  // local-clock epoch seconds
  std::optional<std::string> last_target;
  std::optional<bool> last_won;
  // The Hall-of-Fame page the run's own choice read: the preview after a fight takes it again.
  scrapbook::HallOfFameRows hall_of_fame;
};

// The target choice's request for the plan input: the weights for `xp_fights_remain` and the given floor.
scrapbook::ChoiceRequest choice_request(const PlanInput& input, bool xp_fights_remain, double mushroom_floor);

// Runs the target choice once (never assuming a paid fight) and stores the decision; on an error of the
// target choice nothing is stored. The caller holds the session's write lock.
korva_sf_core::Result<void> plan_fight(korva_sf_core::Session& session, const PlanInput& input,
                                       const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot::combat
