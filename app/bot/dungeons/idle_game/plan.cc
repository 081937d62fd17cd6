#include "app/bot/dungeons/idle_game/plan.h"

#include <fmt/format.h>
#include <gmpxx.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>

#include "app/bot/guild/underworld/names.h"
#include "app/bot/services/gates.h"
#include "app/config/bot_config.h"
#include "app/records/keyed_table.h"
#include "app/records/marked_mutex.h"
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

std::vector<IdleBuildStep> rush_then(std::span<const IdleBuildStep> tail) {
  std::vector<IdleBuildStep> out(kRush.begin(), kRush.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

std::string_view building_name(std::uint8_t code) {
  return gs::variant_name(static_cast<gs::IdleBuildingType>(code));
}

struct SacrificeClock {
  LocalTime deadline;
  mpz_class runes;
};

MarkedMutex g_clock_mu;
std::map<std::string, SacrificeClock, std::less<>> g_clocks;

KeyedTable<std::string, Instant> g_holds;

MarkedMutex g_next_mu;
std::map<std::string, LocalTime, std::less<>> g_next;

// `current` × `factor` / 100, truncating, exactly.
mpz_class share(const mpz_class& current, std::uint32_t factor) {
  const mpz_class product = current * static_cast<unsigned long>(factor);
  return mpz_class(product / 100);  // gmp divides toward zero
}

// now + n × cycle, held at the latest representable time when it would pass it.
LocalTime toilet_deadline(LocalTime now, std::uint32_t n, Nanos cycle) {
  const auto room = LocalTime::max() - now;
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
  if (!toilet.cycle_start || !toilet.cycle_end || *toilet.cycle_end <= *toilet.cycle_start) return false;
  const Nanos cycle = *toilet.cycle_end - *toilet.cycle_start;
  const std::uint32_t n = std::max<std::uint32_t>(s.idle_game_sacrifice_toilet_cycles, 1);
  const LocalTime now = clock.local();
  MarkedMutex::Guard lock(g_clock_mu);
  if (g_clock_mu.broken()) return false;
  auto it = g_clocks.find(key);
  if (it == g_clocks.end()) {
    g_clocks.emplace(std::string(key), SacrificeClock{toilet_deadline(now, n, cycle), idle.current_runes});
    return false;
  }
  if (now < it->second.deadline) return false;
  const bool unchanged = it->second.runes == idle.current_runes;
  g_clocks.erase(it);
  return unchanged;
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
  if (out.empty()) return rush_then({});
  return out;
}

std::uint8_t building_from_name(std::string_view text) {
  const std::string wanted = underworld::normalize_name(text);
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
      if (c == 0) return sac > mpz_class(s.idle_game_sacrifice_increasing_min);
      // The factor saturates rather than wrapping, so a huge amount never turns into a tiny threshold.
      const auto factor = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(std::uint64_t{s.idle_game_sacrifice_increasing_amount} + 100,
                                  std::numeric_limits<std::uint32_t>::max()));
      return sac > share(c, factor);
    }
    case Strategy::ShareOfBanked:
      if (c == 0) return sac > 0;
      return sac > share(c, s.idle_game_sacrifice_share_pct);
    case Strategy::EverySoOften:
      if (sac <= 0) return false;
      return cooldown_elapsed(module::memory_of(key), Cooldown::IdleSacrificeClock,
                              s.idle_game_sacrifice_every_min, clock);
    case Strategy::ToiletCycles:
      return toilet_cycles(idle, s, key, clock);
  }
  return false;
}

void forget_sacrifice_clock(std::string_view key) {
  MarkedMutex::Guard lock(g_clock_mu);
  if (g_clock_mu.broken()) return;
  if (auto it = g_clocks.find(key); it != g_clocks.end()) g_clocks.erase(it);
}

bool building_is_held(std::string_view key, std::uint8_t building, const Clock& clock) {
  const std::string k = fmt::format("{}|{}", key, building_name(building));
  return g_holds.access_all([&](auto& holds) {
    auto it = holds.find(k);
    if (it == holds.end()) return false;
    const Instant now = clock.monotonic();
    if (it->second > now || now - it->second < kHoldFor) return true;
    holds.erase(it);
    return false;
  });
}

void hold_building(std::string_view key, std::uint8_t building, const Clock& clock) {
  const std::string k = fmt::format("{}|{}", key, building_name(building));
  g_holds.put(k, clock.monotonic());
}

void release_building(std::string_view key, std::uint8_t building) {
  const std::string k = fmt::format("{}|{}", key, building_name(building));
  g_holds.erase(k);
}

void set_next_action(std::string_view key, LocalTime at) {
  MarkedMutex::Guard lock(g_next_mu);
  if (g_next_mu.broken()) return;
  g_next.insert_or_assign(std::string(key), at);
}

bool may_act_now(std::string_view key, const Clock& clock) {
  MarkedMutex::Guard lock(g_next_mu);
  if (g_next_mu.broken()) return true;
  auto it = g_next.find(key);
  return it == g_next.end() || clock.local() >= it->second;
}

void why(std::string_view key, std::string_view topic, std::string_view message, bool important,
         const Clock& clock) {
  if (!cooldown_elapsed(module::memory_of(key), Cooldown::IdleWhy, topic, 60, clock)) return;
  kPlanLog.log(important ? core::log::Level::Info : core::log::Level::Debug, "Idle game: {}", message);
}

void reset_for_tests() {
  {
    MarkedMutex::Guard lock(g_clock_mu);
    g_clocks.clear();
    g_clock_mu.reset();
  }
  g_holds.clear();
  MarkedMutex::Guard lock(g_next_mu);
  g_next.clear();
  g_next_mu.reset();
}

void fail_inside_locks_for_tests() {
  for (MarkedMutex* mu : {&g_clock_mu, &g_next_mu}) {
    try {
      MarkedMutex::Guard lock(*mu);
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }
}

}  // namespace korva_sf_lib::bot::idle_game
