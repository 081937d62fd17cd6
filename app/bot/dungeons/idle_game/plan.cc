/*
 * Decides which levels the buildings should reach, whether runes are sacrificed now, and how long
 * a building or the whole module has to wait. The build order and the name lookup depend on their
 * arguments alone. The other rules keep state under the character key, in the Idle Game memory or
 * in the cooldown gates. A sacrifice decision can start, use up or drop that state while it
 * answers, so ask once per decision and act on that answer. Holds are timed on the monotonic
 * clock, the toilet deadline and the next-action time on local time.
 */
#include "app/bot/dungeons/idle_game/plan.h"

#include <fmt/format.h>
#include <gmpxx.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <span>
#include <string>

#include "app/bot/dungeons/idle_game/idle_game_memory.h"
#include "app/bot/guild/underworld/names.h"
#include "app/bot/services/gates.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/gamestate/unlockables.h"

namespace korva_sf_lib::bot::idle_game {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
using core::clock::Instant;
using core::clock::LocalTime;
using core::clock::Nanos;
using Strategy = config::IdleGameSacrificeStrategy;

constexpr core::log::Target kPlanLog("korva_sf_lib::bot::idle_game");
constexpr auto kHoldFor = std::chrono::seconds(1800);

// The values must equal those of gs::IdleBuildingType, because building_name casts a code straight
// to it. They must also stay contiguous from Seat to Toilet, the bounds of the loop in
// building_from_name.
enum Building : std::uint8_t {
  Seat = 1,
  PopcornStand,
  ParkingLot,
  Trap,
  Drinks,
  DeadlyTrap,
  VIPSeat,
  Snacks,
  StrayingMonsters,
  Toilet
};

// Levels are targets, not increments: Seat 50 followed later by Seat 100 asks for 50 more levels,
// not 100.
constexpr std::array<IdleBuildStep, 14> kRush = {{{Seat, 50},
                                                  {PopcornStand, 1},
                                                  {Seat, 100},
                                                  {PopcornStand, 25},
                                                  {ParkingLot, 1},
                                                  {PopcornStand, 50},
                                                  {Seat, 250},
                                                  {PopcornStand, 100},
                                                  {Trap, 1},
                                                  {ParkingLot, 50},
                                                  {PopcornStand, 250},
                                                  {Trap, 25},
                                                  {ParkingLot, 100},
                                                  {Trap, 50}}};
// The Days20 order ends on Trap 100 a second time; that is how the order is played, not a slip.
constexpr std::array<IdleBuildStep, 6> kDays20Tail = {
    {{ParkingLot, 250}, {Drinks, 1}, {Trap, 100}, {Seat, 500}, {Drinks, 25}, {Trap, 100}}};
constexpr std::array<IdleBuildStep, 7> kDays5Tail = {
    {{ParkingLot, 250}, {Drinks, 1}, {Trap, 100}, {Drinks, 25}, {Trap, 250}, {Drinks, 100}, {Seat, 500}}};

// An empty tail gives the plain rush order of 14 steps; the Days20 tail makes it 20.
std::vector<IdleBuildStep> rush_then(std::span<const IdleBuildStep> tail) {
  std::vector<IdleBuildStep> out(kRush.begin(), kRush.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

std::string_view building_name(std::uint8_t code) {
  return gs::variant_name(static_cast<gs::IdleBuildingType>(code));
}

// `current` × `factor` / 100, truncating, exactly.
mpz_class share(const mpz_class& current, std::uint32_t factor) {
  // Multiplying before dividing keeps the truncation to the last step: 7 runes at factor 120 give
  // 840 / 100 = 8, while 7 / 100 first would give 0.
  const mpz_class product = current * static_cast<unsigned long>(factor);
  return mpz_class(product / 100);  // gmp divides toward zero
}

// now + n × cycle, held at the latest representable time when it would pass it.
LocalTime toilet_deadline(LocalTime now, std::uint32_t n, Nanos cycle) {
  const auto room = LocalTime::max() - now;
  // Dividing the room by n avoids computing cycle × n, which could overflow before it was
  // compared. n must not be 0; the caller raises it to at least 1.
  if (cycle.count() > room.count() / static_cast<std::int64_t>(n)) return LocalTime::max();
  return now + cycle * static_cast<std::int64_t>(n);
}

bool toilet_cycles(const gs::IdleGame& idle, const config::BotConfig& s, std::string_view key,
                   const Clock& clock) {
  const gs::IdleBuilding& toilet = idle.buildings.at(gs::IdleBuildingType::Toilet);
  if (toilet.level == 0) {
    forget_sacrifice_clock(key);
    return false;
  }
  // Unlike an unbuilt toilet, an unusable cycle leaves a clock that is already running as it is.
  if (!toilet.cycle_start || !toilet.cycle_end || *toilet.cycle_end <= *toilet.cycle_start) return false;
  const Nanos cycle = *toilet.cycle_end - *toilet.cycle_start;
  const std::uint32_t n = std::max<std::uint32_t>(s.idle_game_sacrifice_toilet_cycles, 1);
  const LocalTime now = clock.local();
  // Check, start and reset happen inside one access, so two callers cannot both use up the same
  // deadline.
  return idle_game_memory(key).sacrifice_clock.access_or(false, [&](std::optional<SacrificeClock>& started) {
    if (!started) {
      // The deadline is fixed here; a later change of the cycle length or of the setting does not
      // move a running clock.
      started = SacrificeClock{toilet_deadline(now, n, cycle), idle.current_runes};
      return false;
    }
    if (now < started->deadline) return false;
    const bool unchanged = started->runes == idle.current_runes;
    // The clock ends whatever the answer. Started at 100 runes and due at 101, it answers false,
    // and the next call starts a new one from 101.
    started.reset();
    return unchanged;
  });
}

}  // namespace

std::vector<IdleBuildStep> build_order(const config::BotConfig& settings) {
  using B = config::IdleGameBuildStrategy;
  switch (settings.idle_game_build_strategy) {
    case B::Cheapest:
      return {};
    case B::RushImportantLevels:
      return rush_then({});
    case B::Days20:
      return rush_then(kDays20Tail);
    case B::Days5AndLate:
      return rush_then(kDays5Tail);
    case B::Custom:
      break;
  }
  std::vector<IdleBuildStep> out;
  for (const config::IdleOrderStep& step : settings.idle_game_custom_order) {
    if (step.level == 0) continue;
    if (const std::uint8_t code = building_from_name(step.building); code != 0)
      out.push_back({code, step.level});
  }
  // An empty list would read as Cheapest, so a custom order without usable steps must not return
  // one.
  if (out.empty()) return rush_then({});
  return out;
}

std::uint8_t building_from_name(std::string_view text) {
  const std::string wanted = underworld::normalize_name(text);
  // Both sides are normalized, and the whole name has to match: "Seats" finds nothing.
  for (std::uint8_t code = Seat; code <= Toilet; ++code)
    if (underworld::normalize_name(building_name(code)) == wanted) return code;
  return 0;
}

bool should_sacrifice(const gs::IdleGame& idle, const config::BotConfig& s, std::string_view key,
                      const Clock& clock) {
  const mpz_class& c = idle.current_runes;
  const mpz_class& sac = idle.sacrifice_runes;
  switch (s.idle_game_sacrifice_strategy) {
    case Strategy::StaticAmount:
      return sac > mpz_class(s.idle_game_sacrifice_static);
    case Strategy::IncreasingAmount: {
      // A percentage of zero runes is zero whatever the factor, so an empty bank needs a minimum
      // of its own.
      if (c == 0) return sac > mpz_class(s.idle_game_sacrifice_increasing_min);
      // The factor saturates rather than wrapping, so a huge amount never turns into a tiny threshold.
      const auto factor = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(std::uint64_t{s.idle_game_sacrifice_increasing_amount} + 100,
                                  std::numeric_limits<std::uint32_t>::max()));
      // With an amount of 20 and 500 runes banked the factor is 120 and the threshold 600, so 601
      // is the first amount that passes.
      return sac > share(c, factor);
    }
    case Strategy::ShareOfBanked:
      if (c == 0) return sac > 0;
      return sac > share(c, s.idle_game_sacrifice_share_pct);
    case Strategy::EverySoOften:
      // This has to come before the gate: a passing gate starts a new period, which a call with
      // nothing to gain would waste.
      if (sac <= 0) return false;
      return cooldown_elapsed(module::memory_of(key), Cooldown::IdleSacrificeClock,
                              s.idle_game_sacrifice_every_min, clock);
    case Strategy::ToiletCycles:
      return toilet_cycles(idle, s, key, clock);
  }
  return false;
}

void forget_sacrifice_clock(std::string_view key) {
  idle_game_memory(key).sacrifice_clock.change(
      [](std::optional<SacrificeClock>& started) { started.reset(); });
}

bool building_is_held(std::string_view key, std::uint8_t building, const Clock& clock) {
  return idle_game_memory(key).building_holds.access([&](auto& holds) {
    auto it = holds.find(building);
    if (it == holds.end()) return false;
    const Instant now = clock.monotonic();
    // The hold ends at exactly 1800 s. An expired entry is erased by the lookup that finds it, so
    // no separate sweep is needed.
    if (it->second > now || now - it->second < kHoldFor) return true;
    holds.erase(it);
    return false;
  });
}

void hold_building(std::string_view key, std::uint8_t building, const Clock& clock) {
  // Holding a building again restarts its full time.
  idle_game_memory(key).building_holds.access(
      [&](auto& holds) { holds.insert_or_assign(building, clock.monotonic()); });
}

void release_building(std::string_view key, std::uint8_t building) {
  idle_game_memory(key).building_holds.access([&](auto& holds) { holds.erase(building); });
}

void set_next_action(std::string_view key, LocalTime at) {
  // The new time replaces the old one even when it is earlier.
  idle_game_memory(key).next_action.change([&](std::optional<LocalTime>& next) { next = at; });
}

bool may_act_now(std::string_view key, const Clock& clock) {
  return idle_game_memory(key).next_action.access_or(
      true, [&](const std::optional<LocalTime>& next) { return !next || clock.local() >= *next; });
}

void why(std::string_view key, std::string_view topic, std::string_view message, bool important,
         const Clock& clock) {
  // The gate comes before the level, so a quiet line also silences an important one on the same
  // topic for that hour.
  if (!cooldown_elapsed(module::memory_of(key), Cooldown::IdleWhy, topic, 60, clock)) return;
  kPlanLog.log(important ? core::log::Level::Info : core::log::Level::Debug, "Idle game: {}", message);
}

void fail_inside_locks_for_tests(std::string_view key) {
  IdleGameMemory& memory = idle_game_memory(key);
  memory.sacrifice_clock.fail_inside_for_tests();
  memory.next_action.fail_inside_for_tests();
}

}  // namespace korva_sf_lib::bot::idle_game
