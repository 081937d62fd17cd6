// Helpers shared by the json module's own files; not for use outside core/json.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/utf8.h"

namespace korva_sf_core::json::detail {

// The shortest digits that read back as the same finite double, laid out in plain decimal (with ".0"
// on whole numbers) for magnitudes in [1e-5, 1e16) and as d.ddde<exp> outside it; the exponent carries
// "+" when positive only if `plus_in_exponent`.
void shortest_float_to(std::string& out, double f, bool plus_in_exponent);
// The same for a 32-bit float: the shortest digits that read back as the same float.
void shortest_float32_to(std::string& out, float f, bool plus_in_exponent);

using unicode::utf8_sequence;

// Appends [from, to) by its length: std::string's pointer-pair append goes through the general replace.
inline void append_span(std::string& out, const char* from, const char* to) {
  out.append(from, static_cast<std::size_t>(to - from));
}

}  // namespace korva_sf_core::json::detail
