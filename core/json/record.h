// Reading a record of named fields from a buffered value in either of its two forms: an object (members
// of other names ignored, a name given twice refused) or an array of the values in field order.
//
//   constexpr std::string_view kFields[] = {"a", "b"};
//   read_record(v, "struct Fit", kFields, Missing::Refuse, [&](std::size_t i, const BufferedValue& x) {...});
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "core/json/errors.h"

namespace korva_sf_core::json {

class BufferedValue;

enum class Missing : bool {
  Refuse,      // every field is required: "missing field `x`" or "invalid length N, expected ..."
  KeepDefault  // an absent field keeps the value the caller gave it
};

using FieldReader = std::function<Parsed<void>(std::size_t field, const BufferedValue& value)>;

Parsed<void> read_record(const BufferedValue& v, std::string_view what,
                         std::span<const std::string_view> fields, Missing missing,
                         const FieldReader& read_field);

}  // namespace korva_sf_core::json
