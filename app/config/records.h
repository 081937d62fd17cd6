// Internal to app/config: what the settings readers and writers share beyond the key table — the
// field lists of the three small records, a variant by name, the dispatch of a field number to its
// field, and the completion of a read record from the defaults.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "app/config/bot_config.h"
#include "app/config/key_table.h"
#include "core/json/errors.h"

namespace korva_sf_lib::config::detail {

namespace json = korva_sf_core::json;

// A variant by its exact name; AdRewardMode takes every other name as Off.
template <class E>
json::Parsed<E> variant_from_name(std::string_view name) {
  const auto names = variant_names<E>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return variant_at<E>(i);
  }
  if constexpr (std::is_same_v<E, AdRewardMode>) {
    return AdRewardMode::Off;
  } else {
    return json::fail_with(json::unknown_variant(name, names));
  }
}

// The records held in lists: their type name, their fields in declaration order (the element order of
// the array form), whether every field is required, and access to field i.
template <class R>
struct Record;

template <>
struct Record<ScheduleWindow> {
  static constexpr std::string_view name = "struct ScheduleWindow";
  static constexpr std::array<std::string_view, 3> fields = {"days", "start_min", "end_min"};
  static constexpr bool required = false;
  template <class W, class F>
  static decltype(auto) field(W& w, std::size_t i, F&& f) {
    if (i == 0) return f(w.days);
    if (i == 1) return f(w.start_min);
    return f(w.end_min);
  }
};

template <>
struct Record<ActiveWindow> {
  static constexpr std::string_view name = "struct ActiveWindow";
  static constexpr std::array<std::string_view, 3> fields = {"start_min", "end_min", "days"};
  static constexpr bool required = true;
  template <class W, class F>
  static decltype(auto) field(W& w, std::size_t i, F&& f) {
    if (i == 0) return f(w.start_min);
    if (i == 1) return f(w.end_min);
    return f(w.days);
  }
};

template <>
struct Record<IdleOrderStep> {
  static constexpr std::string_view name = "struct IdleOrderStep";
  static constexpr std::array<std::string_view, 2> fields = {"building", "level"};
  static constexpr bool required = true;
  template <class W, class F>
  static decltype(auto) field(W& w, std::size_t i, F&& f) {
    if (i == 0) return f(w.building);
    return f(w.level);
  }
};

template <class R>
concept IsRecord = requires {
  Record<R>::fields;
};

// The position of a record field's name, or fields.size() for any other name.
template <class R>
std::size_t record_field(std::string_view name) {
  const auto& fields = Record<R>::fields;
  std::size_t i = 0;
  while (i < fields.size() && fields[i] != name)
    ++i;
  return i;
}

// Calls f(field) with the field of number `index` (0 to 499).
template <class C, class F>
decltype(auto) with_field(C& config, std::size_t index, F&& f) {
  switch (index) {
#define KORVA_SETTING(i, key, kind, def) \
  case i:                                \
    return f(config.key);
#include "app/config/keys.def"
#undef KORVA_SETTING
  }
  return f(config.whiteboard_enabled);  // unreachable: every caller passes a field number
}

using Seen = std::bitset<kSettingCount>;

// Fills every field not read from the default record; a `config_version` not read is 0.
void complete_from_defaults(BotConfig& config, const Seen& seen);

}  // namespace korva_sf_lib::config::detail
