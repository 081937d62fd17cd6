// Kinds of game server (the operator's, the private-server software's, any other) with the bot features
// each supports and the quirks it has.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/protocol/protocol.h"

namespace korva_sf_core::protocol {

// Position i stands for one group of bot activities (expeditions, underworld, pets, ...).
using ServerFeatures = std::array<bool, 13>;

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
