// While it lives, of the proxy environment variables curl's users set (both letter cases of all_proxy,
// http_proxy, https_proxy and no_proxy) only the given ones are set; all are restored afterwards.
#pragma once

#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korva_testing {

class ProxyVariables {
 public:
  static constexpr std::array<const char*, 8> kNames = {"all_proxy",  "ALL_PROXY",   "http_proxy",
                                                        "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                        "no_proxy",   "NO_PROXY"};
  explicit ProxyVariables(const std::map<std::string, std::string>& set = {}) {
    for (const char* n : kNames) {
      const char* v = std::getenv(n);
      saved_.emplace_back(n, v == nullptr ? std::nullopt : std::optional<std::string>(v));
      unsetenv(n);
    }
    for (const auto& [name, value] : set)
      setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyVariables() {
    for (const auto& [n, v] : saved_) {
      if (v)
        setenv(n, v->c_str(), 1);
      else
        unsetenv(n);
    }
  }
  ProxyVariables(const ProxyVariables&) = delete;
  ProxyVariables& operator=(const ProxyVariables&) = delete;

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace korva_testing
