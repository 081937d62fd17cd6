// The views of one answer value that the readers take and the game-state sections declare in their
// interfaces: its numbers, its texts and a number's transform. The readers themselves are in misc.h.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace korva_sf_core::misc {

// The numbers of one answer value (after ResponseVal::into_list), borrowed by the readers.
using Numbers = std::span<const std::int64_t>;
// The texts of one answer value, borrowed by the readers.
using Texts = std::span<const std::string_view>;
// A change applied to a number before it is narrowed (see the mapped readers).
using Transform = std::int64_t (*)(std::int64_t);

}  // namespace korva_sf_core::misc
