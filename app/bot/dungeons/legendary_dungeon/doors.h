// Scores the two doors the Legendary Dungeon offers: a small integer per door from a table of door
// kinds, or none when the door must not be taken. Two judgements adjust the table (is a monster fight
// worth it, is there health to spare for a Blessing door); they come from no climbing policy, a simple
// health rule, or an estimate from the calculator's learned statistics.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace korva_sf_core::gamestate {
struct Door;
}

namespace korva_sf_lib::bot {

namespace legendary_dungeon {
struct Gelernt;
}

// From the character's settings, in this order.
struct LdDoorParams {
  std::uint32_t keep_keys = 0;
  std::uint8_t trial_risk = 0;  // at most 100
  std::uint8_t escape_hp_percent = 0;
  bool take_sacrificial = false;
  bool take_cursed = false;
  bool take_hungry = false;
  bool climb = false;
  bool rechner = false;
};

using LdDoorScores = std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>>;

// `hp` is the health in percent of the maximum; reads the learned statistics when climbing by them.
LdDoorScores legendary_dungeon_door_scores(const std::array<korva_sf_core::gamestate::Door, 2>& doors,
                                           std::uint32_t keys, std::uint32_t hp, std::uint32_t floor,
                                           const LdDoorParams& params);

// What the learned estimate starts from on a floor: the floor band c, the floors to the boss t and the
// boss's band b, the flee failure rate p, the fight loss V, the failed-flee loss W, the boss loss B and
// the worst fight loss Z (health percent).
struct LdRates {
  std::uint32_t c = 0, t = 0, b = 0;
  double p = 0, V = 0, W = 0, B = 0, Z = 0;
};
LdRates legendary_dungeon_rates(const legendary_dungeon::Gelernt& learned, std::uint32_t floor);

}  // namespace korva_sf_lib::bot
