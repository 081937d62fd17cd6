#include "core/session/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <tuple>

#include "core/base/log.h"
#include "core/protocol/url.h"
#include "core/session/proxy_address.h"
#include "core/session/transfers.h"

namespace korva_sf_core {

std::string redact_proxy_url(std::string_view url) {
  auto scheme = url.find("://");
  std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  auto end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? url.npos : end - start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out.append(authority.substr(at + 1));
  if (end != std::string_view::npos) out.append(url.substr(end));
  return out;
}

std::string ProxySpec::display_url() const {
  return redact_proxy_url(url);
}

}  // namespace korva_sf_core

namespace korva_sf_core::http_client {
namespace {

constexpr log::Target kLog("korva_sf_core::http_client");

void global_init() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

struct Sink {
  std::string* body;
  bool over_cap = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->body->size() + size * n > kMaxAnswerBytes) {
    sink->over_cap = true;
    return 0;
  }
  sink->body->append(data, size * n);
  return size * n;
}

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// "scheme://host:port" with the scheme's port filled in; none for a text that is no URL.
std::optional<std::string> origin_of(const char* url) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return std::nullopt;
  std::string out;
  for (auto [part, flags, sep] :
       {std::tuple{CURLUPART_SCHEME, 0u, "://"}, std::tuple{CURLUPART_HOST, 0u, ":"},
        std::tuple{CURLUPART_PORT, unsigned{CURLU_DEFAULT_PORT}, ""}}) {
    char* piece = nullptr;
    if (curl_url_get(u.get(), part, &piece, flags) != CURLUE_OK) return std::nullopt;
    for (const char* c = piece; *c != '\0'; ++c)
      out.push_back(*c >= 'A' && *c <= 'Z' ? static_cast<char>(*c - 'A' + 'a') : *c);
    curl_free(piece);
    out += sep;
  }
  return out;
}

// The host of a URL for a log line: nothing of its path or query, which may carry a session's keys.
std::string host_of(const char* url) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  char* host = nullptr;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url, 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
    return "an unreadable address";
  std::string out(host);
  curl_free(host);
  return out;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

bool supported_proxy_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "socks4" || s == "socks4a" || s == "socks5" || s == "socks5h";
}

}  // namespace

CaStore ca_store_from_environment() {
  auto variable = [](const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
  };
  CaStore store;
  store.file = variable("CURL_CA_BUNDLE");
  if (store.file.empty()) store.file = variable("SSL_CERT_FILE");
  store.dir = variable("SSL_CERT_DIR");
  return store;
}

static_assert(transfers::kDescriptorReserve == 64, "kTooManyOpenFiles names the reserve");

CoreError failed_request(std::string_view refusal) {
  // The error keeps a view of its text: only the constants themselves may be handed on.
  if (refusal == kTooManyOpenFiles) return CoreError::connection_failed(kTooManyOpenFiles);
  for (std::string_view cancel : {kCancelled, kCancelledBotStop, kCancelledAccountRemoval})
    if (refusal == cancel) return CoreError::cancelled(cancel);
  return CoreError::connection_failed();
}

std::string_view cancel_text(CancelCause cause) {
  switch (cause) {
    case CancelCause::BotStop:
      return kCancelledBotStop;
    case CancelCause::AccountRemoval:
      return kCancelledAccountRemoval;
    case CancelCause::NodeStop:
      break;
  }
  return kCancelled;
}

namespace {

std::atomic<bool> g_cancel_all{false};
thread_local const std::stop_token* t_cancel_token = nullptr;
thread_local const std::atomic<CancelCause>* t_cancel_cause = nullptr;

// Whether a request of a thread whose innermost scope holds `token` (a std::stop_token, none outside a
// scope) is to end. The transfer runs on another thread: it is handed the token.
bool cancelled(const void* token) {
  return g_cancel_all.load(std::memory_order_relaxed) ||
         (token != nullptr && static_cast<const std::stop_token*>(token)->stop_requested());
}

bool cancelled_here() {
  return cancelled(t_cancel_token);
}

// The refusal of a request cancelled here: the node's stop counts before the scope's.
std::string_view cancel_text_here() {
  if (g_cancel_all.load(std::memory_order_relaxed) || t_cancel_cause == nullptr) return kCancelled;
  return cancel_text(t_cancel_cause->load(std::memory_order_relaxed));
}

int on_progress(void* token, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return cancelled(token) ? 1 : 0;
}

}  // namespace

