/*
 * Reads a node's boot settings from JSON text, reads single accounts and proxies from already
 * buffered JSON values, and collects secret strings out of raw boot text. The record readers are
 * templates over a source, so a streamed Reader and a buffered value pass through the same field,
 * duplicate and missing-field rules. A source is driven in a fixed order: begin, then next_element
 * or next_key with colon, then one read or skip of the value, then end_array or end_object.
 * Failures travel up as Parsed errors, and the first one ends the read. The secret scan stands
 * apart: it walks the text by itself and needs no successful parse.
 */
#include "app/node/boot_config.h"

#include <array>

#include "app/node/outgoing.h"
#include "core/base/wire.h"
#include "core/json/reader.h"
#include "core/json/value.h"

namespace korva_sf_lib::node {
namespace json = korva_sf_core::json;
using json::BufferedValue;
using json::Parsed;
using json::Reader;

namespace {

// These names serve as the expected shape in type and length errors, so changing one changes
// message text.
constexpr std::string_view kNodeConfig = "struct NodeConfig";
constexpr std::string_view kAccountSpec = "struct AccountSpec";
constexpr std::string_view kProxySpec = "struct ProxySpec";

// ---------------------------------------------------------------- the two sources

// One account reader walks either source. The text streams: a failure carries the reader's position at
// the moment it is reported, and an array longer than its record fails at its end. A buffered value is
// whole: its failures carry no position, and an overlong array fails before any element is read.

Parsed<std::optional<std::string>> read_optional_text(Reader& r) {
  // Three outcomes: an error, a null that was consumed, or no null, in which case the string is
  // still to be read.
  auto null = r.take_null();
  if (!null) return json::fail_with(std::move(null).error());
  if (*null) return std::optional<std::string>();
  auto s = r.read_string();
  if (!s) return json::fail_with(std::move(s).error());
  return std::optional<std::string>(std::move(*s));
}

// Buffered twin of read_optional_text. Null gives an empty optional, while "" gives one that holds
// an empty string.
Parsed<std::optional<std::string>> optional_text(const BufferedValue& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto s = json::read_string(v);
  if (!s) return json::fail_with(std::move(s).error());
  return std::optional<std::string>(std::move(*s));
}

class StreamedRecord {
 public:
  explicit StreamedRecord(Reader& r) : r_(r) {}

  // Consumes the value only when it is a string; anything else is left in place for begin to open.
  Parsed<std::optional<std::string_view>> string_instead() {
    if (r_.peek() != '"') return std::optional<std::string_view>();
    auto text = r_.read_string_view();
    if (!text) return json::fail_with(std::move(text).error());
    return std::optional<std::string_view>(*text);
  }
  // The limit goes unused because a stream cannot tell an array's length up front. The record
  // readers stop asking after their last field, and end_array then meets any surplus.
  Parsed<Reader::Container> begin(std::string_view expected, std::size_t /*max_elements*/) {
    return r_.begin_record(expected);
  }
  Parsed<bool> next_element() { return r_.next_element(); }
  Parsed<std::optional<std::string_view>> next_key() { return r_.next_key(); }
  Parsed<void> colon() { return r_.colon(); }
  Parsed<void> skip() { return r_.skip_nested_value(); }
  Parsed<void> end_array() { return r_.end_array(); }
  Parsed<void> end_object() { return r_.end_object(); }

  Parsed<std::string> text() { return r_.read_string(); }
  Parsed<std::optional<std::string>> optional() { return read_optional_text(r_); }
  Parsed<bool> null() { return r_.take_null(); }
  // The next value as a record of its own.
  template <class Fn>
  decltype(auto) nested(Fn&& read) {
    // The reader already stands at the inner value and holds all the progress there is, so the
    // same source can read it.
    return read(*this);
  }

  // Errors made by the record readers themselves (missing, duplicate, length) carry no position of
  // their own; they take the reader's position at the moment they are reported.
  json::Error error(std::string message) const { return r_.error_here(std::move(message)); }
  // The same, once the array that came short is closed.
  json::Error error_after_array(std::string message) {
    (void)r_.end_array();
    // The result of closing is dropped, so the length error is reported even if the array could
    // not be closed.
    return error(std::move(message));
  }

 private:
  // Borrowed; the reader must outlive the record.
  Reader& r_;
};

class BufferedRecord {
 public:
  explicit BufferedRecord(const BufferedValue& v) : record_(v) {}

