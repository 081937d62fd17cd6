// The World Boss module's entry probe gate: at most one probe per account every 10 minutes. A level-up
// clears the account's gate so that whatever the new level unlocks is probed at once.
#pragma once

#include <string_view>

#include "core/base/clock.h"

namespace korva_sf_lib::bot {

// True (and stamps the character's entry probe) when it was not stamped in the last 600 s.
bool world_boss_enter_gate(std::string_view character_key, const korva_sf_core::clock::Clock& clock);
// Forgets the character's entry probe stamp.
void clear_world_boss_gates(std::string_view character_key);

}  // namespace korva_sf_lib::bot
