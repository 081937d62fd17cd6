// The sell step: at most one bag item sold to the shop per run. A number of free bag slots is kept only
// as a brake (selling starts once fewer are free), fourteen reasons keep an item, the candidates are
// sold in one of three orders, and a bag that is out of room with everything else protected gives up its
// weakest held gem. A sale the server refused is not offered again for an hour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/bot/upkeep/item/score.h"
#include "core/base/clock.h"
#include "core/command/command.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::item {

enum class SellKeepReason : std::uint8_t {
  Locked = 0,
  Refused = 1,
  SlotKeptEmpty = 2,
  NotSellable = 3,
  IgnoreBottles = 4,
  DrinkablePotion = 5,
  IgnorePets = 6,
  IgnoreEpics = 7,
  IgnoreEnchanted = 8,
  GemSocketed = 9,
  IgnoreGems = 10,
  GemTypeKept = 11,
  GemStillUseful = 12,
  Upgrade = 13,
  None = 255,
};

// The reason as the "Nothing to sell" line shows it; empty for None.
std::string_view keep_reason_text(SellKeepReason reason);

// Why a bag item must stay (first match wins), or None when it may be sold.
SellKeepReason sell_keep_reason(const korva_sf_core::gamestate::Item& item, const config::BotConfig& settings,
                                const korva_sf_core::gamestate::GameState& state,
                                std::string_view character_key, const korva_sf_core::clock::Clock& clock);

// Why a bag item must stay even where it would be destroyed rather than sold (the toilet, dismantling):
// the reasons above without the sale's own preferences (a refused sale, "ignore bottles", "ignore
// epics", "ignore enchanted", "ignore better"), so never `Refused`, `IgnoreBottles`, `IgnoreEpics` or
// `IgnoreEnchanted`; `Upgrade` only for an item the Items module would wear (`would_wear`). None when
// nothing protects it.
SellKeepReason protecting_keep_reason(const korva_sf_core::gamestate::Item& item,
                                      const config::BotConfig& settings,
                                      const korva_sf_core::gamestate::GameState& state,
                                      std::string_view character_key,
                                      const korva_sf_core::clock::Clock& clock);

// The `SellShop` of the one item to sell, or none.
std::optional<korva_sf_core::Command> plan_sale(const korva_sf_core::gamestate::GameState& state,
                                                const config::BotConfig& settings,
                                                std::string_view character_key,
                                                const korva_sf_core::clock::Clock& clock);

// Remembers a sale the server refused, after dropping the refusals an hour old or older.
void remember_refused_sale(std::string_view character_key,
                           const korva_sf_core::command::ItemCommandIdent& ident,
                           const korva_sf_core::clock::Clock& clock);

struct SaleCandidate {
  std::size_t index = 0;
  const korva_sf_core::gamestate::Item* item = nullptr;
};

// A bag gem kept for its type or its use, with its weighted value for the character's main attribute.
struct HeldGem {
  std::size_t index = 0;
  double weighted_value = 0;
};
// The first held gem at bag index `from` or later; walk on from its index + 1.
std::optional<HeldGem> next_held_gem(const korva_sf_core::gamestate::GameState& state,
                                     const config::BotConfig& settings, std::string_view character_key,
                                     const korva_sf_core::clock::Clock& clock, std::size_t from = 0);

// The stable orders: score lowest first (equal scores by lower price), price highest first, price lowest
// first, weighted value lowest first.
void sort_by_score(std::vector<SaleCandidate>& candidates, ClassIndex c, config::GearCompareMode mode);
void sort_by_price_desc(std::vector<SaleCandidate>& candidates);
void sort_by_price(std::vector<SaleCandidate>& candidates);
void sort_held_gems(std::vector<HeldGem>& gems);

}  // namespace korva_sf_lib::bot::item
