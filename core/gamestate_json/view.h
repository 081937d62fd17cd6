// The game-state view: the 22-member picture of one character that the node sends as the `state` of a
// game_state line and as the answer to a performed game command. Nineteen members are parts of the game
// state held as in-memory JSON values (objects sorted at every level); the view refers nothing back to
// the state, so it can be kept or sent on any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct GameState;
}  // namespace korva_sf_core::gamestate

namespace korva_sf_core::json {
class Writer;
}  // namespace korva_sf_core::json

namespace korva_sf_core::gamestate_json {

class GameStateView {
 public:
  // The 19 part keys in declaration order ("character" .. "world_boss").
  static std::span<const std::string_view> part_keys();

  // The view of a state; `with_lookup` carries the lookup cache, else `lookup` is null. `clock` gives
  // server_time and the local offset of the time stamps.
  static GameStateView from_game_state(const gamestate::GameState& state, bool with_lookup,
                                       const clock::Clock& clock = clock::system_clock());

  GameStateView();
  ~GameStateView();
  GameStateView(const GameStateView&);
  GameStateView(GameStateView&&) noexcept;
  GameStateView& operator=(const GameStateView&);
  GameStateView& operator=(GameStateView&&) noexcept;

  // A part by its view key; null when the state holds none (or, for lookup, when not asked for).
  const nlohmann::json& part(std::string_view key) const;
  const std::optional<std::int64_t>& trust_counter() const { return trust_counter_; }
  static constexpr std::uint64_t kBagSlots = 5;
  std::uint64_t bag_slots() const { return kBagSlots; }
  const std::string& server_time() const { return server_time_; }

  // The `state` of a game_state line: the 22 keys in declaration order, each part's objects sorted.
  void write_state(json::Writer& w) const;
  std::string state_text() const;
  // The same text as `from_game_state(state, with_lookup, clock).state_text()`, written straight from
  // the state without building the view.
  static std::string state_text_of(const gamestate::GameState& state, bool with_lookup,
                                   const clock::Clock& clock = clock::system_clock());
  // One JSON object sorted at every level, the top included: the answer to a performed command.
  nlohmann::json serialize_to_value() const;

 private:
  std::vector<nlohmann::json> parts_;  // in part_keys() order
  std::optional<std::int64_t> trust_counter_;
  std::string server_time_;
};

}  // namespace korva_sf_core::gamestate_json
