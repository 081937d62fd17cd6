// The node's version: announced in "hello", named in the bot's diagnostics line and compared with the
// maker's update manifest.
#pragma once

#include <string_view>

namespace korva_sf_lib::node {

inline constexpr std::string_view kVersion = "2.26.5";

}  // namespace korva_sf_lib::node
