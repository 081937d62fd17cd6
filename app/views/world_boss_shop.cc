/*
 * Turns the World Boss part of the game state and the bot's settings into the shop page, then into
 * JSON. world_boss_shop_view fills in the event, settings and latch fields first, then adds one
 * row per shop offer and one per filled catapult slot. offer_row applies the segment and cut-off
 * rules to a single offer and words the verdict. The serializers work on the finished rows alone,
 * so decisions belong in the building step.
 */
#include "app/views/world_boss_shop.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/bot/dungeons/world_boss/gates.h"
#include "app/bot/dungeons/world_boss/world_boss_latch.h"
#include "app/bot/services/event_windows.h"
#include "app/config/bot_config.h"
#include "app/views/common.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::views {

namespace gs = korva_sf_core::gamestate;
namespace wb = bot::world_boss;

namespace {

// Code 0 means that the upgrade fits every segment. It becomes an empty optional, so the page can
// tell "no restriction" from a segment name.
std::optional<std::string> restriction_name(std::uint8_t code) {
  if (code == 0) return std::nullopt;
  return std::string(wb::segment_name(code));
}

// The cap is the highest level the bot may reach with an upgrade; 0 switches the cut-off off.
WorldBossOfferRow offer_row(const gs::WorldBoss& boss, const gs::WorldBossUpgradeOffer& o, std::size_t index,
                            std::uint32_t cap) {
  const auto kind = static_cast<std::uint8_t>(gs::number(o.kind));
  const std::string aim(wb::segment_name(gs::number(boss.current_segment)));
  WorldBossOfferRow row;
  row.index = index;
  row.typ = std::string(wb::upgrade_kind_name(kind));
  row.typ_id = kind;
  row.restriction = restriction_name(o.restriction);
  row.usable_for_current_aim = o.restriction == 0 || o.restriction == gs::number(boss.current_segment);
  row.effect_val = o.value2;
  row.price_gold = o.value3;
  row.price_mushrooms = o.value4;
  // An upgrade that is not found counts as level 0, so buying it would give level 1. The lookup
  // uses kind and restriction together: the same kind for another segment is a separate upgrade.
  row.installed_level = wb::find_offer(boss, kind, o.restriction).value_or(0);
  row.resulting_level = row.installed_level + 1;
  row.raw_shop_level = o.value5;
  row.max_level = o.value6;
  // Compares the level before buying. With a cap of 5, an installed 4 would become 5 and passes,
  // while an installed 5 would become 6 and is marked.
  row.costs_mushrooms = cap != 0 && row.installed_level >= cap;
  // The verdict rests on segment and cut-off alone. The auto-upgrade switch and the latch are
  // reported beside the offers and do not alter it.
  row.would_buy = row.usable_for_current_aim && !row.costs_mushrooms;
  // The cut-off is tested first, so an offer that fails both rules gives the cut-off as its
  // reason. In the last branch the restriction is never 0, because an unrestricted offer is always
  // usable, so a name is there to print.
  if (row.costs_mushrooms)
    row.reason = fmt::format("would reach level {}: past the free cut-off of {}", row.resulting_level, cap);
  else if (row.usable_for_current_aim)
    row.reason = "buyable";
  else
    row.reason = fmt::format("restricted to {}, aiming at {}", row.restriction.value_or(""), aim);
  return row;
}

}  // namespace

