#include "core/session/http_client.h"

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <tuple>

#include "core/base/log.h"
#include "core/protocol/url.h"
#include "core/session/proxy_address.h"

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

bool cancelled_here() {
  return g_cancel_all.load(std::memory_order_relaxed) ||
         (t_cancel_token != nullptr && t_cancel_token->stop_requested());
}

// The refusal of a request cancelled here: the node's stop counts before the scope's.
std::string_view cancel_text_here() {
  if (g_cancel_all.load(std::memory_order_relaxed) || t_cancel_cause == nullptr) return kCancelled;
  return cancel_text(t_cancel_cause->load(std::memory_order_relaxed));
}

int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return cancelled_here() ? 1 : 0;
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

Transfer perform_transfer(void* easy) {
  if (cancelled_here()) return {CURLE_ABORTED_BY_CALLBACK, false, true, cancel_text_here()};
  CURL* const h = static_cast<CURL*>(easy);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  errno = 0;
  const CURLcode rc = curl_easy_perform(h);
  // curl only says it could not connect; errno tells a socket refused for want of descriptors.
  const bool out_of_descriptors = rc != CURLE_OK && (errno == EMFILE || errno == ENFILE);
  const bool cancelled = rc == CURLE_ABORTED_BY_CALLBACK;
  return {rc, out_of_descriptors, cancelled, cancelled ? cancel_text_here() : std::string_view()};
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
    const bool reuse = send == nullptr && handle.plain_get && handle.ca == ca;
    handle.plain_get = false;
    if (!reuse) {
      // A reset handle keeps its live connections, so the pool still reuses them.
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
      if (proxy_) {
        curl_easy_setopt(h, CURLOPT_PROXY, proxy_->url.c_str());
        if (proxy_->username) {
          curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy_->username->c_str());
          curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy_->password ? proxy_->password->c_str() : "");
        }
        // Every request goes through the account's proxy, whatever the environment says.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
      }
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
    const Transfer transfer = perform_transfer(h);
    const auto rc = static_cast<CURLcode>(transfer.code);
    if (send == nullptr && rc == CURLE_OK && !sink.over_cap) {
      handle.plain_get = true;
      handle.ca = std::move(ca);
    }
    if (sink.over_cap || rc == CURLE_FILESIZE_EXCEEDED)
      return refuse("the answer is larger than " + std::to_string(kMaxAnswerBytes) + " bytes; not read");
    if (transfer.out_of_descriptors) return refuse(std::string(kTooManyOpenFiles));
    if (transfer.cancelled) return refuse(std::string(transfer.cancel_text));
    if (rc != CURLE_OK) {
      // The caller tells only that the server could not be reached; the transport's own reason (a
      // refused certificate, a time-out, a refused connection) goes to the log, once.
      kLog.warn("Request to {} failed: {}", host_of(target.c_str()),
                errbuf[0] != '\0' ? std::string_view(errbuf) : std::string_view(curl_easy_strerror(rc)));
      return std::nullopt;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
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

std::optional<std::string> proxy_address(const ProxySpec& proxy) {
  auto url = protocol::Url::parse(proxy.url);
  // "host:port" reads as a scheme and a path: such a text is an http proxy.
  if ((!url || !url->has_host()) && proxy.url.find("://") == std::string::npos)
    url = protocol::Url::parse("http://" + proxy.url);
  if (!url || !url->has_host() || !supported_proxy_scheme(url->scheme())) return std::nullopt;
  return url->text();
}

std::shared_ptr<HttpClient> build(const ConnectionOptions& options, Timeouts timeouts) {
  global_init();
  std::shared_ptr<HttpClient> client(new HttpClient());
  client->timeouts_ = timeouts;
  if (options.proxy) {
    const ProxySpec& account_proxy = *options.proxy;
    auto address = proxy_address(account_proxy);
    if (!address) return nullptr;
    HttpClient::Proxy p;
    p.url = std::move(*address);
    if (account_proxy.username) {
      p.username = account_proxy.username;
      p.password = account_proxy.password.value_or("");
    }
    client->proxy_ = std::move(p);
  }
  std::string ua = options.user_agent ? *options.user_agent : std::string(kDefaultUserAgent);
  if (!valid_header_value(ua)) return nullptr;
  client->user_agent_ = std::move(ua);
  return client;
}

}  // namespace korva_sf_core::http_client
