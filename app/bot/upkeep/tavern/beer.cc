/*
 * Decides how many beers a character may have today, whether the next one costs a mushroom, and
 * sends the purchase. The beer step first derives the allowance from settings, events and the
 * belt, then asks for the mushroom verdict, and sends a purchase only when both agree and there is
 * enough silver. After a purchase, the drop in the mushroom balance is booked against the spending
 * limit and, with free-beer detection on, stored in the per-character cost memos that the next
 * verdict reads. The purchase routine checks neither allowance, silver nor reserve itself, so its
 * caller must have done so. The same allowance and verdict also tell whether questing is over for
 * the day.
 */
#include "app/bot/upkeep/tavern/beer.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "app/bot/module/memory.h"
#include "app/bot/services/day_counter.h"
#include "app/bot/services/diag.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/upkeep/tavern/beer_cost.h"
#include "app/bot/upkeep/tavern/cityguard.h"
#include "app/bot/upkeep/tavern/quest.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/command/command.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::quest {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace cmd = korva_sf_core::command;

constexpr korva_sf_core::log::Target kBeerLog("korva_sf_lib::bot::quest");

// The floor tested before a purchase; buy_beer does not look at silver itself.
constexpr std::uint64_t kBeerSilver = 100;

// Compares against the room left instead of adding first, since the unsigned sum would wrap to a
// small number. With a one below the maximum and b = 5, the room is 1, so the result is the
// maximum.
std::uint32_t add_saturating(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  return b > max - a ? max : a + b;
}

bool default_worthwhile(gs::Event e) {
  switch (e) {
    case gs::Event::ExceptionalXPEvent:
    case gs::Event::GloriousGoldGalore:
    case gs::Event::EpicQuestExtravaganza:
    case gs::Event::OneBeerTwoBeerFreeBeer:
    case gs::Event::CrazyMushroomHarvest:
      return true;
    default:
      return false;
  }
}

// A non-empty list in the settings replaces the built-in choice rather than adding to it, and its
// entries must match the event's variant name exactly, including case.
bool worthwhile_event_runs(const gs::GameState& state, const config::BotConfig& settings) {
  if (!settings.beer_on_events) return false;
  const auto& listed = settings.worthwhile_events;
  return std::any_of(state.specials.events.begin(), state.specials.events.end(), [&](gs::Event e) {
    if (listed.empty()) return default_worthwhile(e);
    const std::string_view name = gs::variant_name(e);
    return std::find(listed.begin(), listed.end(), name) != listed.end();
  });
}

bool special_event_runs(const gs::GameState& state, const config::BotConfig& settings, const Clock& clock) {
  return settings.event_auto_beer_during_event && state.event_status &&
         state.event_status->runs_at(clock.local());
}

// Without a usable target (stopping switched off, or level 0) the speedrun wants beer at any
// level. With target 100 it does at level 99 and no longer at 100.
bool speedrun_wants_beer(const gs::GameState& state, const config::BotConfig& settings) {
  if (!settings.speedrun_enabled || !settings.speedrun_spend_mushrooms) return false;
  const bool has_target = settings.speedrun_stop_at_target && settings.speedrun_target_level > 0;
  return !has_target || state.character.level < settings.speedrun_target_level;
}

// Goes by the wording of the lower-cased error text, so a refusal phrased differently is treated
// as an ordinary failure and does not park the beer.
bool says_unaffordable(const korva_sf_core::CoreError& error) {
  const std::string text = korva_sf_core::unicode::lower_unicode(error.whole_text());
  return text.find("cannot afford") != std::string::npos || text.find("not enough") != std::string::npos;
}

}  // namespace

bool belt_gives_beer(const gs::GameState& state) {
  const auto& belt = state.character.equipment[gs::EquipmentSlot::Belt];
  return belt && belt->enchantment == gs::EnchantmentType::ThirstyWanderer;
}

// The baseline for spotting a raised game cap: a maximum of 11 counts as raised without the belt
// but as normal with it.
std::uint32_t base_beer_cap(const gs::GameState& state) {
  return belt_gives_beer(state) ? 11 : 10;
}

