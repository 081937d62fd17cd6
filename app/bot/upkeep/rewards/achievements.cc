/*
 * Turns a character's game state into either a block of status lines or at most one game action
 * per call. The achievement rows, expanded from a .def list and checked at compile time, feed the
 * status lines, while run compares the game's own achievement list with fixed indices to choose
 * its steps. run holds the session lock and walks its steps in priority order; a step that sends
 * returns at once, and a step with nothing to send lets control fall through to the next. Progress
 * between runs lives in the game state and in per-character records kept under the character key,
 * such as held wheel spins and tried messages, so later runs pick up where an earlier one ended.
 */
#include "app/bot/upkeep/rewards/achievements.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>

#include "app/bot/module/context.h"
#include "app/bot/services/day_counter.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/guarded_spend.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/upkeep/bag.h"
#include "app/bot/upkeep/rewards/tasks.h"
#include "app/bot/upkeep/rewards/wheel.h"
#include "app/bot/upkeep/tavern/beer.h"
#include "app/bot/upkeep/tavern/cityguard.h"
#include "app/bot/upkeep/tavern/tavern.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::achievements {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace cmd = korva_sf_core::command;
using core::clock::Clock;
using core::clock::LocalTime;

constexpr core::log::Target kLog("korva_sf_lib::bot::achievements");

// Each row of the .def file expands to one initializer with its fields reordered to match
// AchievementInfo. Too many rows do not compile; too few leave value-initialized entries at the
// end, which the check below catches.
constexpr std::array<AchievementInfo, kAchievementCount> kInfos = {{
#define KORVA_ACHIEVEMENT(idx, name, requirement, driver, pursuit) \
  {name, requirement, idx, AchievementDriver::driver, AchievementPursuit::pursuit},
#include "app/bot/upkeep/rewards/achievements.def"
#undef KORVA_ACHIEVEMENT
}};

// Runs at compile time. If the list were one row short, entry 141 would hold idx 0, the comparison
// with 141 would fail and the build would stop. This lets a row's position and its game index be
// used interchangeably.
constexpr bool rows_in_idx_order() {
  for (std::size_t i = 0; i < kInfos.size(); ++i)
    if (kInfos[i].idx != i) return false;
  return true;
}
static_assert(rows_in_idx_order(), "achievements.def lists every index once, in order");

// Indexed by the numeric value of AchievementDriver, so the order must follow the enum: IdleGame
// is 10 and finds "Idle Game". A new enumerator needs its text at the same position, or
// driver_text throws or returns the wrong name.
constexpr std::array<std::string_view, 14> kDriverTexts = {
    "Quest",      "Arena", "Dungeon", "Fortress",  "Underworld",       "Pets",      "Guild",
    "Blacksmith", "Items", "Witch",   "Idle Game", "Wheel of Fortune", "Character", "None"};
// Follows the order of AchievementPursuit in the same way: Costly is 2 and gives "costly".
constexpr std::array<std::string_view, 4> kPursuitTexts = {"passive", "nudge", "costly", "manual"};

// By the game's class order.
struct ClassTexts {
  std::string_view blurb;
  std::string_view arena_strategy;
};
// The numeric value of gs::Class selects the row, so rows must not be sorted or regrouped. Row 0
// also serves as the fallback for values beyond the table.
constexpr std::array<ClassTexts, 13> kClassTexts = {{
    {"Warrior (Strength-based, high weapon dmg)", "Aggressive - high STR, focus on fast wins"},
    {"Mage (Intelligence-based, cancels abilities)", "Control - cancel enemy abilities, high INT"},
    {"Scout (Dexterity-based, high crit chance)", "Crit-focused - high DEX, aim for crits"},
    {"Assassin (Dexterity-based, 2x weapon mult)", "Crit-focused - high DEX, aim for crits"},
    {"Battle Mage (Strength-based, 2x weapon mult)", "Balanced - STR + survivability"},
    {"Berserker (Strength-based, high dmg)", "Aggressive - high STR, focus on fast wins"},
    {"Demon Hunter (Dexterity-based, 2.5x weapon)", "Crit-focused - high DEX, aim for crits"},
    {"Druid (Intelligence-based, 4.5x weapon)", "Control - cancel enemy abilities, high INT"},
    {"Bard (Intelligence-based, 4.5x weapon)", "Control - cancel enemy abilities, high INT"},
    {"Necromancer (Intelligence-based, 4.5x weapon)", "Control - cancel enemy abilities, high INT"},
    {"Paladin (Strength-based, tanky hybrid)", "Balanced - STR + survivability"},
    {"Plague Doctor (Dexterity-based, versatile)", "Versatile - DEX + utility"},
    {"Bloodweaver (Strength-based, trades health for extra attacks)",
     "Aggressive - high STR, focus on fast wins"},
}};

