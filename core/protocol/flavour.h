// Kinds of game server (the operator's, the private-server software's, any other) with the bot features
// each supports and the quirks it has.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/protocol/protocol.h"

namespace korva_sf_core::protocol {

// Position i stands for one group of bot activities (expeditions, underworld, pets, ...).
using ServerFeatures = std::array<bool, 13>;

// The positions of ServerFeatures by the activities they stand for.
enum class ServerFeature : std::uint8_t {
  Expeditions = 0,
  Underworld = 1,
  Pets = 2,
  Fortress = 3,
  Dungeons = 4,  // the dungeons and the tower
  Hellevator = 5,
  LegendaryDungeon = 6,
  WorldBoss = 7,
  IdleGame = 8,
  Scrapbook = 9,
  DiceGame = 10,  // the dice game and the lucky turn
  Reserved = 11,  // gates no setting; only the operator's servers have it
  Tasks = 12,     // the daily tasks
};
static_assert(static_cast<std::size_t>(ServerFeature::Tasks) + 1 == std::tuple_size_v<ServerFeatures>);

constexpr bool has(const ServerFeatures& features, ServerFeature feature) {
  return features[static_cast<std::size_t>(feature)];
}

class ServerFlavour {
 public:
  virtual ~ServerFlavour() = default;
  virtual std::string fmt() const = 0;
  virtual std::string_view name() const = 0;
  virtual ServerFeatures features() const = 0;
  virtual ServerRules rules() const = 0;
};

const ServerFlavour& official_flavour();
const ServerFlavour& pandora_flavour();
const ServerFlavour& unknown_flavour(bool rules_on);

// Picked anew on every call: what was learned about the host can change it.
const ServerFlavour& server_flavour(const Url& url);

}  // namespace korva_sf_core::protocol
