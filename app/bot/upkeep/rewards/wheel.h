// The Wheel of Fortune spin shared by the Tavern and Achievements modules: sends the spin, tells the user
// what the wheel gave, and remembers for the rest of the local day when the server has no free turn left.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/gamestate/enums.h"

namespace korva_sf_core {
struct Session;
}
namespace korva_sf_core::gamestate {
struct WheelRewardType;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot {

// The word a notice names a wheel reward by; none for a kind the wheel is not known to give.
std::optional<std::string_view> wheel_reward_word(const korva_sf_core::gamestate::WheelRewardType& type);

// The caller holds the session's write lock; a spin paid with a mushroom asked the gate first. The spin's
// outcome is passed on as it is.
korva_sf_core::Result<void> spin_wheel_of_fortune(korva_sf_core::Session& session,
                                                  const std::string& character_key,
                                                  const config::BotConfig& settings,
                                                  korva_sf_core::gamestate::FortunePayment payment,
                                                  const korva_sf_core::clock::Clock& clock);

// Whether the game refused a spin paid so lately that it waits out the back-off of the refusal's words.
// Every module that spins asks before it does.
bool wheel_spin_held(std::string_view character_key, korva_sf_core::gamestate::FortunePayment payment,
                     const korva_sf_core::clock::Clock& clock);
// Holds the spin paid so after it failed, when the game refused it.
void note_wheel_refusal(const korva_sf_core::Session& session, std::string_view character_key,
                        korva_sf_core::gamestate::FortunePayment payment,
                        const korva_sf_core::CoreError& error, const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot
