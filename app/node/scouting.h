// The queries that look at other players: the rune sums and the summaries of the current arena
// opponents, and the full report on one named player with the chance to beat him. They are the only
// queries that send game commands: each holds the session's write lock across its look-ups, asks the
// game about every player the lookup does not hold yet, and builds its answer from the lookup.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "app/bot/module/shared_session.h"
#include "app/node/queries.h"

namespace korva_sf_core::gamestate {
struct GameState;
struct OtherPlayer;
}  // namespace korva_sf_core::gamestate
namespace korva_sf_core::simulate {
struct Fighter;
struct SimulationResult;
}  // namespace korva_sf_core::simulate

namespace korva_sf_lib::node {

inline constexpr std::uint32_t kScoutingFights = 1000;

// The query rows ("scout_arena", "get_arena_opponents", "scout_player").
Outcome<nlohmann::json> scout_arena_answer(const QueryContext& q);
Outcome<nlohmann::json> arena_opponents_answer(const QueryContext& q);
Outcome<nlohmann::json> scout_player_answer(const QueryContext& q);

// The same on a shared session whose write lock the caller holds.
Outcome<nlohmann::json> scout_arena(SharedSession& shared);
Outcome<nlohmann::json> arena_opponents(SharedSession& shared);
Outcome<nlohmann::json> scout_player(SharedSession& shared, const korva_sf_core::json::BufferedValue& args);

// ---- the answers' parts, pure over a game state

// One row of rune resistances and damage per id the lookup holds, in the order given.
nlohmann::json arena_scouting_rows(const korva_sf_core::gamestate::GameState& state,
                                   const std::vector<std::uint32_t>& ids);

// The report on a looked-up player; `fights` is the character's 1000 fights against him.
nlohmann::json scouted_player(const korva_sf_core::gamestate::GameState& state,
                              const korva_sf_core::gamestate::OtherPlayer& player,
                              const korva_sf_core::simulate::SimulationResult& fights);

// The percent chance of winning: none while the game has not sent the player's fight data (armour and
// both damages 0) or when no fight was run; else the ratio in percent, rounded half away from zero and
// kept within 0..100.
std::optional<std::uint32_t> win_chance(const korva_sf_core::gamestate::OtherPlayer& player,
                                        const korva_sf_core::simulate::SimulationResult& fights);

// A fighter's summary ("you", "them"): life and the first weapon's range cut toward zero, a negative or
// undefined value as 0; no weapon gives a range of 0 to 0.
nlohmann::json fighter_summary(const korva_sf_core::simulate::Fighter& fighter);

// Equipped items whose album identity has a model below 90 and is not in the character's album; 0 when
// the game state holds no album.
std::uint32_t missing_album_items(const korva_sf_core::gamestate::GameState& state,
                                  const korva_sf_core::gamestate::OtherPlayer& player);

}  // namespace korva_sf_lib::node
