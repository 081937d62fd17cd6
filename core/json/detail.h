// Helpers shared by the json module's own files; not for use outside core/json.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korva_sf_core::json::detail {

// The shortest digits that read back as the same finite double, laid out in plain decimal (with ".0"
// on whole numbers) for magnitudes in [1e-5, 1e16) and as d.ddde<exp> outside it; the exponent carries
// "+" when positive only if `plus_in_exponent`.
void shortest_float_to(std::string& out, double f, bool plus_in_exponent);
// The same for a 32-bit float: the shortest digits that read back as the same float.
void shortest_float32_to(std::string& out, float f, bool plus_in_exponent);

// Decodes the UTF-8 sequence at s[k] into `cp`; returns its length, or 0 when it is not valid UTF-8
// (overlong forms, surrogates and code points beyond U+10FFFF included).
std::size_t utf8_sequence(std::string_view s, std::size_t k, char32_t& cp);

}  // namespace korva_sf_core::json::detail
