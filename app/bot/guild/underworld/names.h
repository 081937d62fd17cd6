// How a building name the user typed is read by the underworld and fortress planners.
#pragma once

#include <string>
#include <string_view>

namespace korva_sf_lib::bot::underworld {

// Letters and numbers only, each in its full lower-case form: "Heart of Darkness", "heart-of-darkness"
// and "HeartOfDarkness" all read "heartofdarkness".
std::string normalize_name(std::string_view text);

}  // namespace korva_sf_lib::bot::underworld
