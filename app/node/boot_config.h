// The boot configuration (shard and accounts) and the account records. One reader of the records walks
// either source: JSON text (the KVR_NODE_CONFIG value or the first input line; errors carry " at line L
// column C") or an already buffered value (the "account" of an "add_account" line; errors carry no
// position).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/errors.h"
#include "core/session/http_client.h"

namespace korva_sf_core::json {
class BufferedValue;
}

namespace korva_sf_lib::node {

// The account's proxy is the HTTP client's own record.
using korva_sf_core::ProxySpec;
using korva_sf_core::redact_proxy_url;

korva_sf_core::json::Parsed<ProxySpec> deserialize_proxy_spec(const korva_sf_core::json::BufferedValue& v);

struct AccountSpec {
  std::string id;
  std::string mode;  // "direct" logs in directly; anything else through the single sign-on
  std::string username;
  std::string password;
  std::optional<std::string> server;
  std::optional<ProxySpec> proxy;
  std::optional<std::string> user_agent;

  static korva_sf_core::json::Parsed<AccountSpec> deserialize_content(
      const korva_sf_core::json::BufferedValue& v);
  friend bool operator==(const AccountSpec&, const AccountSpec&) = default;
};

struct NodeConfig {
  std::string shard;
  std::vector<AccountSpec> accounts;
  friend bool operator==(const NodeConfig&, const NodeConfig&) = default;
};

// The default login mode.
std::string_view default_mode();

// The whole text as one NodeConfig; the error text is positioned.
korva_sf_core::json::Parsed<NodeConfig> parse_node_config(std::string_view text);

// The values a boot text gives under a key that names a secret (an account's or a proxy's "password"), at
// any depth, and so inside a text that holds JSON itself (an account sent as a string): a refusal of the
// text masks them wherever it quotes them. Read past any fault of the text, as far as its strings go.
std::vector<std::string> boot_secrets(std::string_view text);

}  // namespace korva_sf_lib::node
