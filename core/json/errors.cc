/*
 * Turns refused values and syntax faults into the message texts of the JSON readers. A value of
 * either representation is first classified by unexpected() into an Unexpected; describe_to() then
 * writes that as the "found" part, and refusal() joins it to a head and an expected text. Floats
 * and quoted strings go through float_text_to() and quote_text_to(), so they look alike in each
 * message that holds them. Nothing here keeps state: the "_to" functions append to the caller's
 * string and the others return a new one.
 */
#include "core/json/errors.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <ostream>

#include "core/base/escape.h"
#include "core/base/text.h"
#include "core/json/detail.h"
#include "core/json/value.h"

namespace korva_sf_core::json {

std::string Error::to_string() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

void PrintTo(const Error& e, std::ostream* os) {
  *os << e.to_string();
}

std::string_view syntax_text(Syntax s) {
  // Indexed by the numeric value of Syntax, so the entries must stand in the order of its
  // enumerators. An enumerator added in the middle needs its text at the same place here, or later
  // faults get their neighbour's text.
  static constexpr std::array<std::string_view, 21> kTexts = {
      "EOF while parsing a list",
      "EOF while parsing an object",
      "EOF while parsing a string",
      "EOF while parsing a value",
      "expected `:`",
      "expected `,` or `]`",
      "expected `,` or `}`",
      "expected ident",
      "expected value",
      "expected `\"`",
      "invalid escape",
      "invalid number",
      "number out of range",
      "invalid unicode code point",
      "control character (\\u0000-\\u001F) found while parsing a string",
      "key must be a string",
      "lone leading surrogate in hex escape",
      "trailing comma",
      "trailing characters",
      "unexpected end of hex escape",
      "recursion limit exceeded",
  };
  return kTexts[static_cast<std::size_t>(s)];
}

// The result views the string inside v, so v must stay alive and unchanged while the result is in
// use.
Unexpected unexpected(const BufferedValue& v) {
  switch (v.kind()) {
    case BufferedValue::Kind::Null:
      return Unexpected::null();
    case BufferedValue::Kind::Bool:
      return Unexpected::boolean(v.as_bool());
    case BufferedValue::Kind::Unsigned:
      return Unexpected::unsigned_int(v.as_unsigned());
    case BufferedValue::Kind::Signed:
      return Unexpected::signed_int(v.as_signed());
    case BufferedValue::Kind::Float:
      return Unexpected::floating(v.as_float());
    case BufferedValue::Kind::String:
      return Unexpected::str(v.as_string());
    case BufferedValue::Kind::Array:
      return Unexpected::seq();
    case BufferedValue::Kind::Object:
      return Unexpected::map();
  }
  return Unexpected::null();
}

Unexpected unexpected(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::boolean:
      return Unexpected::boolean(v.get<bool>());
    case T::number_unsigned:
      return Unexpected::unsigned_int(v.get<std::uint64_t>());
    case T::number_integer: {
      auto i = v.get<std::int64_t>();
      // nlohmann stores an integer built from a signed C++ type as number_integer even when it is
      // not negative. Sorting by sign gives 255 the kind Unsigned and -1 the kind Signed, so the
      // integer checks see the same kinds as for a BufferedValue.
      return i < 0 ? Unexpected::signed_int(i) : Unexpected::unsigned_int(static_cast<std::uint64_t>(i));
    }
    case T::number_float:
      return Unexpected::floating(v.get<double>());
    case T::string:
      // get_ref reaches the stored string itself; a copy from get<std::string>() would die at the
      // end of the statement and leave the view dangling.
      return Unexpected::str(v.get_ref<const std::string&>());
    case T::array:
    case T::binary:
      return Unexpected::seq();
    case T::object:
      return Unexpected::map();
    // Both leave the switch for the final return, so a discarded value is described as null.
    case T::null:
    case T::discarded:
      break;
  }
  return Unexpected::null();
}

