/*
 * Builds one line of log text for an item type by switching on its kind. Kinds with data print
 * their fields between braces or brackets, and the rest print just their name. Two local helpers
 * supply the nested parts, a potion's expiry time and a pet item's inner kind. Nothing is kept
 * between calls.
 */
#include "app/bot/upkeep/item/kind_text.h"

#include <fmt/format.h>

#include <chrono>

namespace korva_sf_lib::bot::item {

namespace gs = korva_sf_core::gamestate;
using Kind = gs::ItemType::Kind;

namespace {

// "2026-12-15T18:30:00", with the fraction in groups of three digits when there is one.
std::string local_time_text(korva_sf_core::clock::LocalTime t) {
  using namespace std::chrono;
  // `floor` rounds towards the past, so `t - day` is never negative: one second before 1970 gives
  // 1969-12-31 and 23:59:59.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> time{t - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                time.hours().count(), time.minutes().count(), time.seconds().count());
  const auto ns = time.subseconds().count();
  if (ns == 0) return out;
  // The coarser unit is tested first, because a multiple of 1'000'000 is also one of 1'000:
  // 250'000'000 ns prints ".250", while 250'500'000 ns falls through to ".250500".
  if (ns % 1'000'000 == 0) return out + fmt::format(".{:03}", ns / 1'000'000);
  if (ns % 1'000 == 0) return out + fmt::format(".{:06}", ns / 1'000);
  return out + fmt::format(".{:09}", ns);
}

std::string pet_item_text(const gs::PetItemType& p) {
  switch (p.kind) {
    case gs::PetItemType::Kind::Egg:
    case gs::PetItemType::Kind::SpecialEgg:
    case gs::PetItemType::Kind::Fruit:
      return fmt::format("{}({})", gs::kind_name(p.kind), gs::variant_name(p.habitat));
    // The habitat is left out for these kinds even when the field holds a value.
    default:
      return std::string(gs::kind_name(p.kind));
  }
}

}  // namespace

std::string item_type_text(const gs::ItemType& typ) {
  const std::string_view name = gs::kind_name(typ.kind);
  switch (typ.kind) {
    case Kind::Weapon:
      // Doubled braces are fmt's escape for a literal brace.
      return fmt::format("Weapon {{ min_dmg: {}, max_dmg: {} }}", typ.min_dmg, typ.max_dmg);
    case Kind::Shield:
      return fmt::format("Shield {{ block_chance: {} }}", typ.block_chance);
    case Kind::Shard:
      return fmt::format("Shard {{ piece: {} }}", typ.piece);
    case Kind::Potion:
      return fmt::format("Potion(Potion {{ typ: {}, size: {}, expires: {} }})",
                         gs::variant_name(typ.potion.typ), gs::variant_name(typ.potion.size),
                         typ.potion.expires ? fmt::format("Some({})", local_time_text(*typ.potion.expires))
                                            : std::string("None"));
    case Kind::DungeonKey:
      return fmt::format("DungeonKey {{ id: {}, shadow_key: {} }}", typ.id, typ.shadow_key);
    case Kind::Gem:
      return fmt::format("Gem(Gem {{ typ: {}, value: {} }})", gs::variant_name(typ.gem.typ), typ.gem.value);
    case Kind::PetItem:
      return fmt::format("PetItem {{ typ: {} }}", pet_item_text(typ.pet_item));
    case Kind::Resource:
      return fmt::format("Resource {{ amount: {}, typ: {} }}", typ.amount, gs::variant_name(typ.resource));
    case Kind::Unknown:
      return fmt::format("Unknown({})", typ.raw);
    // A new kind lands here and prints without its data until it gets a case of its own.
    default:
      return std::string(name);
  }
}

}  // namespace korva_sf_lib::bot::item
