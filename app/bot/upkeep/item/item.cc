/*
 * Plans and sends one character's gear actions while holding the session lock from start to end.
 * Each step asks a planner for a command: an empty plan falls through to the next step, and most
 * commands that are sent end the run with their result. The steps share the session's game state,
 * which a send can change or leave missing, so the code tests it again after any send that does
 * not return. Purchases and restocks go through the mushroom budget, while other commands go
 * straight to the session. Level gates, cooldowns and refused sales live outside the run and shape
 * what later runs try.
 */
#include "app/bot/upkeep/item/item.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/bot/module/context.h"
#include "app/bot/services/day_counter.h"
#include "app/bot/services/diag.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/upkeep/item/equip.h"
#include "app/bot/upkeep/item/gems.h"
#include "app/bot/upkeep/item/sample.h"
#include "app/bot/upkeep/item/score.h"
#include "app/bot/upkeep/item/sell.h"
#include "app/bot/upkeep/item/shop.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/command/command.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::item {

namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace command = korva_sf_core::command;
using core::Command;

constexpr core::log::Target kLog("korva_sf_lib::bot::item");

constexpr std::uint32_t kWarnEveryMinutes = 60;
// Bounds the time one run can hold the session lock in the socketing loop, even if the planner
// keeps finding another gem to set.
constexpr int kMaxSocketingsPerRun = 32;
// Reading and bumping the restock count must use this same topic, or the daily limit would never
// be reached.
constexpr std::string_view kRestockTopic = "shop_refresh";

// Counts bag slots whose item has a filled socket. Empty slots and items with an empty socket do
// not count, since they hold no gem to lose.
std::size_t gemmed_count(const gs::GameState& state) {
  return static_cast<std::size_t>(
      std::count_if(state.character.inventory.begin(), state.character.inventory.end(),
                    [](const auto& it) { return it && it->gem_slot && it->gem_slot->filled; }));
}

bool any_special_buy(const config::BotConfig& s) {
  return s.buy_scrapbook || s.buy_hourglass || s.buy_mannequin || s.buy_dungeon_keys || s.buy_pet_eggs;
}

// Drops the answer and keeps only success or the error, so that every step can return it as the
// result of the run.
core::Result<void> send(core::Session& session, const Command& c) {
  auto sent = core::session::send_command(session, c);
  if (!sent) return core::fail(sent.error());
  return {};
}

// A planned purchase: a mushroom price on it is a spend the gate granted when it was planned.
core::Result<void> buy(core::Session& session, const Command& c, const std::string& key,
                       const config::BotConfig& s, const core::clock::Clock& clock) {
  // A plan that is not a shop purchase gives a null pointer here and is sent with a price of 0
  // mushrooms.
  const auto* shop = c.get_if<command::BuyShop>();
  auto sent =
      mushroom_budget::send_granted(session, c, key, shop ? shop->item_ident.mush_price : 0, s, clock);
  if (!sent) return core::fail(sent.error());
  return {};
}

// Step 1: true when a gem was taken out, which ends the run.
bool extract_gem(core::Session& session, const config::BotConfig& s, module::CharacterMemory& memory,
                 const core::clock::Clock& clock) {
  // No state is not an error here: false lets the run carry on to its own check, which reports the
  // empty response.
  if (!session.gamestate) return false;
  const std::string& key = memory.character_key();
  const gs::GameState& state = *session.gamestate;
  // Count and level are copied before anything is sent, so the messages after a refusal still
  // describe the bag and level the request was made with.
  const std::size_t count = gemmed_count(state);
  const std::uint16_t level = state.character.level;
  // True while the level is not above the one recorded at an earlier "not available" answer.
  // Recorded at 100, it holds at 100 and opens at 101.
  if (level_gate::still_below(memory, level_gate::kGemExtract, level)) {
    // The cooldown call comes last because asking it also starts the hour: with no gemmed item in
    // the bag the warning must not use it up.
    if (count > 0 && cooldown_elapsed(memory, Cooldown::NoSmith, kWarnEveryMinutes, clock)) {
      // The setting only picks the wording here. Nothing is sold in this function; the sale step
      // comes later in the run.
      if (s.sell_gemmed_when_stuck)
        kLog.warn(
            "This character has no blacksmith yet (it unlocks at level 90; this one is {}), so a socketed gem can never be taken out. \"Sell gemmed items when the gem cannot be extracted\" is ON, so the {} gemmed item(s) in the bag are sold WITH their gems.",
            level, count);
      else
        kLog.warn(
            "This character has no blacksmith yet (it unlocks at level 90; this one is {}), so a socketed "
            "gem "
            "can never be taken out, and a gemmed item is never sold, because that would destroy the gem. {} "
            "item(s) in the bag are stuck behind this and the bag will not empty on its own. Either wait for "
            "level 90, take the gems out yourself, or turn on \"sell gemmed items when the gem cannot be "
            "extracted\", which SELLS THE GEM WITH THE ITEM.",
            level, count);
    }
    return false;
  }
  const std::optional<Command> planned = plan_gem_extraction(state, s, key, clock);
  if (!planned) return false;
  auto sent = send(session, *planned);
  if (sent) return true;
  // Two forms of the same error: the display text, which may be shortened, goes into the log, and
  // the whole text in lower case is what the rule below searches.
  const std::string text = fmt::format("{}", sent.error());
  const std::string lower = core::unicode::lower_unicode(sent.error().whole_text());
  // Both the word and one of the phrases must appear. "Blacksmith NOT available" matches after
  // lowering; "item is busy" does not and counts as a passing refusal.
  const bool unavailable =
      lower.find("blacksmith") != std::string::npos &&
      (lower.find("not available") != std::string::npos || lower.find("unavailable") != std::string::npos);
  if (unavailable) {
    // Closes the gate at this level, so the next runs stop before planning. That is also why the
    // warning below needs no cooldown of its own.
    level_gate::record(memory, level_gate::kGemExtract, level);
    kLog.warn(
        "The blacksmith is not available to this character ({}), so no gem can be taken out of an item. Not asking again until it levels up. {} gemmed item(s) in the bag stay unsellable until then.",
        text, count);
  } else if (cooldown_elapsed(memory, Cooldown::ExtractFailed, kWarnEveryMinutes, clock)) {
    kLog.warn(
        "The blacksmith refused to extract a gem ({}). Continuing with selling and equipping; the gemmed item stays in the bag unless \"sell gemmed items when the gem cannot be extracted\" is on.",
        text);
  }
  // A refusal of either kind still returns false, so one bad answer cannot keep the character from
  // selling or equipping.
  return false;
}

