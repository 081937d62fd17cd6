// The default maps of the sections (a value for every variant of an enum) and the spares each thread
// keeps of them. A new section copies its defaults, which allocates every node; a section that is
// dropped again (the state prunes what the character cannot use yet, on every answer that brought it
// back) hands its maps back instead of freeing them, and the next new section of that kind takes them.
// A map taken from the spares holds exactly what a copy of the defaults would.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>

namespace korva_sf_core::gamestate {

struct Fortress;
struct Underworld;
struct Pets;

// Drops the section (the optional is reset); its default maps are kept for this thread's next new
// section of the kind, which then allocates none.
void drop_section(std::optional<Fortress>& fortress);
void drop_section(std::optional<Underworld>& underworld);
void drop_section(std::optional<Pets>& pets);

namespace section_defaults {

template <class Key, class Value>
class Spares {
 public:
  using Map = std::map<Key, Value>;

  // A map equal to `defaults`: a kept one if this thread has one, else a copy.
  static Map take(const Map& defaults) {
    Kept& kept = kept_maps();
    if (kept.count == 0) return defaults;
    return std::move(kept.maps[--kept.count]);
  }

  // Keeps `map` for a later take() when it holds the keys of `defaults`, its values set back to theirs
  // (no allocation: the nodes stay); anything else is left to the caller to free.
  // The map is being dropped, so values already set back before a stray key is found do no harm.
  static void give_back(Map& map, const Map& defaults) {
    Kept& kept = kept_maps();
    if (kept.count == kKept || map.size() != defaults.size()) return;
    auto d = defaults.begin();
    for (auto& entry : map) {
      if (entry.first != d->first) return;
      if constexpr (std::is_trivially_copyable_v<Value>) {
        std::memcpy(static_cast<void*>(&entry.second), &d->second, sizeof(Value));
      } else {
        entry.second = d->second;
      }
      ++d;
    }
    kept.maps[kept.count++] = std::move(map);
    map.clear();
  }

 private:
  // Enough for a thread that brings a section back and drops it on every answer, and for two states
  // built side by side; more would only hold memory.
  static constexpr std::size_t kKept = 2;
  struct Kept {
    std::array<Map, kKept> maps;
    std::size_t count = 0;
  };
  static Kept& kept_maps() {
    thread_local Kept kept;
    return kept;
  }
};

}  // namespace section_defaults
}  // namespace korva_sf_core::gamestate
