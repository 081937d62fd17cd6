/*
 * Takes single typed values out of a buffered or in-memory JSON value, or gives the reason for
 * refusing them. Each read function classifies its value with unexpected() and passes the result
 * to a check that does not depend on the representation, so both value types follow the same
 * rules. A value of the right kind but outside the form's range gives "invalid value", one of the
 * wrong kind "invalid type".
 */
#include "core/json/forms.h"

#include <nlohmann/json.hpp>

#include "core/json/value.h"

namespace korva_sf_core::json {

// The form's min must be 0 or more: with kI32, -5 would pass fits and the cast would turn it into
// a huge unsigned number.
Parsed<std::uint64_t> check_unsigned(const Unexpected& found, const IntForm& form) {
  if (found.kind == Unexpected::Kind::Unsigned) {
    if (fits(form, found.u)) return found.u;
    return fail_with(invalid_value(found, form.name));
  }
  if (found.kind == Unexpected::Kind::Signed) {
    if (fits(form, found.i)) return static_cast<std::uint64_t>(found.i);
    return fail_with(invalid_value(found, form.name));
  }
  return fail_with(invalid_type(found, form.name));
}

Parsed<std::int64_t> check_signed(const Unexpected& found, const IntForm& form) {
  if (found.kind == Unexpected::Kind::Unsigned) {
    // The cast keeps the value only while form.max is at most the i64 maximum, as in kI32 and
    // kI64; under kU64, 2^63 would pass and come out negative.
    if (fits(form, found.u)) return static_cast<std::int64_t>(found.u);
    return fail_with(invalid_value(found, form.name));
  }
  if (found.kind == Unexpected::Kind::Signed) {
    if (fits(form, found.i)) return found.i;
    return fail_with(invalid_value(found, form.name));
  }
  return fail_with(invalid_type(found, form.name));
}

// Integers are converted without a range check, and beyond 2^53 they may be rounded:
// 9007199254740993 becomes 9007199254740992.
Parsed<double> check_float(const Unexpected& found, std::string_view expected) {
  switch (found.kind) {
    case Unexpected::Kind::Unsigned:
      return static_cast<double>(found.u);
    case Unexpected::Kind::Signed:
      return static_cast<double>(found.i);
    case Unexpected::Kind::Float:
      return found.f;
    default:
      return fail_with(invalid_type(found, expected));
  }
}

namespace {

template <class V>
Parsed<bool> bool_of(const V& v, std::string_view expected) {
  Unexpected found = unexpected(v);
  if (found.kind == Unexpected::Kind::Bool) return found.b;
  return fail_with(invalid_type(found, expected));
}

template <class V>
Parsed<std::string> string_of(const V& v, std::string_view expected) {
  Unexpected found = unexpected(v);
  // Copies the text, because found.s only views the string held by v and the result may outlive
  // it.
  if (found.kind == Unexpected::Kind::Str) return std::string(found.s);
  return fail_with(invalid_type(found, expected));
}

}  // namespace

Parsed<std::uint64_t> read_unsigned(const BufferedValue& v, const IntForm& form) {
  return check_unsigned(unexpected(v), form);
}
Parsed<std::int64_t> read_signed(const BufferedValue& v, const IntForm& form) {
  return check_signed(unexpected(v), form);
}
Parsed<double> read_float(const BufferedValue& v, std::string_view expected) {
  return check_float(unexpected(v), expected);
}
Parsed<bool> read_bool(const BufferedValue& v, std::string_view expected) {
  return bool_of(v, expected);
}
Parsed<std::string> read_string(const BufferedValue& v, std::string_view expected) {
  return string_of(v, expected);
}

Parsed<std::uint64_t> read_unsigned(const nlohmann::json& v, const IntForm& form) {
  return check_unsigned(unexpected(v), form);
}
Parsed<std::int64_t> read_signed(const nlohmann::json& v, const IntForm& form) {
  return check_signed(unexpected(v), form);
}
Parsed<double> read_float(const nlohmann::json& v, std::string_view expected) {
  return check_float(unexpected(v), expected);
}
Parsed<bool> read_bool(const nlohmann::json& v, std::string_view expected) {
  return bool_of(v, expected);
}
Parsed<std::string> read_string(const nlohmann::json& v, std::string_view expected) {
  return string_of(v, expected);
}

}  // namespace korva_sf_core::json