// Needs a game state to be present. Doing nothing, because of a setting, the daily limit or the
// budget, counts as success.
core::Result<void> restock(core::Session& session, const config::BotConfig& s, const std::string& key,
                           const core::clock::Clock& clock) {
  const gs::GameState& state = *session.gamestate;
  const std::uint32_t n = day_counter::count_today(kRestockTopic, key, clock);
  // The limit is compared with what was already done today, so a maximum of 0 stops the very first
  // restock.
  if (!s.shop_refresh_with_mushrooms || n >= s.shop_refresh_max_per_day) return {};
  if (!mushroom_budget::may_spend(state, s, key, 1, clock)) return {};
  // Copied as a number because the answer to the command may update the state that is read again
  // below.
  const std::uint32_t before = state.character.mushrooms;
  // The parity of today's count alternates the shops: 0 gives Weapon, 1 Magic, 2 Weapon. A failed
  // restock leaves the count alone, so the same shop is tried again.
  const gs::ShopType shop = n % 2 == 0 ? gs::ShopType::Weapon : gs::ShopType::Magic;
  auto sent = mushroom_budget::send_granted(session, command::RefreshShop{.shop = shop}, key, 1, s, clock);
  if (!sent) return core::fail(sent.error());
  // Counted only after the send succeeded; a failure has already returned above.
  const std::uint32_t m = day_counter::bump(kRestockTopic, key, 1, clock);
  // Without a state after the answer the old balance stands in, and the log then shows 0 mushrooms
  // spent.
  const std::uint32_t after = session.gamestate ? session.gamestate->character.mushrooms : before;
  // The comparison guards an unsigned subtraction: 100 to 99 logs 1, while 100 to 150 logs 0
  // instead of wrapping round to a huge number.
  kLog.info(
      "Shop: neither shelf held anything, so the {} shop was restocked for {} mushroom(s). {} of {} today.",
      shop == gs::ShopType::Weapon ? "Weapon" : "Magic", before > after ? before - after : 0, m,
      s.shop_refresh_max_per_day);
  return {};
}

}  // namespace

