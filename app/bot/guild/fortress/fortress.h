// The Fortress module: one run looks at a character's fortress and does at most one thing, in a fixed
// order: collect a resource, empty the secret storage, finish, speed up or start a gem search, finish or
// start a building upgrade, train or upgrade units, upgrade the Hall of Knights, or attack another
// fortress. What outlasts a run (gem start counter, gem target memo, training block, Hall of Knights
// memo) is the character's fortress memory (fortress_memory.h); nothing is written to disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/gamestate/enums.h"
#include "core/gamestate/items.h"

namespace korva_sf_core::gamestate {
struct Fortress;
template <class Target>
struct FortressAction;
}  // namespace korva_sf_core::gamestate
namespace korva_sf_lib::config {
struct BotConfig;
}
namespace korva_sf_lib::bot::module {
struct ModuleContext;
}

namespace korva_sf_lib::bot::fortress {

// The module as the bot loop runs it: never fails, so the loop's back-off never holds it.
korva_sf_core::Result<void> run(const module::ModuleContext& ctx);
// One run; an error is what the wrapper logs.
korva_sf_core::Result<void> tend(const module::ModuleContext& ctx);

// ---- Unit training

struct UnitOrder {
  korva_sf_core::gamestate::FortressUnitType unit;
  std::uint32_t count = 0;
  friend bool operator==(const UnitOrder&, const UnitOrder&) = default;
};

// The first kind switched on with room for more, no training running and not `held` back, and how many
// to order. Where the state prices a unit in silver, the order is cut to what `spendable_silver` pays
// for, and a kind it pays for none of is passed over.
std::optional<UnitOrder> pick_unit_to_train(
    const korva_sf_core::gamestate::Fortress& fortress, const config::BotConfig& settings, bool blocked,
    korva_sf_core::clock::LocalTime now, std::uint64_t spendable_silver,
    const std::function<bool(korva_sf_core::gamestate::FortressUnitType)>& held = nullptr);
// While a building upgrade is under way, whether training was refused during it; once none is under
// way the block is lifted.
bool training_blocked(
    std::string_view character_key,
    const korva_sf_core::gamestate::FortressAction<korva_sf_core::gamestate::FortressBuildingType>& upgrade,
    korva_sf_core::clock::LocalTime now);
void mark_training_blocked(std::string_view character_key);

// ---- Gem search

// Allows a start request and gives its number, or refuses it while the growing wait since the last
// request has not passed (1 min, 1 min, 5 min, 30 min, then an hour).
std::optional<std::uint32_t> gem_start_gate(std::string_view character_key,
                                            const korva_sf_core::clock::Clock& clock);
void forget_gem_start_attempts(std::string_view character_key);
// Remembers a new search target and says whether it was new (0 is never new).
bool note_gem_target(std::string_view character_key, std::int64_t raw);
void log_gem_named(std::int64_t raw, const std::optional<korva_sf_core::gamestate::GemType>& target,
                   std::string_view name);

using GemSnapshot = std::vector<std::pair<std::string, std::uint32_t>>;  // description, value
// The gems of the bag sorted by description then value, and the descriptions of all its items.
GemSnapshot gem_snapshot(const korva_sf_core::gamestate::Backpack& bag);
std::vector<std::string> item_descriptions(const korva_sf_core::gamestate::Backpack& bag);
// The one gem that came in between two snapshots, if exactly one did.
std::optional<std::string> new_gems(const GemSnapshot& before, const GemSnapshot& after);
// The one item description that came in between two lists, if exactly one did.
std::optional<std::string> found_gem_name(const std::vector<std::string>& before,
                                          const std::vector<std::string>& after);
// "%d.%m. %H:%M", or "keine Suche mehr" without a finish.
std::string gem_finish_text(const std::optional<korva_sf_core::clock::LocalTime>& finish);

// ---- Hall of Knights

bool hok_may_ask(std::string_view character_key, std::uint16_t level,
                 const korva_sf_core::clock::Clock& clock);
struct HokAsk {
  std::uint32_t number = 0;
  std::chrono::seconds wait{};
};
HokAsk hok_note_ask(std::string_view character_key, std::uint16_t level,
                    const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot::fortress
