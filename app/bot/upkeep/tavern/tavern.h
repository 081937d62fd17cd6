// The Tavern module (module 19): the small daily tavern and mailbox chores, one command per run (two when
// clearing the inbox left it as full as before): clearing the inbox unless an untried coupon code waits in
// it, the free Wheel of Fortune spin, the calendar and the advent calendar, the task chests while the
// Tasks module is off, paid Wheel spins, and gambling silver and mushrooms within the user's limits.
// What it remembers about a character is in tavern_memory.h; gambles lie at least 300 s apart.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/error.h"

namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_lib::bot::module {
struct ModuleContext;
}

namespace korva_sf_lib::bot::tavern {

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

// True when the event task list is not empty and now lies in the event's window (from its start, when
// set, to before its end, when set).
bool event_tasks_open(const korva_sf_core::gamestate::GameState& state,
                      const korva_sf_core::clock::Clock& clock);
bool event_tasks_open(const korva_sf_core::gamestate::GameState& state, korva_sf_core::clock::LocalTime now);

// How many Wheel spins a day may be paid for.
std::uint32_t paid_spin_limit(bool good_luck_event, std::uint32_t max_per_day,
                              std::uint32_t max_per_day_event);
// The silver bet: a tenth of what lies above the keep when no bet is set.
std::uint64_t silver_bet(std::uint64_t spendable, std::uint64_t keep, std::uint64_t bet_setting);
// The mushroom bet: at most the setting, never touching the larger of the two keeps.
std::uint64_t mushroom_bet(std::uint64_t mushrooms, std::uint64_t keep, std::uint32_t min_mushrooms,
                           std::uint64_t bet_setting);

}  // namespace korva_sf_lib::bot::tavern
