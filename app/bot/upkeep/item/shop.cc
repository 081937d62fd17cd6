/*
 * Plans at most one shop purchase per call and returns it as a `BuyShop` command, without sending
 * anything or changing the state. The planners walk the offers in a fixed order and take the first
 * one that passes their tests, not the best one. A purchase needs an empty bag slot, and its
 * silver price is measured against what `spendable_silver` leaves free. Offers that also cost
 * mushrooms must pass the user's settings and then the mushroom budget. Gear for the character
 * comes before purchases for the album.
 */
#include "app/bot/upkeep/item/shop.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "app/bot/services/diag.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/services/silver.h"
#include "app/bot/upkeep/bag.h"
#include "app/bot/upkeep/item/gem_tests.h"
#include "app/bot/upkeep/item/kind_text.h"
#include "app/bot/upkeep/item/score.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/command/command_variants.h"

namespace korva_sf_lib::bot::item {

namespace gs = korva_sf_core::gamestate;
namespace command = korva_sf_core::command;
using korva_sf_core::Command;
using Kind = gs::ItemType::Kind;

namespace {

constexpr korva_sf_core::log::Target kShopLog("korva_sf_lib::bot::item");

// The order decides which offer wins, because the walk ends at the first accepted one: a fitting
// weapon shop offer hides a better one in the magic shop.
constexpr std::array<gs::ShopType, 2> kShopOrder = {gs::ShopType::Weapon, gs::ShopType::Magic};
// Offer prices are in silver while the album cap is set in gold.
constexpr std::uint64_t kSilverPerGold = 100;

// Null when the state holds no such shop. The pointer leads into `state`, so it must not outlive
// it.
const gs::Shop* shop_of(const gs::GameState& state, gs::ShopType typ) {
  auto it = state.shops.find(typ);
  return it == state.shops.end() ? nullptr : &it->second;
}

Command buy(gs::ShopType shop, std::size_t pos, std::size_t bag_index, const gs::Item& offer) {
  return command::BuyShop{.shop_pos = {.typ = shop, .pos = pos},
                          .new_pos = bag_position(bag_index),
                          .item_ident = offer.command_ident()};
}

// Calls `visit(shop, position, offer)` for every offer, weapon shop first, until it returns true.
template <class F>
void each_offer(const gs::GameState& state, F&& visit) {
  for (gs::ShopType typ : kShopOrder) {
    const gs::Shop* shop = shop_of(state, typ);
    if (!shop) continue;
    // Returning here leaves both loops, so an accepted offer in the first shop means the second is
    // not looked at.
    for (std::size_t pos = 0; pos < shop->items.size(); ++pos)
      if (visit(typ, pos, shop->items[pos])) return;
  }
}

// Takes the first offer that costs no mushrooms and fits the limit, without asking whether the
// item is of use to the character or already in the album.
std::optional<Command> album_buy(const gs::GameState& state, const config::BotConfig& s,
                                 std::uint64_t spendable, std::size_t bag_index) {
  // A cap of zero means the album purchase is off, not that it is unlimited.
  if (!s.buy_all_items_without_mushrooms || s.buy_all_items_max_gold == 0) return std::nullopt;
  // A very large cap is held at the maximum, because the multiplication would otherwise wrap round
  // to a small number. Normally 50 gold simply becomes 5000 silver.
  const std::uint64_t cap =
      s.buy_all_items_max_gold > std::numeric_limits<std::uint64_t>::max() / kSilverPerGold
          ? std::numeric_limits<std::uint64_t>::max()
          : s.buy_all_items_max_gold * kSilverPerGold;
  const std::uint64_t limit = std::min(cap, spendable);
  std::optional<Command> chosen;
  each_offer(state, [&](gs::ShopType typ, std::size_t pos, const gs::Item& offer) {
    if (offer.mushroom_price != 0 || offer.price > limit) return false;
    // The logged price is rounded down to whole gold, so 250 silver shows as 2.
    kShopLog.info("Shop: buying {} for the album ({} gold, cap {})", item_type_text(offer.typ),
                  offer.price / kSilverPerGold, s.buy_all_items_max_gold);
    chosen = buy(typ, pos, bag_index, offer);
    return true;
  });
  return chosen;
}

// The scrapbook and the mannequin are wanted only until the character has one. Hourglasses and
// dungeon keys can be bought again and again, and of the pet items only the two egg kinds count.
bool wanted_special(const gs::Item& offer, const gs::GameState& state, const config::BotConfig& s) {
  switch (offer.typ.kind) {
    case Kind::Scrapbook:
      return s.buy_scrapbook && !state.character.scrapbook;
    case Kind::QuickSandGlass:
      return s.buy_hourglass;
    case Kind::Mannequin:
      return s.buy_mannequin && !state.character.mannequin;
    case Kind::DungeonKey:
      return s.buy_dungeon_keys;
    case Kind::PetItem:
      return s.buy_pet_eggs && (offer.typ.pet_item.kind == gs::PetItemType::Kind::Egg ||
                                offer.typ.pet_item.kind == gs::PetItemType::Kind::SpecialEgg);
    default:
      return false;
  }
}

// An upgrade priced in mushrooms is bought only when the gate grants the price as well.
bool gate_grants(const gs::Item& offer, const gs::GameState& state, const config::BotConfig& s,
                 std::string_view character_key, const korva_sf_core::clock::Clock& clock) {
  // An offer without a mushroom price passes without asking the budget.
  return offer.mushroom_price == 0 ||
         mushroom_budget::may_spend(state, s, character_key, offer.mushroom_price, clock);
}

}  // namespace

// None when the bag is full, which the planners treat as a reason to buy nothing.
std::optional<std::size_t> first_empty_bag_slot(const gs::Backpack& bag) {
  auto it = std::find(bag.begin(), bag.end(), std::nullopt);
  if (it == bag.end()) return std::nullopt;
  return static_cast<std::size_t>(it - bag.begin());
}

bool upgrade_affordable(const gs::Item& offer, const config::BotConfig& s, std::uint64_t silver,
                        std::uint32_t mushrooms) {
  const std::uint64_t spendable = spendable_silver(silver, s);
  if (spendable < offer.price) return false;
  const std::uint32_t m = offer.mushroom_price;
  if (m == 0) return true;
  // The smaller of balance and cap is the ceiling. Because `m` is checked against it first, the
  // unsigned subtraction below cannot wrap. With 20 mushrooms, a cap of 15 and a minimum of 10, a
  // price of 10 passes, but 12 fails as only 8 would be left.
  const std::uint32_t limit = std::min(mushrooms, s.max_item_mushroom_price);
  return s.buy_better_items_mushrooms && m <= limit && mushrooms - m >= s.min_mushrooms;
}

std::optional<Command> plan_shop_buy(const gs::GameState& state, const config::BotConfig& s,
                                     std::uint64_t silver, std::uint32_t mushrooms,
                                     std::string_view character_key,
                                     const korva_sf_core::clock::Clock& clock) {
  const std::optional<std::size_t> slot = first_empty_bag_slot(state.character.inventory);
  if (!slot) return std::nullopt;
  const ClassIndex cls = class_index(state.character.class_);
  std::optional<Command> chosen;
  each_offer(state, [&](gs::ShopType typ, std::size_t pos, const gs::Item& offer) {
    // The tests run from what the item is to what it costs, so the budget is asked only about an
    // offer that would otherwise be bought.
    if (!class_may_wear(offer, cls) || !restriction_admits(offer, s.equip_restriction_player)) return false;
    if (!beats_worn_gear(offer, state.character.equipment, cls, s.gear_compare_mode,
                         s.min_item_bought_boost_percent))
      return false;
    if (!upgrade_affordable(offer, s, silver, mushrooms) ||
        !gate_grants(offer, state, s, character_key, clock))
      return false;
    chosen = buy(typ, pos, *slot, offer);
    return true;
  });
  // The album gets its turn only when no offer is both an upgrade and affordable.
  if (chosen) return chosen;
  return album_buy(state, s, spendable_silver(silver, s), *slot);
}

std::optional<Command> plan_companion_buy(const gs::GameState& state, const config::BotConfig& s,
                                          std::string_view character_key,
                                          const korva_sf_core::clock::Clock& clock) {
  if (!state.dungeons.companions) return std::nullopt;
  const std::optional<std::size_t> slot = first_empty_bag_slot(state.character.inventory);
  if (!slot) return std::nullopt;
  // The order is also a priority: the first companion with a fitting offer gets it, even if a
  // later one would gain more.
  constexpr std::array<gs::CompanionClass, 3> kOrder = {gs::CompanionClass::Warrior, gs::CompanionClass::Mage,
                                                        gs::CompanionClass::Scout};
  for (gs::CompanionClass c : kOrder) {
    const gs::Companion* companion = present_companion(state, c);
    if (!companion) continue;
    const ClassIndex cls = class_index(c);
    std::optional<Command> chosen;
    each_offer(state, [&](gs::ShopType typ, std::size_t pos, const gs::Item& offer) {
      // Companions are never bought a shield, whatever their class.
      if (!offer.typ.is_equipment() || offer.typ.kind == Kind::Shield) return false;
      // An offer without a class suits any companion; one bound to a class must match this
      // companion's.
      if (offer.class_ && gs::number(*offer.class_) != cls) return false;
      if (!restriction_admits(offer, s.equip_restriction_companion)) return false;
      const std::optional<gs::EquipmentSlot> target = equipment_slot(offer.typ.kind);
      if (!target || !beats(offer, companion->equipment[*target], cls, s.gear_compare_mode,
                            s.min_item_bought_boost_percent))
        return false;
      if (!upgrade_affordable(offer, s, state.character.silver, state.character.mushrooms) ||
          !gate_grants(offer, state, s, character_key, clock))
        return false;
      chosen = buy(typ, pos, *slot, offer);
      return true;
    });
    if (chosen) return chosen;
  }
  return std::nullopt;
}

std::optional<Command> plan_special_buy(std::string_view character_key, const gs::GameState& state,
                                        const config::BotConfig& s,
                                        const korva_sf_core::clock::Clock& clock) {
  const std::uint64_t silver = spendable_silver(state.character.silver, s);
  // The choice is kept in three variables because the command can only be built once a bag slot is
  // known. `chosen` points at the offer inside `state`, which outlives this call.
  std::optional<gs::ShopType> shop;
  std::size_t pos = 0;
  const gs::Item* chosen = nullptr;
  each_offer(state, [&](gs::ShopType typ, std::size_t p, const gs::Item& offer) {
    if (!wanted_special(offer, state, s)) return false;
    const std::uint32_t m = offer.mushroom_price;
    // A mushroom price is a charge on top of the silver: never paid unless the user allows mushroom
    // purchases, within the cap and the budget.
    if (m > 0) {
      if (!s.buy_better_items_mushrooms) return false;
      if (m > s.max_item_mushroom_price) {
        kShopLog.debug("Items: skipping {}: costs {} mushrooms, over the {} cap", item_type_text(offer.typ),
                       m, s.max_item_mushroom_price);
        return false;
      }
    }
    if (silver < offer.price) return false;
    // Asked last, so the budget is not consulted for an offer the silver cannot cover.
    if (m > 0 && !mushroom_budget::may_spend(state, s, character_key, m, clock)) return false;
    shop = typ;
    pos = p;
    chosen = &offer;
    return true;
  });
  if (!chosen) return std::nullopt;
  const std::optional<std::size_t> slot = first_empty_bag_slot(state.character.inventory);
  if (!slot) return std::nullopt;
  // Reported only after a slot has been found, so a full bag leaves no record of a purchase that
  // is not going to be planned.
  if (chosen->mushroom_price > 0)
    diag::spend_intent("shop", chosen->mushroom_price, state.character.mushrooms, s.min_mushrooms,
                       "buy_special_item");
  return buy(*shop, pos, *slot, *chosen);
}

}  // namespace korva_sf_lib::bot::item
