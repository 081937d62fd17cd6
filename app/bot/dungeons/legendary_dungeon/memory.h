// What the Legendary Dungeon module remembers about a character between its cycles, in the character's
// `LegendaryDungeonMemory`, kept until the process ends: the progress memo with its 15-minute hold, the run's
// healing spend and bought life, the once-per-character warnings and logs, the early re-entry refusal and
// the last estimate. Here too: the choice of the blessing or curse to buy from the dungeon's merchants and
// the names of the event's themes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/bot/dungeons/legendary_dungeon/calculator.h"
#include "app/bot/module/memory.h"
#include "core/base/clock.h"
#include "core/gamestate/enums.h"

namespace korva_sf_core::gamestate {
struct MerchantOffer;
}

namespace korva_sf_lib::bot::legendary_dungeon {

struct LdProgressMemo {
  std::optional<std::string> state;  // the state the module did not understand
  std::uint32_t count = 0;           // pushes in a row without understanding it
  std::uint64_t step = 0;            // how far through its fallback commands
  std::optional<korva_sf_core::clock::Instant> hold_until;
  bool operator==(const LdProgressMemo&) const = default;
};

struct LegendaryDungeonMemory {
  module::Slot<std::optional<LdProgressMemo>> progress;
  // The current run's healing spend in mushrooms and its bought life in percentage points.
  module::Slot<std::uint32_t> revive_mushrooms;
  module::Slot<std::uint32_t> bought_life;
  module::Slot<bool> unknown_theme_warned;
  // The last final-statistics text logged.
  module::Slot<std::optional<std::string>> run_over_text;
  // The healing share last logged, and last written to a trace.
  module::Slot<std::optional<std::uint8_t>> healing_logged;
  module::Slot<std::optional<std::uint8_t>> healing_traced;
  // The last healing evaluation (900 s apart).
  module::Slot<std::optional<korva_sf_core::clock::Instant>> healing_evaluated;
  module::Slot<bool> healing_seen;
  // The life the run was last seen out of health at.
  module::Slot<std::optional<std::int64_t>> out_of_health;
  module::Slot<bool> early_reentry_refused;
  // The last estimate, for the view.
  module::Slot<std::optional<KeptEstimate>> estimate;
};

// The character's LegendaryDungeonMemory.
inline LegendaryDungeonMemory& legendary_dungeon_memory(std::string_view character_key) {
  return module::memory_of(character_key).of<LegendaryDungeonMemory>();
}

// The character's memo; none before anything was stored.
std::optional<LdProgressMemo> progress_memo(std::string_view character_key);
// Stores the three values, keeping any hold.
void remember_progress(std::string_view character_key, std::optional<std::string> state, std::uint32_t count,
                       std::uint64_t step);
// Holds the run off for 900 s from now (monotonic) and clears state, count and step.
void hold_off(std::string_view character_key, const korva_sf_core::clock::Clock& clock);

// Mushrooms spent on healing in the current run (0 without entry).
std::uint32_t revive_mushrooms_used(std::string_view character_key);
void add_revive_mushrooms(std::string_view character_key, std::uint32_t mushrooms);
// Percentage points of life bought in the current run: each purchase adds 20.
std::uint32_t bought_life(std::string_view character_key);
void add_bought_life(std::string_view character_key);
// The run is over: its spend and bought life are forgotten.
void forget_run_spend(std::string_view character_key);

// Logs the unknown-theme warning the first time per character key in this process.
void warn_unknown_theme(std::string_view character_key);

// The blessing to buy at the key master's shop, or none. `hp_share` is the run's life in percent.
std::optional<korva_sf_core::gamestate::MerchantOffer> pick_blessing_offer(
    std::span<const korva_sf_core::gamestate::MerchantOffer> offers, std::uint32_t hp_share,
    std::uint32_t keys, std::uint32_t keep_keys, std::uint8_t blessings);
// The curse to buy at the shop of failure: the last GoldRushHangover, else the last HardLock, else none.
std::optional<korva_sf_core::gamestate::MerchantOffer> pick_curse_offer(
    std::span<const korva_sf_core::gamestate::MerchantOffer> offers);

// Whether there is a theme and this build knows it.
bool known_theme(std::optional<korva_sf_core::gamestate::LegendaryDungeonTheme> theme);
// The theme's name: its variant name, "Unknown" for a theme this build does not know, "" for none.
std::string_view theme_name(std::optional<korva_sf_core::gamestate::LegendaryDungeonTheme> theme);

}  // namespace korva_sf_lib::bot::legendary_dungeon