void cancel_all_requests() {
  g_cancel_all.store(true, std::memory_order_relaxed);
}

CancelScope::CancelScope(std::stop_token token, const std::atomic<CancelCause>* cause)
    : token_(std::move(token)), outer_(t_cancel_token), outer_cause_(t_cancel_cause) {
  t_cancel_token = &token_;
  t_cancel_cause = cause;
}

CancelScope::~CancelScope() {
  t_cancel_token = outer_;
  t_cancel_cause = outer_cause_;
}

Transfer perform_transfer(void* easy, const std::string& route) {
  if (cancelled_here()) return {CURLE_ABORTED_BY_CALLBACK, false, true, cancel_text_here()};
  CURL* const h = static_cast<CURL*>(easy);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, t_cancel_token);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  const transfers::Outcome done = transfers::run(h, route, cancelled, t_cancel_token);
  const bool cancelled = done.code == CURLE_ABORTED_BY_CALLBACK;
  return {done.code, done.out_of_descriptors, cancelled, cancelled ? cancel_text_here() : std::string_view()};
}

std::string connection_route(const std::optional<ProxyAddress>& via, std::string_view target) {
  std::string route = origin_of(std::string(target).c_str()).value_or(std::string(target));
  if (via) {
    // The credentials count: a tunnel opened with one account's must never carry another's requests.
    route += '\n' + via->url + '\n' + (via->username ? "u" + *via->username : std::string("-")) + '\n' +
             via->password.value_or("");
  }
  return route;
}

