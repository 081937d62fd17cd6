/*
 * Compares the item score with simulated fights and counts how often the two agree. One entry
 * point picks an item from the bag and the shops, the other takes the item of a planned equip, and
 * both pass it on with its slot to be fought over. The character fights a copy of itself that
 * differs in that slot alone, and the signs of the score and win-rate differences decide the
 * tally. State kept between calls is the per-character turn counter, the tallies and the
 * replaceable battle function; the game state is only read.
 */
#include "app/bot/upkeep/item/sample.h"

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "app/bot/services/diag.h"
#include "app/bot/upkeep/bag.h"
#include "app/bot/upkeep/item/item_memory.h"
#include "core/command/command_variants.h"

namespace korva_sf_lib::bot::item {

namespace gs = korva_sf_core::gamestate;
namespace sim = korva_sf_core::simulate;
namespace command = korva_sf_core::command;

namespace {

constexpr std::string_view kTally = "item_model";
constexpr std::uint32_t kBattles = 200;
constexpr double kEvenMargin = 0.01;

// The counter for the key, moved on by one.
std::uint64_t take_turn(std::string_view character_key) {
  return item_memory(character_key).sample_turn.access([](std::uint64_t& next) { return next++; });
}

SampleBattles& battles_seam() {
  static SampleBattles seam;
  return seam;
}

sim::SimulationResult run_battles(const sim::Fighter& a, const sim::Fighter& b) {
  // An empty std::function tests false, which leads to the real simulator.
  if (const SampleBattles& seam = battles_seam()) return seam(a, b);
  return sim::simulate_battles(std::span(&a, 1), std::span(&b, 1), kBattles, false);
}

// Sample the candidate and record it; false when no fight was fought.
bool sample_and_record(const gs::GameState& state, gs::EquipmentSlot slot, const gs::Item& item) {
  const sim::Squad squad = sim::squad_from_game_state(state);
  const std::optional<ModelSample> sample =
      simulate_item_sample(squad, slot, item, state.character.equipment[slot]);
  if (!sample) return false;
  record_model_sample(sample->score_diff, sample->win_diff);
  return true;
}

}  // namespace

void collect_sample_candidates(const gs::Item& item, ClassIndex c, std::vector<SampleCandidate>& out) {
  if (!class_may_wear(item, c)) return;
  // A kind that no slot takes adds nothing, and one that fits several slots becomes several
  // candidates.
  for (gs::EquipmentSlot slot : slots_for_kind(item.typ.kind, c))
    out.push_back({item, slot});
}

sim::Fighter fighter_with_item(const sim::SquadMember& character, gs::EquipmentSlot slot,
                               const std::optional<gs::Item>& item) {
  // Works on a copy, so the caller's squad keeps its gear and can serve for the second fighter.
  sim::SquadMember member = character;
  member.equipment[slot] = item;
  return sim::Fighter::from_squad_member(member);
}

std::optional<ModelSample> simulate_item_sample(const sim::Squad& squad, gs::EquipmentSlot slot,
                                                const gs::Item& item, const std::optional<gs::Item>& worn) {
  const sim::Fighter a = fighter_with_item(squad.character, slot, item);
  const sim::Fighter b = fighter_with_item(squad.character, slot, worn);
  const sim::SimulationResult result = run_battles(a, b);
  // Must come before the ratio is used: a ratio of 0 from no fights would otherwise count as -0.5,
  // a clear loss.
  if (result.fights == 0) return std::nullopt;
  const ClassIndex c = class_index(squad.character.class_);
  // An empty slot scores 0, so the item's whole score becomes the difference.
  const double worn_score = worn ? class_weighted_score(*worn, c, config::GearCompareMode::Full) : 0.0;
  return ModelSample{class_weighted_score(item, c, config::GearCompareMode::Full) - worn_score,
                     result.win_ratio - 0.5};
}

void record_model_sample(double score_diff, double win_diff) {
  // With 200 battles, 101 wins give 0.005 and stay too close, while 103 give 0.015 and count as
  // clear.
  const bool clear = std::abs(win_diff) > kEvenMargin;
  const char* outcome = !clear                      ? "too_close_to_call"
                        : score_diff * win_diff > 0 ? "weights_agreed"
                                                    : "weights_disagreed";
  diag::tally(kTally, outcome);
}

void sample_item_model(const gs::GameState& state, std::string_view character_key) {
  diag::tally(kTally, "sample_entered");
  const ClassIndex c = class_index(state.character.class_);
  std::vector<SampleCandidate> candidates;
  bool bag_has_items = false;
  for (const auto& it : state.character.inventory) {
    if (!it) continue;
    bag_has_items = true;
    collect_sample_candidates(*it, c, candidates);
  }
  // Taken before the shops add their offers, since a filled list no longer tells whether the bag
  // gave anything.
  const bool from_bag = !candidates.empty();
  for (gs::ShopType typ : {gs::ShopType::Weapon, gs::ShopType::Magic}) {
    auto shop = state.shops.find(typ);
    if (shop == state.shops.end()) continue;
    for (const gs::Item& offer : shop->second.items)
      collect_sample_candidates(offer, c, candidates);
  }
  diag::tally(kTally, from_bag              ? "sample_from_bag"
                      : !candidates.empty() ? "sample_from_shop"
                                            : "sample_nothing_anywhere");
  // Returning here keeps the modulo below from dividing by zero and leaves the character's turn
  // unused.
  if (candidates.empty()) {
    diag::tally(kTally, bag_has_items ? "sample_bag_has_nothing_for_this_class" : "sample_bag_is_empty");
    return;
  }
  // With three candidates, turns 0, 1, 2, 3 pick entries 0, 1, 2, 0.
  const SampleCandidate& pick = candidates[take_turn(character_key) % candidates.size()];
  if (!sample_and_record(state, pick.slot, pick.item)) diag::tally(kTally, "sample_undecided");
}

// Needs the state from before the equip, with the item still in the bag and the old one in the
// slot. The item is found by position alone; the command's identity is not compared.
void sample_planned_equip(const gs::GameState& state, const korva_sf_core::Command& planned) {
  const auto* equip = planned.get_if<command::Equip>();
  if (!equip) return;
  const gs::Backpack& bag = state.character.inventory;
  for (std::size_t i = 0; i < bag.size(); ++i) {
    if (bag_position(i) != equip->from_pos) continue;
    // The return value is dropped, so a sample without fights leaves no tally here.
    if (bag[i]) sample_and_record(state, equip->to_slot, *bag[i]);
    return;
  }
}

void set_sample_battles_for_tests(SampleBattles battles) {
  battles_seam() = std::move(battles);
}

}  // namespace korva_sf_lib::bot::item