std::uint32_t beer_allowance(const gs::GameState& state, const config::BotConfig& settings,
                             std::string_view character_key, const Clock& clock) {
  // Either kind of event is enough, and each has its own switch in the settings.
  const bool event = worthwhile_event_runs(state, settings) || special_event_runs(state, settings, clock);
  // An event can only raise the daily amount: with 5 normally and 3 for events, the result stays
  // 5.
  std::uint32_t n =
      event ? std::max(settings.beer_event_amount, settings.beer_buy_amount) : settings.beer_buy_amount;
  if (speedrun_wants_beer(state, settings))
    n = std::max({n, settings.speedrun_beer_per_day, settings.beer_buy_amount});
  // Must come before the bonuses below: the task bonus and the belt's beer add to an amount the
  // user allowed, but never open beer purchases on their own.
  if (n == 0) return 0;
  if (settings.use_task_bonus_beer) n = add_saturating(n, daily_tally_today(character_key, clock));

  const bool belt = belt_gives_beer(state);
  std::uint32_t cap = state.tavern.beer_max;
  // The belt lifts a cap of 10 to 11 and leaves a higher one alone. A reported maximum of 0 also
  // becomes 11 here, so it means "no cap" further down only when there is no such belt.
  if (belt && cap <= 11) cap = 11;
  const std::uint32_t belt_bonus = settings.use_enchantment_beer && belt ? 1 : 0;
  n = add_saturating(n, belt_bonus);

  // The cap applies after all additions. With an amount of 8, a task tally of 4, no belt and a
  // game maximum of 10, n is 12 and the allowance is 10.
  const std::uint32_t allowance = cap != 0 && cap < n ? cap : n;
  if (cooldown_elapsed(module::memory_of(character_key), Cooldown::BeerBudget, 30, clock))
    kBeerLog.info(
        "Quest: today's beer allowance is {} \u2014 slider {}, belt +{}, the game's own cap {}. {} drunk so far.",
        allowance, settings.beer_buy_amount, belt_bonus, cap, state.tavern.beer_drunk);
  return allowance;
}

BeerMushrooms beer_mushrooms(const gs::GameState& state, const config::BotConfig& settings,
                             std::string_view character_key, const Clock& clock) {
  // Only the first beer of the day can be the belt's, and only while the belt memo has no record
  // of it costing this character a mushroom.
  const bool belt_beer = settings.use_enchantment_beer && belt_gives_beer(state) &&
                         state.tavern.beer_drunk == 0 && !belt_beer::costs_mushroom(character_key);
  // A raised game cap is a sign of a VIP pass, not a proof: it counts as free only where the user lets the
  // node detect free beer.
  const bool known_free = belt_beer || beer_cost::free_today(character_key, clock) ||
                          (settings.beer_auto_detect_free && state.tavern.beer_max > base_beer_cap(state));
  // A beer known to be free skips both mushroom checks, so neither the reserve nor a used-up limit
  // holds it back.
  if (known_free) return {true, true};
  // The user's word that beer is free lifts the reserve, not the spending limit: a beer that does cost
  // is a mushroom spent like any other.
  const bool granted = settings.beer_ignores_mushroom_reserve
                           ? mushroom_budget::within_budget(state, character_key, 1, settings, clock)
                           : mushroom_budget::may_spend(state, settings, character_key, 1, clock);
  return {false, granted};
}

bool questing_done_for_today(const gs::GameState& state, const config::BotConfig& settings,
                             std::string_view character_key, const Clock& clock) {
  if (!settings.auto_quest) return true;
  const ThirstUse use = thirst_use(state, settings, character_key, clock);
  if (use == ThirstUse::Usable) return false;
  // Thirst that cannot be used ends the day here when more beer would not change that, so the
  // purchase checks matter only where a beer helps.
  if (!beer_would_help(use)) return true;
  const bool may_buy = beer_mushrooms(state, settings, character_key, clock).allowed;
  // Needs the same allowance and silver conditions as beer_step, so that the two agree on whether
  // another beer is possible. If both hold, the mushroom verdict alone decides.
  if (state.tavern.beer_drunk < beer_allowance(state, settings, character_key, clock) &&
      state.character.silver >= kBeerSilver)
    return !may_buy;
  return true;
}

