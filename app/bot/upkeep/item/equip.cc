/*
 * Chooses the next item command for the character, the companions, the mannequin or the witch's
 * cauldron. Each planner reads the game state and settings, changes nothing, and returns one
 * command or none, so several changes take several calls with fresh state between them. The
 * character's gear is judged by counting_gain and the companions' by companion_slot_for;
 * would_wear asks the same two helpers, so its answer follows the planners' rules. The mannequin
 * is planned by its runes alone, through mannequin_rune_value. Commands carry both the bag
 * position and the item's ident.
 */
#include "app/bot/upkeep/item/equip.h"

#include <algorithm>
#include <array>
#include <map>

#include "app/bot/services/gates.h"
#include "app/bot/upkeep/bag.h"
#include "app/bot/upkeep/item/gem_tests.h"
#include "app/bot/upkeep/item/locks.h"
#include "app/bot/upkeep/item/sell.h"
#include "app/config/bot_config.h"
#include "core/command/command_variants.h"

namespace korva_sf_lib::bot::item {

namespace gs = korva_sf_core::gamestate;
namespace command = korva_sf_core::command;
using korva_sf_core::Command;
using Kind = gs::ItemType::Kind;
using gs::EquipmentSlot;
using gs::RuneType;

namespace {

// The ExtraHitPoints rune points that count over the whole worn set. It is also the divisor in
// counting_gain, so a swing of all 15 points weighs as much as a gained socket: a tenth of the
// item's score.
constexpr std::uint32_t kHpRuneCap = 15;
constexpr double kSocketBonus = 0.1;
// Items with a higher model id are never fed to the witch.
constexpr std::uint16_t kLastPlainModel = 49;

// The cap limits the sum of one rune type over the mannequin; the priority ranks the types.
// Different priorities lie at least 5,000 apart and no cap exceeds 75, so the amount decides only
// between runes of equal priority.
struct RuneRank {
  std::uint32_t cap;
  std::uint32_t priority;
};

RuneRank rune_rank(RuneType r) {
  switch (r) {
    case RuneType::QuestGold:
      return {50, 90000};
    case RuneType::EpicChance:
      return {50, 80000};
    case RuneType::ItemQuality:
      return {5, 85000};
    case RuneType::QuestXP:
      return {10, 100000};
    case RuneType::ExtraHitPoints:
      return {60, 65000};
    case RuneType::FireResistance:
    case RuneType::ColdResistence:
    case RuneType::LightningResistance:
      return {75, 40000};
    case RuneType::TotalResistence:
      return {50, 55000};
    case RuneType::FireDamage:
    case RuneType::ColdDamage:
    case RuneType::LightningDamage:
      return {60, 35000};
  }
  // With a cap of 0 a type not listed is worth 0 in mannequin_rune_value.
  return {0, 0};
}

std::uint32_t rune_value_of(const std::optional<gs::Item>& item, RuneType r) {
  return item && item->rune && item->rune->typ == r ? item->rune->value : 0;
}

// Slot numbers start at 1 and the slots array at 0; blocked_until takes the unshifted slot_number.
std::size_t slot_index(EquipmentSlot s) {
  return static_cast<std::size_t>(gs::number(s) - 1);
}

std::uint8_t slot_number(EquipmentSlot s) {
  return static_cast<std::uint8_t>(gs::number(s));
}

std::uint64_t main_attribute_sum(const gs::Equipment& set, gs::AttributeType main) {
  std::uint64_t sum = 0;
  for (const auto& it : set.slots)
    if (it) sum += it->attributes[main];
  return sum;
}

// The part of the item's own ExtraHitPoints rune that still counts beside the runes in the other
// slots. With 10 points elsewhere, a rune of 8 counts for 5. The slot itself is left out of the
// sum because the item would replace what is there.
std::uint32_t rune_headroom(const gs::Item& item, const gs::Equipment& worn, EquipmentSlot slot) {
  const std::uint32_t own = item.rune && item.rune->typ == RuneType::ExtraHitPoints ? item.rune->value : 0;
  if (own == 0) return 0;
  std::uint32_t others = 0;
  for (std::size_t i = 0; i < worn.slots.size(); ++i)
    if (i != slot_index(slot)) others += rune_value_of(worn.slots[i], RuneType::ExtraHitPoints);
  const std::uint32_t room = others >= kHpRuneCap ? 0 : kHpRuneCap - others;
  return std::min(room, own);
}

// The gain of wearing `item` in `slot` over what is worn there, when it is large enough to count as an
// upgrade; none when it is not, when an achievement keeps the slot empty or when it would give up a socket.
std::optional<double> counting_gain(const gs::Item& item, const gs::Equipment& worn, EquipmentSlot slot,
                                    const config::BotConfig& s, ClassIndex c, std::string_view character_key,
                                    const korva_sf_core::clock::Clock& clock) {
  if (blocked_until(character_key, slot_number(slot), clock)) return std::nullopt;
  const double p = class_weighted_score(item, c, s.gear_compare_mode);
  const std::optional<gs::Item>& w = worn[slot];
  // This comes before any scoring: no score makes up for a lost socket.
  if (w && w->gem_slot && !item.gem_slot) return std::nullopt;
  const double e = w ? class_weighted_score(*w, c, s.gear_compare_mode) : 0.0;
  const bool socket_gained = item.gem_slot && !(w && w->gem_slot);
  const double bonus = socket_gained ? kSocketBonus * p : 0.0;
  const double hp_delta = static_cast<double>(rune_headroom(item, worn, slot)) -
                          static_cast<double>(w ? rune_headroom(*w, worn, slot) : 0);
  // A score of 1,000 with a gained socket and 5 more useful hit point rune points becomes 1,000 +
  // 100 + 33.3. Against a worn score of 1,000 that is a gain of about 13.3 percent. Giving up rune
  // points makes the last term negative.
  const double adjusted = p + bonus + kSocketBonus * p * hp_delta / kHpRuneCap;
  const double gain = adjusted - e;
  // An empty slot, or a worn item that scores 0, has no percentage to compare with, so any
  // positive score counts there.
  const bool counts = e == 0 ? adjusted > 0 : gain / e * 100.0 >= s.min_item_boost_percent;
  if (!counts) return std::nullopt;
  return gain;
}

bool player_takes(const gs::Item& item, const config::BotConfig& s, ClassIndex c) {
  return class_may_wear(item, c) && restriction_admits(item, s.equip_restriction_player);
}

// The slot of `companion` that `item` goes into as an upgrade, or none.
std::optional<EquipmentSlot> companion_slot_for(const gs::Item& item, const gs::Companion& companion,
                                                ClassIndex cls, const config::BotConfig& s) {
  // Companions never get a shield, and an item bound to another class is passed over before any
  // score is compared.
  if (!item.typ.is_equipment() || item.typ.kind == Kind::Shield) return std::nullopt;
  if (item.class_ && gs::number(*item.class_) != cls) return std::nullopt;
  if (!restriction_admits(item, s.equip_restriction_companion)) return std::nullopt;
  // A limit of 0 switches this check off. Otherwise the limit itself is already too much: with 5,
  // items of up to 4 upgrades pass.
  if (s.equip_companion_max_upgrade_count > 0 && item.upgrade_count >= s.equip_companion_max_upgrade_count)
    return std::nullopt;
  const std::optional<EquipmentSlot> slot = equipment_slot(item.typ.kind);
  if (!slot || !beats(item, companion.equipment[*slot], cls, s.gear_compare_mode, s.min_item_boost_percent))
    return std::nullopt;
  return slot;
}

// The order is a priority: plan_companion_equip serves the first companion in it that has an
// upgrade in the bag.
constexpr std::array<gs::CompanionClass, 3> kCompanionOrder = {
    gs::CompanionClass::Warrior, gs::CompanionClass::Mage, gs::CompanionClass::Scout};

}  // namespace

std::uint32_t hp_rune_headroom(const std::optional<gs::Item>& item, const gs::Equipment& worn,
                               EquipmentSlot slot) {
  return item ? rune_headroom(*item, worn, slot) : 0;
}

// Tries each bag item in each slot its kind allows and keeps the largest gain in score, not the
// largest percentage. The auto_equip_better setting is not read here, only in would_wear.
std::optional<Command> plan_equip(const gs::Backpack& bag, const gs::Equipment& worn,
                                  const config::BotConfig& s, ClassIndex c, std::string_view character_key,
                                  const korva_sf_core::clock::Clock& clock) {
  std::optional<Command> best;
  double best_gain = 0;
  for (std::size_t i = 0; i < bag.size(); ++i) {
    if (!bag[i]) continue;
    const gs::Item& item = *bag[i];
    if (!player_takes(item, s, c)) continue;
    for (EquipmentSlot slot : slots_for_kind(item.typ.kind, c)) {
      const std::optional<double> gain = counting_gain(item, worn, slot, s, c, character_key, clock);
      // Equal gains keep the earlier find, so the choice is stable for an unchanged bag.
      if (!gain || (best && *gain <= best_gain)) continue;
      best = command::Equip{.from_pos = bag_position(i), .to_slot = slot, .item_ident = item.command_ident()};
      best_gain = *gain;
    }
  }
  return best;
}

// Takes the first upgrade found, by companion and then by bag position, without looking for the
// largest gain; a better item further back can follow in a later call.
std::optional<Command> plan_companion_equip(const gs::GameState& state, const config::BotConfig& s) {
  const gs::Backpack& bag = state.character.inventory;
  if (!state.dungeons.companions || bag.empty()) return std::nullopt;
  for (gs::CompanionClass cc : kCompanionOrder) {
    const gs::Companion* companion = present_companion(state, cc);
    if (!companion) continue;
    const ClassIndex cls = class_index(cc);
    for (std::size_t i = 0; i < bag.size(); ++i) {
      if (!bag[i]) continue;
      const gs::Item& item = *bag[i];
      const std::optional<EquipmentSlot> slot = companion_slot_for(item, *companion, cls, s);
      if (!slot) continue;
      return command::EquipCompanion{.from_pos = bag_position(i),
                                     .to_slot = *slot,
                                     .item_ident = item.command_ident(),
                                     .to_companion = cc};
    }
  }
  return std::nullopt;
}

bool would_wear(const gs::Item& item, const gs::GameState& state, const config::BotConfig& s,
                std::string_view character_key, const korva_sf_core::clock::Clock& clock) {
  if (s.auto_equip_better) {
    const ClassIndex c = class_index(state.character.class_);
    if (player_takes(item, s, c))
      for (EquipmentSlot slot : slots_for_kind(item.typ.kind, c))
        if (counting_gain(item, state.character.equipment, slot, s, c, character_key, clock)) return true;
  }
  // Either companion setting is enough. With both off, an item only a companion could use does not
  // count as one to wear.
  if ((s.equip_companion || s.auto_dungeon_companion_equip) && state.dungeons.companions)
    for (gs::CompanionClass cc : kCompanionOrder)
      if (const gs::Companion* companion = present_companion(state, cc))
        if (companion_slot_for(item, *companion, class_index(cc), s)) return true;
  return false;
}

// The mannequin set must win twice: its score must exceed the worn one by the margin, and its main
// attribute total must not be lower. A higher score gained at the cost of the main attribute is
// turned down.
bool mannequin_is_better(const gs::Equipment& worn, const gs::Equipment& mannequin, ClassIndex c,
                         config::GearCompareMode mode) {
  if (!(set_score(mannequin, c, mode) > kMannequinMargin * set_score(worn, c, mode))) return false;
  const gs::AttributeType main = main_attribute(c);
  return main_attribute_sum(mannequin, main) >= main_attribute_sum(worn, main);
}

// A QuestXP rune of 5 with 7 points in the other slots has 10 - 7 = 3 left under its cap and is
// worth 100,000 + 3.
std::uint32_t mannequin_rune_value(const gs::Equipment& mannequin, RuneType type, std::uint32_t value,
                                   EquipmentSlot slot) {
  const RuneRank rank = rune_rank(type);
  std::uint32_t others = 0;
  for (std::size_t i = 0; i < mannequin.slots.size(); ++i)
    if (i != slot_index(slot)) others += rune_value_of(mannequin.slots[i], type);
  // At the cap the priority is lost as well, so a rune of a lower type that still adds something
  // wins over one that adds nothing.
  if (others >= rank.cap) return 0;
  return rank.priority + std::min(rank.cap - others, value);
}

// Works in two passes: first the most valuable rune item in the bag for each slot, then the slot
// where it improves most on what the mannequin holds. Only runes are compared, so attributes play
// no part.
std::optional<Command> plan_mannequin_runes(const gs::Backpack& bag, const gs::Equipment& mannequin,
                                            ClassIndex c) {
  struct Kept {
    std::size_t index;
    std::uint32_t value;
  };
  std::map<EquipmentSlot, Kept> kept;
  for (std::size_t i = 0; i < bag.size(); ++i) {
    if (!bag[i]) continue;
    const gs::Item& item = *bag[i];
    if (!item.rune || !item.typ.is_equipment() || !class_may_wear(item, c)) continue;
    const std::optional<EquipmentSlot> slot = equipment_slot(item.typ.kind);
    if (!slot) continue;
    const std::uint32_t v = mannequin_rune_value(mannequin, item.rune->typ, item.rune->value, *slot);
    auto it = kept.find(*slot);
    if (it == kept.end())
      kept.emplace(*slot, Kept{i, v});
    else if (v > it->second.value)
      it->second = Kept{i, v};
  }
  std::optional<Command> best;
  std::int64_t best_gain = 0;
  for (const auto& [slot, k] : kept) {
    const std::optional<gs::Item>& held = mannequin[slot];
    const std::uint32_t held_value =
        held && held->rune ? mannequin_rune_value(mannequin, held->rune->typ, held->rune->value, slot) : 0;
    // Signed, because the bag's best rune may be worth less than the held one and an unsigned
    // difference would wrap to a huge gain.
    const std::int64_t gain = static_cast<std::int64_t>(k.value) - static_cast<std::int64_t>(held_value);
    // Starting from 0, this also drops slots without any improvement; on equal gains the first
    // slot in map order stays.
    if (gain <= best_gain) continue;
    best = command::EquipMannequin{
        .from_pos = bag_position(k.index), .to_slot = slot, .item_ident = bag[k.index]->command_ident()};
    best_gain = gain;
  }
  return best;
}

// Acts on the first such item in bag order. The four kinds above are used by equipping them to the
// talisman slot, while a toilet key becomes a command without a bag position.
std::optional<Command> plan_use_special_item(const gs::Backpack& bag) {
  for (std::size_t i = 0; i < bag.size(); ++i) {
    if (!bag[i]) continue;
    switch (bag[i]->typ.kind) {
      case Kind::Shard:
      case Kind::WheelOfFortune:
      case Kind::Resource:
      case Kind::Gral:
        return command::Equip{.from_pos = bag_position(i),
                              .to_slot = EquipmentSlot::Talisman,
                              .item_ident = bag[i]->command_ident()};
      case Kind::ToiletKey:
        return command::ToiletOpen{};
      default:
        break;
    }
  }
  return std::nullopt;
}

// Offers the cheapest plain item of the kind the witch asks for, and nothing while the cauldron is
// bubbling or the wanted slot is blocked for the character.
std::optional<Command> plan_witch_feed(const gs::GameState& state, const config::BotConfig& s,
                                       std::string_view character_key,
                                       const korva_sf_core::clock::Clock& clock) {
  if (!state.witch || state.witch->cauldron_bubbling || !state.witch->required_item) return std::nullopt;
  const EquipmentSlot wanted = *state.witch->required_item;
  if (blocked_until(character_key, slot_number(wanted), clock)) return std::nullopt;
  const gs::Backpack& bag = state.character.inventory;
  std::optional<std::size_t> cheapest;
  for (std::size_t i = 0; i < bag.size(); ++i) {
    if (!bag[i]) continue;
    const gs::Item& item = *bag[i];
    // A kind without a slot compares unequal to the wanted one, so it is skipped here too.
    if (!item.typ.is_equipment() || equipment_slot(item.typ.kind) != wanted) continue;
    if (item.model_id > kLastPlainModel || item.enchantment || item.rune) continue;
    // An empty socket does not spare the item; only a gem in it does.
    if (item.gem_slot && item.gem_slot->filled) continue;
    // The cauldron destroys the item: what the selling rules protect stays (a lock, an upgrade to wear).
    if (protecting_keep_reason(item, s, state, character_key, clock) != SellKeepReason::None) continue;
    // On equal prices the earlier bag position is kept.
    if (!cheapest || item.price < bag[*cheapest]->price) cheapest = i;
  }
  if (!cheapest) return std::nullopt;
  return command::WitchDropCauldron{.item_pos = bag_position(*cheapest)};
}

}  // namespace korva_sf_lib::bot::item
