// The tavern page of the controller: thirst, beer, the three quests on offer with their yield per
// minute, which quest the bot would take and why, the arcane toilet and six tavern settings.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct GameState;
struct CurrentAction;
}  // namespace korva_sf_core::gamestate
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::views {

struct TavernQuestRow {
  std::string location;
  std::uint64_t minutes = 0;
  std::uint64_t silver = 0;
  std::uint64_t experience = 0;
  std::uint64_t silver_per_minute = 0;      // 0 for a quest shorter than a minute
  std::uint64_t experience_per_minute = 0;  // likewise
  bool has_item = false;
  bool affordable = false;  // the thirst minutes left cover its minutes
};

struct TavernToiletRow {
  std::uint32_t aura = 0;
  std::uint32_t mana = 0;
  std::uint32_t mana_total = 0;
  std::uint32_t sacrifices_left = 0;
  bool ready = false;
};

struct TavernSettingsRow {
  bool auto_quest = false;
  std::string quest_priority;
  bool auto_city_guard = false;
  std::uint8_t city_guard_hours = 0;
  bool auto_toilet = false;
  bool auto_dice_game = false;
};

struct TavernView {
  std::uint64_t thirst_minutes = 0;
  std::uint8_t beer_drunk = 0;
  std::uint8_t beer_max = 0;
  std::uint32_t quicksand_glasses = 0;
  bool mushroom_skip_allowed = false;
  std::uint64_t guard_wage = 0;
  std::string doing;
  std::optional<std::string> busy_until;  // a city guard shift's end only
  std::string questing_preference;
  std::vector<TavernQuestRow> quests;
  std::optional<std::uint64_t> would_take;
  std::string would_take_reason;
  std::optional<TavernToiletRow> toilet;
  TavernSettingsRow settings;

  // The answer object, members sorted.
  static nlohmann::json serialize_to_value(const TavernView& view);
};

// What the character is doing, as the page shows it: "Idle", "CityGuard for 3h", "Expedition",
// Quest { quest_idx: 1, busy_until: 2024-03-05T10:20:00+01:00 }, Unknown(Some(<time>)) or Unknown(None).
std::string doing_text(const korva_sf_core::gamestate::CurrentAction& action,
                       const korva_sf_core::clock::Clock& clock);

// Reads only; cannot fail.
TavernView tavern_view(const korva_sf_core::gamestate::GameState& state, const config::BotConfig& settings,
                       const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::views