korva_sf_core::Result<void> buy_beer(korva_sf_core::Session& session, const config::BotConfig& settings,
                                     const std::string& character_key, const Clock& clock, bool known_free) {
  if (!session.gamestate) return korva_sf_core::fail(korva_sf_core::CoreError::empty_response());
  const gs::GameState& state = *session.gamestate;
  // This and the belt flag are copied before the send, because state refers to the session's own
  // game state and the cost is measured against the balance before the purchase.
  const std::uint32_t mushrooms = state.character.mushrooms;
  const bool buying_belt_beer = belt_gives_beer(state) && state.tavern.beer_drunk == 0;
  // The caller asked the gate, or knows the beer is free; what it took is measured below.
  auto bought = mushroom_budget::send_measured(session, cmd::BuyBeer{}, known_free ? 0 : 1);
  if (!bought) {
    // Parks the beer so that it is not tried again on each pass; the error still goes back to the
    // caller.
    if (says_unaffordable(bought.error())) cityguard::note_beer_refused(character_key, clock);
    return korva_sf_core::fail(bought.error());
  }
  // A balance that rose in the meantime counts as nothing spent instead of wrapping: 10 before and
  // 9 after gives 1, 10 before and 12 after gives 0.
  const auto spent_since = [&](std::uint32_t after) { return after < mushrooms ? mushrooms - after : 0; };
  if (settings.beer_auto_detect_free) {
    // A second request fetches a fresh balance, because the purchase's own answer may leave it
    // out, and a missing drop must not be taken for a free beer.
    auto updated = korva_sf_core::session::send_command(session, cmd::Update{});
    if (!updated) {
      // The beer was bought even though the update failed, so whatever its answer shows is booked
      // before returning. No verdict on free beer is recorded in this case.
      mushroom_budget::note_spent(character_key, spent_since((*bought)->character.mushrooms), settings,
                                  clock);
      return korva_sf_core::fail(updated.error());
    }
    const std::uint32_t after = (*updated)->character.mushrooms;
    const std::uint32_t spent = spent_since(after);
    mushroom_budget::note_spent(character_key, spent, settings, clock);
    // A belt beer that cost nothing says nothing about ordinary beers, so it is stored as "not
    // free". The next ordinary beer that costs nothing can still turn today's entry to free.
    beer_cost::record(character_key, spent == 0 && !buying_belt_beer, clock);
    if (spent > 0) {
      // Unlike the daily memo this entry carries no date, so later belt beers of this character go
      // through the mushroom gate on other days too.
      if (buying_belt_beer) belt_beer::record(character_key);
      diag::spend_done("quest", spent, mushrooms, after, settings.min_mushrooms, "buy_beer");
    }
    // Returns here so that the booking below does not count the same beer twice.
    return {};
  }
  // What the beer cost, as its answer shows it; a balance the answer left out counts with the next cycle.
  mushroom_budget::note_spent(character_key, spent_since((*bought)->character.mushrooms), settings, clock);
  // Only the user's word that beer is free leaves the spend unannounced: a belt beer may still cost.
  if (!settings.beer_ignores_mushroom_reserve)
    diag::spend_intent("quest", 1, mushrooms, settings.min_mushrooms, "buy_beer");
  return {};
}

// Tests run from the user's switch to the spending limit and the first that fails supplies the
// text, so only one reason is reported even when several apply.
std::optional<std::string> mushroom_skip_refusal(const config::BotConfig& settings,
                                                 const gs::GameState& state, std::string_view character_key,
                                                 const Clock& clock) {
  if (!settings.skip_quests_with_mush)
    return "\"skip quests with mushrooms\" is off. It is deliberately its own switch: the general \"skip quests\" must never authorise a real-money spend.";
  if (!state.tavern.mushroom_skip_allowed) return "the game is not offering a mushroom skip for this quest";
  // Equality refuses as well, because the skip takes one mushroom: with a reserve of 5, a balance
  // of 5 would fall to 4, while 6 passes.
  if (state.character.mushrooms <= settings.min_mushrooms)
    return fmt::format(
        "the mushroom reserve blocks it: {} mushroom(s) in hand and the reserve keeps {}. Lower \"keep at least this many mushrooms\" to spend them here.",
        state.character.mushrooms, settings.min_mushrooms);
  if (!mushroom_budget::within_budget(state, character_key, 1, settings, clock))
    return fmt::format(
        "the spending limit is used up this {} (Settings, Mushrooms, \"Limit how many mushrooms may be spent\").",
        settings.mushroom_budget_period == config::MushroomBudgetPeriod::Daily ? "day" : "week");
  return std::nullopt;
}