tl::expected<WorldBossShopView, std::string> world_boss_shop_view(const gs::GameState& state,
                                                                  const config::BotConfig& settings,
                                                                  std::string_view character_key,
                                                                  const korva_sf_core::clock::Clock& clock) {
  WorldBossShopView v;
  v.event_live = bot::world_boss_open(state, clock);
  v.max_upgrade_level = settings.world_boss_max_upgrade_level;
  v.auto_upgrade_enabled = settings.world_boss_auto_upgrade;
  v.reroll_enabled = settings.world_boss_reroll_upgrade_shop;
  // A latch whose file cannot be read is on for every character: the view says why instead.
  if (auto unread = bot::world_boss_latch::cannot_read_now()) return tl::unexpected(std::move(*unread));
  // Asked only once the file is known to be readable; otherwise a read problem would pass for this
  // character's own latch.
  v.upgrades_latched_off = bot::world_boss_latch::is_set(character_key);
  // Having no World Boss data is not an error: the page still gets the event, settings and latch
  // fields, with joined false and both lists empty.
  if (!state.world_boss) return v;
  const gs::WorldBoss& boss = *state.world_boss;
  v.joined = boss.battle.has_value();
  v.catalysts = boss.catalysts;
  v.current_segment = std::string(wb::segment_name(gs::number(boss.current_segment)));
  for (std::size_t i = 0; i < boss.upgrade_offers.size(); ++i)
    v.offers.push_back(offer_row(boss, boss.upgrade_offers[i], i, v.max_upgrade_level));
  // Slots are read only for a built catapult; before that the list stays empty.
  if (wb::catapult_built(boss)) {
    for (std::size_t i = 0; i < boss.catapult.slots.size(); ++i) {
      const auto& slot = boss.catapult.slots[i];
      // Empty slots get no row, but the others keep their real position: with slots 0 and 2
      // filled, the rows carry 0 and 2, not 0 and 1.
      if (!slot) continue;
      const auto kind = static_cast<std::uint8_t>(gs::number(slot->kind));
      // Designated initializers must follow the order in which WorldBossSlotRow declares its
      // members, so reordering that struct means reordering this list.
      v.slots.push_back(WorldBossSlotRow{.slot = i,
                                         .typ = std::string(wb::upgrade_kind_name(kind)),
                                         .typ_id = kind,
                                         .level = slot->amount,
                                         .effect_val = slot->effect,
                                         .restriction = restriction_name(slot->restriction)});
    }
  }
  return v;
}

// A braced list of name and value pairs becomes a JSON object. The library sorts the names, so the
// order written here does not reach the output.
nlohmann::json WorldBossOfferRow::serialize_to_value() const {
  return {{"index", index},
          {"typ", typ},
          {"typ_id", typ_id},
          {"restriction", text_or_null(restriction)},
          {"usable_for_current_aim", usable_for_current_aim},
          {"effect_val", effect_val},
          {"price_gold", price_gold},
          {"price_mushrooms", price_mushrooms},
          {"installed_level", installed_level},
          {"resulting_level", resulting_level},
          {"raw_shop_level", raw_shop_level},
          {"max_level", max_level},
          {"costs_mushrooms", costs_mushrooms},
          {"would_buy", would_buy},
          {"reason", reason}};
}

nlohmann::json WorldBossSlotRow::serialize_to_value() const {
  return {{"slot", slot},
          {"typ", typ},
          {"typ_id", typ_id},
          {"level", level},
          {"effect_val", effect_val},
          {"restriction", text_or_null(restriction)}};
}

nlohmann::json WorldBossShopView::serialize_to_value() const {
  // Created as an array up front: a default JSON value is null, and a shop without offers would
  // then be written as null instead of [].
  nlohmann::json offer_list = nlohmann::json::array();
  for (const auto& o : offers)
    offer_list.push_back(o.serialize_to_value());
  nlohmann::json slot_list = nlohmann::json::array();
  for (const auto& s : slots)
    slot_list.push_back(s.serialize_to_value());
  return {{"event_live", event_live},
          {"joined", joined},
          {"catalysts", catalysts},
          {"current_segment", current_segment},
          {"max_upgrade_level", max_upgrade_level},
          {"auto_upgrade_enabled", auto_upgrade_enabled},
          {"reroll_enabled", reroll_enabled},
          {"upgrades_latched_off", upgrades_latched_off},
          {"offers", std::move(offer_list)},
          {"slots", std::move(slot_list)}};
}

}  // namespace korva_sf_lib::views
