/*
 * Turns a Request into one libcurl transfer and sorts what came of it into a Response or a
 * Failure. perform() settles the scheme and the proxy address before it creates a handle, then
 * sets the options and blocks until the transfer ends. Meanwhile libcurl hands header lines and
 * body chunks to on_header and on_body, which fill perform()'s local Response through a shared
 * Sink. The checks after the transfer run in a fixed order, and the first that matches decides the
 * caller's error text. An HTTP status such as 404 is no failure by itself: it comes back in the
 * Response.
 */
#include "app/platform/web_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/session/http_client.h"
#include "core/session/proxy_address.h"

namespace korva_sf_lib::web {
namespace {

// Handed to both callbacks as their user pointer. It points at a local of perform(), so it is good
// only during that call.
struct Sink {
  Response* response;
  std::size_t max_body;
  // Tells a stop made by on_body from other write errors, which libcurl reports under the same
  // code.
  bool over_cap = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t len = size * n;
  // Checked before appending, so the body never exceeds the cap: with a cap of 10 and 8 bytes
  // held, a chunk of 2 fits and a chunk of 3 is refused whole.
  if (sink->max_body != 0 && sink->response->body.size() + len > sink->max_body) {
    sink->over_cap = true;
    // A count other than `len` makes libcurl abort the transfer.
    return 0;
  }
  sink->response->body.append(data, len);
  return len;
}

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  // The cast matters: std::isspace is undefined for a negative char, which a byte above 0x7f can
  // be.
  while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
    ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
    --e;
  return std::string(s.substr(b, e - b));
}

// libcurl passes one whole header line at a time, without a terminating zero, so the length comes
// from the arguments.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::string_view line(data, size * n);
  // A new status line (after 100 Continue or a redirect) starts a new header set.
  if (line.starts_with("HTTP/")) {
    sink->response->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    for (char& c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    sink->response->headers.emplace_back(std::move(name), trim(line.substr(colon + 1)));
  }
  return size * n;
}

void global_init() {
  static std::once_flag once;
  // Threads making their first request together wait here until one of them has initialised
  // libcurl.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// "localhost" in any letter case, an IPv4 address of 127.0.0.0/8 in dotted form, or "[::1]".
bool loopback_host(std::string_view host) {
  if (equal_ignoring_case(host, "localhost")) return true;
  // libcurl gives an IPv6 host with its brackets, which inet_pton does not take.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr v6{};
    return ::inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  const std::string text(host);
  in_addr v4{};
  return ::inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace

// The first header of that name, or null. The match is exact, so an upper-case letter in
// `lower_name` finds nothing. The pointer goes stale when `headers` changes or the Response is
// destroyed.
const std::string* Response::header(std::string_view lower_name) const {
  for (const auto& [k, v] : headers)
    if (k == lower_name) return &v;
  return nullptr;
}

bool scheme_allowed(std::string_view url, bool allow_loopback_http, bool allow_plain_http) {
  // The scheme and the host as libcurl itself reads them: a scheme in any letter case, and no user
  // information, port or path passing for the host.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  // With flags 0 libcurl does not guess a missing scheme, so "example.com/x" fails to parse and is
  // refused.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
    return false;
  const auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), which, &text, 0) != CURLUE_OK) return std::nullopt;
    std::unique_ptr<char, decltype(&curl_free)> guard(text, &curl_free);
    return std::string(text);
  };
  const std::optional<std::string> scheme = part(CURLUPART_SCHEME);
  if (!scheme) return false;
  if (equal_ignoring_case(*scheme, "https")) return true;
  if (!equal_ignoring_case(*scheme, "http")) return false;
  if (allow_plain_http) return true;
  if (!allow_loopback_http) return false;
  // Only an address literal or "localhost" (which libcurl answers itself) counts: a name could point
  // anywhere.
  const std::optional<std::string> host = part(CURLUPART_HOST);
  return host && loopback_host(*host);
}

tl::expected<Response, Failure> perform(const Request& request) {
  if (!scheme_allowed(request.url, request.allow_loopback_http, request.allow_plain_http))
    return tl::unexpected(Failure{"only https addresses are allowed"});
  std::optional<korva_sf_core::http_client::ProxyAddress> account_proxy;
  if (request.proxy) {
    account_proxy = korva_sf_core::http_client::proxy_address(*request.proxy);
    // Going on without the account's proxy would send a character's request by another route.
    if (!account_proxy) return tl::unexpected(Failure{std::string(kUnusableProxy)});
  }
  const auto via = korva_sf_core::http_client::request_proxy(account_proxy, request.url);
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return tl::unexpected(Failure{"cannot create an HTTP client"});
  CURL* h = curl.get();
  Response response;
  Sink sink{&response, request.max_body};
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // This list limits schemes, not hosts: the loopback rule rests on scheme_allowed() alone.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR,
                   request.allow_loopback_http || request.allow_plain_http ? "https,http" : "https");
  // A redirect comes back as the answer. Following it would reach an address that scheme_allowed()
  // has not seen.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for time-outs, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // One request per call, on a connection of its own that ends with it, as a handle of its own would have.
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  const korva_sf_core::http_client::CaStore ca = korva_sf_core::http_client::ca_store_from_environment();
  if (!ca.file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.file.c_str());
  if (!ca.dir.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, ca.dir.c_str());
  korva_sf_core::http_client::set_proxy(h, via, account_proxy.has_value());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
  if (request.total_timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  // Zero leaves libcurl's own default connect limit in force; it does not lift it.
  if (request.connect_timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  // Refuses a body by its declared length; on_body catches one that declares none.
  if (request.max_body != 0)
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : request.headers)
    headers = curl_slist_append(headers, (k + ": " + v).c_str());
  // Keep curl from adding "Expect: 100-continue" to larger bodies.
  if (request.method == "POST") headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, &curl_slist_free_all);
  if (headers != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl does not copy the body, so the caller's Request must stay unchanged until the
    // transfer ends. The explicit size lets zero bytes through.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  const korva_sf_core::http_client::Transfer transfer = korva_sf_core::http_client::perform_transfer(
      h, korva_sf_core::http_client::connection_route(via, request.url));
  const auto rc = static_cast<CURLcode>(transfer.code);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  bool in_body = response.status != 0;
  // Comes first because libcurl's text for the stop in on_body would speak of a write error, not
  // of the cap.
  if (sink.over_cap || rc == CURLE_FILESIZE_EXCEEDED)
    return tl::unexpected(Failure{"the answer is larger than " + std::to_string(request.max_body) + " bytes",
                                  in_body, response.status});
  if (transfer.out_of_descriptors)
    return tl::unexpected(
        Failure{std::string(korva_sf_core::http_client::kTooManyOpenFiles), in_body, response.status});
  if (transfer.cancelled)
    return tl::unexpected(Failure{std::string(transfer.cancel_text), in_body, response.status});
  if (via) {
    // Asked before `rc` is looked at: a proxy's 407 to a plain http request is a completed
    // transfer for libcurl.
    if (auto refused = korva_sf_core::http_client::proxy_refusal(h, *via, request.url, response.status))
      return tl::unexpected(Failure{std::move(*refused)});
  }
  if (rc != CURLE_OK) {
    // The buffer was zeroed, so an empty one means libcurl wrote no detail and the general text
    // for the code serves.
    std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return tl::unexpected(Failure{std::move(text), in_body, response.status});
  }
  return response;
}

}  // namespace korva_sf_lib::web
