// The number-list reader of ResponseVal::into_list<std::int64_t> for callers that only look at the numbers
// before they read the next list: the numbers land in a buffer the caller keeps, with no list allocated
// and copied per value.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/answer_values.h"
#include "core/base/error.h"
#include "core/base/response.h"

namespace korva_sf_core::misc {

// Reads `value` exactly as into_list<std::int64_t> does (the same numbers, errors and log lines) into
// `buffer`, which grows to the longest list read and is never shrunk; the result views `buffer` and is
// valid until the next read into it.
Result<Numbers> read_numbers(const ResponseVal& value, std::string_view name,
                             std::vector<std::int64_t>& buffer);

}  // namespace korva_sf_core::misc
