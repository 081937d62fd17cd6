/*
 * Reduces a typed building name to its comparable form through the core Unicode helper.
 */
#include "app/bot/guild/underworld/names.h"

#include "core/base/unicode.h"

namespace korva_sf_lib::bot::underworld {

std::string normalize_name(std::string_view text) {
  return korva_sf_core::unicode::lower_alphanumeric(text);
}

}  // namespace korva_sf_lib::bot::underworld
