// The settings record read from a buffered JSON value (the `config` of a node message), in object or
// array form. Errors carry no position. Texts and lists the value owns are moved, not copied.
#include <string>
#include <vector>

#include "app/config/bot_config.h"
#include "app/config/records.h"
#include "core/json/forms.h"
#include "core/json/value.h"

namespace korva_sf_lib::config {
namespace {

namespace json = korva_sf_core::json;
using json::BufferedValue;
using json::Parsed;

Parsed<void> failure(std::string message) {
  return json::fail_with(std::move(message));
}

// Passes a failed read on unchanged, leaving `out` untouched. The cast checks nothing itself; the
// number readers are given the field's width as a limit instead.
template <class T, class U>
Parsed<void> take(Parsed<U> v, T& out) {
  if (!v) return json::fail_with(std::move(v).error());
  out = static_cast<T>(*v);
  return {};
}

// Reads one value of each field type from one buffered value.
class ContentSource {
 public:
  // Keeps a reference, not a copy. Reading a text or a map key moves it out of the buffered value,
  // so a value is meant to be read once.
  explicit ContentSource(BufferedValue& v) : v_(v) {}

  Parsed<void> read(bool& out) { return take(json::read_bool(v_), out); }
  Parsed<void> read(std::uint8_t& out) { return take(json::read_unsigned(v_, json::kU8), out); }
  Parsed<void> read(std::uint16_t& out) { return take(json::read_unsigned(v_, json::kU16), out); }
  Parsed<void> read(std::uint32_t& out) { return take(json::read_unsigned(v_, json::kU32), out); }
  Parsed<void> read(std::uint64_t& out) { return take(json::read_unsigned(v_, json::kU64), out); }
  Parsed<void> read(std::int32_t& out) { return take(json::read_signed(v_, json::kI32), out); }
  Parsed<void> read(double& out) { return take(json::read_float(v_), out); }
  Parsed<void> read(std::string& out) {
    if (!v_.is_string()) return take(json::read_string(v_), out);
    out = std::move(v_.as_string());
    return {};
  }

  // A choice: a string holding a name, or an object of one member whose key is the name and whose value
  // is null or an empty object. The name is checked before the value.
  template <class E>
  requires std::is_enum_v<E> Parsed<void> read(E& out) {
    // A view into the buffered text or member key, valid because this overload moves nothing out
    // of the value.
    std::string_view name;
    const BufferedValue* payload = nullptr;
    if (v_.is_string()) {
      name = v_.as_string();
    } else if (v_.is_object()) {
      const auto& members = v_.as_object();
      // Neither an empty object nor one with two members names a single choice.
      if (members.size() != 1)
        return failure(json::invalid_value(json::Unexpected::map(), "map with a single key"));
      name = members[0].key;
      payload = &members[0].value;
    } else {
      return failure(json::invalid_type(json::unexpected(v_), "string or map"));
    }
    // With the name looked up first, an unknown name paired with a bad value is reported as a name
    // error.
    auto variant = detail::variant_from_name<E>(name);
    if (!variant) return json::fail_with(std::move(variant).error());
    // "Dragon", {"Dragon": null} and {"Dragon": {}} all read the same; {"Dragon": 1} fails.
    if (payload != nullptr && !payload->is_null() &&
        !(payload->is_object() && payload->as_object().empty())) {
      return failure(json::invalid_type(json::unexpected(*payload), "unit"));
    }
    out = *variant;
    return {};
  }

  // Appends to `out` without clearing it, so the list has to start empty, as it does in a new
  // record. A bad element ends the read, with the earlier ones already appended.
  template <class T>
  Parsed<void> read(std::vector<T>& out) {
    if (!v_.is_array()) return failure(json::invalid_type(json::unexpected(v_), "a sequence"));
    auto& elements = v_.as_array();
    out.reserve(elements.size());
    for (BufferedValue& element : elements) {
      T value{};
      if (auto v = ContentSource(element).read(value); !v) return v;
      out.push_back(std::move(value));
    }
    return {};
  }

  Parsed<void> read(LevelMap& out) {
    if (!v_.is_object()) return failure(json::invalid_type(json::unexpected(v_), "a map"));
    for (json::Member& m : v_.as_object()) {
      std::uint32_t level = 0;
      if (auto v = ContentSource(m.value).read(level); !v) return v;
      // A repeated key is no error here: the later level replaces the earlier one, unlike in
      // records, where a duplicate field fails.
      out.insert_or_assign(std::move(m.key), level);
    }
    return {};
  }

