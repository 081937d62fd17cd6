// The two request protocols of the game servers (the plain one on "cmd.php", the AES one on
// "req.php"), which of them to try for a server, and the endpoint each host was last heard on.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/url.h"

namespace korva_sf_core::protocol {

// Host names, keys and IVs that belong to the operator and the private-server software. Set once at
// start-up (before the first request); tests replace them.
struct ProtocolSettings {
  // The second label from the right of every operator game host.
  std::string game_label = "sfgame";
  // Host names of the private-server software (compared lowercased).
  std::vector<std::string> private_server_hosts;
  // Also the key of the original encrypted protocol; a session holding it has not been handed a key yet.
  std::string default_crypto_key = "k3#Tz!pW8@mR2^vL";
  std::string default_iv = "Rb4!Gm9?Yw2$Ue6+";
  std::string pandora_key = "Hq7%Lw@2Zr^Vn8#P";
  std::string pandora_iv = "c5&Ty!Kd3*Mb6(Xf";
};

const ProtocolSettings& settings();
void set_settings(ProtocolSettings s);

enum class GuildUpgradeCost : std::uint8_t { AsListed = 0, AlwaysMushrooms = 1 };

struct ServerRules {
  bool one_thing_at_a_time = false;
  GuildUpgradeCost guild_upgrade_cost = GuildUpgradeCost::AsListed;
  bool sessionid_invalid_may_be_a_refusal = false;
  bool quest_finish_needs_update = false;

  static constexpr ServerRules all_off() { return {}; }
  static constexpr ServerRules all_on() { return {true, GuildUpgradeCost::AlwaysMushrooms, true, true}; }
  bool is_all_on() const { return *this == all_on(); }
  std::string fmt() const;  // "ServerRules { one_thing_at_a_time: false, ... }"
  bool operator==(const ServerRules&) const = default;
};

std::string_view fmt(GuildUpgradeCost c);

// Everything an encoder needs of the session, borrowed for one call.
struct RequestParts {
  const Url& server_url;
  std::string_view request_text;
  std::string_view session_id;
  std::string_view crypto_id;
  std::string_view crypto_key;
  std::uint32_t request_number = 0;
};

// State an answer hook keeps between the answers of one session (the last full legacy save).
struct AnswerHookState {
  std::mutex mu;
  std::vector<std::int64_t> save;
};

class Protocol {
 public:
  virtual ~Protocol() = default;
  virtual std::string fmt() const = 0;
  virtual std::string_view endpoint() const = 0;
  virtual std::string_view name() const = 0;
  virtual std::string encode_request(const RequestParts& parts) const = 0;
  // `state` is the session's hook state; the caller holds its lock.
  virtual std::string answer_hook(std::string answer, std::vector<std::int64_t>& state) const = 0;
  virtual ServerRules rules() const = 0;
};

const Protocol& modern();
const Protocol& legacy_pandorasf();
const Protocol& legacy_default();

bool is_official_host(const Url& url);
bool is_private_server_host(const Url& url);
// Never empty.
std::vector<const Protocol*> protocols_to_try(const Url& url);

// The host-to-endpoint record of which protocol answered last.
void learn_protocol(std::string_view host, std::string_view endpoint);
void reset_learned_protocols();  // tests

// Pieces used by the encoders, exposed for tests.
// AES-128-CBC with '|' padding to whole blocks.
std::string legacy_encrypt(std::string_view plain, std::string_view key16, std::string_view iv16);
std::string legacy_url(const RequestParts& parts, std::string_view key16, std::string_view iv16, double rnd);
std::string format_rnd(double rnd);
// The rewrite of true/false inside '/' lists that legacy servers send.
std::string rewrite_booleans(std::string answer);

}  // namespace korva_sf_core::protocol
