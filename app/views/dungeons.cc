/*
 * Walks the light variants and then the shadow ones, looks up the progress of each in the game
 * state, and turns open dungeons with floors left into entries. One template serves both worlds:
 * the caller hands it the progress map and the function that yields the monsters for a dungeon
 * number. Display names are derived from the variant names by the camel-case splitter, and turning
 * the list into JSON is a separate step.
 */
#include "app/views/dungeons.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <nlohmann/json.hpp>
#include <span>
#include <type_traits>

#include "app/views/common.h"
#include "core/gamestate/game_state.h"
#include "core/simulate/constants.h"

namespace korva_sf_lib::views {

namespace gs = korva_sf_core::gamestate;
namespace constants = korva_sf_core::simulate::constants;

namespace {

template <class D, class Map>
void add_world(std::vector<DungeonEntry>& out, const Map& progress, std::string_view kind,
               std::span<const korva_sf_core::simulate::MonsterRecord> (*floors_of)(std::size_t)) {
  for (const gs::EnumVariant& variant : gs::variants_of<D>()) {
    const auto dungeon = static_cast<D>(variant.number);
    if constexpr (std::is_same_v<D, gs::LightDungeon>)
      if (dungeon == gs::LightDungeon::Unknown) continue;
    // A dungeon with no progress entry is skipped like a locked one; find leaves the map
    // unchanged.
    auto it = progress.find(dungeon);
    if (it == progress.end() || it->second.kind != gs::DungeonProgress::Kind::Open) continue;
    const auto floors = floors_of(static_cast<std::size_t>(gs::number(dungeon)));
    const std::size_t finished = it->second.finished;
    // Also catches a count past the end of the list: 12 finished of 10 floors gives no entry,
    // rather than one without stages.
    if (finished >= floors.size()) continue;
    DungeonEntry entry;
    entry.kind = std::string(kind);
    entry.key = enum_name(dungeon);
    entry.display_name = split_camel_case(entry.key);
    // f is the position in the full list, so with 3 of 10 floors finished the stages carry floors
    // 3 to 9.
    for (std::size_t f = finished; f < floors.size(); ++f) {
      const auto& m = floors[f];
      std::string name(m.name);
      std::replace(name.begin(), name.end(), '_', ' ');
      entry.stages.push_back({f, std::move(name), m.level, enum_name(m.class_)});
    }
    out.push_back(std::move(entry));
  }
}

}  // namespace

std::vector<DungeonEntry> list_dungeons(const gs::GameState& state) {
  std::vector<DungeonEntry> out;
  add_world<gs::LightDungeon>(out, state.dungeons.light, "light", &constants::light_dungeon_monsters);
  add_world<gs::ShadowDungeon>(out, state.dungeons.shadow, "shadow", &constants::shadow_dungeon_monsters);
  return out;
}

nlohmann::json serialize_to_value(const std::vector<DungeonEntry>& list) {
  nlohmann::json out = nlohmann::json::array();
  for (const DungeonEntry& e : list) {
    nlohmann::json stages = nlohmann::json::array();
    for (const DungeonStage& s : e.stages)
      stages.push_back(
          nlohmann::json{{"floor", s.floor}, {"name", s.name}, {"level", s.level}, {"class", s.class_name}});
    out.push_back(nlohmann::json{
        {"kind", e.kind}, {"key", e.key}, {"display_name", e.display_name}, {"stages", std::move(stages)}});
  }
  return out;
}

std::string split_camel_case(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  // The offsets below are 32-bit, so a longer text is returned unsplit instead of being cut by the
  // cast.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(text);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  while (at < length) {
    const std::int32_t start = at;
    UChar32 c = 0;
    // Moves at past one character, or past the ill-formed bytes, and sets c negative for the
    // latter; those get no blank but are still copied.
    U8_NEXT(bytes, at, length, c);
    if (start != 0 && c >= 0 && u_hasBinaryProperty(c, UCHAR_UPPERCASE)) out.push_back(' ');
    out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
  }
  return out;
}

}  // namespace korva_sf_lib::views