// A class number of 13 or more, for instance one added to the game later, falls back to row 0
// instead of making at() throw. The reference points into static storage and stays valid.
const ClassTexts& class_texts(gs::Class cls) {
  const auto i = static_cast<std::size_t>(cls);
  return kClassTexts.at(i < kClassTexts.size() ? i : 0);
}

std::string join(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The separator goes before every name but the first, so an empty list gives an empty string
    // and one name gets no comma.
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

// An entry the game's list does not reach counts as not achieved.
bool achieved(const gs::GameState& state, std::size_t idx) {
  // The size test has to come first, since it keeps a short list from being indexed past its end.
  return idx < state.achievements.size() && state.achievements[idx].achieved;
}

// A missing time counts as due, and so does a time exactly equal to now.
bool due(const std::optional<LocalTime>& at, LocalTime now) {
  return !at || *at <= now;
}

// Takes a zero-based slot index. An empty result means either that the slot is bare or that the
// bag is full; callers treat both as nothing to send and carry on.
std::optional<cmd::Command> move_to_free_place(const gs::GameState& state, std::size_t slot) {
  const auto& item = state.character.equipment.slots[slot];
  if (!item) return std::nullopt;
  const auto& bag = state.character.inventory;
  for (std::size_t i = 0; i < bag.size(); ++i) {
    if (bag[i]) continue;
    return cmd::Command(cmd::PlayerItemMove{
        .from = {gs::PlayerItemPlace::Equipment, slot},
        .to = bag_position(i),
        .item_ident = item->command_ident(),
    });
  }
  return std::nullopt;
}

// Drops the answer of a successful command and keeps only success or the error, for steps that
// need nothing from the response.
core::Result<void> send(core::Session& session, const cmd::Command& command) {
  auto sent = core::session::send_command(session, command);
  if (!sent) return core::fail(std::move(sent).error());
  return {};
}

// Beer for a young character: without thirst, idle, with silver and beer left in the allowance, not
// parked after a refusal, and with the mushroom rules of the Quest module's beer. Gives whether the beer
// is known to be free.
std::optional<bool> early_beer_wanted(const gs::GameState& state, const config::BotConfig& s,
                                      const std::string& key, const Clock& clock) {
  // An empty result means no beer should be bought. A contained false still means buy, only
  // without knowing that the beer is free, so callers must test for presence and not for the
  // value.
  if (!s.early_game_buy_beer || !state.tavern.is_idle(clock.local())) return std::nullopt;
  if (state.tavern.thirst_for_adventure_sec != 0 || state.character.silver < 100 || s.beer_buy_amount == 0)
    return std::nullopt;
  // With an allowance of 3 and 3 beers drunk nothing is left, hence the comparison includes
  // equality.
  if (quest::beer_allowance(state, s, key, clock) <= state.tavern.beer_drunk) return std::nullopt;
  if (cityguard::beer_refused_recently(key, clock)) return std::nullopt;
  const quest::BeerMushrooms price = quest::beer_mushrooms(state, s, key, clock);
  // With no mushrooms in hand, only a beer known to be free passes; with at least one, permission
  // from the price rules is enough.
  if (!price.allowed || (state.character.mushrooms == 0 && !price.known_free)) return std::nullopt;
  return price.known_free;
}

}  // namespace

std::string_view driver_text(AchievementDriver driver) {
  return kDriverTexts.at(static_cast<std::size_t>(driver));
}
std::string_view pursuit_text(AchievementPursuit pursuit) {
  return kPursuitTexts.at(static_cast<std::size_t>(pursuit));
}

// The span views the static table, so callers may keep it for the life of the program.
std::span<const AchievementInfo> achievement_infos() {
  return kInfos;
}

