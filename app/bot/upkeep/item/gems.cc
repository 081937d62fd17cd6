/*
 * Walks sockets and gems, or the bag's gemmed items, in a fixed priority and returns a command at
 * the first match. Socketing collects the bag's gems once, sorts a copy for the character, and
 * gives each companion the unsorted list to order by its own main attribute. The character's empty
 * sockets go before its replacements, and both go before the companions. Socketing itself stores
 * nothing. Extraction records an attempt for the item it picks and limits its notices per
 * character, so two calls in a row with the same state can answer differently.
 */
#include "app/bot/upkeep/item/gems.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "app/bot/services/gates.h"
#include "app/bot/upkeep/bag.h"
#include "app/bot/upkeep/gem_ratio.h"
#include "app/bot/upkeep/item/gem_tests.h"
#include "app/bot/upkeep/item/locks.h"
#include "app/bot/upkeep/item/score.h"
#include "app/bot/upkeep/item/sell.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/command/command_variants.h"

namespace korva_sf_lib::bot::item {

namespace gs = korva_sf_core::gamestate;
namespace command = korva_sf_core::command;
using gs::EquipmentSlot;
using korva_sf_core::Command;

namespace {

constexpr korva_sf_core::log::Target kGemsLog("korva_sf_lib::bot::item");

// Weapons first: their sockets are worth the most.
constexpr const auto& kSocketOrder = kWeaponFirstSlots;

// An item is skipped while less than this has passed since its last try, so at exactly 3600 s it
// is due again. Three tries therefore span at least two hours, well past the half hour that
// `gem_cannot_be_extracted` needs.
constexpr auto kAttemptPause = std::chrono::seconds(3600);
// In minutes, unlike the pause above. The two notices share this length but have separate
// cooldowns, so one does not silence the other.
constexpr std::uint32_t kExtractNoticeMinutes = 60;

bool preferred(gs::GemType t, const config::BotConfig& s) {
  return (t == gs::GemType::All && s.gem_prefer_black) ||
         (t == gs::GemType::Legendary && s.gem_prefer_legendary);
}

// In `Manual` mode only gems of at least the user's value are socketed.
bool value_allowed(const GemCandidate& g, const config::BotConfig& s) {
  // `Disabled` passes here like `Automatic`: it turns off replacement, not the filling of empty
  // sockets.
  return s.gem_value_mode != config::GemValueMode::Manual || g.value >= s.better_item_gem_value;
}

// Callers test this before `companion_replacement_worth`, which would otherwise judge `Disabled`
// by the manual rule.
bool replacement_on(const config::BotConfig& s) {
  return s.equip_gems_replace && s.gem_value_mode != config::GemValueMode::Disabled;
}

bool holds_gem(const std::optional<gs::Item>& item) {
  return item && item->gem_slot && item->gem_slot->filled;
}

// `g.index` must come from `gem_candidates` on this same bag, because the slot is dereferenced
// without a check.
Command equip(const GemCandidate& g, EquipmentSlot slot, const gs::Backpack& bag) {
  return command::Equip{bag_position(g.index), slot, bag[g.index]->command_ident()};
}

// Companions take no ratio and no 1.25 factor: a replacement only has to gain the minimum difference.
bool companion_replacement_worth(const gs::Gem& old, const GemCandidate& g, gs::AttributeType main,
                                 const config::BotConfig& s) {
  const double old_worth = weighted_gem_value(old.typ, old.value, main);
  const double new_worth = weighted_gem_value(g.typ, g.value, main);
  // With a minimum of 5.0, a main-attribute gem of 102 over one of 100 gains 306 - 300 = 6 and
  // passes, while 101 gains 3 and fails.
  if (s.gem_value_mode == config::GemValueMode::Automatic)
    return new_worth - old_worth >= s.equip_gems_replace_min_diff;
  // The user's limit applies to the raw gem value, the gain to the weighted one. An equal worth
  // keeps the old gem.
  return g.value >= s.better_item_gem_value && new_worth > old_worth;
}

// Takes `gems` by value because it reorders them, and the caller passes the same list to the next
// companion.
std::optional<Command> plan_for_companion(const gs::GameState& state, const config::BotConfig& s,
                                          std::vector<GemCandidate> gems, gs::CompanionClass c,
                                          const gs::Companion& comp) {
  // The wanted types are looked up with the character's class, while the weights use the
  // companion's main attribute.
  const ClassIndex cls = class_index(state.character.class_);
  const gs::AttributeType main = companion_main_attribute(c);
  sort_gems_for_companion(gems, main);
  // Unlike the character's two passes, one pass handles empty and filled sockets here, so a
  // replacement in an earlier slot goes before an empty socket in a later one.
  for (EquipmentSlot slot : kSocketOrder) {
    const auto& worn = comp.equipment[slot];
    if (!worn || !worn->gem_slot) continue;
    const auto& old = worn->gem_slot->filled;
    if (old && !replacement_on(s)) continue;
    for (const GemCandidate& g : gems) {
      if (!gem_ratio::gem_type_wanted(g.typ, s, cls)) continue;
      if (old ? !companion_replacement_worth(*old, g, main, s) : !value_allowed(g, s)) continue;
      kGemsLog.info("Items: socketing {} gem (value {}) into {} companion's {}{}", gs::variant_name(g.typ),
                    g.value, gs::variant_name(c), gs::variant_name(slot),
                    old ? " (replacing a weaker gem)" : "");
      const auto& bag = state.character.inventory;
      return command::EquipCompanion{bag_position(g.index), slot, bag[g.index]->command_ident(), c};
    }
  }
  return std::nullopt;
}

}  // namespace

// Indexes count the gaps too: a bag of gem, nothing, gem gives 0 and 2, so they can be used on the
// bag directly.
std::vector<GemCandidate> gem_candidates(const gs::Backpack& bag) {
  std::vector<GemCandidate> gems;
  for (std::size_t i = 0; i < bag.size(); ++i)
    if (bag[i] && bag[i]->typ.kind == gs::ItemType::Kind::Gem)
      gems.push_back({i, bag[i]->typ.gem.value, bag[i]->typ.gem.typ});
  return gems;
}

void sort_gems(std::vector<GemCandidate>& gems, const config::BotConfig& s, gs::AttributeType main) {
  std::stable_sort(gems.begin(), gems.end(), [&](const GemCandidate& a, const GemCandidate& b) {
    const bool pa = preferred(a.typ, s), pb = preferred(b.typ, s);
    if (pa != pb) return pa;
    // Strictly greater, because equal gems must compare false both ways for the sort to be valid
    // and keep their order.
    return weighted_gem_value(a.typ, a.value, main) > weighted_gem_value(b.typ, b.value, main);
  });
}

void sort_gems_for_companion(std::vector<GemCandidate>& gems, gs::AttributeType main) {
  std::stable_sort(gems.begin(), gems.end(), [&](const GemCandidate& a, const GemCandidate& b) {
    return weighted_gem_value(a.typ, a.value, main) > weighted_gem_value(b.typ, b.value, main);
  });
}

std::optional<Command> plan_gem_socketing(const gs::GameState& state, const config::BotConfig& s) {
  const auto& bag = state.character.inventory;
  std::vector<GemCandidate> gems = gem_candidates(bag);
  if (gems.empty()) return std::nullopt;
  const ClassIndex cls = class_index(state.character.class_);
  const gs::AttributeType main = main_attribute(cls);
  const gs::Equipment& worn = state.character.equipment;
  // A copy, so that `gems` stays in bag order for the companions. Otherwise their ties would
  // follow the character's order.
  std::vector<GemCandidate> ordered = gems;
  sort_gems(ordered, s, main);

  const auto ratio_allows = [&](const GemCandidate& g) {
    return gem_ratio::gem_type_wanted(g.typ, s, cls) && gem_ratio::gem_fits(g.typ, worn, s, cls);
  };
  // Slots are the outer loop: the first empty socket in the order gets the best gem it may take.
  for (EquipmentSlot slot : kSocketOrder) {
    const auto& item = worn[slot];
    if (!item || !item->gem_slot || item->gem_slot->filled) continue;
    for (const GemCandidate& g : ordered)
      if (ratio_allows(g) && value_allowed(g, s)) return equip(g, slot, bag);
  }
  // Reached only when no empty socket of the character could take a bag gem.
  if (replacement_on(s)) {
    for (EquipmentSlot slot : kSocketOrder) {
      const auto& item = worn[slot];
      if (!holds_gem(item)) continue;
      const gs::Gem& old = *item->gem_slot->filled;
      for (const GemCandidate& g : ordered)
        if (ratio_allows(g) && gem_replace_worth(old.value, old.typ, g.value, g.typ, main, s))
          return equip(g, slot, bag);
    }
  }
  if (state.dungeons.companions) {
    for (const auto& v : gs::variants_of<gs::CompanionClass>()) {
      const auto c = static_cast<gs::CompanionClass>(v.number);
      const gs::Companion* comp = present_companion(state, c);
      if (!comp) continue;
      if (auto planned = plan_for_companion(state, s, gems, c, *comp)) return planned;
    }
  }
  return std::nullopt;
}

std::optional<Command> plan_gem_extraction(const gs::GameState& state, const config::BotConfig& s,
                                           std::string_view character_key,
                                           const korva_sf_core::clock::Clock& clock) {
  if (!s.auto_equip_gems && !s.auto_sell_items) return std::nullopt;
  const auto& bag = state.character.inventory;
  if (!state.blacksmith) {
    // The bag is checked first, so without a gemmed item the cooldown is not even asked for.
    if (std::any_of(bag.begin(), bag.end(), holds_gem) &&
        cooldown_elapsed(module::memory_of(character_key), Cooldown::ExtractNoBlacksmith,
                         kExtractNoticeMinutes, clock))
      kGemsLog.info(
          "A gemmed item cannot be sold until the gem is out, but this character has no blacksmith yet. The item stays in the bag rather than being sold with the gem inside, which would destroy it. Turn on \"sell gemmed items when the gem cannot be extracted\" if you would rather lose the gem than the slot.");
    return std::nullopt;
  }
  // Leaves before an attempt is recorded, so waiting for tomorrow does not count towards the three
  // tries.
  if (state.blacksmith->dismantle_left == 0) {
    if (cooldown_elapsed(module::memory_of(character_key), Cooldown::ExtractNoAllowance,
                         kExtractNoticeMinutes, clock))
      kGemsLog.info(
          "The blacksmith has no dismantles left today, so a socketed gem cannot be extracted. Any gemmed item waits in the bag until tomorrow. Selling it now would destroy the gem.");
    return std::nullopt;
  }
  const auto now = clock.monotonic();
  for (std::size_t i = 0; i < bag.size(); ++i) {
    if (!holds_gem(bag[i])) continue;
    const command::ItemCommandIdent ident = bag[i]->command_ident();
    const std::string item_key = fmt_item_key(ident);
    if (auto tried = extraction_attempts(character_key, item_key); tried && now - tried->last < kAttemptPause)
      continue;
    if (!s.auto_equip_gems) {
      // Only worth a dismantle when the item would be sold once the gem is out.
      gs::Item emptied = *bag[i];
      // An empty socket rather than none, so the selling rules judge the item as it would be after
      // extraction. The bag item itself is unchanged.
      emptied.gem_slot = gs::GemSlot{};
      if (sell_keep_reason(emptied, s, state, character_key, clock) != SellKeepReason::None) continue;
    }
    // Comes after all the skips, so that an item passed over is not charged with a try or made to
    // wait.
    record_extraction_attempt(character_key, item_key, clock);
    return command::Blacksmith{bag_position(i), gs::BlacksmithAction::GemExtract, ident};
  }
  return std::nullopt;
}

}  // namespace korva_sf_lib::bot::item
