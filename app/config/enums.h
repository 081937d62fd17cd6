// The enumerations of the bot settings (and the game's `Mount`, which the settings share) with the
// names under which they are written and read. A settings value is identified by its position in
// its enumeration's list (the first variant is 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "core/gamestate/enums.h"

namespace korva_sf_lib::config {

using korva_sf_core::gamestate::Mount;

#define KORVA_SETTINGS_ENUM(E) enum class E : std::uint8_t {
#define KORVA_SETTINGS_VARIANT(E, V) V,
#define KORVA_SETTINGS_END(E) \
  }                           \
  ;
#include "app/config/enums.def"
#undef KORVA_SETTINGS_ENUM
#undef KORVA_SETTINGS_VARIANT
#undef KORVA_SETTINGS_END

// The variant names of an enumeration in value order, and its type name ("ServerStartSpeed").
#define KORVA_SETTINGS_ENUM(E)                                            \
  std::span<const std::string_view> variant_names(std::type_identity<E>); \
  std::string_view enum_type_name(std::type_identity<E>);
#define KORVA_SETTINGS_VARIANT(E, V)
#define KORVA_SETTINGS_END(E)
#include "app/config/enums.def"
KORVA_SETTINGS_ENUM(Mount)
#undef KORVA_SETTINGS_ENUM
#undef KORVA_SETTINGS_VARIANT
#undef KORVA_SETTINGS_END

template <class E>
std::span<const std::string_view> variant_names() {
  return variant_names(std::type_identity<E>{});
}

// Position of a value in its list, and the value at a position (which must be in range).
template <class E>
constexpr std::size_t variant_position(E value) {
  return static_cast<std::size_t>(value);
}
template <class E>
constexpr E variant_at(std::size_t position) {
  return static_cast<E>(position);
}
// The game numbers `Mount` from 1; the settings count its variants from 0.
template <>
inline std::size_t variant_position(Mount value) {
  return korva_sf_core::gamestate::position(value);
}
template <>
inline Mount variant_at(std::size_t position) {
  return *korva_sf_core::gamestate::from_position<Mount>(position);
}

// The name of a value; every value of these enumerations has one.
template <class E>
std::string_view variant_name(E value) {
  return variant_names<E>()[variant_position(value)];
}

}  // namespace korva_sf_lib::config