  Parsed<std::optional<std::string_view>> string_instead() const {
    if (!record_.is_string()) return std::optional<std::string_view>();
    return std::optional<std::string_view>(record_.as_string());
  }
  Parsed<Reader::Container> begin(std::string_view expected, std::size_t max_elements) const {
    if (record_.is_array()) {
      // The whole size is known here, so a proxy array of 4 elements against a limit of 3 fails
      // with length 4.
      const std::size_t n = record_.as_array().size();
      if (n > max_elements)
        return json::fail_with(json::invalid_length(n, json::elements_in_sequence(max_elements)));
      return Reader::Container::Array;
    }
    if (record_.is_object()) return Reader::Container::Object;
    return json::fail_with(json::invalid_type(json::unexpected(record_), expected));
  }
  Parsed<bool> next_element() {
    // Relies on begin having returned Array, just as next_key relies on Object.
    const auto& items = record_.as_array();
    if (next_ == items.size()) return false;
    current_ = &items[next_++];
    return true;
  }
  Parsed<std::optional<std::string_view>> next_key() {
    const auto& members = record_.as_object();
    if (next_ == members.size()) return std::optional<std::string_view>();
    const auto& m = members[next_++];
    // Steps to the member's value together with its key, which is why colon and skip have nothing
    // left to do.
    current_ = &m.value;
    return std::optional<std::string_view>(m.key);
  }
  static Parsed<void> colon() { return {}; }
  static Parsed<void> skip() { return {}; }
  static Parsed<void> end_array() { return {}; }
  static Parsed<void> end_object() { return {}; }

  Parsed<std::string> text() const { return json::read_string(*current_); }
  Parsed<std::optional<std::string>> optional() const { return optional_text(*current_); }
  Parsed<bool> null() const { return current_->is_null(); }
  template <class Fn>
  decltype(auto) nested(Fn&& read) const {
    // The inner record needs its own cursor. Reading with this one would mix the inner position
    // with next_ and lose the place in the outer record.
    BufferedRecord inner(*current_);
    return read(inner);
  }

  static json::Error error(std::string message) { return json::Error{std::move(message)}; }
  static json::Error error_after_array(std::string message) { return error(std::move(message)); }

