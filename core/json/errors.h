// The error vocabulary shared by every JSON reader: one Error type (a message and, for readers of text,
// the line and column), the syntax texts of the text reader, the refusal templates and the one
// formatter of a refused value ("{found}"). Readers compose their texts only from these, so a message
// reads the same whichever reader produced it.
//
//   invalid_type(Unexpected::unsigned_int(5), "a string")   -> "invalid type: integer `5`, expected a string"
//   invalid_value(Unexpected::signed_int(-1), "u8")         -> "invalid value: integer `-1`, expected u8"
//   invalid_length(3, elements_in_sequence(2))              -> "invalid length 3, expected 2 elements in
//   sequence" invalid_length(1, with_elements("struct X", 2))         -> "invalid length 1, expected struct X
//   with 2 elements" unknown_variant("x", {"A", "B"})                        -> "unknown variant `x`,
//   expected `A` or `B`" missing_field("id"), duplicate_field("id")              -> "missing field `id`",
//   "duplicate field `id`" Error{...}.to_string()                                  -> "<message> at line L
//   column C" (when positioned)
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace korva_sf_core::json {

class BufferedValue;

// One refusal. Readers of text give it a position (line and byte column, both from 1; a fault at the
// end of the text has the length of the last line as its column); readers of in-memory values do not.
struct Error {
  std::string message;
  std::size_t line = 0;  // 0: no position
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  // The message, followed by " at line L column C" when positioned.
  std::string to_string() const;
  friend bool operator==(const Error&, const Error&) = default;
};

void PrintTo(const Error& e, std::ostream* os);

template <class T>
using Parsed = tl::expected<T, Error>;

inline tl::unexpected<Error> fail_with(Error e) {
  return tl::unexpected<Error>(std::move(e));
}
inline tl::unexpected<Error> fail_with(std::string message) {
  return tl::unexpected<Error>(Error{std::move(message)});
}

// The syntax faults of the text reader.
enum class Syntax : std::uint8_t {
  EofWhileParsingList,                 // "EOF while parsing a list"
  EofWhileParsingObject,               // "EOF while parsing an object"
  EofWhileParsingString,               // "EOF while parsing a string"
  EofWhileParsingValue,                // "EOF while parsing a value"
  ExpectedColon,                       // "expected `:`"
  ExpectedListCommaOrEnd,              // "expected `,` or `]`"
  ExpectedObjectCommaOrEnd,            // "expected `,` or `}`"
  ExpectedSomeIdent,                   // "expected ident"
  ExpectedSomeValue,                   // "expected value"
  ExpectedDoubleQuote,                 // "expected `\"`"
  InvalidEscape,                       // "invalid escape"
  InvalidNumber,                       // "invalid number"
  NumberOutOfRange,                    // "number out of range"
  InvalidUnicodeCodePoint,             // "invalid unicode code point"
  ControlCharacterWhileParsingString,  // "control character (\u0000-\u001F) found while parsing a string"
  KeyMustBeAString,                    // "key must be a string"
  LoneLeadingSurrogateInHexEscape,     // "lone leading surrogate in hex escape"
  TrailingComma,                       // "trailing comma"
  TrailingCharacters,                  // "trailing characters"
  UnexpectedEndOfHexEscape,            // "unexpected end of hex escape"
  RecursionLimitExceeded,              // "recursion limit exceeded"
};
std::string_view syntax_text(Syntax s);

// What a reader met where it wanted something else: the "{found}" of the templates.
struct Unexpected {
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, Str, Seq, Map, UnitVariant };
  Kind kind = Kind::Null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string_view s;         // Str: views the caller's text
  bool integer_text = false;  // Float: the text was an integer (-0, or beyond 64 bits)

  static Unexpected null() { return {}; }
  static Unexpected boolean(bool v) { return {.kind = Kind::Bool, .b = v}; }
  static Unexpected unsigned_int(std::uint64_t v) { return {.kind = Kind::Unsigned, .u = v}; }
  static Unexpected signed_int(std::int64_t v) { return {.kind = Kind::Signed, .i = v}; }
  static Unexpected floating(double v) { return {.kind = Kind::Float, .f = v}; }
  static Unexpected integer_float(double v) { return {.kind = Kind::Float, .f = v, .integer_text = true}; }
  static Unexpected str(std::string_view v) { return {.kind = Kind::Str, .s = v}; }
  static Unexpected seq() { return {.kind = Kind::Seq}; }
  static Unexpected map() { return {.kind = Kind::Map}; }
  static Unexpected unit_variant() { return {.kind = Kind::UnitVariant}; }
};

// The description of a value; a string is viewed, not copied.
Unexpected unexpected(const BufferedValue& v);
Unexpected unexpected(const nlohmann::json& v);

// "{found}": null, boolean `true`, integer `5`, integer `-5`, floating point `1.5`,
// string "a\"b", sequence, map, unit variant. A string past 128 bytes shows its first ones and "…".
void describe_to(std::string& out, const Unexpected& found);
std::string describe(const Unexpected& found);

// The templates.
std::string invalid_type(const Unexpected& found, std::string_view expected);
std::string invalid_value(const Unexpected& found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);
std::string unknown_variant(std::string_view name, std::initializer_list<std::string_view> variants);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);

// Pieces of "expected" texts.
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" (and "there are no variants" after "unknown variant `x`, ").
std::string one_of(std::span<const std::string_view> names);
// "1 element in sequence", "N elements in sequence".
std::string elements_in_sequence(std::size_t n);
// "<what> with 1 element", "<what> with N elements", e.g. with_elements("struct AccountSpec", 7).
std::string with_elements(std::string_view what, std::size_t n);

// A float as error texts show it: the fewest digits that read back as the same double; plain decimal
// with ".0" on whole numbers for magnitudes in [1e-5, 1e16), else "1e+16", "1.5e-6". NaN and the
// infinities read "NaN", "inf", "-inf".
void float_text_to(std::string& out, double f);
std::string float_text(double f);

// A text as error texts quote it: in double quotes; `\"`, `\\`, `\n`, `\r`, `\t`, `\0`; every other
// control or unprintable character as `\u{hex}` (`\u{1b}`, `\u{7f}`, `\u{200b}`); the rest unchanged.
void quote_text_to(std::string& out, std::string_view text);

}  // namespace korva_sf_core::json
