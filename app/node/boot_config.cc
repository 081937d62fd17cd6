#include "app/node/boot_config.h"

#include <array>

#include "app/node/outgoing.h"
#include "core/json/reader.h"
#include "core/json/value.h"

namespace korva_sf_lib::node {
namespace json = korva_sf_core::json;
using json::BufferedValue;
using json::Parsed;
using json::Reader;

namespace {

constexpr std::string_view kNodeConfig = "struct NodeConfig";
constexpr std::string_view kAccountSpec = "struct AccountSpec";
constexpr std::string_view kProxySpec = "struct ProxySpec";

// ---------------------------------------------------------------- from text

// Errors made by the record readers themselves (missing, duplicate, length) carry no position of their
// own; they take the reader's position at the moment they are reported.
json::Error here(const Reader& r, std::string message) {
  return r.error_here(std::move(message));
}

Parsed<std::optional<std::string>> read_optional_text(Reader& r) {
  auto null = r.take_null();
  if (!null) return json::fail_with(std::move(null).error());
  if (*null) return std::optional<std::string>();
  auto s = r.read_string();
  if (!s) return json::fail_with(std::move(s).error());
  return std::optional<std::string>(std::move(*s));
}

// A proxy given as a text is refused without its user name and password, and cut when long.
std::string refused_proxy_text(std::string_view url) {
  return echoed(korva_sf_core::redact_proxy_url(url));
}

Parsed<ProxySpec> read_proxy(Reader& r) {
  if (r.peek() == '"') {
    auto text = r.read_string_view();
    if (!text) return json::fail_with(std::move(text).error());
    const std::string shown = refused_proxy_text(*text);
    return json::fail_with(r.error_here(json::invalid_type(json::Unexpected::str(shown), kProxySpec)));
  }
  auto kind = r.begin_record(kProxySpec);
  if (!kind) return json::fail_with(std::move(kind).error());
  ProxySpec p;
  if (*kind == Reader::Container::Array) {
    std::size_t n = 0;
    for (; n < 3; ++n) {
      auto more = r.next_element();
      if (!more) return json::fail_with(std::move(more).error());
      if (!*more) break;
      if (n == 0) {
        auto s = r.read_string();
        if (!s) return json::fail_with(std::move(s).error());
        p.url = std::move(*s);
      } else {
        auto s = read_optional_text(r);
        if (!s) return json::fail_with(std::move(s).error());
        (n == 1 ? p.username : p.password) = std::move(*s);
      }
    }
    if (n == 0) {
      (void)r.end_array();
      return json::fail_with(here(r, json::invalid_length(0, json::with_elements(kProxySpec, 3))));
    }
    if (auto e = r.end_array(); !e) return json::fail_with(std::move(e).error());
    return p;
  }
  std::array<bool, 3> seen{};
  static constexpr std::array<std::string_view, 3> kKeys{"url", "username", "password"};
  while (true) {
    auto key = r.next_key();
    if (!key) return json::fail_with(std::move(key).error());
    if (!*key) break;
    std::size_t idx = kKeys.size();
    for (std::size_t i = 0; i < kKeys.size(); ++i)
      if (**key == kKeys[i]) idx = i;
    if (idx < kKeys.size() && seen[idx]) return json::fail_with(here(r, json::duplicate_field(kKeys[idx])));
    if (auto c = r.colon(); !c) return json::fail_with(std::move(c).error());
    if (idx == kKeys.size()) {
      if (auto s = r.skip_value(); !s) return json::fail_with(std::move(s).error());
      continue;
    }
    seen[idx] = true;
    if (idx == 0) {
      auto s = r.read_string();
      if (!s) return json::fail_with(std::move(s).error());
      p.url = std::move(*s);
    } else {
      auto s = read_optional_text(r);
      if (!s) return json::fail_with(std::move(s).error());
      (idx == 1 ? p.username : p.password) = std::move(*s);
    }
  }
  if (auto e = r.end_object(); !e) return json::fail_with(std::move(e).error());
  if (!seen[0]) return json::fail_with(here(r, json::missing_field("url")));
  return p;
}

// Field positions of an account record, in declaration order.
enum AccountField : std::size_t {
  kId,
  kMode,
  kUsername,
  kPassword,
  kServer,
  kProxy,
  kUserAgent,
  kAccountFields
};
constexpr std::array<std::string_view, kAccountFields> kAccountKeys{
    "id", "mode", "username", "password", "server", "proxy", "user_agent"};
constexpr bool is_required(std::size_t f) {
  return f == kId || f == kUsername || f == kPassword;
}

Parsed<void> read_account_field(Reader& r, std::size_t f, AccountSpec& a) {
  switch (f) {
    case kId:
    case kMode:
    case kUsername:
    case kPassword: {
      auto s = r.read_string();
      if (!s) return json::fail_with(std::move(s).error());
      (f == kId ? a.id : f == kMode ? a.mode : f == kUsername ? a.username : a.password) = std::move(*s);
      return {};
    }
    case kServer:
    case kUserAgent: {
      auto s = read_optional_text(r);
      if (!s) return json::fail_with(std::move(s).error());
      (f == kServer ? a.server : a.user_agent) = std::move(*s);
      return {};
    }
    case kProxy: {
      auto null = r.take_null();
      if (!null) return json::fail_with(std::move(null).error());
      if (*null) {
        a.proxy.reset();
        return {};
      }
      auto p = read_proxy(r);
      if (!p) return json::fail_with(std::move(p).error());
      a.proxy = std::move(*p);
      return {};
    }
  }
  return {};
}

Parsed<AccountSpec> read_account(Reader& r) {
  auto kind = r.begin_record(kAccountSpec);
  if (!kind) return json::fail_with(std::move(kind).error());
  AccountSpec a;
  a.mode = std::string(default_mode());
  if (*kind == Reader::Container::Array) {
    std::size_t n = 0;
    for (; n < kAccountFields; ++n) {
      auto more = r.next_element();
      if (!more) return json::fail_with(std::move(more).error());
      if (!*more) break;
      if (auto e = read_account_field(r, n, a); !e) return json::fail_with(std::move(e).error());
    }
    // The first required field the array did not reach.
    for (std::size_t f = n; f < kAccountFields; ++f) {
      if (is_required(f)) {
        (void)r.end_array();
        return json::fail_with(
            here(r, json::invalid_length(f, json::with_elements(kAccountSpec, kAccountFields))));
      }
    }
    if (auto e = r.end_array(); !e) return json::fail_with(std::move(e).error());
    return a;
  }
  std::array<bool, kAccountFields> seen{};
  while (true) {
    auto key = r.next_key();
    if (!key) return json::fail_with(std::move(key).error());
    if (!*key) break;
    std::size_t idx = kAccountFields;
    for (std::size_t i = 0; i < kAccountFields; ++i)
      if (**key == kAccountKeys[i]) idx = i;
    if (idx < kAccountFields && seen[idx])
      return json::fail_with(here(r, json::duplicate_field(kAccountKeys[idx])));
    if (auto c = r.colon(); !c) return json::fail_with(std::move(c).error());
    if (idx == kAccountFields) {
      if (auto s = r.skip_value(); !s) return json::fail_with(std::move(s).error());
      continue;
    }
    seen[idx] = true;
    if (auto e = read_account_field(r, idx, a); !e) return json::fail_with(std::move(e).error());
  }
  if (auto e = r.end_object(); !e) return json::fail_with(std::move(e).error());
  for (std::size_t f = 0; f < kAccountFields; ++f)
    if (is_required(f) && !seen[f]) return json::fail_with(here(r, json::missing_field(kAccountKeys[f])));
  return a;
}

Parsed<std::vector<AccountSpec>> read_accounts(Reader& r) {
  if (auto b = r.begin_array("a sequence"); !b) return json::fail_with(std::move(b).error());
  std::vector<AccountSpec> out;
  while (true) {
    auto more = r.next_element();
    if (!more) return json::fail_with(std::move(more).error());
    if (!*more) break;
    auto a = read_account(r);
    if (!a) return json::fail_with(std::move(a).error());
    out.push_back(std::move(*a));
  }
  if (auto e = r.end_array(); !e) return json::fail_with(std::move(e).error());
  return out;
}

Parsed<NodeConfig> read_node_config(Reader& r) {
  auto kind = r.begin_record(kNodeConfig);
  if (!kind) return json::fail_with(std::move(kind).error());
  NodeConfig c;
  if (*kind == Reader::Container::Array) {
    for (std::size_t n = 0; n < 2; ++n) {
      auto more = r.next_element();
      if (!more) return json::fail_with(std::move(more).error());
      if (!*more) break;
      if (n == 0) {
        auto s = r.read_string();
        if (!s) return json::fail_with(std::move(s).error());
        c.shard = std::move(*s);
      } else {
        auto a = read_accounts(r);
        if (!a) return json::fail_with(std::move(a).error());
        c.accounts = std::move(*a);
      }
    }
    if (auto e = r.end_array(); !e) return json::fail_with(std::move(e).error());
    return c;
  }
  bool seen_shard = false, seen_accounts = false;
  while (true) {
    auto key = r.next_key();
    if (!key) return json::fail_with(std::move(key).error());
    if (!*key) break;
    const bool is_shard = **key == "shard", is_accounts = **key == "accounts";
    if ((is_shard && seen_shard) || (is_accounts && seen_accounts))
      return json::fail_with(here(r, json::duplicate_field(is_shard ? "shard" : "accounts")));
    if (auto col = r.colon(); !col) return json::fail_with(std::move(col).error());
    if (is_shard) {
      seen_shard = true;
      auto s = r.read_string();
      if (!s) return json::fail_with(std::move(s).error());
      c.shard = std::move(*s);
    } else if (is_accounts) {
      seen_accounts = true;
      auto a = read_accounts(r);
      if (!a) return json::fail_with(std::move(a).error());
      c.accounts = std::move(*a);
    } else if (auto s = r.skip_value(); !s) {
      return json::fail_with(std::move(s).error());
    }
  }
  if (auto e = r.end_object(); !e) return json::fail_with(std::move(e).error());
  return c;
}

// ---------------------------------------------------------------- from buffered values

Parsed<std::optional<std::string>> optional_text(const BufferedValue& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto s = json::read_string(v);
  if (!s) return json::fail_with(std::move(s).error());
  return std::optional<std::string>(std::move(*s));
}

Parsed<void> account_field(const BufferedValue& v, std::size_t f, AccountSpec& a) {
  switch (f) {
    case kId:
    case kMode:
    case kUsername:
    case kPassword: {
      auto s = json::read_string(v);
      if (!s) return json::fail_with(std::move(s).error());
      (f == kId ? a.id : f == kMode ? a.mode : f == kUsername ? a.username : a.password) = std::move(*s);
      return {};
    }
    case kServer:
    case kUserAgent: {
      auto s = optional_text(v);
      if (!s) return json::fail_with(std::move(s).error());
      (f == kServer ? a.server : a.user_agent) = std::move(*s);
      return {};
    }
    case kProxy: {
      if (v.is_null()) {
        a.proxy.reset();
        return {};
      }
      auto p = deserialize_proxy_spec(v);
      if (!p) return json::fail_with(std::move(p).error());
      a.proxy = std::move(*p);
      return {};
    }
  }
  return {};
}

}  // namespace

std::string_view default_mode() {
  return "sso";
}

Parsed<NodeConfig> parse_node_config(std::string_view text) {
  Reader r(text);
  auto c = read_node_config(r);
  if (!c) return c;
  if (auto f = r.finish(); !f) return json::fail_with(std::move(f).error());
  return c;
}

Parsed<ProxySpec> deserialize_proxy_spec(const BufferedValue& v) {
  ProxySpec p;
  if (v.is_array()) {
    const auto& items = v.as_array();
    if (items.empty()) return json::fail_with(json::invalid_length(0, json::with_elements(kProxySpec, 3)));
    if (items.size() > 3)
      return json::fail_with(json::invalid_length(items.size(), json::elements_in_sequence(3)));
    auto url = json::read_string(items[0]);
    if (!url) return json::fail_with(std::move(url).error());
    p.url = std::move(*url);
    for (std::size_t i = 1; i < items.size(); ++i) {
      auto s = optional_text(items[i]);
      if (!s) return json::fail_with(std::move(s).error());
      (i == 1 ? p.username : p.password) = std::move(*s);
    }
    return p;
  }
  if (v.is_string()) {
    const std::string shown = refused_proxy_text(v.as_string());
    return json::fail_with(json::invalid_type(json::Unexpected::str(shown), kProxySpec));
  }
  if (!v.is_object()) return json::fail_with(json::invalid_type(json::unexpected(v), kProxySpec));
  std::array<bool, 3> seen{};
  static constexpr std::array<std::string_view, 3> kKeys{"url", "username", "password"};
  for (const auto& m : v.as_object()) {
    std::size_t idx = kKeys.size();
    for (std::size_t i = 0; i < kKeys.size(); ++i)
      if (m.key == kKeys[i]) idx = i;
    if (idx == kKeys.size()) continue;
    if (seen[idx]) return json::fail_with(json::duplicate_field(kKeys[idx]));
    seen[idx] = true;
    if (idx == 0) {
      auto s = json::read_string(m.value);
      if (!s) return json::fail_with(std::move(s).error());
      p.url = std::move(*s);
    } else {
      auto s = optional_text(m.value);
      if (!s) return json::fail_with(std::move(s).error());
      (idx == 1 ? p.username : p.password) = std::move(*s);
    }
  }
  if (!seen[0]) return json::fail_with(json::missing_field("url"));
  return p;
}

Parsed<AccountSpec> AccountSpec::deserialize_content(const BufferedValue& v) {
  AccountSpec a;
  a.mode = std::string(default_mode());
  if (v.is_array()) {
    const auto& items = v.as_array();
    if (items.size() > kAccountFields)
      return json::fail_with(json::invalid_length(items.size(), json::elements_in_sequence(kAccountFields)));
    for (std::size_t f = 0; f < items.size(); ++f)
      if (auto e = account_field(items[f], f, a); !e) return json::fail_with(std::move(e).error());
    for (std::size_t f = items.size(); f < kAccountFields; ++f)
      if (is_required(f))
        return json::fail_with(json::invalid_length(f, json::with_elements(kAccountSpec, kAccountFields)));
    return a;
  }
  if (!v.is_object()) return json::fail_with(json::invalid_type(json::unexpected(v), kAccountSpec));
  std::array<bool, kAccountFields> seen{};
  for (const auto& m : v.as_object()) {
    std::size_t idx = kAccountFields;
    for (std::size_t i = 0; i < kAccountFields; ++i)
      if (m.key == kAccountKeys[i]) idx = i;
    if (idx == kAccountFields) continue;
    if (seen[idx]) return json::fail_with(json::duplicate_field(kAccountKeys[idx]));
    seen[idx] = true;
    if (auto e = account_field(m.value, idx, a); !e) return json::fail_with(std::move(e).error());
  }
  for (std::size_t f = 0; f < kAccountFields; ++f)
    if (is_required(f) && !seen[f]) return json::fail_with(json::missing_field(kAccountKeys[f]));
  return a;
}

}  // namespace korva_sf_lib::node