core::Result<void> run(const module::ModuleContext& ctx) {
  const config::BotConfig& s = ctx.settings;
  const core::clock::Clock& clock = *ctx.env.clock;
  const std::string& key = ctx.character_key;
  // Held until the function returns, across every send, so no other holder of this lock can change
  // the state between planning and sending.
  std::unique_lock lock(ctx.session->lock);
  core::Session& session = ctx.session->session;

  // 1. A gem comes out of an item before the item goes.
  if ((s.auto_equip_gems || s.auto_sell_items) && extract_gem(session, s, ctx.memory, clock)) return {};

  // Catches both a session that had no state and one that lost it during a failed extraction. The
  // steps below dereference it without asking.
  if (!session.gamestate) return core::fail(core::CoreError::empty_response());
  const ClassIndex cls = class_index(session.gamestate->character.class_);

  // 3. Equip the character; a run that equips nothing samples the item model instead.
  if (s.auto_equip_better) {
    const gs::GameState& state = *session.gamestate;
    if (auto planned = plan_equip(state.character.inventory, state.character.equipment, s, cls, key, clock)) {
      // Must come before the send, while the state still shows the gear the plan was made from.
      sample_planned_equip(state, *planned);
      return send(session, *planned);
    }
    sample_item_model(state, key);
  }

  // 4. Equip a companion.
  if (s.equip_companion || s.auto_dungeon_companion_equip)
    if (auto planned = plan_companion_equip(*session.gamestate, s)) return send(session, *planned);

  // 5. Sell; a refused sale is held back for an hour and the run goes on.
  if (s.auto_sell_items) {
    if (auto planned = plan_sale(*session.gamestate, s, key, clock)) {
      auto sent = send(session, *planned);
      // Only a completed sale ends the run here; a refusal falls through to the buying steps.
      if (sent) return sent;
      if (const auto* sale = planned->get_if<command::SellShop>())
        remember_refused_sale(key, sale->item_ident, clock);
      kLog.warn(
          "Items: the server refused to buy an item ({}). Skipping it and continuing: it will be offered again in an hour.",
          sent.error());
      // The refused send may have left no state, and the buying steps read it at once.
      if (!session.gamestate) return core::fail(core::CoreError::empty_response());
    }
  }

  // 6, 7. Buy for a companion, then for the character or the album.
  if (s.buy_better_items_companion)
    if (auto planned = plan_companion_buy(*session.gamestate, s, key, clock))
      return buy(session, *planned, key, s, clock);
  if (s.auto_buy_better_items) {
    const gs::Character& c = session.gamestate->character;
    if (auto planned = plan_shop_buy(*session.gamestate, s, c.silver, c.mushrooms, key, clock))
      return buy(session, *planned, key, s, clock);
  }

  // 8. Socket gems, up to 32 in one run; a refusal stops the loop, not the run.
  if (s.auto_equip_gems) {
    std::optional<std::string> last_request;
    for (int i = 0; i < kMaxSocketingsPerRun && session.gamestate; ++i) {
      const std::optional<Command> planned = plan_gem_socketing(*session.gamestate, s);
      if (!planned) break;
      // The same socketing planned again: the last answer did not show the gem set, so it is not asked
      // again in this run.
      const std::string request = planned->diagnostic_text();
      // On the first round the optional is empty and never equals a request. Only the request just
      // before is compared, which is enough to stop a plan that repeats itself.
      if (last_request == request) {
        kLog.debug("Items: gem socketing stopped: the answer did not show {} done", request);
        break;
      }
      last_request = request;
      auto sent = send(session, *planned);
      if (!sent) {
        kLog.debug("Items: gem socketing stopped: {}", sent.error());
        break;
      }
    }
    // The loop also ends when an answer leaves no state, and everything below needs one.
    if (!session.gamestate) return core::fail(core::CoreError::empty_response());
  }

  // From here on every send is also a return, so this reference is not used after an answer has
  // changed the state.
  const gs::GameState& state = *session.gamestate;
  const bool has_mannequin = state.character.mannequin.has_value();

  // 9. Swap in the mannequin's set when it is clearly stronger.
  if (s.use_manequin && has_mannequin &&
      mannequin_is_better(state.character.equipment, *state.character.mannequin, cls, s.gear_compare_mode)) {
    // The scores are worked out again only for the two messages; the decision was already made in
    // the condition above.
    const double mannequin = set_score(*state.character.mannequin, cls, s.gear_compare_mode);
    const double worn = set_score(state.character.equipment, cls, s.gear_compare_mode);
    kLog.info(
        "Mannequin: swapping equipment: stored set scores {:.0f} vs {:.0f} (class-weighted, main attribute not regressed)",
        mannequin, worn);
    diag::decide(s.diagnostic_logging, "items",
                 fmt::format("action=swap_mannequin body={:.0f} mannequin={:.0f} margin={}", worn, mannequin,
                             kMannequinMargin));
    return send(session, command::SwapMannequin{});
  }

  // 10. Rune items onto the mannequin.
  if (s.auto_rune_mannequin && has_mannequin)
    if (auto planned = plan_mannequin_runes(state.character.inventory, *state.character.mannequin, cls))
      return send(session, *planned);

  // 11-13. Collectibles, special bag items, the witch.
  if (any_special_buy(s))
    if (auto planned = plan_special_buy(key, state, s, clock)) return buy(session, *planned, key, s, clock);
  // The only step in the run that no setting guards here.
  if (auto planned = plan_use_special_item(state.character.inventory)) return send(session, *planned);
  if (s.sell_item_to_witch)
    if (auto planned = plan_witch_feed(state, s, key, clock)) return send(session, *planned);

  // 14. Nothing applied: restock a shop for a mushroom.
  return restock(session, s, key, clock);
}

}  // namespace korva_sf_lib::bot::item
