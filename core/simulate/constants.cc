#include "core/simulate/constants.h"

#include <array>

namespace korva_sf_core::simulate::constants {
namespace {

enum World : std::uint8_t { kLight, kShadow, kClass };
constexpr std::uint8_t N = kNoElement;

// Two forms of the one table: the records, and the list each record belongs to.
// clang-format off
constexpr MonsterRecord kRecords[] = {
#define KORVA_MONSTER(world, list, name, life, str, dex, intel, con, luck, lo, hi, armor, edmg, rf, rc, rl, \
                      element, level, cls)                                                                 \
  {name, life, {str, dex, intel, con, luck}, lo, hi, armor, edmg, {rf, rc, rl}, element, level,              \
   gamestate::Class::cls},
#include "core/simulate/monsters.def"
#undef KORVA_MONSTER
};

struct Place {
  World world;
  std::uint8_t list;
};
constexpr Place kPlaces[] = {
#define KORVA_MONSTER(world, list, ...) {k##world, list},
#include "core/simulate/monsters.def"
#undef KORVA_MONSTER
};
// clang-format on
static_assert(std::size(kRecords) == std::size(kPlaces));

constexpr std::array<std::size_t, 3> kListCounts{36, 35, 4};

struct Range {
  std::size_t begin = 0, end = 0;
};

// Where each list lies in kPlaces; rows of one list are contiguous and lists come in order.
constexpr auto kRanges = [] {
  std::array<std::array<Range, 36>, 3> r{};
  for (std::size_t i = 0; i < std::size(kPlaces); ++i) {
    Range& range = r[kPlaces[i].world][kPlaces[i].list];
    if (range.end == 0) range.begin = i;
    range.end = i + 1;
  }
  return r;
}();

constexpr bool lists_are_contiguous() {
  for (std::size_t i = 1; i < std::size(kPlaces); ++i) {
    const Place& a = kPlaces[i - 1];
    const Place& b = kPlaces[i];
    if (b.world < a.world || (b.world == a.world && b.list < a.list)) return false;
    if (b.world == a.world && b.list > a.list + 1) return false;
  }
  for (std::size_t w = 0; w < 3; ++w)
    for (std::size_t l = 0; l < kListCounts[w]; ++l)
      if (kRanges[w][l].end == 0) return false;
  return true;
}
static_assert(lists_are_contiguous());

std::span<const MonsterRecord> list(World world, std::size_t index) {
  const Range r = kRanges[world][index];
  return std::span<const MonsterRecord>(kRecords + r.begin, r.end - r.begin);
}

}  // namespace

std::span<const MonsterRecord> light_dungeon_monsters(std::size_t number) {
  // Game numbers with a gap at 17, which has no dungeon and falls back to the first list.
  if (number > 36) return {};
  if (number == 17) return list(kLight, 0);
  return list(kLight, number < 17 ? number : number - 1);
}

std::span<const MonsterRecord> shadow_dungeon_monsters(std::size_t number) {
  // Numbers 30 and 31 have no dungeon in this world.
  if (number > 36) return {};
  if (number == 30 || number == 31) return list(kShadow, 0);
  return list(kShadow, number < 30 ? number : number - 2);
}

std::span<const MonsterRecord> class_dungeon_monsters(std::size_t index) {
  if (index >= kListCounts[kClass]) return {};
  return list(kClass, index);
}

std::span<const MonsterRecord> dungeon_monsters(const gamestate::Dungeon& dungeon) {
  return std::visit(
      [](auto d) -> std::span<const MonsterRecord> {
        using D = decltype(d);
        const auto n = static_cast<std::size_t>(gamestate::number(d));
        if constexpr (std::is_same_v<D, gamestate::LightDungeon>)
          return light_dungeon_monsters(n);
        else if constexpr (std::is_same_v<D, gamestate::ShadowDungeon>)
          return shadow_dungeon_monsters(n);
        else
          return class_dungeon_monsters(n);
      },
      dungeon.value);
}

}  // namespace korva_sf_core::simulate::constants
