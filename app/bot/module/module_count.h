// How many modules there are, one per variant of config::BotModule (app/config/enums.def), without the
// rest of the contract: memories that keep a value per module size their arrays by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korva_sf_lib::bot::module {

inline constexpr std::size_t kModuleCount = 0
#define KORVA_SETTINGS_ENUM(E)
#define KORVA_SETTINGS_VARIANT(E, V) +(std::string_view(#E) == "BotModule" ? 1 : 0)
#define KORVA_SETTINGS_END(E)
#include "app/config/enums.def"
#undef KORVA_SETTINGS_ENUM
#undef KORVA_SETTINGS_VARIANT
#undef KORVA_SETTINGS_END
    ;
inline constexpr std::uint8_t kNoModule = 255;

}  // namespace korva_sf_lib::bot::module
