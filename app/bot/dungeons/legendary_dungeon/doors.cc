/*
 * Turns the two offered doors into a pair of optional scores, where none means the door must not
 * be taken and a trap lowers a score. The state of the run is judged once, and that one judgement
 * feeds both doors through a table keyed by door kind. Each door is scored with the other as
 * context, since some kinds are acceptable only when the alternative is no better. Only the
 * learned estimate touches shared state: it copies its rates out under the statistics' mutex and
 * calculates after releasing it.
 */
#include "app/bot/dungeons/legendary_dungeon/doors.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "app/bot/dungeons/legendary_dungeon/bands.h"
#include "app/bot/dungeons/legendary_dungeon/learned.h"
#include "core/gamestate/legendary_dungeon.h"

namespace korva_sf_lib::bot {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace ld = legendary_dungeon;
using gs::DoorType;

constexpr std::int32_t kTrapPenalty = 15;

// The defaults matter: with climbing off, judge returns this struct untouched, so both answers are
// yes at whatever health.
struct Judgement {
  bool fight = true;  // a monster fight is worth it
  bool spare = true;  // there is health to spare for a Blessing door
};

// The reserve is three keys above keep_keys, saturating instead of wrapping: a huge keep_keys
// would otherwise become a tiny reserve.
bool keys_below_reserve(std::uint32_t keys, std::uint32_t keep_keys) {
  const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  const std::uint32_t reserve = keep_keys > max - 3 ? max : keep_keys + 3;
  return keys < reserve;
}

Judgement health_rule(std::uint32_t keys, std::uint32_t hp, std::uint32_t floor, const LdDoorParams& p) {
  // The setting is capped at 100, and health equal to it already counts as too low.
  if (hp <= std::min<std::uint32_t>(p.escape_hp_percent, 100)) return {false, false};
  const std::uint32_t m = floor % 25;
  // The demand falls by 2 per floor towards the boss: 52 on floor 10, 24 on floor 24, 22 on floor
  // 25.
  const std::uint32_t threshold = m == 0 ? 22 : 72 - 2 * m;
  // 14 points are set aside first, clamped at 0 because the values are unsigned. On floor 10, hp
  // 50 leaves 36, short of 52.
  const bool ok = (hp < 14 ? 0 : hp - 14) >= threshold;
  return {ok && keys_below_reserve(keys, p.keep_keys), ok};
}

Judgement learned_estimate(std::uint32_t keys, std::uint32_t hp, std::uint32_t floor,
                           const LdDoorParams& params) {
  LdRates r;
  {
    auto& learned = legendary_dungeon::learned_stats();
    std::lock_guard lock(learned.mu);
    r = legendary_dungeon_rates(legendary_dungeon::learned_locked(learned), floor);
  }
  if (hp <= std::min<std::uint32_t>(params.escape_hp_percent, 100)) return {false, false};
  const double H = hp;
  const double X = r.W * r.p;
  // Half of the floors left to the boss are charged at the cheaper of fleeing and fighting. With
  // the priors on floor 10: 15 / 2 * 5.2 = 39, so D is 17.9 + 39 = 56.9.
  const double R = (r.t / 2.0) * std::min(X, r.V);
  const double D = r.B + R;
  // The bounds 2V - Z and Z lie evenly around the mean V; the lower one stops at 0.
  const double A = r.V <= 0 ? 0 : ld::death_chance(H, std::max(2 * r.V - r.Z, 0.0), r.Z);
  const double Wz = r.W * std::max(r.Z / std::max(r.V, 1e-9), 1.0);
  const double G = ld::death_chance(H, std::max(2 * r.W - Wz, 0.0), Wz);
  // A won fight earns a credit only while keys are short, which can push its cost below zero.
  const double K = keys_below_reserve(keys, params.keep_keys) ? X * 0.52 : 0;
  const double fight_cost = A * H + std::min(r.V, H) * (1 - A) - K * (1 - A);
  const double Q = r.p * G;
  const double flee_cost = Q * H + std::min(r.W, H) * r.p * (1 - Q / std::max(r.p, 1e-9));
  // If the boss is within reach, a worst fight must still leave D; otherwise it must leave more
  // than one failed flee costs.
  const bool spare = D <= H ? H - r.Z >= D : H - r.Z > r.W;
  return {fight_cost < flee_cost, spare};
}

Judgement judge(std::uint32_t keys, std::uint32_t hp, std::uint32_t floor, const LdDoorParams& p) {
  if (!p.climb) return {};
  if (!p.rechner) return health_rule(keys, hp, floor, p);
  return learned_estimate(keys, hp, floor, p);
}

std::optional<std::int32_t> keyed_door(DoorType kind, std::uint32_t keys, std::uint32_t hp,
                                       const LdDoorParams& p) {
  const std::uint32_t cost = kind == DoorType::DoubleLockedDoor ? 2 : 1;
  // Must precede the subtraction below, which would wrap with too few keys.
  if (keys < cost) return std::nullopt;
  const bool keeps_reserve = keys - cost >= p.keep_keys;
  // An Epic door may break into the kept keys, and so may the others when climbing below 25
  // health.
  if (!keeps_reserve && kind != DoorType::EpicDoor && !(p.climb && hp < 25)) return std::nullopt;
  return kind == DoorType::LockedDoor ? 40 : kind == DoorType::EpicDoor ? 90 : 35;
}

// Doors taken only when wanted, or when the other door leaves no real choice.
std::optional<std::int32_t> reluctant(bool wanted, std::int32_t value, DoorType kind, DoorType other) {
  if (wanted || other == DoorType::Blocked || other == kind) return value;
  return std::nullopt;
}

std::optional<std::int32_t> trial_room(std::int32_t room, std::uint32_t hp, const LdDoorParams& p) {
  const std::int32_t risk = std::min<std::int32_t>(p.trial_risk, 100);
  if (risk == 0) return 20;
  if (risk == 100) return 55;
  // Signed, as high risks take it below zero. Room 3 at risk 50 needs 170 - 100 - 20 = 50 health;
  // room 1 at risk 30 needs 110, beyond full health.
  const std::int64_t threshold = 170 - 2 * risk - 10 * (room - 1);
  return static_cast<std::int64_t>(hp) >= threshold ? 55 : 20;
}

std::optional<std::int32_t> base_value(DoorType kind, DoorType other, const Judgement& j, std::uint32_t keys,
                                       std::uint32_t hp, const LdDoorParams& p) {
  switch (kind) {
    case DoorType::Boss1:
    case DoorType::Boss2:
      return 100;
    case DoorType::Monster1:
    case DoorType::Monster2:
    case DoorType::Monster3:
      return j.fight ? 50 : 22;
    case DoorType::Blocked:
      return std::nullopt;
    case DoorType::MysteryDoor:
      return 25;
    case DoorType::OpenDoor:
      return 30;
    case DoorType::GoldenDoor:
      return 60;
    case DoorType::KeyMasterShop:
      return 70;
    case DoorType::BlessingDoor:
      return j.spare ? 80 : 22;
    case DoorType::Wheel:
      return 20;
    case DoorType::LockedDoor:
    case DoorType::EpicDoor:
    case DoorType::DoubleLockedDoor:
      return keyed_door(kind, keys, hp, p);
    case DoorType::SacrificialDoor:
      return reluctant(p.take_sacrificial, 10, kind, other);
    case DoorType::CursedDoor:
      return reluctant(p.take_cursed, 1, kind, other);
    case DoorType::Wood:
    case DoorType::Stone:
    case DoorType::Souls:
    case DoorType::Metal:
    case DoorType::Arcane:
    case DoorType::QuicksandGlasses:
      return reluctant(p.take_hungry, 8, kind, other);
    case DoorType::TrialRoom1:
    case DoorType::TrialRoom2:
    case DoorType::TrialRoom3:
    case DoorType::TrialRoom4:
    case DoorType::TrialRoom5:
      // Relies on the five trial room enumerators being consecutive.
      return trial_room(static_cast<std::int32_t>(kind) - static_cast<std::int32_t>(DoorType::TrialRoom1) + 1,
                        hp, p);
    case DoorType::TrialRoomExit:
      return 45;
    default:
      return 28;
  }
}

std::optional<std::int32_t> score(const gs::Door& door, const gs::Door& other, const Judgement& j,
                                  std::uint32_t keys, std::uint32_t hp, const LdDoorParams& p) {
  auto value = base_value(door.typ, other.typ, j, keys, hp, p);
  // Applied last, so a refused door stays none and a low value may turn negative: a trapped Cursed
  // door scores 1 - 15 = -14.
  if (value && door.trap) *value -= kTrapPenalty;
  return value;
}

}  // namespace

