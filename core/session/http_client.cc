#include "core/session/http_client.h"

#include <curl/curl.h>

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

void global_init() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool supported_proxy_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "socks4" || s == "socks4a" || s == "socks5" || s == "socks5h";
}

}  // namespace

bool valid_header_value(std::string_view v) {
  for (char ch : v) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

HttpClient::~HttpClient() {
  for (void* h : pool_)
    curl_easy_cleanup(static_cast<CURL*>(h));
}

std::optional<HttpResponse> HttpClient::get(const std::string& url, const Headers& headers) const {
  return perform(url, headers, nullptr);
}

std::optional<HttpResponse> HttpClient::post(const std::string& url, const Headers& headers,
                                             std::string_view body) const {
  return perform(url, headers, &body);
}

std::optional<HttpResponse> HttpClient::perform(const std::string& url, const Headers& headers,
                                                const std::string_view* body) const {
  for (const auto& [name, value] : headers)
    if (!valid_header_value(value) || !valid_header_value(name)) return std::nullopt;
  CURL* h = nullptr;
  {
    std::lock_guard lock(pool_mu_);
    if (!pool_.empty()) {
      h = static_cast<CURL*>(pool_.back());
      pool_.pop_back();
    }
  }
  if (h == nullptr) h = curl_easy_init();
  if (h == nullptr) return std::nullopt;
  // A reset handle keeps its live connections, so the pool still reuses them.
  curl_easy_reset(h);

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

  HttpResponse resp;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.total.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Credentials never follow a redirect to another host.
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &resp.body);
  if (proxy_) {
    curl_easy_setopt(h, CURLOPT_PROXY, proxy_->url.c_str());
    if (proxy_->username) {
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy_->username->c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy_->password ? proxy_->password->c_str() : "");
    }
    // Every request goes through the account's proxy, whatever the environment says.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  }
  if (body != nullptr) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  {
    std::lock_guard lock(pool_mu_);
    pool_.push_back(h);
  }
  if (rc != CURLE_OK) return std::nullopt;
  resp.status = status;
  return resp;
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
