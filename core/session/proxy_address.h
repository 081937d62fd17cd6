// How a request's proxy is handed to libcurl, shared by the game client and the node's own web requests:
// the account's own proxy with the record's credentials, else the proxy the environment names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/session/http_client.h"

namespace korva_sf_core::http_client {

// The account's proxy; none when it is unusable (no host, a scheme other than http, https, socks4, socks4a,
// socks5, socks5h).
std::optional<ProxyAddress> proxy_address(const ProxySpec& proxy);

// The proxy the environment names for a request to `target`, as curl's users write it: "http_proxy" or
// "HTTP_PROXY" for an http address, "https_proxy" or "HTTPS_PROXY" for an https one, else "all_proxy" or
// "ALL_PROXY"; the lower-case form first, an empty value as none. "no_proxy"/"NO_PROXY" are libcurl's own.
std::optional<ProxyAddress> environment_proxy(std::string_view target);

// The proxy of a request to `target`: the account's, else the environment's.
std::optional<ProxyAddress> request_proxy(const std::optional<ProxyAddress>& account,
                                          std::string_view target);

// Sets `via` as the proxy of `easy` (a CURL*), none when it is empty. An account's own proxy (`account`)
// beats the environment's "no_proxy" too.
void set_proxy(void* easy, const std::optional<ProxyAddress>& via, bool account);

// After a transfer of `easy` through `proxy` to `target` (`status` its answer's, 0 when none came): the
// proxy's refusal of the request, told once at warning level ("the proxy ... refused the credentials
// (407)"), when the proxy refused the tunnel or a forwarding proxy answered 407; none otherwise.
std::optional<std::string> proxy_refusal(void* easy, const ProxyAddress& proxy, std::string_view target,
                                         long status);

}  // namespace korva_sf_core::http_client
