/*
 * A chain of early returns gives the answer: the first obstacle found supplies the reason, so with
 * several at once the caller sees only the earliest. The function keeps no state and reads no
 * clock, so equal arguments give equal answers. The views it returns point at string literals and
 * stay valid for the whole run.
 */
#include "app/bot/guild/guild_hydra.h"

#include <chrono>

#include "core/gamestate/guild.h"

namespace korva_sf_lib::bot::guild {

namespace {
// The runs of blanks belong to the text as the users know it.
constexpr std::string_view kAfterQuests =
    "\"fight the hydra after questing\" is on and there is still thirst left, so it waits              (and goes anyway just before midnight, because unused fights are lost at the day              boundary)";
static_assert(kAfterQuests.size() == 199);
}  // namespace

std::optional<std::string_view> hydra_wait_reason(const korva_sf_core::gamestate::Guild& guild, bool hydra_on,
                                                  bool after_quests, std::uint32_t thirst_left_secs,
                                                  korva_sf_core::clock::LocalTime now) {
  if (!hydra_on) return "the Guild Hydra option is off";
  if (guild.hydra.remaining_fights == 0) return "no fights left today";
  if (guild.pet_id == 0)
    return "no guild pet is selected, or the guild data has not been fetched yet this session";
  // An unset next_battle passes. A time equal to now still waits, so the fight is free only
  // strictly after it.
  if (guild.hydra.next_battle && *guild.hydra.next_battle >= now)
    return "the cooldown from the last fight has not run out";
  if (!after_quests || thirst_left_secs == 0) return std::nullopt;
  // The reading's time of day, never negative; 23:50:00 itself still waits.
  const auto of_day = now - std::chrono::floor<std::chrono::days>(now);
  if (of_day <= std::chrono::minutes(23 * 60 + 50)) return kAfterQuests;
  return std::nullopt;
}

}  // namespace korva_sf_lib::bot::guild
