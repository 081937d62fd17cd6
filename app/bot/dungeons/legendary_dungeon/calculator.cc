/*
 * Weighs fighting against fleeing in the Legendary Dungeon and learns from the outcomes. The run's
 * gems, curses and blessings become multipliers on the band means, and the resulting estimate is
 * judged by expected loss and chance of death. Around a command the order is snapshot first, then
 * learning from the status that follows, which updates the process-wide statistics and rewrites
 * their file. Those statistics are touched only under their lock, while calculations work on a
 * copy and the rewriting happens after the lock is released.
 */
#include "app/bot/dungeons/legendary_dungeon/calculator.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "app/bot/dungeons/legendary_dungeon/learned.h"
#include "app/bot/dungeons/legendary_dungeon/memory.h"
#include "app/config/bot_config.h"
#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/base/log.h"
#include "core/gamestate/legendary_dungeon.h"

namespace korva_sf_lib::bot::legendary_dungeon {
namespace {

namespace gs = korva_sf_core::gamestate;
using gs::DungeonEffectType;
using gs::GemOfFateEffect;
using Status = gs::LegendaryDungeonStatus::Kind;

constexpr korva_sf_core::log::Target kCalculatorLog("korva_sf_lib::bot::legendary_dungeon");

// Limits a gem's power to 0..100 before scaling, so 30 gives 0.3 and a negative power gives 0; the
// factor 1 - p can then not drop below 0.
double share(std::int64_t x) {
  return static_cast<double>(std::min<std::int64_t>(std::max<std::int64_t>(x, 0), 100)) / 100;
}

// A slot's strength as a share; a strength of 0 stands for `zero`.
double strength_share(const gs::DungeonEffect& e, double zero) {
  return e.strength == 0 ? zero : static_cast<double>(std::min<std::uint32_t>(e.strength, 100)) / 100;
}

// Returning by value makes the copy while the guard still holds the lock, so the caller can
// calculate without blocking a learning step.
Gelernt copy_learned() {
  auto& learned = learned_stats();
  std::lock_guard lock(learned.mu);
  return learned_locked(learned);
}

// Holds the lock only to look at or change the statistics, never during read_again or write. The
// pointer to the file is taken out under the lock and used after it; without a file, nothing is
// saved.
void save_learned() {
  auto& learned = learned_stats();
  store::StoreFile* file = nullptr;
  {
    std::lock_guard lock(learned.mu);
    (void)learned_locked(learned);
    if (learned.file) file = &*learned.file;
  }
  if (file == nullptr) return;
  std::optional<store::Found<Gelernt>> again;
  if (!file->readable_now()) {
    again = file->read_again(&Gelernt::from_json);
    // Still not readable: the file is kept as it is; what is learned stays in memory.
    if (again->not_now) return;
  }
  store::Snapshot snapshot;
  {
    std::lock_guard lock(learned.mu);
    // The file reads again: what was learned meanwhile is added to what it holds (to nothing when it is
    // gone; content that does not read goes aside and memory is written in its place).
    if (again) take_up_locked(learned, *again);
    // Serialised under the lock, so the snapshot cannot mix two learning steps; the slow write
    // follows once the lock is free.
    snapshot = store::Snapshot(file->path(), learned_locked(learned).to_json());
  }
  file->write(snapshot);
}

}  // namespace

// A true result also guarantees that the dungeon pointer is not null, which pre_fight_snapshot and
// learn_into rely on before dereferencing it.
bool carries_run(const gs::LegendaryDungeonStatus& s) {
  switch (s.kind) {
    case Status::DoorSelect:
    case Status::PickGem:
    case Status::Healing:
    case Status::Room:
    case Status::TakeItem:
      return s.dungeon != nullptr;
    default:
      return false;
  }
}

// Effects multiply instead of adding up: two gems that each cut monster damage by 20 % leave 0.8 ×
// 0.8 = 0.64 of it.
EffectFactors effect_factors(const gs::LegendaryDungeon& run) {
  EffectFactors f;
  // An advantage raises the escape chance but lowers the damages, and a disadvantage does the
  // reverse; other gem effects leave the factors alone.
  auto apply = [&f](GemOfFateEffect effect, double p, bool advantage) {
    const double up = 1 + p, down = 1 - p;
    switch (effect) {
      case GemOfFateEffect::EscapeChance:
        f.escape_chance *= advantage ? up : down;
        break;
      case GemOfFateEffect::DamageFromEscape:
        f.escape_damage *= advantage ? down : up;
        break;
      case GemOfFateEffect::DamageFromMonsters:
        f.monster_damage *= advantage ? down : up;
        break;
      default:
        break;
    }
  };
  for (const gs::GemOfFate& gem : run.active_gems) {
    if (gem.advantage) apply(*gem.advantage, share(gem.advantage_pwr), true);
    if (gem.disadvantage) apply(*gem.disadvantage, share(gem.disadvantage_pwr), false);
  }
  for (const auto& curse : run.curses) {
    if (!curse) continue;
    if (curse->typ == DungeonEffectType::BrokenArmor) f.monster_damage *= 1 + strength_share(*curse, 0.5);
    if (curse->typ == DungeonEffectType::Panderous) f.escape_chance *= 1 - strength_share(*curse, 0.25);
  }
  for (const auto& blessing : run.blessings) {
    if (!blessing) continue;
    if (blessing->typ == DungeonEffectType::OneHitWonder && blessing->remaining_uses != 0) f.one_hit = true;
    if (blessing->typ == DungeonEffectType::EscapeAssistant)
      f.escape_chance *= 1 + strength_share(*blessing, 0.25);
  }
  return f;
}

// Each slot adds maximum health × uses × strength percent: with 1000 health, 3 uses at strength 5
// make 150. Here a strength of 0 adds nothing, as no default replaces it. Healing and poison are
// netted before the clamp, so their order plays no part.
std::int64_t projected_hp(const gs::LegendaryDungeon& run) {
  // In 128 bits: health × uses × strength can pass 64 bits; the result is back within 0..max_hp.
  const __int128 m = std::max<std::int64_t>(run.max_hp, 0);
  auto over_time = [m](const std::array<std::optional<gs::DungeonEffect>, 3>& slots, DungeonEffectType typ) {
    __int128 sum = 0;
    for (const auto& slot : slots)
      if (slot && slot->typ == typ)
        sum += m * slot->remaining_uses * std::min<std::uint32_t>(slot->strength, 100) / 100;
    return sum;
  };
  const __int128 healing = over_time(run.blessings, DungeonEffectType::RoadToRecovery);
  const __int128 poison = over_time(run.curses, DungeonEffectType::Poisoned);
  const __int128 hp = healing + std::max<std::int64_t>(run.current_hp, 0) - poison;
  return static_cast<std::int64_t>(std::clamp<__int128>(hp, 0, m));
}

LdEstimate calculate_with(const Gelernt& learned, const gs::LegendaryDungeon& run,
                          const config::BotConfig& settings) {
  const EffectFactors f = effect_factors(run);
  const std::uint32_t floor = run.current_floor;
  const std::uint32_t b = floor_band(floor);
  const std::uint32_t v = floors_to_boss(floor);
  const std::uint32_t bb = floor_band(std::uint64_t{floor} + v);
  const BandMeans m = band_means(learned, floor);
  const double M = f.monster_damage;
  // One-hit removes the loss of monster fights only; the boss estimate below keeps using M.
  const double N = f.one_hit ? 0 : M;
  // The factor scales the chance of success, not of failure: a failure rate of 0.4 with factor
  // 1.25 gives 1 - 0.6 × 1.25 = 0.25. The clamp is needed because a large factor would push it
  // below 0 and a learned rate beyond 1 above 1.
  const double J = std::clamp(1 - (1 - m.flee_failure) * f.escape_chance, 0.0, 1.0);

  LdEstimate e;
  e.hp = projected_hp(run);
  e.max_hp = run.max_hp;
  e.fight_damage = m.fight * N;
  // Only means are learned, so the worst case keeps the prior's ratio of worst to mean: a learned
  // mean twice the prior doubles the worst too.
  e.fight_worst = N * m.fight / kPriorFightLoss[b] * kPriorFightWorst[b];
  e.boss_damage = m.boss * M;
  e.boss_worst = M * m.boss / kPriorBossLoss[bb] * kPriorBossWorst[bb];
  e.escape_fail = J;
  e.escape_damage = m.flee_loss * f.escape_damage;
  e.escape_expected = e.escape_damage * J;
  // Counts one encounter per two floors on the way, each at the cheaper of fleeing and fighting.
  // Dividing by 2.0 keeps the half, so 5 floors count as 2.5.
  e.to_boss = e.boss_damage + v / 2.0 * std::min(e.escape_expected, e.fight_damage);
  e.floor = floor;
  e.floors_to_boss = v;
  e.keys = run.keys;
  e.keep_keys = settings.legendary_dungeon_keep_keys;
  e.escape_hp_percent = settings.legendary_dungeon_escape_hp_percent;
  e.climb = settings.legendary_dungeon_climb;
  e.rechner = settings.legendary_dungeon_rechner;
  return e;
}

LdEstimate calculate(const gs::LegendaryDungeon& run, const config::BotConfig& settings) {
  return calculate_with(copy_learned(), run, settings);
}

FightOrFlee fight_or_flee(const LdEstimate& e) {
  FightOrFlee f;
  const double P = e.max_hp < 1 ? 0
                                : static_cast<double>(std::max<std::int64_t>(e.hp, 0)) * 100 /
                                      static_cast<double>(e.max_hp);
  // The spread is mirrored around the mean: mean 13.5 and worst 14.9 give a best of 12.1, so 13 %
  // health means a death chance of 1.9 / 2.8, about 0.68. With no fight damage the chance stays 0.
  if (e.fight_damage > 0)
    f.fight_death = death_chance(P, std::max(2 * e.fight_damage - e.fight_worst, 0.0), e.fight_worst);
  // Escapes borrow the relative spread of fights. When one-hit makes both fight values 0, the
  // ratio becomes 1 and the escape loss has no spread.
  const double r = std::max(e.fight_worst / std::max(e.fight_damage, 1e-9), 1.0);
  const double worst = e.escape_damage * r;
  f.flee_death = e.escape_fail * death_chance(P, std::max(2 * e.escape_damage - worst, 0.0), worst);
  // Saturates instead of adding, since a very large keep_keys plus 3 would wrap to a tiny reserve
  // and drop the bonus.
  const std::uint32_t reserve = e.keep_keys > std::numeric_limits<std::uint32_t>::max() - 3
                                    ? std::numeric_limits<std::uint32_t>::max()
                                    : e.keep_keys + 3;
  f.key_bonus = e.keys < reserve ? 0.52 * e.escape_expected : 0;
  // Dying costs all remaining health, surviving costs the mean loss, capped at what is left.
  f.fight_cost = P * f.fight_death + std::min(e.fight_damage, P) * (1 - f.fight_death);
  // flee_death already includes the chance of failing, so dividing by escape_fail gives the chance
  // of death once an escape has failed. At full health, 40 % failure × 13 % loss costs 5.2 %.
  f.flee_cost = P * f.flee_death + e.escape_fail * std::min(e.escape_damage, P) *
                                       (1 - f.flee_death / std::max(e.escape_fail, 1e-9));
  // The key bonus counts only if the fight is survived, and it is not part of the reported
  // fight_cost. A tie goes to fleeing.
  f.fight = (f.fight_cost - (1 - f.fight_death) * f.key_bonus) < f.flee_cost;
  f.hp_share = P;
  return f;
}

std::string format_estimate(const FightOrFlee& f, const LdEstimate& e) {
  const std::string keys = f.key_bonus > 0 ? fmt::format(" \u2212 Schl\u00fcssel {:.1f} %", f.key_bonus) : "";
  const std::string death =
      f.fight_death > 0 || f.flee_death > 0
          ? fmt::format(" (Tod: Kampf {:.0f} %, Flucht {:.0f} %)", f.fight_death * 100, f.flee_death * 100)
          : "";
  return fmt::format(
      "Etage {}, {:.0f} % LP: Kampf {:.1f} %{} gegen Flucht {:.0f} % \u00d7 {:.1f} % = {:.1f} %{} \u2192 {}",
      e.floor, f.hp_share, f.fight_cost, keys, e.escape_fail * 100, e.escape_damage, f.flee_cost, death,
      f.fight ? "Kampf" : "Flucht");
}

std::uint8_t reentry_target_with(const Gelernt& learned, const gs::LegendaryDungeon& run) {
  const EffectFactors f = effect_factors(run);
  const std::uint32_t floor = run.current_floor;
  const std::uint32_t v = floors_to_boss(floor);
  const std::uint32_t bb = floor_band(std::uint64_t{floor} + v);
  const BandMeans m = band_means(learned, floor);
  const double M = f.monster_damage;
  const double N = f.one_hit ? 0 : M;
  const double J = std::max(1 - (1 - m.flee_failure) * f.escape_chance, 0.0);
  const double boss_worst = M * m.boss / kPriorBossLoss[bb] * kPriorBossWorst[bb];
  const double fight_damage = m.fight * N;
  const double escape_expected = f.escape_damage * m.flee_loss * J;
  // Plans for the worst boss loss plus the way there and 5 points on top. The limits 1..100 come
  // before rounding up, so the cast always fits.
  double x = boss_worst + v / 2.0 * std::min(escape_expected, fight_damage) + 5;
  x = std::min(std::max(x, 1.0), 100.0);
  return static_cast<std::uint8_t>(std::ceil(x));
}

std::uint8_t reentry_target(const gs::LegendaryDungeon& run) {
  return reentry_target_with(copy_learned(), run);
}

std::optional<PreFightSnapshot> pre_fight_snapshot(std::string_view character_key,
                                                   const gs::LegendaryDungeonStatus& status,
                                                   const config::BotConfig& settings) {
  if (!carries_run(status)) return std::nullopt;
  const gs::LegendaryDungeon& run = *status.dungeon;
  PreFightSnapshot s;
  s.boss = status.kind == Status::Room &&
           (status.typ == gs::RoomType::BossRoom || status.typ == gs::RoomType::FinalBossRoom);
  if (!s.boss && settings.legendary_dungeon_climb && settings.legendary_dungeon_rechner) {
    KeptEstimate kept;
    kept.estimate = calculate(run, settings);
    kept.verdict = fight_or_flee(kept.estimate);
    if (kCalculatorLog.enabled(korva_sf_core::log::Level::Info))
      kCalculatorLog.info("LD-Rechner: {}", format_estimate(kept.verdict, kept.estimate));
    legendary_dungeon_memory(character_key).estimate.set(kept);
  }
  s.factors = effect_factors(run);
  // Takes the current health, not the projected one used by the estimate, because learn_into
  // subtracts the current health found afterwards.
  s.hp = run.current_hp;
  s.max_hp = run.max_hp;
  s.floor = run.current_floor;
  return s;
}

bool learn_into(Gelernt& g, const PreFightSnapshot& before, const gs::LegendaryDungeonStatus& after,
                bool fight) {
  // With a different maximum, the health before and after could not be compared as percentages.
  if (!carries_run(after) || after.dungeon->max_hp != before.max_hp) return false;
  const std::int64_t hp_after = after.dungeon->current_hp;
  if (fight && hp_after < 1) return false;  // a lost fight is no damage sample
  const std::uint32_t band = floor_band(before.floor);
  const double max_hp = static_cast<double>(before.max_hp);
  const EffectFactors& f = before.factors;
  if (fight) {
    if (before.max_hp >= 1 && !f.one_hit && f.monster_damage > 0) {
      const double loss = (static_cast<double>(before.hp) - static_cast<double>(hp_after)) * 100 / max_hp;
      if (loss > 0 && loss <= 100) {
        if (before.boss) {
          ++g.boss_n[band];
          // Dividing by the factor stores the loss as it would be without effects: 18 % at factor
          // 1.5 is kept as 12. calculate_with multiplies by the current run's factor again.
          g.boss_summe[band] += loss / f.monster_damage;
        } else {
          ++g.kampf_n[band];
          g.kampf_summe[band] += loss / f.monster_damage;
        }
      }
    }
    return true;
  }
  if (before.hp >= 1 && before.max_hp >= 1) {
    const double loss =
        (static_cast<double>(before.hp) - static_cast<double>(std::max<std::int64_t>(hp_after, 0))) * 100 /
        max_hp;
    if (loss >= 0 && loss <= 100) {
      // The failure rate is learned only at a neutral escape chance, since effects would distort
      // it. The tolerance absorbs rounding from multiplied factors.
      if (std::abs(f.escape_chance - 1) < 1e-9) {
        ++g.flucht_versuche[band];
        if (!(loss > 0.5 || hp_after < 1)) return true;  // a clean escape: no failure, no damage sample
        ++g.flucht_fehl[band];
      }
      // Also reached with a changed escape chance, which does not affect the size of the loss. A
      // deadly escape is left out because its loss is cut off at the health that remained.
      if (hp_after >= 1 && loss > 0.5 && f.escape_damage > 0) {
        ++g.flucht_schaden_n[band];
        g.flucht_schaden_summe[band] += loss / f.escape_damage;
      }
    }
  }
  return true;
}

void learn(const PreFightSnapshot& before, const gs::LegendaryDungeonStatus& after, bool fight) {
  bool save = false;
  {
    auto& learned = learned_stats();
    std::lock_guard lock(learned.mu);
    learned_locked(learned);
    save = learn_into(learned.stats, before, after, fight);
  }
  // Called after the guard's scope ends, as save_learned takes the same lock itself.
  if (save) save_learned();
}

std::optional<KeptEstimate> kept_estimate(std::string_view character_key) {
  return legendary_dungeon_memory(character_key).estimate.get();
}

}  // namespace korva_sf_lib::bot::legendary_dungeon