  Parsed<void> read(ModulePair& out) {
    constexpr std::string_view kTuple = "a tuple of size 2";
    if (!v_.is_array()) return failure(json::invalid_type(json::unexpected(v_), kTuple));
    auto& names = v_.as_array();
    BotModule* parts[] = {&out.first, &out.second};
    for (std::size_t i = 0; i < 2; ++i) {
      // The error carries the length found: ["Quest"] fails with 1, an empty array with 0.
      if (i == names.size()) return failure(json::invalid_length(i, kTuple));
      if (auto v = ContentSource(names[i]).read(*parts[i]); !v) return v;
    }
    // Tested after both names are read, so in an array of three a bad first name is reported
    // before the length.
    if (names.size() > 2) return failure(json::invalid_length(names.size(), json::elements_in_sequence(2)));
    return {};
  }

  // Fills a nested record from an array by position or from an object by field name. Values go
  // straight into `out`, so after a failure it may be partly filled.
  template <detail::IsRecord R>
  Parsed<void> read(R& out) {
    using Rec = detail::Record<R>;
    constexpr std::size_t n = Rec::fields.size();
    if (v_.is_array()) {
      auto& values = v_.as_array();
      for (std::size_t i = 0; i < n; ++i) {
        if (i == values.size()) {
          // Where fields are optional, a short array is accepted and the remaining fields keep
          // what `out` already held.
          if (!Rec::required) break;
          return failure(json::invalid_length(values.size(), json::with_elements(Rec::name, n)));
        }
        ContentSource field(values[i]);
        if (auto v = Rec::field(out, i, [&](auto& f) { return field.read(f); }); !v) return v;
      }
      if (values.size() > n)
        return failure(json::invalid_length(values.size(), json::elements_in_sequence(n)));
      return {};
    }
    if (!v_.is_object()) return failure(json::invalid_type(json::unexpected(v_), Rec::name));
    std::array<bool, n> seen{};
    for (json::Member& m : v_.as_object()) {
      const std::size_t i = detail::record_field<R>(m.key);
      // An index equal to the field count means an unknown name; its value is skipped unread,
      // whatever its type.
      if (i == n) continue;
      // Tested before reading, so a second occurrence cannot overwrite the first.
      if (seen[i]) return failure(json::duplicate_field(Rec::fields[i]));
      ContentSource field(m.value);
      if (auto v = Rec::field(out, i, [&](auto& f) { return field.read(f); }); !v) return v;
      seen[i] = true;
    }
    if (Rec::required) {
      // Runs in field order, so with several fields absent the first declared one is named.
      for (std::size_t i = 0; i < n; ++i) {
        if (!seen[i]) return failure(json::missing_field(Rec::fields[i]));
      }
    }
    return {};
  }

 private:
  BufferedValue& v_;
};

// Turns a run-time index into a typed member: the generic lambda receives the field itself, and
// its type selects the matching `read` overload.
Parsed<void> read_field(BufferedValue& value, BotConfig& c, std::uint16_t index) {
  ContentSource src(value);
  return detail::with_field(c, index, [&](auto& f) -> Parsed<void> { return src.read(f); });
}

}  // namespace

Parsed<BotConfig> BotConfig::deserialize_content(BufferedValue value) {
  // Starts from empty values, not defaults; `seen` records which keys were given, so that the rest
  // can be completed at the end.
  BotConfig c{};
  detail::Seen seen;
  if (value.is_array()) {
    auto& elements = value.as_array();
    // Caps the loop at the known keys. A longer array still has its first entries read, so a bad
    // one among them is reported before the excess length.
    const std::size_t n = std::min(elements.size(), kSettingCount);
    for (std::uint16_t field = 0; field < n; ++field) {
      if (auto v = read_field(elements[field], c, field); !v) return json::fail_with(std::move(v).error());
      seen.set(field);
    }
    if (elements.size() > kSettingCount) {
      return json::fail_with(
          json::invalid_length(elements.size(), json::elements_in_sequence(kSettingCount)));
    }
  } else if (value.is_object()) {
    for (json::Member& m : value.as_object()) {
      const std::uint16_t field = field_from_str(m.key);
      // Unknown keys are ignored, even when repeated, while a known key given twice is an error.
      if (field == kUnknownField) continue;
      if (seen[field]) return json::fail_with(json::duplicate_field(setting_keys()[field].name));
      if (auto v = read_field(m.value, c, field); !v) return json::fail_with(std::move(v).error());
      seen.set(field);
    }
  } else {
    return json::fail_with(json::invalid_type(json::unexpected(value), "struct BotConfig"));
  }
  // Reached only when every given key was read without error. A short array or an empty object is
  // therefore valid, and the keys left unmarked in `seen` are filled in here.
  detail::complete_from_defaults(c, seen);
  return c;
}

}  // namespace korva_sf_lib::config
