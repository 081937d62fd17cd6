/*
 * Matches each part of a buffered value to a field index and passes it to the caller's callback,
 * stopping at the first error. Fields read before that error have already reached the callback, so
 * a failed call can leave the caller's record partly filled.
 */
#include "core/json/record.h"

#include <vector>

#include "core/json/value.h"

namespace korva_sf_core::json {

Parsed<void> read_record(const BufferedValue& v, std::string_view what,
                         std::span<const std::string_view> fields, Missing missing,
                         const FieldReader& read_field) {
  const std::size_t n = fields.size();
  if (v.is_array()) {
    const auto& a = v.as_array();
    // With three fields, four values fail in both modes; two pass only under KeepDefault, and
    // index 2 is then not read.
    if (a.size() > n || (a.size() < n && missing == Missing::Refuse))
      return fail_with(invalid_length(a.size(), with_elements(what, n)));
    for (std::size_t i = 0; i < a.size(); ++i)
      if (auto r = read_field(i, a[i]); !r) return r;
    return {};
  }
  if (!v.is_object()) return fail_with(invalid_type(unexpected(v), what));
  std::vector<bool> seen(n, false);
  for (const auto& m : v.as_object()) {
    for (std::size_t i = 0; i < n; ++i) {
      if (m.key != fields[i]) continue;
      if (seen[i]) return fail_with(duplicate_field(fields[i]));
      seen[i] = true;
      if (auto r = read_field(i, m.value); !r) return r;
      break;
    }
  }
  if (missing == Missing::Refuse)
    for (std::size_t i = 0; i < n; ++i)
      if (!seen[i]) return fail_with(missing_field(fields[i]));
  return {};
}

}  // namespace korva_sf_core::json
