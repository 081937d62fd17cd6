// A small blocking HTTP(S) client over libcurl for the node's own web requests (update manifest and
// downloads, chat notifications): one request per call, TLS peers verified, time-outs, a cap on the body,
// and https only unless a caller allows plain http to a loopback address (tests).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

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
};

struct Response {
  long status = 0;
  std::string body;
  // Header names lower-cased, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
  const std::string* header(std::string_view lower_name) const;
};

// No answer (bad URL, refused scheme, unreachable host, time-out, body over the cap): the client's error
// text.
tl::expected<Response, std::string> perform(const Request& request);

// True for "https://..." and, when allowed, "http://" to 127.0.0.0/8, localhost or [::1].
bool scheme_allowed(std::string_view url, bool allow_loopback_http);

}  // namespace korva_sf_lib::web