std::unordered_set<std::size_t> achievement_table() {
  // The argument is a bucket count that avoids rehashing while the rows go in; the set starts
  // empty.
  std::unordered_set<std::size_t> out(kAchievementCount);
  for (const auto& row : kInfos)
    out.insert(row.idx);
  return out;
}

std::string_view class_blurb(gs::Class cls) {
  return class_texts(cls).blurb;
}
std::string_view class_arena_strategy(gs::Class cls) {
  return class_texts(cls).arena_strategy;
}

std::vector<std::string> character_status_lines(const gs::GameState& state) {
  const auto& list = state.achievements;
  // Counts over the game's list and not over the table, so the total shown is whatever length the
  // game sent. Ten entries with one achieved give "1/10".
  std::size_t done = 0;
  for (const auto& a : list)
    done += a.achieved ? 1 : 0;
  // The views point at names in the static table, so they outlive this call without copying.
  std::vector<std::string_view> worked_on, not_automated;
  for (const auto& row : kInfos) {
    // Rows beyond the game's list are left out here, whereas achieved() treats them as still open.
    // The block thus names only achievements the game has reported.
    if (row.idx >= list.size() || list[row.idx].achieved) continue;
    switch (row.pursuit) {
      case AchievementPursuit::Nudge:
      case AchievementPursuit::Costly:
        worked_on.push_back(row.name);
        break;
      case AchievementPursuit::Manual:
        not_automated.push_back(row.name);
        break;
      // Passive rows appear in neither list; they show only through the achieved count.
      case AchievementPursuit::Passive:
        break;
    }
  }

  std::vector<std::string> lines;
  lines.emplace_back("=== Character Status ===");
  lines.push_back(
      fmt::format("Class: {} | Level: {}", class_blurb(state.character.class_), state.character.level));
  lines.push_back(fmt::format("Achievements: {}/{}", done, list.size()));
  if (!worked_on.empty()) lines.push_back("  being worked on: " + join(worked_on));
  if (!not_automated.empty())
    lines.push_back("  not automated (purchases, rankings, fixed dates): " + join(not_automated));
  const auto& album = state.character.scrapbook;
  lines.push_back(album ? fmt::format("Scrapbook: {} items collected", album->items.size())
                        : std::string("Scrapbook: Not yet unlocked (need level 10)"));
  lines.push_back(fmt::format("Arena strategy: {}", class_arena_strategy(state.character.class_)));
  lines.emplace_back("========================");
  return lines;
}

void log_character_status(const gs::GameState& state) {
  // Checked first so that the lines are not built when INFO is off.
  if (!kLog.enabled(core::log::Level::Info)) return;
  for (const auto& line : character_status_lines(state))
    kLog.write(core::log::Level::Info, line);
}

std::optional<cmd::Command> next_unequip_move(const gs::GameState& state) {
  // Since each run moves a single item, undressing is spread over several runs, lowest slot first.
  for (std::size_t slot = 0; slot < state.character.equipment.slots.size(); ++slot) {
    if (!state.character.equipment.slots[slot]) continue;
    // The first worn item decides: when it finds no free place, no later one can.
    return move_to_free_place(state, slot);
  }
  return std::nullopt;
}

std::optional<cmd::Command> boots_off_move(const gs::GameState& state) {
  // The slot enum counts from 1 and the equipment array from 0, hence the subtraction.
  return move_to_free_place(state, static_cast<std::size_t>(gs::number(gs::EquipmentSlot::FootWear) - 1));
}

std::optional<std::int64_t> next_claimable(const std::vector<gs::Claimable>& claimables,
                                           std::string_view character_key, const Clock& clock) {
  // Goes in list order and passes over tried messages, so one refused mail does not hold up those
  // behind it.
  for (const auto& c : claimables) {
    if (c.status == gs::ClaimableStatus::Claimed) continue;
    if (message_tried(character_key, c.msg_id, clock)) continue;
    return c.msg_id;
  }
  return std::nullopt;
}