LdRates legendary_dungeon_rates(const legendary_dungeon::Gelernt& g, std::uint32_t floor) {
  LdRates r;
  r.c = ld::floor_band(floor);
  r.t = ld::floors_to_boss(floor);
  // Widened before adding: for floor 4294967295 and t = 5, a 32-bit sum would wrap to 4 and pick
  // the lowest band.
  r.b = ld::floor_band(std::uint64_t{floor} + r.t);
  const ld::BandMeans m = ld::band_means(g, floor);
  // A file with more failures than attempts would make the rate more than certain.
  r.p = std::clamp(m.flee_failure, 0.0, 1.0);
  r.V = m.fight;
  r.W = m.flee_loss;
  r.B = m.boss;
  // Scales the prior worst loss by how far the mean fight loss has moved from its prior, so Z
  // follows V.
  r.Z = r.V / ld::kPriorFightLoss[r.c] * ld::kPriorFightWorst[r.c];
  return r;
}

LdDoorScores legendary_dungeon_door_scores(const std::array<gs::Door, 2>& doors, std::uint32_t keys,
                                           std::uint32_t hp, std::uint32_t floor,
                                           const LdDoorParams& params) {
  const Judgement j = judge(keys, hp, floor, params);
  return {score(doors[0], doors[1], j, keys, hp, params), score(doors[1], doors[0], j, keys, hp, params)};
}

}  // namespace korva_sf_lib::bot
