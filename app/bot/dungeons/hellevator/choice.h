// The Hellevator's two choosing rules, shared by the module and its view: which shop treat to buy with
// the key cards that may be spent, and which guild raid floor to sign up for. Both are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace korva_sf_core::gamestate {
struct HellevatorTreat;
}

namespace korva_sf_lib::bot::hellevator {

struct TreatPick {
  std::size_t index = 0;                                             // 0 to 2, in shop order
  const korva_sf_core::gamestate::HellevatorTreat* offer = nullptr;  // points into the offers given
};
// The offer with the most duration x effect per key card that costs at most `key_cards`; on equal value
// the longer duration, then the lower price, then the later offer. Offers with a price, duration or
// effect of 0 are never taken.
std::optional<TreatPick> pick_treat(std::span<const korva_sf_core::gamestate::HellevatorTreat> offers,
                                    std::uint32_t key_cards);

struct RaidFloorEntry {
  std::uint64_t assigned = 0;  // characters signed up for the floor today
  std::uint64_t silver_reward = 0;
  std::uint32_t point_reward = 0;
  bool includes_me = false;  // the character is among them (see `same_name`)
};
// None when a signup may not happen, there is no floor, or the character already is on one; else the
// floor with the fewest assigned, then the most points, then the most silver, then the earliest.
std::optional<std::size_t> pick_raid_floor(bool signup_allowed, std::span<const RaidFloorEntry> floors);

// The game's name equality: letters A to Z match without regard to case, every other byte exactly.
bool same_name(std::string_view a, std::string_view b);

}  // namespace korva_sf_lib::bot::hellevator
