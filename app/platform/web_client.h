// A small blocking HTTP(S) client over libcurl for the node's own web requests (update manifest and
// downloads, chat notifications): one request per call, TLS peers verified, time-outs, a cap on the body,
// and https only unless a caller allows plain http to a loopback address (tests).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "core/session/http_client.h"

namespace korva_sf_lib::web {

struct Request {
  std::string method = "GET";
  std::string url;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds total_timeout{0};  // 0: none
  std::chrono::milliseconds connect_timeout{30'000};
  std::size_t max_body = 0;  // 0: no cap
  bool allow_loopback_http = false;
  bool allow_plain_http = false;  // any host: only for content that is verified by other means
  // The account's own proxy for requests made on a character's behalf; every request then goes through
  // it, whatever the proxy environment variables say. An unusable address fails the request.
  std::optional<korva_sf_core::ProxySpec> proxy;
};

struct Response {
  long status = 0;
  std::string body;
  // Header names lower-cased, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
  const std::string* header(std::string_view lower_name) const;
};

struct Failure {
  std::string text;      // the client's error text
  bool in_body = false;  // the answer's head had arrived: the body could not be read
  long status = 0;       // the status of that head (0 when none arrived)
};

// The failure text of a request whose proxy address is unusable.
inline constexpr std::string_view kUnusableProxy = "the account's proxy address is not usable";

// No (whole) answer: bad URL, refused scheme, unreachable host, time-out, body over the cap.
tl::expected<Response, Failure> perform(const Request& request);

// True for "https://..." and, when allowed, "http://" to a host that is 127.0.0.0/8 or [::1] written as an
// address, or "localhost" (or, with `allow_plain_http`, any host).
bool scheme_allowed(std::string_view url, bool allow_loopback_http, bool allow_plain_http = false);

}  // namespace korva_sf_lib::web
