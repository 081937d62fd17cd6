// What the Legendary Dungeon module remembers between its cycles, in process-wide tables that live until the
// process ends: the progress memo with its 15-minute hold, the run's healing spend and bought life, and the
// once-per-character warning about an unknown theme. Also the choice of the blessing or curse to buy from
// the dungeon's merchants and the names of the event's themes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

void reset_memory_for_tests();

}  // namespace korva_sf_lib::bot::legendary_dungeon