korva_sf_core::Result<void> beer_step(korva_sf_core::Session& session, const config::BotConfig& settings,
                                      module::CharacterMemory& memory, const Clock& clock) {
  const std::string& character_key = memory.character_key();
  if (!session.gamestate) return korva_sf_core::fail(korva_sf_core::CoreError::empty_response());
  const gs::GameState& state = *session.gamestate;
  const std::uint32_t allowance = beer_allowance(state, settings, character_key, clock);
  const std::uint32_t drunk = state.tavern.beer_drunk;
  const std::uint32_t beer_max = state.tavern.beer_max;
  const std::uint64_t silver = state.character.silver;
  const std::uint32_t mushrooms = state.character.mushrooms;

  // The daily probe of whether beer is free is a purchase like any other: it takes the gate unless the
  // beer is known to cost nothing.
  const BeerMushrooms price = beer_mushrooms(state, settings, character_key, clock);
  // The zero test must come first, since 0 - 1 would wrap to a huge number and look like plenty.
  // Keeping 10, a balance of 10 blocks (9 is below 10) and 11 does not.
  const bool reserve_blocks =
      !settings.beer_ignores_mushroom_reserve && (mushrooms == 0 || mushrooms - 1 < settings.min_mushrooms);
  // Entered only when the mushroom verdict is the sole obstacle; a reached allowance or too little
  // silver is not reported as a mushroom refusal.
  if (!price.allowed && drunk < allowance && silver >= kBeerSilver) {
    // Runs on each pass that gets here, outside the cooldowns, which only thin out the log lines.
    cityguard::note_beer_refused(character_key, clock);
    diag::spend_blocked(mushrooms, settings.min_mushrooms);
    // Separates the two causes for the log: if the reserve would let the beer through, or is being
    // ignored, the spending limit must have refused it.
    if (!reserve_blocks) {
      if (cooldown_elapsed(memory, Cooldown::BeerLimit, 30, clock))
        kBeerLog.info(
            "Quest: not buying beer: it costs a mushroom and the spending limit has none left this {}. City Guard may start working.",
            settings.mushroom_budget_period == config::MushroomBudgetPeriod::Daily ? "day" : "week");
    } else if (cooldown_elapsed(memory, Cooldown::BeerReserve, 30, clock))
      kBeerLog.info(
          "Quest: not buying beer: it costs a mushroom and the balance is at the reserve ({} mushrooms, keeping {}). City Guard may start working. If you have a VIP pass (beer is free), enable \"Beer ignores the mushroom reserve\" in Settings.",
          mushrooms, settings.min_mushrooms);
  }

  // "None left" is for a beer that plainly costs a mushroom; one that may be free (a raised cap, even
  // without free-beer detection) was held back by the gate, which the refusal below tells.
  const bool may_be_free = price.known_free || beer_max > base_beer_cap(state);
  std::optional<std::string_view> reason;
  if (mushrooms == 0 && !may_be_free)
    reason = "a beer costs a mushroom and there are none left";
  else if (cityguard::beer_refused_recently(character_key, clock))
    reason = "the last one was refused, so the next is left for a few minutes";

  // A reason wins over an allowed price, so a recently refused beer waits even when it is known to
  // be free.
  if (reason && drunk < allowance) {
    if (cooldown_elapsed(memory, Cooldown::BeerUnaffordable, 30, clock))
      kBeerLog.info("Quest: not buying beer: {}", *reason);
  } else if (drunk < allowance && price.allowed && silver >= kBeerSilver) {
    kBeerLog.info("Quest: Buying beer ({}/{} today, game cap={}, silver={})", drunk + 1, allowance, beer_max,
                  silver);
    // One beer per call; the next needs a fresh pass with the allowance and price worked out
    // again.
    return buy_beer(session, settings, character_key, clock, price.known_free);
  }
  kBeerLog.debug("Quest: no beer purchase ({}/{} drunk today, game cap={}, silver={})", drunk, allowance,
                 beer_max, silver);
  // Holding a beer back is a normal outcome, so the step reports success; errors come only from a
  // missing game state or a failed purchase.
  return {};
}

}  // namespace korva_sf_lib::bot::quest