bool valid_header_value(std::string_view v) {
  for (char ch : v) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

HttpClient::~HttpClient() {
  // The connections of a route no other client holds end with this one.
  for (const std::string& route : routes_)
    transfers::release(route);
  for (Handle& h : pool_) {
    curl_easy_cleanup(static_cast<CURL*>(h.easy));
    curl_slist_free_all(static_cast<curl_slist*>(h.lines));
  }
}

std::optional<HttpResponse> HttpClient::get(const std::string& url, const Headers& headers,
                                            std::string* refusal) const {
  return perform(url, headers, nullptr, refusal);
}

std::optional<HttpResponse> HttpClient::post(const std::string& url, const Headers& headers,
                                             std::string_view body, std::string* refusal) const {
  return perform(url, headers, &body, refusal);
}

std::optional<HttpResponse> HttpClient::perform(const std::string& url, const Headers& headers,
                                                const std::string_view* body, std::string* refusal) const {
  for (const auto& [name, value] : headers)
    if (!valid_header_value(value) || !valid_header_value(name)) return std::nullopt;
  Handle handle;
  {
    std::lock_guard lock(pool_mu_);
    if (!pool_.empty()) {
      handle = std::move(pool_.back());
      pool_.pop_back();
    }
  }
  if (handle.easy == nullptr) handle.easy = curl_easy_init();
  if (handle.easy == nullptr) return std::nullopt;
  CURL* const h = static_cast<CURL*>(handle.easy);
  struct GiveBack {
    const HttpClient* client;
    Handle& handle;
    ~GiveBack() {
      // The error buffer lived on this call's stack: a pooled handle must not keep pointing at it.
      curl_easy_setopt(static_cast<CURL*>(handle.easy), CURLOPT_ERRORBUFFER, nullptr);
      std::lock_guard lock(client->pool_mu_);
      client->pool_.push_back(std::move(handle));
    }
  } give_back{this, handle};
  auto refuse = [&](std::string why) -> std::optional<HttpResponse> {
    if (refusal != nullptr) *refusal = std::move(why);
    return std::nullopt;
  };

  // A session sends the same headers request after request: their lines are built when they change.
  if (handle.lines == nullptr || handle.headers != headers) {
    std::unique_ptr<curl_slist, SlistFree> list;
    auto add = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(list.get(), line.c_str());
      if (next != nullptr) {
        (void)list.release();
        list.reset(next);
      }
    };
    add(std::string("accept-language: ") + std::string(kAcceptLanguage));
    for (const auto& [name, value] : headers)
      add(value.empty() ? name + ";" : name + ": " + value);
    // The handle may still point at the old lines: nothing reads them before the next CURLOPT_HTTPHEADER.
    curl_slist_free_all(static_cast<curl_slist*>(handle.lines));
    handle.lines = list.release();
    handle.headers = headers;
  }
  curl_slist* const lines = static_cast<curl_slist*>(handle.lines);

  // Redirects are followed here, and only within the request's own origin: the session headers and
  // the account's token must never reach another host, nor another port of the same one.
  std::string target = url;
  const std::string_view* send = body;
  for (int hop = 0;; ++hop) {
    CaStore ca = ca_store_from_environment();
    // After a GET that went through under the same certificate store, a GET keeps every option but its
    // own four: resetting the handle and setting them all again cost as much as the rest of a request.
    // Anything else (a POST before or now, a failure, another store) starts from a reset handle.
    std::optional<ProxyAddress> via = request_proxy(proxy_, target);
    const bool reuse = send == nullptr && handle.plain_get && handle.ca == ca && handle.via == via;
    handle.plain_get = false;
    if (!reuse) {
      // The connections stay with the route, whatever the handle.
      curl_easy_reset(h);
      curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.total.count()));
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
      if (!ca.file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.file.c_str());
      if (!ca.dir.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, ca.dir.c_str());
      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
      set_proxy(h, via, proxy_.has_value());
      if (send != nullptr) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, send->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(send->size()));
      }
    }
    HttpResponse resp;
    Sink sink{&resp.body};
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, lines);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    const std::string route = connection_route(via, target);
    {
      std::lock_guard lock(pool_mu_);
      if (routes_.insert(route).second) transfers::hold(route);
    }
    const Transfer transfer = perform_transfer(h, route);
    const auto rc = static_cast<CURLcode>(transfer.code);
    if (send == nullptr && rc == CURLE_OK && !sink.over_cap) {
      handle.plain_get = true;
      handle.ca = std::move(ca);
      handle.via = via;
    }
    if (sink.over_cap || rc == CURLE_FILESIZE_EXCEEDED)
      return refuse("the answer is larger than " + std::to_string(kMaxAnswerBytes) + " bytes; not read");
    if (transfer.out_of_descriptors) return refuse(std::string(kTooManyOpenFiles));
    if (transfer.cancelled) return refuse(std::string(transfer.cancel_text));
    long status = 0;
    if (rc == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The proxy's refusal is told as the proxy's: a wrong proxy password must not look like a dead server.
    if (via && proxy_refusal(h, *via, target, status)) {
      handle.plain_get = false;
      return rc == CURLE_OK ? std::optional(HttpResponse{status, std::move(resp.body)}) : std::nullopt;
    }
    if (rc != CURLE_OK) {
      // The caller tells only that the server could not be reached; the transport's own reason (a
      // refused certificate, a time-out, a refused connection) goes to the log, once.
      kLog.warn("Request to {} failed: {}", host_of(target.c_str()),
                errbuf[0] != '\0' ? std::string_view(errbuf) : std::string_view(curl_easy_strerror(rc)));
      return std::nullopt;
    }
    resp.status = status;
    char* location = nullptr;
    if (!is_redirect(status) || curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
        location == nullptr)
      return resp;
    const auto to = origin_of(location);
    if (!to || to != origin_of(target.c_str()))
      return refuse("a redirect to another origin (" + to.value_or("no URL") + ") was not followed");
    if (hop == kMaxRedirects) return refuse("more than " + std::to_string(kMaxRedirects) + " redirects");
    target = location;
    // As browsers do: 303 always, and 301 and 302 after a POST, go on with a GET.
    if (status == 303 || status == 301 || status == 302) send = nullptr;
  }
}

