// The HTTP client of one account's game traffic (libcurl): a desktop browser's user agent, an English
// language preference, the account's own proxy (which beats the proxy environment variables), short
// time-outs. Built once per account login and shared by the account's sessions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"

namespace korva_sf_core {

// An account's proxy as the node's account record carries it.
struct ProxySpec {
  std::string url;
  std::optional<std::string> username;
  std::optional<std::string> password;

  // The URL without any user name and password, for lines and logs.
  std::string display_url() const;
  friend bool operator==(const ProxySpec&, const ProxySpec&) = default;
};

// A proxy URL with "user:password@" removed.
std::string redact_proxy_url(std::string_view url);

struct ConnectionOptions {
  std::optional<std::string> user_agent;
  std::optional<ProxySpec> proxy;
  std::uint32_t expected_server_version = 0;
  bool error_on_unsupported_version = false;
};

namespace http_client {

inline constexpr std::string_view kDefaultUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/115.0.0.0 Safari/537.36";
inline constexpr std::string_view kAcceptLanguage = "en;q=0.7,en-US;q=0.6";

struct Timeouts {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds total{30000};
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Far beyond the largest answer a game or sign-on server gives; a larger one fails unread.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{16} << 20;
// Redirects followed within a request's own origin at most; one to another origin is never followed.
inline constexpr int kMaxRedirects = 10;

// The refusal of a request that found no file descriptor for its socket beyond the reserve the node keeps
// for its own files (64, transfers::kDescriptorReserve).
inline constexpr std::string_view kTooManyOpenFiles =
    "too many open files: no descriptor is left for a connection beyond the 64 the node keeps for its own "
    "files; raise the limit of open files (ulimit -n, or LimitNOFILE= in its systemd unit)";
// The error of a request that gave nothing: ConnectionFailed, saying so when `refusal` is
// kTooManyOpenFiles; Cancelled when it is one of the cancel texts below.
CoreError failed_request(std::string_view refusal);

// The refusal of a request that a stop ended or kept from starting, naming the stop: the node's, the bot's,
// or the one of the account's removal.
inline constexpr std::string_view kCancelled = "cancelled: the node is stopping";
inline constexpr std::string_view kCancelledBotStop = "cancelled: the bot is stopping";
inline constexpr std::string_view kCancelledAccountRemoval = "cancelled: the account is being removed";
enum class CancelCause : std::uint8_t { NodeStop, BotStop, AccountRemoval };
std::string_view cancel_text(CancelCause cause);

// From now on every request of the process ends: one under way within about a second (libcurl looks at it
// between two waits), a later one before it sends anything. A stop so takes no request's time-out.
void cancel_all_requests();

// While it lives, the requests made on this thread end as `cancel_all_requests` ends them also once
// `token`'s stop is requested: a stopped bot sends nothing more. Their refusal names `*cause` as it is
// then (the node's stop without one). Scopes nest; the innermost counts.
class CancelScope {
 public:
  explicit CancelScope(std::stop_token token, const std::atomic<CancelCause>* cause = nullptr);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  std::stop_token token_;
  const std::stop_token* outer_;
  const std::atomic<CancelCause>* outer_cause_;
};

// What libcurl is given for a proxy (built by proxy_address.h).
struct ProxyAddress {
  // The address ("host:port" without a scheme is an http proxy). When `username` is given it holds no user
  // information: the record's credentials replace any written into the address.
  std::string url;
  std::optional<std::string> username;
  std::optional<std::string> password;
  // The address without any user name and password, for logs.
  std::string shown;
  friend bool operator==(const ProxyAddress&, const ProxyAddress&) = default;
};

// The connections a request to `target` through `via` may use: those of its server's origin behind the
// same proxy with the same credentials.
std::string connection_route(const std::optional<ProxyAddress>& via, std::string_view target);

// One curl transfer of `easy` (a CURL*, for every client of the process) over the connections of `route`:
// its CURLcode, whether it failed for want of a file descriptor for its socket (none left, or the reserve
// kept for the node's own files reached), which curl itself tells only as a failed connect, and whether a
// stop ended it or kept it from starting.
struct Transfer {
  int code = 0;
  bool out_of_descriptors = false;
  bool cancelled = false;
  std::string_view cancel_text;  // the refusal of a cancelled one
};
Transfer perform_transfer(void* easy, const std::string& route);

// Visible ASCII, tab and bytes from 0x80: what a header value may hold.
bool valid_header_value(std::string_view v);

// The certificate authorities the variables of curl's own users name, read afresh for each request:
// the bundle file from CURL_CA_BUNDLE, else SSL_CERT_FILE; the directory of hashed certificates from
// SSL_CERT_DIR. An empty field leaves the machine's own store in place.
struct CaStore {
  std::string file;
  std::string dir;
  friend bool operator==(const CaStore&, const CaStore&) = default;
};
CaStore ca_store_from_environment();

class HttpClient {
 public:
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Nothing on any transport failure (no connection, time-out, bad header, unreadable body); when the
  // client itself refused (an answer over kMaxAnswerBytes, a redirect to another origin or too many
  // redirects) or no descriptor was left for a connection, `refusal` says why. Safe from several threads;
  // each call takes a pooled handle (which holds no descriptor) and the connections of its route.
  std::optional<HttpResponse> get(const std::string& url, const Headers& headers,
                                  std::string* refusal = nullptr) const;
  std::optional<HttpResponse> post(const std::string& url, const Headers& headers, std::string_view body,
                                   std::string* refusal = nullptr) const;

  const std::string& user_agent() const { return user_agent_; }
  bool has_proxy() const { return proxy_.has_value(); }

 private:
  friend std::shared_ptr<HttpClient> build(const ConnectionOptions&, Timeouts);
  // A pooled curl handle, with what its last request left set in it.
  struct Handle {
    void* easy = nullptr;
    // Its last request was a GET that went through, under `ca` and `via`: a GET needs only its own options.
    bool plain_get = false;
    CaStore ca;
    std::optional<ProxyAddress> via;
    // The header lines handed to curl, built from `headers`.
    Headers headers;
    void* lines = nullptr;
  };
  HttpClient() = default;
  std::optional<HttpResponse> perform(const std::string& url, const Headers& headers,
                                      const std::string_view* body, std::string* refusal) const;

  std::string user_agent_;
  std::optional<ProxyAddress> proxy_;
  Timeouts timeouts_;
  mutable std::mutex pool_mu_;
  mutable std::vector<Handle> pool_;
  // The routes its requests have taken (transfers.h), held while it lives.
  mutable std::set<std::string> routes_;
};

// Nothing when the options cannot make a client (unusable proxy address or user agent). No network I/O.
std::shared_ptr<HttpClient> build(const ConnectionOptions& options, Timeouts timeouts = {});

}  // namespace http_client

using HttpClient = http_client::HttpClient;

}  // namespace korva_sf_core
