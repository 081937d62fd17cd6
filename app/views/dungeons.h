// The dungeon list of the controller: every open light and shadow dungeon with the floors still ahead
// and the monster that guards each of them, from the built-in monster lists.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace korva_sf_core::gamestate {
struct GameState;
}

namespace korva_sf_lib::views {

struct DungeonStage {
  std::uint64_t floor = 0;  // position in the dungeon's list of floors, from 0
  std::string name;         // '_' written as blanks
  std::uint16_t level = 0;
  std::string class_name;  // the class's variant name
};

struct DungeonEntry {
  std::string kind;  // "light" or "shadow"
  std::string key;   // the dungeon's variant name
  std::string display_name;
  std::vector<DungeonStage> stages;  // the floors not yet finished, in floor order
};

// Light dungeons, then shadow ones, each in position order; only Open dungeons with a floor left.
// Reads only; cannot fail.
std::vector<DungeonEntry> list_dungeons(const korva_sf_core::gamestate::GameState& state);

// The answer: an array of entries, members sorted.
nlohmann::json serialize_to_value(const std::vector<DungeonEntry>& list);

// A blank before every character but the first that is upper-case (Unicode's Uppercase property);
// bytes that are no valid UTF-8 are copied unchanged. "RetroTVLegends" gives "Retro T V Legends".
std::string split_camel_case(std::string_view text);

}  // namespace korva_sf_lib::views
