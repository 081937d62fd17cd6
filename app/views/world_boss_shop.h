// The World Boss page of the controller: whether the event runs and is joined, the catapult's installed
// upgrades and every upgrade offer of the shop with its levels and whether the bot would buy it, by the
// same free-tier and segment rules the World Boss activity uses.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::views {

struct WorldBossOfferRow {
  std::uint64_t index = 0;
  std::string typ;
  std::uint8_t typ_id = 0;
  std::optional<std::string> restriction;  // none when unrestricted
  bool usable_for_current_aim = false;
  std::int64_t effect_val = 0;
  std::uint32_t price_gold = 0;
  std::uint32_t price_mushrooms = 0;
  std::uint32_t installed_level = 0;
  std::uint32_t resulting_level = 0;
  std::uint32_t raw_shop_level = 0;
  std::uint32_t max_level = 0;
  bool costs_mushrooms = false;
  bool would_buy = false;
  std::string reason;

  nlohmann::json serialize_to_value() const;
};

struct WorldBossSlotRow {
  std::uint64_t slot = 0;
  std::string typ;
  std::uint8_t typ_id = 0;
  std::uint8_t level = 0;
  std::int64_t effect_val = 0;
  std::optional<std::string> restriction;

  nlohmann::json serialize_to_value() const;
};

struct WorldBossShopView {
  bool event_live = false;
  bool joined = false;
  std::uint32_t catalysts = 0;
  std::string current_segment;
  std::uint32_t max_upgrade_level = 0;
  bool auto_upgrade_enabled = false;
  bool reroll_enabled = false;
  bool upgrades_latched_off = false;
  std::vector<WorldBossOfferRow> offers;
  std::vector<WorldBossSlotRow> slots;

  // The answer object, members sorted.
  nlohmann::json serialize_to_value() const;
};

// Reads only (the latch under its own lock); fails with "<file> cannot be read now: <reason>" while the
// latch's file cannot be read.
tl::expected<WorldBossShopView, std::string> world_boss_shop_view(
    const korva_sf_core::gamestate::GameState& state, const config::BotConfig& settings,
    std::string_view character_key,
    const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());

}  // namespace korva_sf_lib::views
