// Reading the update manifest (declared in cli_update.h).
#include "app/node/cli_update.h"
#include "core/json/errors.h"
#include "core/json/forms.h"
#include "core/json/reader.h"
#include "core/json/value.h"

namespace korva_sf_lib::cli_update {
namespace {

namespace json = korva_sf_core::json;
using json::BufferedValue;

// A record of two text-ish fields in object or array form: `read_first`/`read_second` take each value.
template <class T, class First, class Second>
json::Parsed<T> read_pair(const BufferedValue& v, std::string_view what, std::string_view first_key,
                          std::string_view second_key, First read_first, Second read_second) {
  // The result is built up in place by the two readers; on failure the half-filled value is
  // dropped and the error goes back instead.
  T out{};
  if (v.is_array()) {
    const auto& a = v.as_array();
    // The array form must hold exactly two elements, in the order first, second. For an entry,
    // ["abc","u"] gives signature "abc" and url "u", while one or three elements fail with an
    // invalid length.
    if (a.size() != 2) return json::fail_with(json::invalid_length(a.size(), json::with_elements(what, 2)));
    if (auto e = read_first(a[0], out); !e) return json::fail_with(e.error());
    if (auto e = read_second(a[1], out); !e) return json::fail_with(e.error());
    return out;
  }
  if (!v.is_object()) return json::fail_with(json::invalid_type(json::unexpected(v), what));
  // Flags record which keys were met, because an empty text in `out` could equally be a value that
  // was read.
  bool have_first = false, have_second = false;
  // Keys may come in either order, and a key that matches neither name is skipped without an
  // error.
  for (const auto& m : v.as_object()) {
    if (m.key == first_key) {
      if (have_first) return json::fail_with(json::duplicate_field(first_key));
      have_first = true;
      if (auto e = read_first(m.value, out); !e) return json::fail_with(e.error());
    } else if (m.key == second_key) {
      if (have_second) return json::fail_with(json::duplicate_field(second_key));
      have_second = true;
      if (auto e = read_second(m.value, out); !e) return json::fail_with(e.error());
    }
  }
  // When both keys are absent, the error names the first one.
  if (!have_first) return json::fail_with(json::missing_field(first_key));
  if (!have_second) return json::fail_with(json::missing_field(second_key));
  return out;
}

json::Parsed<void> read_text(const BufferedValue& v, std::string& into) {
  auto s = json::read_string(v);
  if (!s) return json::fail_with(s.error());
  into = std::move(*s);
  return {};
}

json::Parsed<Entry> read_entry(const BufferedValue& v) {
  return read_pair<Entry>(
      v, "struct Entry", "signature", "url",
      [](const BufferedValue& x, Entry& e) { return read_text(x, e.signature); },
      [](const BufferedValue& x, Entry& e) { return read_text(x, e.url); });
}

// Here the keys are data, not field names, so unlike in read_pair no key is skipped.
json::Parsed<void> read_binaries(const BufferedValue& v, Manifest& m) {
  if (!v.is_object()) return json::fail_with(json::invalid_type(json::unexpected(v), "a map"));
  for (const auto& member : v.as_object()) {
    // One malformed entry fails the whole map, and with it parse_manifest.
    auto entry = read_entry(member.value);
    if (!entry) return json::fail_with(entry.error());
    m.binaries[member.key] = std::move(*entry);  // a repeated build key: the later entry counts
  }
  return {};
}

}  // namespace

tl::expected<Manifest, std::string> parse_manifest(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return tl::unexpected(value.error().to_string());
  // Both levels share read_pair: the manifest's second field goes to read_binaries, which returns
  // to read_pair once per entry. An error at either depth comes back through this one result.
  auto manifest = read_pair<Manifest>(
      *value, "struct Manifest", "version", "binaries",
      [](const BufferedValue& x, Manifest& m) { return read_text(x, m.version); }, &read_binaries);
  if (!manifest) return tl::unexpected(manifest.error().to_string());
  return std::move(*manifest);
}

}  // namespace korva_sf_lib::cli_update