void describe_to(std::string& out, const Unexpected& found) {
  switch (found.kind) {
    case Unexpected::Kind::Null:
      out += "null";
      return;
    case Unexpected::Kind::Bool:
      out += found.b ? "boolean `true`" : "boolean `false`";
      return;
    case Unexpected::Kind::Unsigned:
      fmt::format_to(std::back_inserter(out), "integer `{}`", found.u);
      return;
    case Unexpected::Kind::Signed:
      fmt::format_to(std::back_inserter(out), "integer `{}`", found.i);
      return;
    case Unexpected::Kind::Float:
      out += "floating point `";
      float_text_to(out, found.f);
      out += '`';
      return;
    case Unexpected::Kind::Str:
      // The text is the reader's input, which may be huge: its error quotes only the start.
      out += "string ";
      // The cut comes before the quoting, so the limit counts input bytes and cannot split an
      // escape; the quoted form may still be longer than the limit.
      quote_text_to(out, misc::echoed(found.s));
      return;
    case Unexpected::Kind::Seq:
      out += "sequence";
      return;
    case Unexpected::Kind::Map:
      out += "map";
      return;
    case Unexpected::Kind::UnitVariant:
      out += "unit variant";
      return;
  }
}

std::string describe(const Unexpected& found) {
  std::string out;
  describe_to(out, found);
  return out;
}

namespace {

// The head brings its own colon and space: "invalid type: " with a found null and "a string" gives
// "invalid type: null, expected a string".
std::string refusal(std::string_view head, const Unexpected& found, std::string_view expected) {
  std::string out(head);
  describe_to(out, found);
  out += ", expected ";
  out += expected;
  return out;
}

}  // namespace

std::string invalid_type(const Unexpected& found, std::string_view expected) {
  return refusal("invalid type: ", found, expected);
}

std::string invalid_value(const Unexpected& found, std::string_view expected) {
  return refusal("invalid value: ", found, expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}

// Expects at least one name: an empty list falls through to a bare "one of ", which is why
// unknown_variant handles that case before calling.
std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  out = "one of ";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k) out += ", ";
    out += '`';
    out += names[k];
    out += '`';
  }
  return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  // The name is the reader's input, which may be huge: the error quotes only its start.
  const std::string shown = misc::echoed(name);
  if (variants.empty()) return fmt::format("unknown variant `{}`, there are no variants", shown);
  return fmt::format("unknown variant `{}`, expected {}", shown, one_of(variants));
}

std::string unknown_variant(std::string_view name, std::initializer_list<std::string_view> variants) {
  // The span views the braced list's own array, which lives until the caller's full expression
  // ends; the text is built by then.
  return unknown_variant(name, std::span<const std::string_view>(variants.begin(), variants.size()));
}

std::string missing_field(std::string_view field) {
  return fmt::format("missing field `{}`", field);
}

std::string duplicate_field(std::string_view field) {
  return fmt::format("duplicate field `{}`", field);
}

std::string elements_in_sequence(std::size_t n) {
  // Only 1 takes the singular, so 0 reads "0 elements in sequence".
  return n == 1 ? std::string("1 element in sequence") : fmt::format("{} elements in sequence", n);
}

std::string with_elements(std::string_view what, std::size_t n) {
  return n == 1 ? fmt::format("{} with 1 element", what) : fmt::format("{} with {} elements", what, n);
}

void float_text_to(std::string& out, double f) {
  // NaN and the infinities are handled first because shortest_float_to is meant for finite values.
  // A NaN is written without regard to its sign.
  if (std::isnan(f)) {
    out += "NaN";
  } else if (std::isinf(f)) {
    out += f < 0 ? "-inf" : "inf";
  } else {
    // Passing true puts a "+" before a positive exponent: 1e16 becomes "1e+16", while 1e-6 stays
    // "1e-6".
    detail::shortest_float_to(out, f, true);
  }
}

std::string float_text(double f) {
  std::string out;
  float_text_to(out, f);
  return out;
}

void quote_text_to(std::string& out, std::string_view text) {
  escape::quoted_chars_to(out, text);
}

}  // namespace korva_sf_core::json
