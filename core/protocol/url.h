// A parsed absolute URL as the session keeps it: the normalised text (host lowercased for http and
// https, "/" as the path of a bare host) and its host. Request URLs are built by gluing onto the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korva_sf_core::protocol {

class Url {
 public:
  // Nothing when the text is not an absolute URL (no scheme, or a scheme that needs a host and has none).
  static std::optional<Url> parse(std::string_view text);
  // Whether curl reads `text` as an absolute URL: parse()'s test without building the parts, for a
  // text glued onto a parsed URL's own (so its scheme and host are that URL's).
  static bool readable(const std::string& text);

  const std::string& text() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  // Empty when the URL has none.
  const std::string& host() const { return host_; }
  bool has_host() const { return !host_.empty(); }
  const std::string& path() const { return path_; }

  bool operator==(const Url& o) const { return text_ == o.text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::string path_;
};

}  // namespace korva_sf_core::protocol
