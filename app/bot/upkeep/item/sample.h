// The item model's self-check: the item score is a weighted sum, and the fight simulator can tell
// whether an item really wins more fights. For every equip the Items module is about to send, and once
// per run in which it equips nothing, the character is simulated with and without one item, and whether
// the score difference and the win-rate difference point the same way is counted in the decision tally
// under "item_model". Nothing here sends a command or changes a decision.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/bot/upkeep/item/score.h"
#include "core/command/command.h"
#include "core/gamestate/game_state.h"
#include "core/simulate/battle.h"
#include "core/simulate/squad.h"

namespace korva_sf_lib::bot::item {

// An item and one slot it fits for the character.
struct SampleCandidate {
  korva_sf_core::gamestate::Item item;
  korva_sf_core::gamestate::EquipmentSlot slot = korva_sf_core::gamestate::EquipmentSlot::Hat;
};

// The score difference (the item over the worn one, mode `Full`) and the win ratio minus one half.
struct ModelSample {
  double score_diff = 0;
  double win_diff = 0;
  friend bool operator==(const ModelSample&, const ModelSample&) = default;
};

// Appends (item, slot) for every slot of the item's kind when the class may wear it.
void collect_sample_candidates(const korva_sf_core::gamestate::Item& item, ClassIndex c,
                               std::vector<SampleCandidate>& out);

// The character's fighter with `item` (none: nothing) in `slot` and the rest of its gear as worn.
korva_sf_core::simulate::Fighter fighter_with_item(const korva_sf_core::simulate::SquadMember& character,
                                                   korva_sf_core::gamestate::EquipmentSlot slot,
                                                   const std::optional<korva_sf_core::gamestate::Item>& item);

// 200 battles of the character with the item against the character as worn; none when no fight was
// fought.
std::optional<ModelSample> simulate_item_sample(const korva_sf_core::simulate::Squad& squad,
                                                korva_sf_core::gamestate::EquipmentSlot slot,
                                                const korva_sf_core::gamestate::Item& item,
                                                const std::optional<korva_sf_core::gamestate::Item>& worn);

// Tallies "weights_agreed", "weights_disagreed" or, within 0.01 of an even fight, "too_close_to_call".
void record_model_sample(double score_diff, double win_diff);

// One round-robin sample over the bag's and the shops' wearable items (a run that equips nothing).
void sample_item_model(const korva_sf_core::gamestate::GameState& state, std::string_view character_key);

// One sample of a planned `Equip`; any other command is left alone.
void sample_planned_equip(const korva_sf_core::gamestate::GameState& state,
                          const korva_sf_core::Command& planned);

// The battles a sample runs: fighter A (with the item) against fighter B (as worn). Tests hand in their
// own results; an empty function restores the simulator. Set only while no module runs.
using SampleBattles = std::function<korva_sf_core::simulate::SimulationResult(
    const korva_sf_core::simulate::Fighter& with_item, const korva_sf_core::simulate::Fighter& as_worn)>;
void set_sample_battles_for_tests(SampleBattles battles);

}  // namespace korva_sf_lib::bot::item
