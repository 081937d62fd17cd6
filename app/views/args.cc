/*
 * Turns the loosely typed arguments of a query into typed values, or into an error text that names
 * the argument. The public readers go through read_arg, which finds the member and hands it to a
 * converter; converters report failures as parse errors, and read_arg wraps these into the final
 * text. Names are matched against fixed arrays whose positions double as enum values or field
 * numbers, so array order is part of the logic. Command reading and the wrappers at the end stand
 * apart from read_arg.
 */
#include "app/views/args.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/command/command.h"
#include "core/command/command_json.h"
#include "core/json/forms.h"
#include "core/json/value.h"

namespace korva_sf_lib::node {
namespace {

namespace json = korva_sf_core::json;
using json::BufferedValue;

// The position found here is cast straight to GuildButton, so the order must match the enum:
// "hydra" is at 2, as is GuildButton::Hydra. Reordering one without the other would silently
// select another button.
constexpr std::array<std::string_view, 4> kButtonNames = {"attack", "defense", "hydra", "portal"};
// Cast by position to SimulateTarget, so it must keep that enum's order.
constexpr std::array<std::string_view, 4> kTargetNames = {"dungeon", "tower", "arena", "companions"};
// The position is the field number read_field switches on and also the element's place in the
// array form. The first two fields are required, the remaining three optional; a new field needs a
// matching case there.
constexpr std::array<std::string_view, 5> kRequestFields = {"target", "with_companions", "dungeon_kind",
                                                            "dungeon_key", "stage"};

// Reads the member `key` with `convert`; both failure texts name the key.
template <class Convert>
auto read_arg(const Args& args, std::string_view key, Convert convert)
    -> ArgResult<typename decltype(convert(std::declval<const BufferedValue&>()))::value_type> {
  // Arguments that are not an object count as lacking the key, so null or a list gives the
  // "missing" text and not a shape error.
  const BufferedValue* member = args.is_object() ? args.find(key) : nullptr;
  if (!member) return tl::unexpected("the query is missing its \"" + std::string(key) + "\" argument");
  auto value = convert(*member);
  if (!value)
    return tl::unexpected("the \"" + std::string(key) +
                          "\" argument is not the expected shape: " + value.error().message);
  return std::move(*value);
}

// A unit variant by name, as a bare string or a one-member object whose value is null. The name is
// looked up before the value is looked at.
template <std::size_t N>
json::Parsed<std::size_t> read_unit_variant(const BufferedValue& v,
                                            const std::array<std::string_view, N>& names) {
  // Both pointers refer into v and copy nothing. content stays null for a bare string, which is
  // how the last check tells the two forms apart.
  const std::string* name = nullptr;
  const BufferedValue* content = nullptr;
  if (v.is_string()) {
    name = &v.as_string();
  } else if (v.is_object()) {
    const auto& members = v.as_object();
    // Zero members and several members are refused alike, which also makes members[0] valid below.
    if (members.size() != 1)
      return json::fail_with(json::invalid_value(json::Unexpected::map(), "map with a single key"));
    name = &members[0].key;
    content = &members[0].value;
  } else {
    return json::fail_with(json::invalid_type(json::unexpected(v), "string or map"));
  }
  std::size_t i = 0;
  while (i < N && names[i] != *name)
    ++i;
  if (i == N) return json::fail_with(json::unknown_variant(*name, std::span<const std::string_view>(names)));
  // Reached only with a known name, so {"raid":1} is reported as an unknown variant while
  // {"hydra":1} complains about the value.
  if (content && !content->is_null())
    return json::fail_with(json::invalid_type(json::unexpected(*content), "unit"));
  return i;
}

// Null gives an empty optional and not an error; other values must be strings.
json::Parsed<std::optional<std::string>> optional_string(const BufferedValue& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto s = json::read_string(v);
  if (!s) return tl::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

// Null means absent, as in optional_string, while 0 is kept as a present value.
json::Parsed<std::optional<std::uint64_t>> optional_u64(const BufferedValue& v) {
  if (v.is_null()) return std::optional<std::uint64_t>();
  auto n = json::read_unsigned(v, json::kU64);
  if (!n) return tl::unexpected(n.error());
  return std::optional<std::uint64_t>(*n);
}

// One field of the request by its position.
json::Parsed<void> read_field(SimulateRequest& r, std::size_t field, const BufferedValue& v) {
  // The numbers are positions in kRequestFields. Both forms of the request come through here, so a
  // field is checked the same way in each.
  switch (field) {
    case 0: {
      auto t = read_unit_variant(v, kTargetNames);
      if (!t) return tl::unexpected(t.error());
      r.target = static_cast<SimulateTarget>(*t);
      return {};
    }
    case 1: {
      auto b = json::read_bool(v);
      if (!b) return tl::unexpected(b.error());
      r.with_companions = *b;
      return {};
    }
    case 2:
    // The two text fields share one reader, and the field number picks the member to assign.
    case 3: {
      auto s = optional_string(v);
      if (!s) return tl::unexpected(s.error());
      (field == 2 ? r.dungeon_kind : r.dungeon_key) = std::move(*s);
      return {};
    }
    // Takes any number above 3, so callers must keep the position below the size of
    // kRequestFields.
    default: {
      auto n = optional_u64(v);
      if (!n) return tl::unexpected(n.error());
      r.stage = *n;
      return {};
    }
  }
}

json::Parsed<SimulateRequest> read_request(const BufferedValue& v) {
  SimulateRequest r;
  if (v.is_array()) {
    const auto& items = v.as_array();
    // The two required fields come first, so an array needs at least two elements. ["arena",true]
    // is complete and leaves the optional fields empty.
    if (items.size() < 2)
      return json::fail_with(
          json::invalid_length(items.size(), json::with_elements("struct SimulateRequest", 5)));
    // This bound keeps the loop below within the known field numbers.
    if (items.size() > kRequestFields.size())
      return json::fail_with(json::invalid_length(items.size(), "fewer elements in array"));
    for (std::size_t i = 0; i < items.size(); ++i)
      if (auto done = read_field(r, i, items[i]); !done) return tl::unexpected(done.error());
    return r;
  }
  if (!v.is_object())
    return json::fail_with(json::invalid_type(json::unexpected(v), "struct SimulateRequest"));
  // Records which fields have appeared, to catch both repeated and missing ones.
  std::array<bool, kRequestFields.size()> seen{};
  for (const auto& m : v.as_object()) {
    std::size_t field = 0;
    while (field < kRequestFields.size() && kRequestFields[field] != m.key)
      ++field;
    if (field == kRequestFields.size()) continue;  // other members are ignored
    // Tested before the value is read, so a second "target" is an error even if its value is
    // valid, and never overwrites the first.
    if (seen[field]) return json::fail_with(json::duplicate_field(kRequestFields[field]));
    seen[field] = true;
    if (auto done = read_field(r, field, m.value); !done) return tl::unexpected(done.error());
  }
  // Only target and with_companions are required. They are checked in order, so {} reports target.
  for (std::size_t field = 0; field < 2; ++field)
    if (!seen[field]) return json::fail_with(json::missing_field(kRequestFields[field]));
  return r;
}

// The cast itself checks nothing, so n must already have been read with the limit of T. Reading
// with kU8 refuses 256, which a bare cast to eight bits would turn into 0.
template <class T>
json::Parsed<T> narrowed(json::Parsed<std::uint64_t> n) {
  if (!n) return tl::unexpected(n.error());
  return static_cast<T>(*n);
}

}  // namespace

ArgResult<std::string> arg_string(const Args& args, std::string_view key) {
  return read_arg(args, key, [](const BufferedValue& v) { return json::read_string(v); });
}

ArgResult<GuildButton> arg_guild_button(const Args& args) {
  // The lambda spells out its return type because its two returns differ: one is an unexpected
  // error, the other a GuildButton.
  return read_arg(args, "button", [](const BufferedValue& v) -> json::Parsed<GuildButton> {
    auto i = read_unit_variant(v, kButtonNames);
    if (!i) return tl::unexpected(i.error());
    return static_cast<GuildButton>(*i);
  });
}

ArgResult<std::uint8_t> arg_hours(const Args& args) {
  return read_arg(args, "hours", [](const BufferedValue& v) {
    return narrowed<std::uint8_t>(json::read_unsigned(v, json::kU8));
  });
}

ArgResult<std::uint32_t> arg_iterations(const Args& args) {
  return read_arg(args, "iterations", [](const BufferedValue& v) {
    return narrowed<std::uint32_t>(json::read_unsigned(v, json::kU32));
  });
}

ArgResult<SimulateRequest> arg_simulate_request(const Args& args) {
  return read_arg(args, "request", read_request);
}

json::Parsed<korva_sf_core::command::Command> command_from_value(const Args& value) {
  return korva_sf_core::command::deserialize_from_content(value);
}

ArgResult<korva_sf_core::command::Command> unknown_command_error(
    json::Parsed<korva_sf_core::command::Command> read) {
  // Keeps the parser's message behind a fixed prefix, so the reader of the error still sees the
  // exact cause.
  if (!read) return tl::unexpected("that is not a command this build knows: " + read.error().message);
  return std::move(*read);
}

ArgResult<nlohmann::json> game_state_error(tl::expected<nlohmann::json, std::string> value) {
  if (!value) return tl::unexpected("could not serialise the new game state: " + value.error());
  return std::move(*value);
}

// The order written here does not matter, as nlohmann::json keeps object keys sorted by default.
nlohmann::json PerformOutcome::serialize_to_value() const {
  return nlohmann::json{{"username", username}, {"server_url", server_url}, {"outcome", outcome}};
}

}  // namespace korva_sf_lib::node
