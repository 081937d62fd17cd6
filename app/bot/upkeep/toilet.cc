/*
 * Handles at most one toilet action per call of `run`: a flush, with a possible sale right after
 * it, or a single drop. An enabled and due flush ends the call on every path, so a drop never
 * follows it in the same run. Otherwise `drop_candidates` filters the bag by what may be
 * destroyed, `pick_drop` applies the hour and gem settings to that list, and the pick is mapped
 * back to its bag place for the command. Nothing is remembered here between calls; each decision
 * comes from the game state, the settings and the clock.
 */
#include "app/bot/upkeep/toilet.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "app/bot/module/context.h"
#include "app/bot/upkeep/bag.h"
#include "app/bot/upkeep/blacksmith.h"
#include "app/bot/upkeep/item/equip.h"
#include "app/bot/upkeep/item/sell.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::toilet {

namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace command = korva_sf_core::command;
namespace clk = korva_sf_core::clock;

constexpr core::log::Target kLog("korva_sf_lib::bot::toilet");
constexpr std::uint16_t kFirstEpicModel = 50;
constexpr std::int64_t kLateSecond = 23 * 3600;
// Prices are in silver, and the division drops the rest: 12345 is logged as 123 gold.
constexpr std::uint32_t kSilverPerGold = 100;

core::Result<void> result(core::Result<gs::GameState*> sent) {
  if (!sent) return core::fail(sent.error());
  return {};
}

}  // namespace

bool is_late(clk::LocalTime now) {
  const auto since_midnight = now - std::chrono::floor<std::chrono::days>(now);
  return std::chrono::floor<std::chrono::seconds>(since_midnight).count() >= kLateSecond;
}

std::vector<Candidate> drop_candidates(const gs::GameState& state, const config::BotConfig& s,
                                       std::string_view character_key, const clk::Clock& clock) {
  std::vector<Candidate> out;
  const gs::Backpack& bag = state.character.inventory;
  for (std::size_t i = 0; i < bag.size(); ++i) {
    const auto& it = bag[i];
    if (!it) continue;
    // The toilet destroys what goes in: only equipment goes, and none that the selling rules protect
    // (locked, a slot kept empty, a gem that can still come out, an upgrade waiting to be worn).
    if (blacksmith::slot_of_item_type(it->typ) == 0) continue;
    if (item::protecting_keep_reason(*it, s, state, character_key, clock) != item::SellKeepReason::None)
      continue;
    const bool gem = it->gem_slot && it->gem_slot->filled;
    // The bag index is stored because skipped items make list positions differ from bag places.
    out.push_back({i, it->price, it->model_id >= kFirstEpicModel, gem});
  }
  return out;
}

std::optional<std::size_t> pick_drop(const std::vector<Candidate>& candidates, const config::BotConfig& s,
                                     bool late) {
  // Holds positions in `candidates`, not bag indexes.
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    if (c.price == 0) continue;
    if (s.toilet_sell_epic_after_23 && !late && c.epic) continue;
    kept.push_back(i);
  }
  // Looks only at what passed the filters above, so a gemmed epic held back until 23:00 does not
  // count as a gem here.
  const bool any_gem =
      std::any_of(kept.begin(), kept.end(), [&](std::size_t i) { return candidates[i].gem; });
  // A gem on offer shuts out plain items even when they are cheaper or the hour is late: plain at
  // 10 and gem at 500 picks the gem. Without one, the wait setting decides.
  if (s.toilet_prefer_gems && any_gem)
    std::erase_if(kept, [&](std::size_t i) { return !candidates[i].gem; });
  else if (!late && s.toilet_wait_non_gem_until_23)
    kept.clear();
  // On equal prices the first wins: 20, 10, 10 gives position 1.
  const auto cheapest = std::min_element(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
    return candidates[a].price < candidates[b].price;
  });
  if (cheapest == kept.end()) return std::nullopt;
  return *cheapest;
}

core::Result<void> run(const module::ModuleContext& ctx) {
  const config::BotConfig& s = ctx.settings;
  if (!s.auto_toilet) return {};
  const clk::Clock& clock = *ctx.env.clock;
  // Held until the call returns, across the sends too.
  std::unique_lock lock(ctx.session->lock);
  core::Session& session = ctx.session->session;
  if (!session.gamestate) return core::fail(core::CoreError::empty_response());
  const auto& toilet = session.gamestate->tavern.toilet;
  if (!toilet || toilet->aura == 0) return {};
  const std::string& key = ctx.character_key;

  // The total must be at least 1, or 0 of 0 would pass as full.
  if (s.toilet_flush && toilet->mana_total >= 1 && toilet->mana_currently >= toilet->mana_total) {
    // Which places were filled before the flush; the new item can be told apart only by comparing
    // with this.
    std::vector<bool> held;
    for (const auto& it : session.gamestate->character.inventory)
      held.push_back(it.has_value());
    auto flushed = core::session::send_command(session, command::ToiletFlush{});
    if (!flushed) return core::fail(flushed.error());
    if (!s.toilet_flush_sell) return {};
    if (!session.gamestate) return core::fail(core::CoreError::empty_response());
    const gs::Backpack& bag = session.gamestate->character.inventory;
    std::size_t i = 0;
    // Stops at the first place filled now but not before. With places 0 to 2 held and 3 newly
    // filled, `i` ends at 3.
    while (i < bag.size() && (!bag[i] || (i < held.size() && held[i])))
      ++i;
    if (i == bag.size()) {
      kLog.debug("Toilet: flushed, but no new item to sell in the response");
      return {};
    }
    // What the flush gave is sold only as the Items module would sell it: not what it puts on next, not
    // what a lock or a keep setting holds.
    if (item::sell_keep_reason(*bag[i], s, *session.gamestate, key, clock) != item::SellKeepReason::None)
      return {};
    kLog.info("Toilet: selling the flushed item ({} gold)", bag[i]->price / kSilverPerGold);
    return result(core::session::send_command(
        session, command::SellShop{.item_pos = bag_position(i), .item_ident = bag[i]->command_ident()}));
  }

  if (toilet->sacrifices_left == 0) return {};
  const std::vector<Candidate> candidates = drop_candidates(*session.gamestate, s, key, clock);
  const auto picked = pick_drop(candidates, s, is_late(clock.local()));
  if (!picked) return {};
  return result(core::session::send_command(
      session, command::ToiletDrop{.item_pos = bag_position(candidates[*picked].index)}));
}

}  // namespace korva_sf_lib::bot::toilet
