/*
 * Chooses which bag item to sell next and explains why the others stay. keep_reason runs an item
 * through an ordered list of checks, and the first one that matches names the reason; Reason::None
 * means the item may go. plan_sale applies this to the bag, sorts what is left by the user's
 * preference and returns at most one sell command, giving up the weakest held gem when the bag is
 * out of room and nothing else can be sold. Refused sales are remembered per character through
 * remember_refused_sale, which keep_reason consults on later calls.
 */
#include "app/bot/upkeep/item/sell.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "app/bot/services/gates.h"
#include "app/bot/upkeep/bag.h"
#include "app/bot/upkeep/gem_ratio.h"
#include "app/bot/upkeep/item/equip.h"
#include "app/bot/upkeep/item/gem_tests.h"
#include "app/bot/upkeep/item/item_memory.h"
#include "app/bot/upkeep/item/kind_text.h"
#include "app/bot/upkeep/item/locks.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/command/command_variants.h"
#include "core/json/writer.h"

namespace korva_sf_lib::bot::item {

namespace gs = korva_sf_core::gamestate;
namespace command = korva_sf_core::command;
using korva_sf_core::Command;
using Kind = gs::ItemType::Kind;
using Reason = SellKeepReason;

namespace {

constexpr korva_sf_core::log::Target kSellLog("korva_sf_lib::bot::item");

// Used both for holding an item back and for dropping old entries in remember_refused_sale. The
// text for Reason::Refused speaks of an hour, so the two have to change together.
constexpr auto kRefusalHeld = std::chrono::seconds(3600);
// The three notice intervals limit how often a log line appears; they do not delay a sale.
constexpr std::uint32_t kSlotsFreeNoticeMinutes = 60;
constexpr std::uint32_t kSellingGemmedNoticeMinutes = 60;
constexpr std::uint32_t kNothingToSellNoticeMinutes = 10;

bool refused_within_the_hour(std::string_view character_key, std::string_view item_key,
                             const korva_sf_core::clock::Clock& clock) {
  return item_memory(character_key).refused_sales.read([&](const auto& refused) {
    const auto at = refused.find(item_key);
    // The monotonic clock keeps a change of the wall clock from shortening or stretching the hold.
    // An entry exactly an hour old no longer counts.
    return at != refused.end() && clock.monotonic() - at->second < kRefusalHeld;
  });
}

// The potions of the three fighting attributes; every other potion helps every class.
bool own_class_drinks(gs::PotionType potion, ClassIndex c) {
  // A Warrior drinks Strength potions, so a Dexterity or Intelligence potion gives false and may
  // be sold. Any other type, a new one included, counts as drinkable and is kept.
  switch (potion) {
    case gs::PotionType::Strength:
      return main_attribute(c) == gs::AttributeType::Strength;
    case gs::PotionType::Dexterity:
      return main_attribute(c) == gs::AttributeType::Dexterity;
    case gs::PotionType::Intelligence:
      return main_attribute(c) == gs::AttributeType::Intelligence;
    default:
      return true;
  }
}

bool ignored_gem_kind(gs::GemType t, const config::BotConfig& s) {
  return s.sell_ignore_gems || (s.sell_ignore_legendary_gems && t == gs::GemType::Legendary) ||
         (s.sell_ignore_black_gems && t == gs::GemType::All);
}

// The index and the item have to belong together: the command carries both the bag position and
// the item's own identity.
Command sell_command(std::size_t index, const gs::Item& item) {
  return command::SellShop{bag_position(index), item.command_ident()};
}

std::string plain_number(double v) {
  std::string out;
  korva_sf_core::json::write_float(out, v);
  return out;
}

}  // namespace

std::string_view keep_reason_text(Reason reason) {
  // There is no default, so a compiler that checks enum switches can point out a reason without a
  // text. The views refer to string literals and stay valid for the whole run.
  switch (reason) {
    case Reason::Locked:
      return "you locked it";
    case Reason::Refused:
      return "the server refused to buy it: retrying in an hour";
    case Reason::SlotKeptEmpty:
      return "an achievement is keeping that slot empty";
    case Reason::NotSellable:
      return "the game does not allow selling it";
    case Reason::IgnoreBottles:
      return "\"ignore bottles\" is on";
    case Reason::DrinkablePotion:
      return "your class can drink it, so the potion module keeps it";
    case Reason::IgnorePets:
      return "\"ignore pet items\" is on";
    case Reason::IgnoreEpics:
      return "\"ignore epics\" is on";
    case Reason::IgnoreEnchanted:
      return "\"ignore enchanted\" is on";
    case Reason::GemSocketed:
      return "a gem is still socketed and the blacksmith has not released it. Selling it now                  would destroy the gem";
    case Reason::IgnoreGems:
      return "\"ignore gems\" is on";
    case Reason::GemTypeKept:
      return "you selected that gem type to keep";
    case Reason::GemStillUseful:
      return "the gem would still improve one of your characters";
    case Reason::Upgrade:
      return "it is an upgrade the equipper should be wearing";
    case Reason::None:
      break;
  }
  return {};
}

namespace {

// `sale`: the item would be sold, so the sale's own preferences (a refused sale, "ignore bottles",
// "ignore epics", "ignore enchanted") count too; without, only what protects the item itself.
SellKeepReason keep_reason(const gs::Item& item, const config::BotConfig& s, const gs::GameState& state,
                           std::string_view character_key, const korva_sf_core::clock::Clock& clock,
                           bool sale) {
  const command::ItemCommandIdent ident = item.command_ident();
  // remember_refused_sale builds its key with the same function, which is what lets the lookup
  // below find a refused item.
  const std::string item_key = fmt_item_key(ident);
  // The user's lock comes before all other checks and counts with and without `sale`.
  if (item_locked(character_key, item_key)) {
    kSellLog.trace("{}: leaving {} alone, you locked it", character_key, item_type_text(item.typ));
    return Reason::Locked;
  }
  if (sale && refused_within_the_hour(character_key, item_key, clock)) return Reason::Refused;

  const ClassIndex cls = class_index(state.character.class_);
  const Kind kind = item.typ.kind;
  // Sorts the kinds into three groups: gear with a slot, potions, and the rest. Of the rest, gems,
  // pet items and unknown kinds go on to the checks below and anything else stops as not sellable.
  if (auto slot = equipment_slot(kind)) {
    if (blocked_until(character_key, static_cast<std::uint8_t>(gs::number(*slot)), clock))
      return Reason::SlotKeptEmpty;
  } else if (kind == Kind::Potion) {
    // Comes before the class check, so with this setting on the user reads about the setting even
    // for a potion the class could drink.
    if (sale && s.sell_ignore_bottles) return Reason::IgnoreBottles;
    if (own_class_drinks(item.typ.potion.typ, cls)) return Reason::DrinkablePotion;
  } else if (kind != Kind::Gem && kind != Kind::PetItem && kind != Kind::Unknown) {
    return Reason::NotSellable;
  }

  if (kind == Kind::PetItem && s.sell_ignore_pets) return Reason::IgnorePets;
  // The same boundary as the model test in restriction_admits: 49 may go, 50 is kept.
  if (sale && s.sell_ignore_epics && item.model_id > 49) return Reason::IgnoreEpics;
  if (sale && s.sell_ignore_enchanted && item.enchantment) return Reason::IgnoreEnchanted;
  if (item.gem_slot && item.gem_slot->filled) {
    // A socketed item gets past this point under two conditions together: the user allows the
    // loss, and the gem cannot be extracted. If one is missing the item is kept, because selling
    // it destroys the gem.
    if (!s.sell_gemmed_when_stuck || !gem_cannot_be_extracted(state, character_key, ident, clock))
      return Reason::GemSocketed;
    // The warning is tied to `sale`, so a call that merely asks about protection does not announce
    // a sale.
    if (sale && cooldown_elapsed(module::memory_of(character_key), Cooldown::SellingGemmed,
                                 kSellingGemmedNoticeMinutes, clock))
      kSellLog.warn(
          "Selling an item with its gem still in it: the gem cannot be extracted and                      the \"sell anyway\" setting is on. The gem is lost with the item.");
  }
  if (kind == Kind::Gem) {
    const gs::Gem& gem = item.typ.gem;
    if (ignored_gem_kind(gem.typ, s)) return Reason::IgnoreGems;
    // The chosen gem types protect a gem here while manual selection is on. Otherwise the decision
    // passes to gem_still_useful.
    if (s.equip_gems_manual_selection && gem_ratio::gem_type_wanted(gem.typ, s, cls))
      return Reason::GemTypeKept;
    if (gem_still_useful(state, gem.value, gem.typ, s)) return Reason::GemStillUseful;
  }
  // What the Items module is about to wear is kept from every end; "ignore better" only keeps more
  // upgrades of the character's own from the shop.
  if (would_wear(item, state, s, character_key, clock)) return Reason::Upgrade;
  // The setting to ignore better items goes in as the `enabled` flag, so with it off this check
  // never keeps anything. It compares with the character's own worn gear, using the user's compare
  // mode and minimum boost.
  if (sale && wearable_upgrade_candidate(item, s.sell_ignore_better, s.equip_restriction_player, cls) &&
      beats_worn_gear(item, state.character.equipment, cls, s.gear_compare_mode, s.min_item_boost_percent))
    return Reason::Upgrade;
  return Reason::None;
}

}  // namespace

SellKeepReason sell_keep_reason(const gs::Item& item, const config::BotConfig& s, const gs::GameState& state,
                                std::string_view character_key, const korva_sf_core::clock::Clock& clock) {
  return keep_reason(item, s, state, character_key, clock, true);
}

// Leaves out the sale preferences, so it never answers Refused, IgnoreBottles, IgnoreEpics or
// IgnoreEnchanted. The check for better items is skipped as well, while an item would_wear accepts
// is still reported as an upgrade.
SellKeepReason protecting_keep_reason(const gs::Item& item, const config::BotConfig& s,
                                      const gs::GameState& state, std::string_view character_key,
                                      const korva_sf_core::clock::Clock& clock) {
  return keep_reason(item, s, state, character_key, clock, false);
}

std::optional<HeldGem> next_held_gem(const gs::GameState& state, const config::BotConfig& s,
                                     std::string_view character_key, const korva_sf_core::clock::Clock& clock,
                                     std::size_t from) {
  const auto& bag = state.character.inventory;
  const gs::AttributeType main = main_attribute(class_index(state.character.class_));
  // Starting at `from` lets a caller walk the bag by passing the last index plus one. A start past
  // the end gives nullopt.
  for (std::size_t i = from; i < bag.size(); ++i) {
    if (!bag[i] || bag[i]->typ.kind != Kind::Gem) continue;
    const Reason r = sell_keep_reason(*bag[i], s, state, character_key, clock);
    // Held means kept for its type or its usefulness. A gem that is locked or covered by an ignore
    // setting is passed over, as is one that is free to be sold.
    if (r != Reason::GemTypeKept && r != Reason::GemStillUseful) continue;
    return HeldGem{i, weighted_gem_value(bag[i]->typ.gem.typ, bag[i]->typ.gem.value, main)};
  }
  return std::nullopt;
}

void sort_by_score(std::vector<SaleCandidate>& candidates, ClassIndex c, config::GearCompareMode mode) {
  // Each item is scored once before sorting. Scoring inside the comparison would repeat the work,
  // and weights refreshed halfway could give the sort contradictory answers.
  std::vector<std::pair<double, SaleCandidate>> scored;
  scored.reserve(candidates.size());
  for (const SaleCandidate& x : candidates)
    scored.emplace_back(class_weighted_score(*x.item, c, mode), x);
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    // The lowest score comes first. The cheaper item decides a tie, and the stable sort leaves a
    // full tie in the order it came in.
    if (a.first != b.first) return a.first < b.first;
    return a.second.item->price < b.second.item->price;
  });
  for (std::size_t i = 0; i < scored.size(); ++i)
    candidates[i] = scored[i].second;
}