 private:
  // Borrowed, not copied: the buffered value must outlive this record.
  const BufferedValue& record_;
  // Value last stepped to. It is null until next_element or next_key delivers something, so text,
  // optional, null and nested may only be called after that.
  const BufferedValue* current_ = nullptr;
  // One index serves elements and members alike, since a record is opened as one or the other.
  std::size_t next_ = 0;
};

// ---------------------------------------------------------------- the records

// A proxy given as a text is refused without its user name and password, and cut when long.
std::string refused_proxy_text(std::string_view url) {
  // Redaction sees the whole URL first. Cutting earlier could drop the @ that marks the end of the
  // credentials.
  return echoed(korva_sf_core::redact_proxy_url(url));
}

constexpr std::size_t kProxyFields = 3;
// The order is part of the format: it sets the array positions and the indexes that
// read_proxy_field tests, with 0 for url, 1 for username and 2 for password.
constexpr std::array<std::string_view, kProxyFields> kProxyKeys{"url", "username", "password"};

template <class Source>
Parsed<void> read_proxy_field(Source& s, std::size_t f, ProxySpec& p) {
  // Only url is read as plain text; the other two accept null and then stay empty.
  if (f == 0) {
    auto url = s.text();
    if (!url) return json::fail_with(std::move(url).error());
    p.url = std::move(*url);
    return {};
  }
  auto text = s.optional();
  if (!text) return json::fail_with(std::move(text).error());
  (f == 1 ? p.username : p.password) = std::move(*text);
  return {};
}

template <class Source>
Parsed<ProxySpec> read_proxy(Source& s) {
  // Must come before begin, so that a proxy written as a string is answered with the redacted text
  // in the error.
  auto refused = s.string_instead();
  if (!refused) return json::fail_with(std::move(refused).error());
  if (*refused) {
    const std::string shown = refused_proxy_text(**refused);
    return json::fail_with(s.error(json::invalid_type(json::Unexpected::str(shown), kProxySpec)));
  }
  auto kind = s.begin(kProxySpec, kProxyFields);
  if (!kind) return json::fail_with(std::move(kind).error());
  ProxySpec p;
  if (*kind == Reader::Container::Array) {
    std::size_t n = 0;
    for (; n < kProxyFields; ++n) {
      auto more = s.next_element();
      if (!more) return json::fail_with(std::move(more).error());
      if (!*more) break;
      if (auto e = read_proxy_field(s, n, p); !e) return json::fail_with(std::move(e).error());
    }
    // Only the first position is required, so ["u"] is a complete proxy with no username or
    // password.
    if (n == 0)
      return json::fail_with(
          s.error_after_array(json::invalid_length(0, json::with_elements(kProxySpec, kProxyFields))));
    if (auto e = s.end_array(); !e) return json::fail_with(std::move(e).error());
    return p;
  }
  std::array<bool, kProxyFields> seen{};
  while (true) {
    auto key = s.next_key();
    if (!key) return json::fail_with(std::move(key).error());
    if (!*key) break;
    // Stays at kProxyFields for an unknown key. Such keys are skipped below and, having no seen
    // flag, may repeat.
    std::size_t idx = kProxyFields;
    for (std::size_t i = 0; i < kProxyFields; ++i)
      if (**key == kProxyKeys[i]) idx = i;
    // Checked before the value is read, so a repeated key never overwrites the first value.
    if (idx < kProxyFields && seen[idx])
      return json::fail_with(s.error(json::duplicate_field(kProxyKeys[idx])));
    if (auto c = s.colon(); !c) return json::fail_with(std::move(c).error());
    if (idx == kProxyFields) {
      if (auto e = s.skip(); !e) return json::fail_with(std::move(e).error());
      continue;
    }
    seen[idx] = true;
    if (auto e = read_proxy_field(s, idx, p); !e) return json::fail_with(std::move(e).error());
  }
  if (auto e = s.end_object(); !e) return json::fail_with(std::move(e).error());
  // Tested after the object is closed, so a streamed error points past its end.
  if (!seen[0]) return json::fail_with(s.error(json::missing_field("url")));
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
  // Equals 7. It doubles as the field count and as the index that means an unknown key.
  kAccountFields
};
// Must keep the enum's order. A name left out would still compile, as an empty entry at the end.
constexpr std::array<std::string_view, kAccountFields> kAccountKeys{
    "id", "mode", "username", "password", "server", "proxy", "user_agent"};
// mode is not required because read_account fills it in beforehand; server, proxy and user_agent
// may stay empty.
constexpr bool is_required(std::size_t f) {
  return f == kId || f == kUsername || f == kPassword;
}

template <class Source>
Parsed<void> read_account_field(Source& s, std::size_t f, AccountSpec& a) {
  switch (f) {
    case kId:
    case kMode:
    case kUsername:
    case kPassword: {
      auto text = s.text();
      if (!text) return json::fail_with(std::move(text).error());
      (f == kId ? a.id : f == kMode ? a.mode : f == kUsername ? a.username : a.password) = std::move(*text);
      return {};
    }
    case kServer:
    case kUserAgent: {
      auto text = s.optional();
      if (!text) return json::fail_with(std::move(text).error());
      (f == kServer ? a.server : a.user_agent) = std::move(*text);
      return {};
    }
    case kProxy: {
      // Null has to be taken first, since read_proxy handles a string, an array or an object but
      // has no case for null.
      auto null = s.null();
      if (!null) return json::fail_with(std::move(null).error());
      if (*null) {
        a.proxy.reset();
        return {};
      }
      auto p = s.nested([](auto& inner) { return read_proxy(inner); });
      if (!p) return json::fail_with(std::move(p).error());
      a.proxy = std::move(*p);
      return {};
    }
  }
  // Not reached from read_account, which passes only indexes below kAccountFields, and the switch
  // covers all seven.
  return {};
}

template <class Source>
Parsed<AccountSpec> read_account(Source& s) {
  auto kind = s.begin(kAccountSpec, kAccountFields);
  if (!kind) return json::fail_with(std::move(kind).error());
  AccountSpec a;
  // Set before any field is read, so a given mode replaces it. It matters only for objects: an
  // array must reach password at position 3, and so has already supplied mode at position 1.
  a.mode = std::string(default_mode());
  if (*kind == Reader::Container::Array) {
    // Ends as the number of elements read. With 1 element the search below starts at 1, passes
    // over mode and reports length 2 for username; with 3 it reports 3 for password; 4 are enough.
    std::size_t n = 0;
    for (; n < kAccountFields; ++n) {
      auto more = s.next_element();
      if (!more) return json::fail_with(std::move(more).error());
      if (!*more) break;
      if (auto e = read_account_field(s, n, a); !e) return json::fail_with(std::move(e).error());
    }
    // The first required field the array did not reach.
    for (std::size_t f = n; f < kAccountFields; ++f)
      if (is_required(f))
        return json::fail_with(
            s.error_after_array(json::invalid_length(f, json::with_elements(kAccountSpec, kAccountFields))));
    if (auto e = s.end_array(); !e) return json::fail_with(std::move(e).error());
    return a;
  }
  std::array<bool, kAccountFields> seen{};
  while (true) {
    auto key = s.next_key();
    if (!key) return json::fail_with(std::move(key).error());
    if (!*key) break;
    std::size_t idx = kAccountFields;
    for (std::size_t i = 0; i < kAccountFields; ++i)
      if (**key == kAccountKeys[i]) idx = i;
    // The index test comes first, because seen has no slot for an unknown key.
    if (idx < kAccountFields && seen[idx])
      return json::fail_with(s.error(json::duplicate_field(kAccountKeys[idx])));
    if (auto c = s.colon(); !c) return json::fail_with(std::move(c).error());
    if (idx == kAccountFields) {
      if (auto e = s.skip(); !e) return json::fail_with(std::move(e).error());
      continue;
    }
    seen[idx] = true;
    if (auto e = read_account_field(s, idx, a); !e) return json::fail_with(std::move(e).error());
  }
  if (auto e = s.end_object(); !e) return json::fail_with(std::move(e).error());
  // Goes in declaration order, so {"password":"x"} is reported as missing id, not username.
  for (std::size_t f = 0; f < kAccountFields; ++f)
    if (is_required(f) && !seen[f]) return json::fail_with(s.error(json::missing_field(kAccountKeys[f])));
  return a;
}

// ---------------------------------------------------------------- the boot configuration, from text

json::Error here(const Reader& r, std::string message) {
  return r.error_here(std::move(message));
}

Parsed<std::vector<AccountSpec>> read_accounts(Reader& r) {
  if (auto b = r.begin_array("a sequence"); !b) return json::fail_with(std::move(b).error());
  std::vector<AccountSpec> out;
  while (true) {
    auto more = r.next_element();
    if (!more) return json::fail_with(std::move(more).error());
    if (!*more) break;
    // A fresh wrapper per element costs only a reference; the position lives in the shared reader
    // and carries over to the next account.
    StreamedRecord source(r);
    auto a = read_account(source);
    if (!a) return json::fail_with(std::move(a).error());
    out.push_back(std::move(*a));
  }
  if (auto e = r.end_array(); !e) return json::fail_with(std::move(e).error());
  return out;
}

// Neither field is required: {} and [] both yield a NodeConfig as it was constructed. In array
// form, position 0 is shard and position 1 is accounts.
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
    // Both tests are settled before the reader moves on, so the key's view is not used after
    // colon.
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
    } else if (auto s = r.skip_nested_value(); !s) {
      return json::fail_with(std::move(s).error());
    }
  }
  if (auto e = r.end_object(); !e) return json::fail_with(std::move(e).error());
  return c;
}

}  // namespace

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view default_mode() {
  return "sso";
}

