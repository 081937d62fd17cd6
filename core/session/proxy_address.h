// How an account's proxy is handed to libcurl, shared by the game client and the node's own web requests.
#pragma once

#include <optional>
#include <string>

#include "core/session/http_client.h"

namespace korva_sf_core::http_client {

// The address libcurl is given for an account's proxy ("host:port" without a scheme is an http proxy);
// none when it is unusable (no host, a scheme other than http, https, socks4, socks4a, socks5, socks5h).
std::optional<std::string> proxy_address(const ProxySpec& proxy);

}  // namespace korva_sf_core::http_client
