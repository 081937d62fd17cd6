// Whether the guild hydra may be fought now and, if not, why: one rule for the Guild module and the
// guild view, so what the bot does and what the controller shows never disagree.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct Guild;
}

namespace korva_sf_lib::bot::guild {

// None when the hydra may be fought now; otherwise one of five fixed reasons. `now` is the local reading.
std::optional<std::string_view> hydra_wait_reason(const korva_sf_core::gamestate::Guild& guild, bool hydra_on,
                                                  bool after_quests, std::uint32_t thirst_left_secs,
                                                  korva_sf_core::clock::LocalTime now);

}  // namespace korva_sf_lib::bot::guild
