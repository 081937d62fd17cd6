// The readers of the arguments that "query" and "perform" carry in `args`: each takes the arguments and
// gives a typed value or the text the controller is shown. They read a copy, log nothing and keep no
// state. Also the action answers' small records and the two wrappers of "game_command". They sit with the
// views, which read the fight try-out's request with them, and keep the node's namespace.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "core/json/errors.h"

namespace korva_sf_core::command {
class Command;
}
namespace korva_sf_core::json {
class BufferedValue;
}

namespace korva_sf_lib::node {

template <class T>
using ArgResult = tl::expected<T, std::string>;

enum class GuildButton : std::uint8_t { Attack, Defense, Hydra, Portal };
enum class SimulateTarget : std::uint8_t { Dungeon, Tower, Arena, Companions };

struct SimulateRequest {
  SimulateTarget target = SimulateTarget::Dungeon;
  bool with_companions = false;
  std::optional<std::string> dungeon_kind;
  std::optional<std::string> dungeon_key;
  std::optional<std::uint64_t> stage;
  friend bool operator==(const SimulateRequest&, const SimulateRequest&) = default;
};

using Args = korva_sf_core::json::BufferedValue;

ArgResult<std::string> arg_string(const Args& args, std::string_view key);
ArgResult<GuildButton> arg_guild_button(const Args& args);
ArgResult<std::uint8_t> arg_hours(const Args& args);
ArgResult<std::uint32_t> arg_iterations(const Args& args);
ArgResult<SimulateRequest> arg_simulate_request(const Args& args);

// A game command from a JSON value: a bare name, or an object with the one member naming it.
korva_sf_core::json::Parsed<korva_sf_core::command::Command> command_from_value(const Args& value);
ArgResult<korva_sf_core::command::Command> unknown_command_error(
    korva_sf_core::json::Parsed<korva_sf_core::command::Command> read);
ArgResult<nlohmann::json> game_state_error(tl::expected<nlohmann::json, std::string> value);

// The answer of the town-watch and guild-button actions.
struct PerformOutcome {
  std::string username;
  std::string server_url;
  std::string outcome;
  nlohmann::json serialize_to_value() const;
};

}  // namespace korva_sf_lib::node