Parsed<NodeConfig> parse_node_config(std::string_view text) {
  Reader r(text);
  auto c = read_node_config(r);
  if (!c) return c;
  // Asked only after a successful read, so an earlier error is the one reported. A failure here
  // discards a config that was already built.
  if (auto f = r.finish(); !f) return json::fail_with(std::move(f).error());
  return c;
}

Parsed<ProxySpec> deserialize_proxy_spec(const BufferedValue& v) {
  BufferedRecord source(v);
  return read_proxy(source);
}

Parsed<AccountSpec> AccountSpec::deserialize_content(const BufferedValue& v) {
  BufferedRecord source(v);
  return read_account(source);
}

namespace {

// A single forward pass that looks only at strings and what stands between them, without checking
// structure. If holds_secret_word accepts "password", then {"password":"p1","id":"a"} adds p1: the
// key sets the flag, the colon keeps it, and the value uses it up.
void add_boot_secrets(std::string_view text, int depth, std::vector<std::string>& out) {
  bool after_secret_key = false;  // the next value is a secret
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c != '"') {
      // Only blanks and the colon may stand between a key and its value. In
      // {"password":null,"id":"a"} the n of null clears the flag.
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ':') after_secret_key = false;
      ++at;
      continue;
    }
    // Reading through a Reader leaves escapes to the JSON rules, so an escaped quote does not end
    // the string early. Its offset counts from the start of the substring and is therefore added
    // to at.
    Reader r(text.substr(at));
    auto s = r.read_string();
    // A string that cannot be read ends this pass; what was found before it stays in out.
    if (!s) return;
    at += r.offset();
    const std::size_t next = text.find_first_not_of(" \t\n\r", at);
    // A string followed by a colon is a key; any other, including one at the very end of the text,
    // is a value.
    if (next != std::string_view::npos && text[next] == ':') {
      after_secret_key = korva_sf_core::wire::holds_secret_word(*s);
      continue;
    }
    // Copied, not moved, because the same string is searched again below.
    if (after_secret_key) out.push_back(*s);
    after_secret_key = false;
    // A string that holds JSON (an account sent as a text) is read for its own secrets, once deep.
    if (depth == 0 && s->find('"') != std::string::npos) add_boot_secrets(*s, depth + 1, out);
  }
}

}  // namespace

// Does not go through parse_node_config, so text that fails to parse can still give results.
// Repeated values are kept, and a string comes before the secrets found inside it.
std::vector<std::string> boot_secrets(std::string_view text) {
  std::vector<std::string> out;
  add_boot_secrets(text, 0, out);
  return out;
}

}  // namespace korva_sf_lib::node
