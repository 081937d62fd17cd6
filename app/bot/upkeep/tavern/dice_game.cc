/*
 * Plays the tavern's dice game with free rolls, at most one roll per run. The dice on the table
 * and a per-character flag tell run whether to make an opening roll, where all dice are thrown, or
 * a second one, where one face is kept. After the command succeeds it updates the day's count and
 * the flag, then compares the reward with the one seen before the roll to report a win. A failed
 * roll therefore leaves count and flag as they were.
 */
#include "app/bot/upkeep/tavern/dice_game.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "app/bot/module/context.h"
#include "app/bot/services/notices.h"
#include "app/bot/upkeep/tavern/dice_game_memory.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::dice_game {

namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace command = korva_sf_core::command;
namespace clk = korva_sf_core::clock;
using gs::DiceType;

constexpr core::log::Target kLog("korva_sf_lib::bot::dice_game");

// Best first, for the prioritized choice in face_to_keep. ReRoll is left out because it marks a
// die to be thrown and names no reward.
constexpr std::array<DiceType, 6> kPriority{DiceType::Souls,  DiceType::Arcane, DiceType::Hourglass,
                                            DiceType::Silver, DiceType::Stone,  DiceType::Wood};

DiceGameMemory& memory(std::string_view key) {
  return module::memory_of(key).of<DiceGameMemory>();
}

void count_game(std::string_view key, std::int64_t today) {
  memory(key).games.access([&](std::pair<std::int64_t, std::uint32_t>& entry) {
    // An entry from another day is replaced by a count of 1, so no separate reset is needed when
    // the day changes.
    entry = entry.first == today ? std::pair(today, entry.second + 1) : std::pair(today, std::uint32_t{1});
  });
}

bool second_roll_done(std::string_view key) {
  return memory(key).second_roll_done.get();
}

std::string_view reward_name(DiceType kind) {
  switch (kind) {
    case DiceType::Silver:
      return "Silver";
    case DiceType::Stone:
      return "Stone";
    case DiceType::Wood:
      return "Wood";
    case DiceType::Souls:
      return "Souls";
    case DiceType::Arcane:
      return "Arcane Splinters";
    case DiceType::Hourglass:
      return "Hourglasses";
    case DiceType::ReRoll:
      break;
  }
  return "";
}

}  // namespace

// Counts local days, so the day's games start again from zero at local midnight.
std::int64_t day_number(clk::LocalTime t) {
  return std::chrono::floor<std::chrono::days>(t).time_since_epoch().count();
}

std::uint32_t games_today(std::string_view character_key, std::int64_t today) {
  const auto [day, count] = memory(character_key).games.get();
  return day == today ? count : 0;
}

// Needs at least one face, since it reads the first. Without priority the most frequent face wins,
// and a tie goes to the one that appears first: Wood, Stone, Stone, Wood, Silver gives Wood. With
// priority the same dice give Stone, the first in kPriority shown at least twice; if no face is,
// the plain count decides.
DiceType face_to_keep(std::span<const DiceType> faces, bool prioritize_souls_epic) {
  const auto shown = [&](DiceType f) { return std::count(faces.begin(), faces.end(), f); };
  if (prioritize_souls_epic)
    for (DiceType f : kPriority)
      if (shown(f) >= 2) return f;
  DiceType best = faces.front();
  auto best_count = shown(best);
  for (DiceType f : faces)
    if (const auto n = shown(f); n > best_count) {
      best = f;
      best_count = n;
    }
  return best;
}

void mark_second_roll(std::string_view character_key, bool done) {
  memory(character_key).second_roll_done.set(done);
}

void note_win(const gs::GameState& state, std::string_view character_key, DiceType kind_before,
              std::uint32_t amount_before, const clk::Clock& clock) {
  const auto& reward = state.tavern.dice_game.reward;
  if (!reward) return;
  const DiceType k = reward->win_typ;
  const std::uint32_t m = reward->amount;
  // A reward may already stand in the state before the roll, so it takes a new kind or a new
  // amount to count as a win: 5 Wood after 5 Wood is not reported, 8 Wood after 5 is.
  const bool won = k != kind_before ? m != 0 && k != DiceType::ReRoll
                                    : m != 0 && m != amount_before && k != DiceType::ReRoll;
  if (!won) return;
  record_notice(std::string(character_key), "Won {amount} {reward} at the Dice Game", "success",
                {{"amount", std::to_string(m)}, {"reward", std::string(reward_name(k))}}, clock);
}

core::Result<void> run(const module::ModuleContext& ctx) {
  const config::BotConfig& s = ctx.settings;
  if (!s.auto_dice_game) return {};
  const clk::Clock& clock = *ctx.env.clock;
  std::unique_lock lock(ctx.session->lock);
  core::Session& session = ctx.session->session;
  const std::string& key = ctx.character_key;
  const clk::LocalTime now = clock.local();
  const std::int64_t today = day_number(now);
  if (s.dice_game_max_try != 0) {
    const std::uint32_t n = games_today(key, today);
    if (n >= s.dice_game_max_try) {
      kLog.debug("Dice: daily limit reached ({} of {} games)", n, s.dice_game_max_try);
      return {};
    }
  }
  if (!session.gamestate) return core::fail(core::CoreError::empty_response());
  const gs::DiceGame& dice = session.gamestate->tavern.dice_game;
  const bool free_ready = !dice.next_free || *dice.next_free <= now;
  const bool on_table = std::any_of(dice.current_dice.begin(), dice.current_dice.end(),
                                    [](DiceType d) { return d != DiceType::ReRoll; });
  // Dice may still lie on the table after a second roll; the flag keeps them from being taken for
  // a game in progress.
  const bool mid_game = on_table && !second_roll_done(key);
  if (dice.remaining == 0 || (!free_ready && !mid_game)) {
    kLog.trace("Dice: skip (remaining={}, free_ready={}, mid_game={})", dice.remaining, free_ready, mid_game);
    return {};
  }
  // Copied before sending, because dice refers into the game state, which the answer may change,
  // and note_win needs the old values.
  const DiceType kind_before = dice.reward ? dice.reward->win_typ : DiceType::ReRoll;
  const std::uint32_t amount_before = dice.reward ? dice.reward->amount : 0;

  command::Dice roll{};
  // An opening roll goes out like this, with each die thrown. For a second roll the loop below
  // puts the kept face back in its own places.
  roll.fill(DiceType::ReRoll);
  if (mid_game) {
    const DiceType keep = face_to_keep(dice.current_dice, s.dice_game_prioritize_souls_epic);
    for (std::size_t i = 0; i < roll.size() && i < dice.current_dice.size(); ++i)
      if (dice.current_dice[i] == keep) roll[i] = keep;
  }
  auto sent = core::session::send_command(
      session, command::RollDice{.payment = gs::RollDicePrice::Free, .dices = roll});
  if (!sent) return core::fail(sent.error());
  // Counted at the opening roll alone, so a game with a second roll still counts once.
  if (!mid_game) count_game(key, today);
  // An opening roll clears the flag and a second roll sets it, so the roll after that opens a new
  // game.
  mark_second_roll(key, mid_game);
  if (session.gamestate) note_win(*session.gamestate, key, kind_before, amount_before, clock);
  return {};
}

}  // namespace korva_sf_lib::bot::dice_game