core::Result<void> run(const module::ModuleContext& ctx) {
  const config::BotConfig& s = ctx.settings;
  // Both switches must be on; otherwise the run succeeds without taking the lock.
  if (!s.auto_achievements || !s.achievement_engine_enabled) return {};
  const Clock& clock = *ctx.env.clock;
  const std::string& key = ctx.character_key;
  // Held until run returns, sends included, because state below is a reference into the session.
  std::unique_lock lock(ctx.session->lock);
  core::Session& session = ctx.session->session;
  if (!session.gamestate) return core::fail(core::CoreError::empty_response());
  // Every step that sends ends the run, so the state is not read after a send.
  const gs::GameState& state = *session.gamestate;
  // Read once, so the due checks and the block times of one run share the same moment.
  const LocalTime now = clock.local();
  const std::uint32_t level = state.character.level;
  // The maximum level itself still counts as early: with a limit of 20, level 20 is in and 21 is
  // out.
  const bool early = s.smart_early_game && s.early_game_max_level >= level;

  if ((s.early_game_auto_unlock_features || s.auto_unlock_features) && !feature_unlock_disabled(key) &&
      !state.pending_unlocks.empty()) {
    // One feature is unlocked per run; further pending ones wait for later runs.
    const cmd::Unlockable first = state.pending_unlocks.front();
    kLog.info("Achievements: Unlocking feature Unlockable {{ main_ident: {}, sub_ident: {} }}",
              first.main_ident, first.sub_ident);
    auto spent = diag::guarded_spend(session, cmd::UnlockFeature{.unlockable = first}, "unlock_feature");
    if (!spent) return core::fail(std::move(spent).error());
    // A real charge is booked against the mushroom budget and turns unlocking off for this
    // character, so the condition above fails from then on. The run still reports success, as the
    // command itself went through.
    if (spent->outcome == diag::GuardedSpend::Outcome::Charged && spent->charged > 0) {
      mushroom_budget::note_spent(key, spent->charged, s, clock);
      disable_feature_unlock(key);
      kLog.error(
          "Feature unlocking charged MUSHROOM(S) and has been disabled for this \n                 account. Unlock remaining features manually in-game.");
    }
    return {};
  }

  if (early && level < 11 && s.achievement_naturism && !achieved(state, kNaturism)) {
    // 93'600 seconds are 26 hours. The call comes before the move and repeats on every run that
    // meets the conditions, so the end time keeps moving forward, even when nothing is left to
    // take off.
    block_until(key, 0, now + std::chrono::seconds(93'600));
    if (auto move = next_unequip_move(state)) {
      kLog.info("Achievements: Starting Naturism (unequipping all items)");
      return send(session, *move);
    }
  }

  const std::chrono::year_month_day today = local_today(clock);
  if (s.achievement_st_nicholas && !achieved(state, kStNicholas) && today.month() == std::chrono::December &&
      (today.day() == std::chrono::day(5) || today.day() == std::chrono::day(6))) {
    // 259'200 seconds are three days, so a run at noon on December 5 sets the end to noon on
    // December 8. Once the boots are off there is no move to send and the later steps get their
    // turn.
    block_until(key, 4, now + std::chrono::seconds(259'200));
    if (auto move = boots_off_move(state)) {
      kLog.info("Achievements: St. Nicholas: taking the boots off so Dec 6 starts barefoot");
      return send(session, *move);
    }
  }

  const gs::Wheel& wheel = state.specials.wheel;
  if (s.achievement_heavy_spinner && s.auto_lucky_turn && !achieved(state, kHeavySpinner) &&
      wheel.spins_today <= 19) {
    // The number of the spin about to be made. The limit of 19 above makes the twentieth spin the
    // last: 19 spins today give "20/20".
    const unsigned spin = wheel.spins_today + 1u;
    // The free spin is tried before coins are spent; when it is not due or is held, control drops
    // to the paid one.
    if (due(wheel.next_free_spin, now) && !wheel_spin_held(key, gs::FortunePayment::FreeTurn, clock)) {
      kLog.info("Achievements: Heavy Spinner - free spin ({}/20)", spin);
      return spin_wheel_of_fortune(session, key, s, gs::FortunePayment::FreeTurn, clock);
    }
    // A spin costs ten lucky coins; what is left never falls below the floor.
    if (wheel.lucky_coins >= 10 && wheel.lucky_coins - 10 >= s.min_lucky_coins &&
        !wheel_spin_held(key, gs::FortunePayment::LuckyCoins, clock)) {
      // With a floor of 15, 25 coins get here because 15 remain, while 24 do not because only 14
      // would. Testing for ten coins first keeps the subtraction from going below zero.
      kLog.info("Achievements: Heavy Spinner - lucky coin spin ({}/20)", spin);
      return spin_wheel_of_fortune(session, key, s, gs::FortunePayment::LuckyCoins, clock);
    }
  }

  // Reports progress without sending anything, so the run goes on to the steps below.
  if (s.achievement_globetrotter && !achieved(state, kGlobetrotter))
    kLog.debug("Achievements: Globetrotter {}/{} locations visited today",
               daily_values::get(key, clock).size(), 21);

  if (early) {
    if (!achieved(state, kInvincible) && state.arena.fights_for_xp <= 9)
      kLog.debug("Achievements: Invincible progress {}/10", state.arena.fights_for_xp);
    // The album is absent until it is unlocked, so its presence is tested before its size. This
    // part too only logs.
    const auto& album = state.character.scrapbook;
    if (s.early_game_force_scrapbook && album && album->items.size() < 500)
      kLog.info("Achievements: Early game scrapbook has {} items - prioritizing scrapbook arena",
                album->items.size());
    if (const std::optional<bool> known_free = early_beer_wanted(state, s, key, clock)) {
      kLog.info("Achievements: Early game - buying beer for more quests");
      return quest::buy_beer(session, s, key, clock, *known_free);
    }
    // The Heavy Spinner step already takes a due free spin, so this one matters when that step is
    // switched off, achieved or past its twentieth spin.
    if (s.early_game_spin_wheel && due(wheel.next_free_spin, now) && s.auto_lucky_turn &&
        !wheel_spin_held(key, gs::FortunePayment::FreeTurn, clock)) {
      kLog.info("Achievements: Early game - spinning wheel of fortune");
      auto spun = core::session::send_command(
          session, cmd::SpinWheelOfFortune{.payment = gs::FortunePayment::FreeTurn});
      // The refusal must be noted before the next line moves the error out.
      if (!spun) note_wheel_refusal(session, key, gs::FortunePayment::FreeTurn, spun.error(), clock);
      if (!spun) return core::fail(std::move(spun).error());
      return {};
    }
  }

  if (s.auto_claim_rewards) {
    if (auto msg_id = next_claimable(state.mail.claimables, key, clock)) {
      kLog.info("Achievements: Claiming reward mail {}", *msg_id);
      auto claimed = core::session::send_command(session, cmd::ClaimableClaim{.msg_id = *msg_id});
      if (!claimed) {
        // A cancelled request says nothing about the mail itself, so it is passed on as an error
        // and the message stays eligible.
        if (claimed.error().was_cancelled()) return core::fail(std::move(claimed).error());
        kLog.warn("Achievements: claimable {} not ready ({}); skipping ~1h", *msg_id,
                  claimed.error().to_string());
        // Without this mark the next run would choose the same message again, and neither later
        // mails nor the chests below would be reached. The refusal is otherwise treated as a
        // successful run.
        mark_message_tried(key, *msg_id, clock);
      }
      return {};
    }
  }

  // The Tasks module opens the chests itself when it does the tasks.
  if (s.open_task_rewards && !s.auto_do_tasks) {
    const auto& tasks = state.specials.tasks;
    // Daily chests come before event chests, and the points that decide which chest is open are
    // computed from the task list on the spot.
    if (auto chest = tasks::next_chest(tasks.daily.rewards, tasks::task_points(tasks.daily.tasks))) {
      kLog.info("Achievements: Collecting daily quest reward {}", chest->index);
      return send(session, cmd::CollectDailyQuestReward{.pos = chest->index});
    }
    // Event chests are considered only while the event is open at now.
    if (tavern::event_tasks_open(state, now)) {
      if (auto chest = tasks::next_chest(tasks.event.rewards, tasks::task_points(tasks.event.tasks))) {
        kLog.info("Achievements: Collecting event task reward {}", chest->index);
        return send(session, cmd::CollectEventTaskReward{.pos = chest->index});
      }
    }
  }
  // Having nothing to do is a success, not an error.
  return {};
}

}  // namespace korva_sf_lib::bot::achievements
