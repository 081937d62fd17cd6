// Which of the three offered quests to take: each quest is valued per second of its length under the
// configured priority (with a secondary priority and the shorter length as tie-breaks), item quests can
// be left out, item rewards can be priced in gold, and a quest in a location not yet visited today can be
// preferred for the Globetrotter achievement when it is worth nearly as much as the best one.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <vector>

namespace korva_sf_core::gamestate {
struct GameState;
struct Quest;
}  // namespace korva_sf_core::gamestate
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::quest {

using Quests = std::array<korva_sf_core::gamestate::Quest, 3>;

// What the gold value of a quest depends on besides the quest.
struct GoldContext {
  bool bag_full = false;
  const config::BotConfig& settings;
};

// The positions to choose among, of the quests the thirst left pays for (a quest costs its length in
// thirst): those without an item reward when `skip_item_quests` asks for it and there is one, else all of
// them; empty when none is that short.
std::vector<std::size_t> candidate_positions(
    const Quests& quests, const config::BotConfig& settings,
    std::uint32_t thirst = std::numeric_limits<std::uint32_t>::max());

// The silver of the quest plus, with room in the bag, what its item is worth (saturating).
std::uint32_t quest_gold_value(const GoldContext& context, const korva_sf_core::gamestate::Quest& quest);

// Greater means that quest `a` ranks higher than quest `b`.
std::partial_ordering compare_quests(const Quests& quests, std::size_t a, std::size_t b,
                                     const GoldContext& context, const config::BotConfig& settings);

// The best candidate (later positions win ties); with a wanted-location set, a candidate in one of those
// locations worth at least 95 % of the best one's primary value.
std::size_t choose_quest(const std::vector<std::size_t>& candidates, const Quests& quests,
                         const GoldContext& context, const config::BotConfig& settings,
                         const std::optional<std::set<std::uint8_t>>& wanted_locations);

// The locations 1 to 21 not visited today while the Globetrotter achievement is wanted and not yet
// achieved; none otherwise.
std::optional<std::set<std::uint8_t>> wanted_locations(const korva_sf_core::gamestate::GameState& state,
                                                       const config::BotConfig& settings,
                                                       const std::set<std::uint8_t>& visited_today);

}  // namespace korva_sf_lib::bot::quest
