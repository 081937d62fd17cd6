/*
 * Keeps per-character notes for the dungeon module and chooses what to buy from its merchants. The
 * memory functions look up the character's `LegendaryDungeonMemory` by key and change a slot in
 * place, so characters do not affect each other. Progress and hold share one memo:
 * `remember_progress` edits it, while `hold_off` replaces it. The merchant and theme functions
 * keep no state and work from their arguments alone.
 */
#include "app/bot/dungeons/legendary_dungeon/memory.h"

#include <limits>

#include "core/base/log.h"
#include "core/gamestate/legendary_dungeon.h"

namespace korva_sf_lib::bot::legendary_dungeon {
namespace {

namespace gs = korva_sf_core::gamestate;
using gs::DungeonEffectType;

constexpr korva_sf_core::log::Target kMemoryLog("korva_sf_lib::bot::legendary_dungeon");
constexpr std::chrono::seconds kHold{900};
constexpr std::uint32_t kLifePerPurchase = 20;

// Compares against the room left instead of adding first, since the sum itself could wrap: for a =
// 1 and b = 4294967295 the room is 0, so the result is the maximum.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max()
                                                           : a + b;
}

void add_to(module::Slot<std::uint32_t>& slot, std::uint32_t amount) {
  slot.access([&](std::uint32_t& held) { held = saturating_add(held, amount); });
}

// The buying preference of a blessing, none for an effect that is never bought here.
std::optional<int> preference(DungeonEffectType typ, std::uint32_t hp_share) {
  // The numbers serve only to rank offers against each other. Curses and unknown effects fall to
  // the default and so are not bought as blessings.
  switch (typ) {
    case DungeonEffectType::Raider:
      return 10;
    case DungeonEffectType::OneHitWonder:
      return 60;
    case DungeonEffectType::EscapeAssistant:
      return 80;
    case DungeonEffectType::DisarmTraps:
      return 45;
    case DungeonEffectType::LockPick:
      return 55;
    case DungeonEffectType::KeyMoment:
      return 35;
    case DungeonEffectType::ElixirOfLife:
      // At 70 % life the elixir ranks above every other blessing here; at 71 % it drops to 40,
      // below `DisarmTraps` at 45.
      return hp_share <= 70 ? 95 : 40;
    case DungeonEffectType::RoadToRecovery:
      return 90;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<LdProgressMemo> progress_memo(std::string_view character_key) {
  return legendary_dungeon_memory(character_key).progress.get();
}

void remember_progress(std::string_view character_key, std::optional<std::string> state, std::uint32_t count,
                       std::uint64_t step) {
  legendary_dungeon_memory(character_key).progress.access([&](std::optional<LdProgressMemo>& memo) {
    // An existing memo is edited in place, which leaves `hold_until` as it was; a new one starts
    // without a hold.
    LdProgressMemo& m = memo ? *memo : memo.emplace();
    m.state = std::move(state);
    m.count = count;
    m.step = step;
  });
}

void hold_off(std::string_view character_key, const korva_sf_core::clock::Clock& clock) {
  const auto until = clock.monotonic() + kHold;
  // Starting from an empty memo is what clears state, count and step when the slot is overwritten.
  LdProgressMemo held;
  held.hold_until = until;
  legendary_dungeon_memory(character_key).progress.set(std::move(held));
}

std::uint32_t revive_mushrooms_used(std::string_view character_key) {
  return legendary_dungeon_memory(character_key).revive_mushrooms.get();
}

void add_revive_mushrooms(std::string_view character_key, std::uint32_t mushrooms) {
  add_to(legendary_dungeon_memory(character_key).revive_mushrooms, mushrooms);
}

std::uint32_t bought_life(std::string_view character_key) {
  return legendary_dungeon_memory(character_key).bought_life.get();
}

void add_bought_life(std::string_view character_key) {
  add_to(legendary_dungeon_memory(character_key).bought_life, kLifePerPurchase);
}

void forget_run_spend(std::string_view character_key) {
  LegendaryDungeonMemory& m = legendary_dungeon_memory(character_key);
  // Only the two totals of the run are reset; the progress memo, its hold and the warning flags
  // stay.
  m.revive_mushrooms.reset();
  m.bought_life.reset();
}

void warn_unknown_theme(std::string_view character_key) {
  // `exchange` hands back the old flag while setting it, so only the call that finds it false goes
  // on to log.
  const bool first = !legendary_dungeon_memory(character_key).unknown_theme_warned.exchange(true);
  if (!first) return;
  kMemoryLog.warn(
      "The legendary dungeon is running and its theme is one this version does not know. Entering needs the theme, so the dungeon is left alone until this build learns it. Everything else carries on as normal.");
}

std::optional<gs::MerchantOffer> pick_blessing_offer(std::span<const gs::MerchantOffer> offers,
                                                     std::uint32_t hp_share, std::uint32_t keys,
                                                     std::uint32_t keep_keys, std::uint8_t blessings) {
  if (blessings >= 3 || offers.empty()) return std::nullopt;
  std::optional<gs::MerchantOffer> best;
  int best_preference = 0;
  for (const gs::MerchantOffer& offer : offers) {
    const auto wanted = preference(offer.typ, hp_share);
    // Ruling out offers that cost more than `keys` also keeps the unsigned subtraction on the next
    // line from wrapping.
    if (!wanted || offer.keys > keys) continue;
    // With 5 keys and a price of 3, 2 remain: enough for a reserve of 2, not for one of 4. A free
    // offer passes even when the keys are already below the reserve.
    const bool keeps_reserve = offer.keys == 0 || keys - offer.keys >= keep_keys;
    // At 50 % life or less the elixir may use up the reserve, but it must still be affordable.
    const bool urgent_elixir = offer.typ == DungeonEffectType::ElixirOfLife && hp_share <= 50;
    if (!keeps_reserve && !urgent_elixir) continue;
    // `>=` lets the later of two equally ranked offers win.
    if (!best || *wanted >= best_preference) {
      best = offer;
      best_preference = *wanted;
    }
  }
  return best;
}

std::optional<gs::MerchantOffer> pick_curse_offer(std::span<const gs::MerchantOffer> offers) {
  // The kind is the outer loop, so a `GoldRushHangover` anywhere beats each `HardLock`; walking
  // backwards finds the last of its kind first. The price plays no part.
  for (DungeonEffectType wanted : {DungeonEffectType::GoldRushHangover, DungeonEffectType::HardLock})
    for (auto it = offers.rbegin(); it != offers.rend(); ++it)
      if (it->typ == wanted) return *it;
  return std::nullopt;
}

bool known_theme(std::optional<gs::LegendaryDungeonTheme> theme) {
  return theme && *theme != gs::LegendaryDungeonTheme::Unknown;
}

std::string_view theme_name(std::optional<gs::LegendaryDungeonTheme> theme) {
  // No theme and an unknown theme stay distinct: the first gives an empty text, the second its
  // variant name.
  if (!theme) return "";
  return gs::variant_name(*theme);
}

}  // namespace korva_sf_lib::bot::legendary_dungeon
