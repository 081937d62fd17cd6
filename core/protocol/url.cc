/*
 * Reads absolute URLs through curl's URL interface: Url::parse builds the normalised parts, while
 * Url::readable answers only whether curl accepts a text. Curl's handles and strings are held by
 * owning pointers, so every early return frees them.
 */
#include "core/protocol/url.h"

#include <curl/curl.h>

#include <memory>

#include "core/base/text.h"

namespace korva_sf_core::protocol {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct StrFree {
  void operator()(char* p) const { curl_free(p); }
};

// A missing part and a failed read both come back as an empty string, which is what parse() tests
// for.
std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(u, which, &raw, flags) != CURLUE_OK || raw == nullptr) return {};
  std::unique_ptr<char, StrFree> hold(raw);
  return std::string(raw);
}

void lower_ascii(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u) return std::nullopt;
  // Curl needs a terminating null, which a string_view does not promise.
  std::string owned(text);
  // Any scheme is accepted: a proxy address may be socks5:// and a map log may name file://.
  if (curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  Url url;
  url.scheme_ = part(u.get(), CURLUPART_SCHEME);
  lower_ascii(url.scheme_);
  if (url.scheme_.empty()) return std::nullopt;
  url.host_ = part(u.get(), CURLUPART_HOST);
  if (url.scheme_ == "http" || url.scheme_ == "https") {
    if (url.host_.empty()) return std::nullopt;
    lower_ascii(url.host_);
    // Written back before the whole URL is read below; otherwise text(), which operator==
    // compares, would keep the host's capitals.
    curl_url_set(u.get(), CURLUPART_HOST, url.host_.c_str(), 0);
  }
  url.path_ = part(u.get(), CURLUPART_PATH);
  if (url.path_.empty()) url.path_.push_back('/');
  url.text_ = part(u.get(), CURLUPART_URL);
  if (url.text_.empty()) return std::nullopt;
  return url;
}

bool Url::readable(const std::string& text) {
  // One handle a thread: every request is checked.
  thread_local const std::unique_ptr<CURLU, UrlFree> u(curl_url());
  // The handle keeps its last URL and curl resolves a relative text against it, so the text must
  // bring its own scheme.
  return u && curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
}

}  // namespace korva_sf_core::protocol
