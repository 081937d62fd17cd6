/*
 * Supplies the names under which settings enumerations are written and read. The entries of
 * enums.def expand into one constant array of names per enumeration and two overloads, chosen at
 * compile time by a type_identity tag. Mount is handled apart: its names are copied out of the
 * game's table at run time.
 */
#include "app/config/enums.h"

#include <array>

namespace korva_sf_lib::config {

#define KORVA_SETTINGS_ENUM(E) \
  namespace {                  \
  constexpr std::string_view k##E##Names[] = {
#define KORVA_SETTINGS_VARIANT(E, V) #V,
#define KORVA_SETTINGS_END(E)                                              \
  }                                                                        \
  ;                                                                        \
  }                                                                        \
  std::span<const std::string_view> variant_names(std::type_identity<E>) { \
    return k##E##Names;                                                    \
  }                                                                        \
  std::string_view enum_type_name(std::type_identity<E>) {                 \
    return #E;                                                             \
  }
#include "app/config/enums.def"
#undef KORVA_SETTINGS_ENUM
#undef KORVA_SETTINGS_VARIANT
#undef KORVA_SETTINGS_END

// Mount's names come from the game's own table.
std::span<const std::string_view> variant_names(std::type_identity<Mount>) {
  // The returned span points into this array, so it has to be static; it is filled once, on the
  // first call.
  static const auto names = [] {
    const auto variants = korva_sf_core::gamestate::variants_of<Mount>();
    std::array<std::string_view, 4> out{};
    // Both bounds matter: extra game variants are dropped, and missing ones leave empty names.
    for (std::size_t i = 0; i < out.size() && i < variants.size(); ++i)
      out[i] = variants[i].name;
    return out;
  }();
  return names;
}
std::string_view enum_type_name(std::type_identity<Mount>) {
  return korva_sf_core::gamestate::info_of<Mount>().type_name;
}

}  // namespace korva_sf_lib::config