void sort_by_price_desc(std::vector<SaleCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const SaleCandidate& a, const SaleCandidate& b) {
    return a.item->price > b.item->price;
  });
}

void sort_by_price(std::vector<SaleCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const SaleCandidate& a, const SaleCandidate& b) {
    return a.item->price < b.item->price;
  });
}

// Ascending, so the front is the gem worth least to the class. plan_sale depends on that.
void sort_held_gems(std::vector<HeldGem>& gems) {
  std::stable_sort(gems.begin(), gems.end(),
                   [](const HeldGem& a, const HeldGem& b) { return a.weighted_value < b.weighted_value; });
}

std::optional<Command> plan_sale(const gs::GameState& state, const config::BotConfig& s,
                                 std::string_view character_key, const korva_sf_core::clock::Clock& clock) {
  const auto& bag = state.character.inventory;
  const ClassIndex cls = class_index(state.character.class_);
  const std::size_t n = bag.size();
  const std::size_t free = static_cast<std::size_t>(std::count(bag.begin(), bag.end(), std::nullopt));
  const std::size_t k = s.keep_slots_free;
  // Capped at the bag size, since a setting above it could never be met. With 5 slots and a
  // setting of 8 the reserve is 5.
  const std::size_t reserve = std::min(n, k);

  // With 3 slots to keep free, 3 free slots stop normal selling and 2 let it go on. A setting of 0
  // skips this block, so selling does not wait for the bag to fill.
  if (k > 0 && free >= reserve) {
    if (cooldown_elapsed(module::memory_of(character_key), Cooldown::SellSlotsFree, kSlotsFreeNoticeMinutes,
                         clock)) {
      const std::string tail =
          n >= k ? std::string()
                 : fmt::format(" (you asked for {}, but the bag only holds {}, so {} is what applies)", k, n,
                               reserve);
      kSellLog.info(
          "Not selling on {}: {} of {} bag slots are free and \"keep slots free\" is {}{}. Selling starts once fewer than that are left. Lower the setting to sell sooner.",
          character_key, free, n, reserve, tail);
    }
    // A gem of a type the user does not keep is no reason to hold a slot.
    for (std::size_t i = 0; i < n; ++i) {
      if (!bag[i] || bag[i]->typ.kind != Kind::Gem) continue;
      const gs::GemType t = bag[i]->typ.gem.typ;
      // Gems under an ignore setting and gems of a wanted type stay behind the reserve. What
      // remains must still pass the full keep check on the next line, so a locked or useful gem is
      // not sold here either.
      if (ignored_gem_kind(t, s) || gem_ratio::gem_type_wanted(t, s, cls)) continue;
      if (sell_keep_reason(*bag[i], s, state, character_key, clock) != Reason::None) continue;
      kSellLog.info("Selling a {}: its type is not one you keep, so the free-slot reserve does not hold it",
                    item_type_text(bag[i]->typ));
      return sell_command(i, *bag[i]);
    }
    return std::nullopt;
  }

  // The candidates point into the bag of `state`, which is not changed here, so the pointers hold
  // until the function returns.
  std::vector<SaleCandidate> candidates;
  // The reasons are kept along with the indexes, because the gem fallback selects by reason and
  // the closing notice prints them.
  std::vector<std::pair<std::size_t, Reason>> kept;
  for (std::size_t i = 0; i < n; ++i) {
    if (!bag[i]) continue;
    const Reason r = sell_keep_reason(*bag[i], s, state, character_key, clock);
    if (r == Reason::None)
      candidates.push_back({i, &*bag[i]});
    else
      kept.emplace_back(i, r);
  }

  if (!candidates.empty()) {
    // Worst first wins when both settings are on; with neither, the cheapest item goes first. Only
    // the front is used, so the next call judges the bag afresh.
    if (s.sell_worst_first)
      sort_by_score(candidates, cls, s.gear_compare_mode);
    else if (s.sell_most_expensive)
      sort_by_price_desc(candidates);
    else
      sort_by_price(candidates);
    return sell_command(candidates.front().index, *candidates.front().item);
  }

  // With a reserve set, reaching this line already means too few free slots. Without one, the bag
  // has to be completely full before a held gem is given up.
  const bool out_of_room = k > 0 ? free < k : free == 0;
  if (out_of_room) {
    const gs::AttributeType main = main_attribute(cls);
    // The same two reasons as in next_held_gem. A gem the user locked or told the bot to ignore is
    // not sacrificed even in a full bag.
    std::vector<HeldGem> held;
    for (const auto& [i, r] : kept)
      if (bag[i]->typ.kind == Kind::Gem && (r == Reason::GemTypeKept || r == Reason::GemStillUseful))
        held.push_back({i, weighted_gem_value(bag[i]->typ.gem.typ, bag[i]->typ.gem.value, main)});
    if (!held.empty()) {
      sort_held_gems(held);
      const gs::Item& gem = *bag[held.front().index];
      kSellLog.info(
          "Selling a {} on {}: the bag is out of room and every other item is protected, so the weakest held gem goes (value {} for your main attribute). Gems arrive for ever and sockets do not. To stop this, free a bag slot, lower \"keep slots free\", or switch off gem automation.",
          item_type_text(gem.typ), character_key, plain_number(held.front().weighted_value));
      return sell_command(held.front().index, gem);
    }
  }

  // An empty bag stays silent, as there is nothing to explain.
  if (!kept.empty() && cooldown_elapsed(module::memory_of(character_key), Cooldown::SellNothingSellable,
                                        kNothingToSellNoticeMinutes, clock)) {
    std::string entries;
    for (const auto& [i, r] : kept) {
      if (!entries.empty()) entries += ", ";
      entries += fmt::format("{} ({})", item_type_text(bag[i]->typ), keep_reason_text(r));
    }
    kSellLog.info("Nothing to sell: all {} item(s) in the bag are protected. {}.", kept.size(), entries);
  }
  return std::nullopt;
}

void remember_refused_sale(std::string_view character_key, const command::ItemCommandIdent& ident,
                           const korva_sf_core::clock::Clock& clock) {
  const auto now = clock.monotonic();
  item_memory(character_key).refused_sales.access([&](auto& refused) {
    // Expired entries are dropped on each new refusal, which keeps the map from growing without
    // end. The test is the exact opposite of the one in refused_within_the_hour, so no entry that
    // still holds an item back is removed.
    std::erase_if(refused, [&](const auto& entry) { return now - entry.second >= kRefusalHeld; });
    // A second refusal of the same item overwrites the old time and starts the hour again.
    refused.insert_or_assign(fmt_item_key(ident), now);
  });
}

}  // namespace korva_sf_lib::bot::item