std::optional<ProxyAddress> proxy_address(const ProxySpec& proxy) {
  auto url = protocol::Url::parse(proxy.url);
  // "host:port" reads as a scheme and a path: such a text is an http proxy.
  if ((!url || !url->has_host()) && proxy.url.find("://") == std::string::npos)
    url = protocol::Url::parse("http://" + proxy.url);
  if (!url || !url->has_host() || !supported_proxy_scheme(url->scheme())) return std::nullopt;
  ProxyAddress out;
  out.shown = proxy.display_url();
  if (proxy.username) {
    // libcurl would take the credentials written into the address over the ones set beside it.
    out.url = redact_proxy_url(url->text());
    out.username = proxy.username;
    out.password = proxy.password.value_or("");
  } else {
    out.url = url->text();
  }
  return out;
}

std::optional<ProxyAddress> environment_proxy(std::string_view target) {
  const bool https = starts_with_ignoring_case(target, "https:");
  const std::array<const char*, 4> names =
      https ? std::array{"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}
            : std::array{"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    ProxyAddress out;
    out.url = value;
    out.shown = redact_proxy_url(out.url);
    return out;
  }
  return std::nullopt;
}

std::optional<ProxyAddress> request_proxy(const std::optional<ProxyAddress>& account,
                                          std::string_view target) {
  return account ? account : environment_proxy(target);
}

void set_proxy(void* easy, const std::optional<ProxyAddress>& via, bool account) {
  CURL* const h = static_cast<CURL*>(easy);
  // Set either way: libcurl's own look at the environment skips "HTTP_PROXY".
  curl_easy_setopt(h, CURLOPT_PROXY, via ? via->url.c_str() : "");
  if (via && via->username) {
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, via->username->c_str());
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, via->password ? via->password->c_str() : "");
  }
  // Every request goes through the account's proxy, whatever the environment says.
  if (account) curl_easy_setopt(h, CURLOPT_NOPROXY, "");
}

std::optional<std::string> proxy_refusal(void* easy, const ProxyAddress& proxy, std::string_view target,
                                         long status) {
  CURL* const h = static_cast<CURL*>(easy);
  long tunnel = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnel);
  const bool http_proxy = proxy.url.find("://") == std::string::npos ||
                          starts_with_ignoring_case(proxy.url, "http:") ||
                          starts_with_ignoring_case(proxy.url, "https:");
  // A request forwarded by an http proxy (an http address) takes its answer from the proxy.
  const bool forwarded = http_proxy && starts_with_ignoring_case(target, "http:");
  long code = 0;
  if (tunnel != 0 && (tunnel < 200 || tunnel > 299))
    code = tunnel;
  else if (forwarded && status == 407)
    code = status;
  if (code == 0) return std::nullopt;
  const std::string host = host_of(std::string(target).c_str());
  std::string why = code == 407 || code == 401
                        ? fmt::format("the proxy {} refused the credentials ({})", proxy.shown, code)
                        : fmt::format("the proxy {} refused the tunnel to {} ({})", proxy.shown, host, code);
  kLog.warn("Request to {} failed: {}", host, why);
  return why;
}

std::shared_ptr<HttpClient> build(const ConnectionOptions& options, Timeouts timeouts) {
  global_init();
  std::shared_ptr<HttpClient> client(new HttpClient());
  client->timeouts_ = timeouts;
  if (options.proxy) {
    const ProxySpec& account_proxy = *options.proxy;
    auto address = proxy_address(account_proxy);
    if (!address) return nullptr;
    client->proxy_ = std::move(*address);
  }
  std::string ua = options.user_agent ? *options.user_agent : std::string(kDefaultUserAgent);
  if (!valid_header_value(ua)) return nullptr;
  client->user_agent_ = std::move(ua);
  return client;
}

}  // namespace korva_sf_core::http_client
