/*
 * Turns the number lists of a player save into character state. Small readers each take one fixed
 * index and report a missing or unusable number; `read_common` runs them in order for both the own
 * character and a looked-up player, with the differences chosen at compile time.
 * `Character::update_from_save` reads the payment id before that shared part, while
 * `update_other_player_from_save` reads scrapbook and gladiator numbers after it. Values go
 * straight into the target, so the reading order decides what a failed save has already changed.
 * The toilet and the client language have small readers of their own.
 */
#include "core/gamestate/character.h"

#include "core/base/log.h"
#include "core/base/misc.h"
#include "core/gamestate/social.h"
#include "core/gamestate/try.h"

namespace korva_sf_core::gamestate {
namespace {

constexpr log::Target kCharacterStateLog("korva_sf_core::gamestate");
constexpr log::Target kCharacterCommandLog("korva_sf_core::command");

// A remainder by 100 that must not be negative; the warning and `fallback` otherwise.
std::uint8_t remainder_or_warn(std::int64_t v, std::string_view name, std::uint8_t fallback) {
  // `%` keeps the sign of its left side: 512 gives 12, but -5 stays -5, which does not fit and
  // ends in the fallback.
  return misc::narrow_or_warn<std::uint8_t>(v % 100, name, fallback);
}

// The fields both arms of the save reader share, from index 1 to 44, in reading order. `Own` picks the
// strict race and class readers and the mirror bits.
template <bool Own, class P>
Result<void> read_common(P& p, misc::Numbers n, std::int64_t offset, SaveExtras* extras) {
  // Nothing is undone on failure: if index 24 cannot be read, id to armor are already new while
  // damage, mount end and attributes keep their old values.
  KORVA_READ(id, misc::get_u32_at(n, 1, "player id", 0));
  p.player_id = *id;
  // Only the low 16 bits are the level: 131372, which is 2 * 65536 + 300, gives 300.
  KORVA_READ(level, misc::get_mapped_u16_at(n, 3, "level", misc::low_16_bits));
  p.level = *level;
  KORVA_READ(xp, misc::get_u64_at(n, 4, "experience", 0));
  p.experience = *xp;
  KORVA_READ(next_xp, misc::get_u64_at(n, 5, "xp to next lvl", 0));
  p.next_level_xp = *next_xp;
  KORVA_READ(honor, misc::get_u32_at(n, 6, "honor", 0));
  p.honor = *honor;
  KORVA_READ(rank, misc::get_u32_at(n, 7, "rank", 0));
  p.rank = *rank;
  KORVA_READ(portrait_numbers, misc::rest_from(n, 8, "portrait"));
  // Checked by hand because a bad portrait must not end the section. It is then replaced by a
  // default one as a whole, never left half read.
  auto portrait = parse_portrait(*portrait_numbers);
  p.portrait = portrait ? *portrait : Portrait{};

  if constexpr (Own) {
    KORVA_READ(race, race_parse_strict(n));
    p.race = *race;
    // Also checked by hand: an unusable class is logged and replaced so that the later fields are
    // still read. An unusable race, just above, does end the section.
    auto cls = class_parse_strict(n);
    if (cls) {
      p.class_ = *cls;
    } else {
      kCharacterStateLog.warn(
          "unknown character class ({}) — falling back to the default. This build predates that class; combat estimates for it will be wrong until it is added.",
          cls.error());
      p.class_ = Class::Warrior;
    }
  } else {
    // An unknown race or class number falls back here, but a save too short to hold the index is
    // still an error.
    KORVA_READ(race, race_parse_lenient(n));
    p.race = race->value_or(Race::Human);
    KORVA_READ(cls, class_parse_lenient(n, 20, "character class", misc::minus_one));
    p.class_ = cls->value_or(Class::Warrior);
  }
  // Index 21 packs two values. The low 8 bits are the mount and the 13 bits above them the mirror:
  // 1283 is 5 * 256 + 3, so mount 3 and mirror bits 5.
  KORVA_READ(mount, mount_parse(n, misc::low_8_bits));
  p.mount = mount_from_number(*mount);
  if constexpr (Own) {
    KORVA_READ(mirror, misc::get_at(n, 21, "character mirror"));
    p.mirror = static_cast<std::uint16_t>((*mirror >> 8) & 0x1FFF);
  }
  KORVA_READ(armor, misc::get_u64_at(n, 23, "total armor", 0));
  p.armor = *armor;
  KORVA_READ(min_dmg, misc::get_u32_at(n, 24, "min damage", 0));
  p.min_damage = *min_dmg;
  KORVA_READ(max_dmg, misc::get_u32_at(n, 25, "max damage", 0));
  p.max_damage = *max_dmg;
  if constexpr (Own) {
    // The own bonuses belong to another part of the state and leave through `extras`, which must
    // not be null in this arm.
    KORVA_READ(dmg_bonus, own_portal_dmg_bonus_from_save(n));
    extras->portal_dmg_bonus = *dmg_bonus;
    KORVA_READ(hp_bonus, misc::get_mapped_u16_at(n, 28, "portal hp bonus", misc::identity));
    extras->portal_hp_bonus = *hp_bonus;
  } else {
    KORVA_READ(dmg_bonus, other_portal_dmg_bonus_from_save(n));
    p.portal_dmg_bonus = *dmg_bonus;
    KORVA_READ(hp_bonus, other_portal_hp_bonus_from_save(n));
    p.portal_hp_bonus = *hp_bonus;
  }
  KORVA_READ(mount_end, misc::get_time_at(n, 29, "mount end", offset));
  p.mount_end = *mount_end;
  // Each list handed over starts at its own index and runs to the end of the save. The starts lie
  // five apart, one place per attribute: 30 to 34, 35 to 39 and 40 to 44.
  KORVA_READ(basis, misc::rest_from(n, 30, "char attr basis"));
  p.attribute_basis.update_from_list(*basis);
  KORVA_READ(adds, misc::rest_from(n, 35, "char attr adds"));
  p.attribute_additions.update_from_list(*adds);
  KORVA_READ(bought, misc::rest_from(n, 40, "char attr tb"));
  p.attribute_times_bought.update_from_list(*bought);
  return {};
}

}  // namespace

// Passing null for the extras works because the `false` arm of `read_common` does not touch them.
template <class P>
Result<void> read_other_save(P& p, misc::Numbers n, std::int64_t offset) {
  auto common = read_common<false>(p, n, offset, nullptr);
  if (!common) return common;
  KORVA_READ(count, misc::get_at(n, 66, "scrapbook count"));
  // The count is stored with 10000 added, so 10000 means 0 and 12345 means 2345. Anything up to
  // 9999 leaves the player's count as it was.
  if (*count > 9999) p.scrapbook_count = scrapbook_count_from_raw(*count);
  KORVA_READ(gladiator, misc::get_u32_at(n, 69, "gladiator lvl", 0));
  p.gladiator_lvl = *gladiator;
  return {};
}

// The header only forward-declares `OtherPlayer`; the template is instantiated here, where its
// full type is available.
Result<void> update_other_player_from_save(OtherPlayer& player, misc::Numbers numbers,
                                           std::int64_t server_time_offset) {
  return read_other_save(player, numbers, server_time_offset);
}

// Indexes count from the start of the portrait, so index 0 here is index 8 of the save. The result
// is built in a local and handed out only when every read succeeded.
Result<Portrait> parse_portrait(misc::Numbers n) {
  Portrait p;
  KORVA_READ(mouth, misc::get_u8_at(n, 0, "mouth", 1));
  p.mouth = *mouth;
  // One number holds both hair values: 512 is color 5 and hair 12. A color quotient above 255, so
  // a number from 25600 on, gives the fallback 100.
  KORVA_READ(hair_color, misc::get_at(n, 1, "hair color"));
  p.hair_color = misc::narrow_or_warn<std::uint8_t>(*hair_color / 100, "hair color", 100);
  KORVA_READ(hair, misc::get_at(n, 1, "hair"));
  p.hair = remainder_or_warn(*hair, "hair", 1);
  // Only the last two digits count for brows, and likewise for beards and horns: 304 gives 4.
  KORVA_READ(brows, misc::get_at(n, 2, "brows"));
  p.brows = remainder_or_warn(*brows, "brows", 1);
  KORVA_READ(eyes, misc::get_u8_at(n, 3, "eyes", 1));
  p.eyes = *eyes;
  KORVA_READ(beards, misc::get_at(n, 4, "beards"));
  p.beards = remainder_or_warn(*beards, "beards", 1);
  KORVA_READ(nose, misc::get_u8_at(n, 5, "nose", 1));
  p.nose = *nose;
  KORVA_READ(ears, misc::get_u8_at(n, 6, "ears", 1));
  p.ears = *ears;
  KORVA_READ(extra, misc::get_u8_at(n, 7, "extra", 1));
  p.extra = *extra;
  KORVA_READ(horns, misc::get_mapped_u8_at(n, 8, "horns", 1, misc::remainder_100));
  p.horns = *horns;
  KORVA_READ(special, misc::get_at(n, 9, "special portrait"));
  p.special_portrait = *special;
  KORVA_READ(gender, gender_from_list(n));
  p.gender = *gender;
  return p;
}

// Expects the portrait's list, not the whole save: index 11 here is index 19 there, right after
// the race at 18.
Result<Gender> gender_from_list(misc::Numbers n) {
  KORVA_READ(g, misc::get_at(n, 11, "gender"));
  return *g % 2 == 1 ? Gender::Male : Gender::Female;
}

// A missing index and an unknown number are both errors, and the second carries the number found.
Result<Race> race_parse_strict(misc::Numbers n) {
  KORVA_READ(v, misc::get_at(n, 18, "char race"));
  if (auto r = from_number<Race>(*v)) return *r;
  return fail(CoreError::parse_failed("char race", std::to_string(*v)));
}

// The two failures stay apart: a missing index is an error, an unknown number is a success holding
// no race, so the caller can pick a default.
Result<std::optional<Race>> race_parse_lenient(misc::Numbers n) {
  KORVA_READ(v, misc::get_at(n, 18, "char race"));
  auto r = from_number<Race>(*v);
  if (!r) misc::maybe_new("char race", *v);
  return r;
}

// The save counts classes one higher than the enum, so 3 is looked up as 2. The error text shows
// the number as saved, before the subtraction.
Result<Class> class_parse_strict(misc::Numbers n) {
  KORVA_READ(v, misc::get_at(n, 20, "character class"));
  if (auto c = from_number<Class>(misc::minus_one(*v))) return *c;
  return fail(CoreError::parse_failed("character class", std::to_string(*v)));
}

// Index, name and transform are parameters so that lists with another layout can use it. A raw 0
// gives no class without a note; other unknown numbers are noted as they stood before the
// transform.
Result<std::optional<Class>> class_parse_lenient(misc::Numbers n, std::size_t index, std::string_view name,
                                                 misc::Transform transform) {
  KORVA_READ(v, misc::get_at(n, index, name));
  auto c = from_number<Class>(transform(*v));
  if (!c && *v != 0) misc::note_new(name, *v);
  return c;
}

// The range is checked after the transform: with the low 8 bits taken, 263 becomes 7, is noted and
// gives 0, so an unknown mount does not end the section.
Result<std::uint8_t> mount_parse(misc::Numbers n, misc::Transform transform) {
  KORVA_READ(v, misc::get_at(n, 21, "character mount"));
  const std::int64_t t = transform(*v);
  if (t >= 0 && t < 5) return static_cast<std::uint8_t>(t);
  misc::note_new("character mount", t);
  return static_cast<std::uint8_t>(0);
}

std::optional<Mount> mount_from_number(std::uint8_t number) {
  return from_number<Mount>(number);
}

// Out of range is an error here, not a fallback, so in `read_common` it also stops the health
// bonus, mount end and attributes from being read.
Result<std::uint8_t> own_portal_dmg_bonus_from_save(misc::Numbers n) {
  KORVA_READ(v, misc::get_at(n, 26, "portal dmg bonus"));
  if (*v >= 0 && *v <= 255) return static_cast<std::uint8_t>(*v);
  return fail(CoreError::parse_failed("portal dmg bonus", std::to_string(*v)));
}

// Same index as the own reader but with the full 32-bit range: 300 is accepted here and fails
// there.
Result<std::uint32_t> other_portal_dmg_bonus_from_save(misc::Numbers n) {
  KORVA_READ(v, misc::get_at(n, 26, "portal dmg bonus"));
  if (*v >= 0 && *v <= 0xFFFFFFFFll) return static_cast<std::uint32_t>(*v);
  return fail(CoreError::parse_failed("portal dmg bonus", std::to_string(*v)));
}

Result<std::uint32_t> other_portal_hp_bonus_from_save(misc::Numbers n) {
  return misc::get_u32_at(n, 28, "portal hp bonus", 0);
}

std::uint32_t scrapbook_count_from_raw(std::int64_t raw) {
  // A raw number below 10000 would go negative and give 0 with a warning; `read_other_save` checks
  // for that before calling.
  return misc::narrow_or_warn<std::uint32_t>(raw - 10000, "scrapbook count", 0);
}

Relationship relationship_from_friend_status(std::int32_t status) {
  if (auto r = from_number<Relationship>(status)) return *r;
  misc::warn_invalid("other friend", std::to_string(status));
  return Relationship::Ignored;
}

std::optional<GameLanguage> language_from_code(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // The match is exact, so case and surrounding spaces count. The warning goes to the command log,
  // not the gamestate one.
  for (const EnumVariant& v : variants_of<GameLanguage>()) {
    const auto lang = static_cast<GameLanguage>(v.number);
    if (code(lang) == text) return lang;
  }
  kCharacterCommandLog.warn("Invalid language value: {}", text);
  return std::nullopt;
}

Result<void> Toilet::update(misc::Numbers n, std::int64_t offset) {
  KORVA_READ(a, misc::get_u32_at(n, 0, "aura level", 0));
  aura = *a;
  KORVA_READ(mana, misc::get_u32_at(n, 1, "mana now", 0));
  mana_currently = *mana;
  // The converted time is not stored. The index must still be present, since a failed read here
  // returns before the total is updated.
  KORVA_READ(mana_time, misc::get_at(n, 2, "mana time"));
  (void)to_local_time(offset, *mana_time, "mana time");
  KORVA_READ(total, misc::get_u32_at(n, 3, "mana missing", 1000));
  mana_total = *total;
  return {};
}

// Name, silver, mushrooms, inventory and equipment are not touched here. If the shared part fails
// early, the payment id is already set while the portal bonuses in `extras` stay as the caller
// passed them.
Result<void> Character::update_from_save(misc::Numbers n, std::int64_t offset, SaveExtras& extras) {
  KORVA_READ(payment, misc::get_u64_at(n, 0, "payment id", 0));
  extras.payment_id = *payment;
  return read_common<true>(*this, n, offset, &extras);
}

}  // namespace korva_sf_core::gamestate
