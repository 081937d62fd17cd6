/*
 * Writes the world boss record and the records nested in it through an Out. The WorldBoss overload
 * is the way in: its battle, offers and catapult slots have overloads of their own, while the
 * catapult and the loaded ammunition go through local helpers that may write null instead of an
 * object. Each out.key needs one value after it, so a helper that returns early still writes its
 * null. The order of the calls is the key order of the dump.
 */
#include "core/gamestate_json/world_boss.h"

#include <array>
#include <cstddef>

#include "core/gamestate/unlockables.h"
#include "core/gamestate_json/out.h"

namespace korva_sf_core::gamestate_json {

namespace {

using gamestate::ProjectileAmount;
using gamestate::WorldBossTarget;

// The kind is a raw code, named through the enum's table: 1 gives Impacting, 2 Biting, and 4 comes
// out as Unknown.
void projectile_type(Out& out, std::uint8_t kind) {
  enum_name(out, gamestate::info_of<gamestate::ProjectileType>(), kind);
}

void buy_option(Out& out, std::uint32_t amount, std::uint32_t price) {
  out.begin_object();
  field(out, "amount", amount);
  field(out, "price", price);
  out.end_object();
}

void catapult(Out& out, const gamestate::Catapult& c) {
  // The game gives no break time for a character without a catapult, and then no slots.
  if (!c.breaks) return out.null();
  out.begin_object();
  field(out, "breaks", *c.breaks);
  // Empty slots stay in the array as null, so a slot keeps its position: with only the second one
  // filled the result is null, the object, null, null.
  field(out, "upgrades", c.slots);
  out.end_object();
}

void projectile(Out& out, const gamestate::WorldBossAmmo& a) {
  // Nothing is loaded while no piece is.
  if (a.amount == 0) return out.null();
  out.begin_object();
  out.key("typ");
  projectile_type(out, a.kind);
  field(out, "amount", a.amount);
  field(out, "extra_dmg", a.extra);
  out.end_object();
}

}  // namespace

// Gives a name for every code, negative ones included, so it suits members that must not be null.
void world_boss_target(Out& out, std::int64_t code) {
  const auto target = code == 1   ? WorldBossTarget::Top
                      : code == 2 ? WorldBossTarget::Middle
                                  : WorldBossTarget::Bottom;
  name(out, target);
}

void optional_world_boss_target(Out& out, std::int64_t code) {
  // Has to be tested first, because world_boss_target would turn 0 into Bottom.
  if (code == 0) return out.null();
  world_boss_target(out, code);
}

void write(Out& out, const gamestate::WorldBoss& v) {
  out.begin_object();
  field(out, "catalysts", v.catalysts);
  field(out, "medals", v.medals);
  field(out, "rank", v.rank);
  out.key("current_segment");
  // Goes through the enum's number, so the current segment is named by the same rule as the raw
  // codes elsewhere.
  world_boss_target(out, gamestate::number(v.current_segment));
  field(out, "battle_reward_chests", v.battle_reward_chests);
  field(out, "attack_timer", v.attack_timer);
  field(out, "next_battle_loot_issued", v.next_battle_loot_issued);
  field(out, "damage_per_hour", v.damage_per_hour);
  field(out, "damage_per_attack", v.damage_per_attack);
  field(out, "damage_comparative", v.damage_comparative);
  field(out, "loot_per_hour", v.loot_per_hour);
  field(out, "battle", v.battle);
  field(out, "projectile_offers", v.ammo_offers);
  field(out, "upgrade_offers", v.upgrade_offers);
  out.key("catapult");
  catapult(out, v.catapult);
  out.key("projectile");
  projectile(out, v.ammo);
  // For these three rank limits an unset value gives null, while a limit of 0 is written as the
  // number 0.
  field(out, "max_international_ranks", v.max_international_ranks);
  field(out, "max_world_ranks", v.max_world_ranks);
  field(out, "max_fighter_ranks", v.max_fighter_ranks);
  // The game sends four counters; the fifth kind stays 0 until it sends one for it.
  std::array<std::uint32_t, 5> chests{};
  // Bounded by both sizes, so neither array is read or written past its end. Counters 1, 2, 3, 4
  // become 1, 2, 3, 4, 0.
  for (std::size_t i = 0; i < v.daily_chests.size() && i < chests.size(); ++i)
    chests[i] = v.daily_chests[i];
  out.key("available_daily_chests");
  // The position picks the key: the first counter goes to BattleLoot, and the fifth to
  // SingleHitChest.
  enum_row<gamestate::WorldBossDailyChest>(out, chests);
  out.end_object();
}

void write(Out& out, const gamestate::WorldBossBattle& v) {
  out.begin_object();
  field(out, "boss_nr", v.boss_nr);
  field(out, "unknown", v.unknown);
  out.key("weak_point");
  // A weak point of 0 becomes null here, unlike the current segment, which has a name for every
  // code.
  optional_world_boss_target(out, v.weak_point);
  field(out, "weak_point_hit", v.weak_point_hit);
  out.key("segments");
  // Keyed by position as well: index 0 is Top, 1 Middle and 2 Bottom.
  enum_row<WorldBossTarget>(out, v.segments);
  out.end_object();
}

void write(Out& out, const gamestate::WorldBossSegment& v) {
  out.begin_object();
  field(out, "signed_up_heroes", v.signed_up_heroes);
  field(out, "joint_damage", v.joint_damage);
  field(out, "max_health", v.max_health);
  field(out, "remaining_health", v.remaining_health);
  field(out, "active_special_attacks", v.active_special_attacks);
  field(out, "most_damage_heroes", v.most_damage_heroes);
  field(out, "most_special_atk_heroes", v.most_special_atk_heroes);
  out.end_object();
}

void write(Out& out, const gamestate::WorldBossHero& v) {
  out.begin_object();
  field(out, "name", v.name);
  field(out, "level", v.level);
  out.end_object();
}

void write(Out& out, const gamestate::WorldBossSpecialAttackHero& v) {
  out.begin_object();
  field(out, "name", v.name);
  field(out, "level", v.level);
  field(out, "count", v.count);
  out.end_object();
}

// The store's six numbers: kind, small amount and price, effect, large amount and price.
void write(Out& out, const gamestate::WorldBossAmmoOffer& v) {
  // An offer of 2, 10, 100, -50, 60, 500 becomes Biting, Small 10 for 100, Large 60 for 500 and
  // effect -50. The effect is stored between the two pairs but written after them.
  out.begin_object();
  out.key("typ");
  projectile_type(out, v.kind);
  out.key("buy_options");
  out.begin_object();
  out.key(key_name(ProjectileAmount::Small));
  buy_option(out, v.value1, v.value2);
  out.key(key_name(ProjectileAmount::Large));
  buy_option(out, v.value4, v.value5);
  out.end_object();
  field(out, "effect_val", v.value3);
  out.end_object();
}

// The store's seven numbers: kind, restriction, effect, gold and mushroom price, target and top level.
void write(Out& out, const gamestate::WorldBossUpgradeOffer& v) {
  out.begin_object();
  field(out, "typ", v.kind);
  out.key("restriction");
  optional_world_boss_target(out, v.restriction);
  // The keys do not follow the storage order: the effect, value2, comes after both prices. An
  // offer holding -3, 1000, 20, 4, 5 in value2 to value6 gives gold 1000, mushrooms 20, effect -3,
  // target level 4 and top level 5.
  field(out, "price_gold", v.value3);
  field(out, "price_mushrooms", v.value4);
  field(out, "effect_val", v.value2);
  field(out, "target_level", v.value5);
  field(out, "max_level", v.value6);
  out.end_object();
}

void write(Out& out, const gamestate::CatapultSlot& v) {
  out.begin_object();
  field(out, "typ", v.kind);
  field(out, "amount", v.amount);
  out.key("restriction");
  optional_world_boss_target(out, v.restriction);
  field(out, "effect_val", v.effect);
  out.end_object();
}

}  // namespace korva_sf_core::gamestate_json
