/*
 * Pins the exact wording of the JSON error texts and of the value forms that use them. The first
 * tests take the building blocks one at a time: found values, floats, quoted strings, templates
 * and syntax texts. The last one runs the read functions on BufferedValue and nlohmann::json
 * inputs, comparing some results directly and others with literal texts. The tests share no state,
 * and a change of wording in the library has to be made here too.
 */
#include "core/json/errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json/forms.h"
#include "core/json/value.h"

namespace korva_sf_core::json {
namespace {

TEST(JsonErrors, FoundForms) {
  struct Case {
    Unexpected found;
    std::string text;
  };
  // The integers include both 64-bit extremes, 18446744073709551615 for unsigned and
  // -9223372036854775808 for signed, which a detour through a narrower or differently signed type
  // would spoil.
  const Case cases[] = {
      {Unexpected::null(), "null"},
      {Unexpected::boolean(true), "boolean `true`"},
      {Unexpected::boolean(false), "boolean `false`"},
      {Unexpected::unsigned_int(5), "integer `5`"},
      {Unexpected::unsigned_int(18446744073709551615u), "integer `18446744073709551615`"},
      {Unexpected::signed_int(-5), "integer `-5`"},
      {Unexpected::signed_int(std::numeric_limits<std::int64_t>::min()), "integer `-9223372036854775808`"},
      {Unexpected::floating(1.5), "floating point `1.5`"},
      {Unexpected::str("yes"), "string \"yes\""},
      {Unexpected::str(""), "string \"\""},
      {Unexpected::seq(), "sequence"},
      {Unexpected::map(), "map"},
      {Unexpected::unit_variant(), "unit variant"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(c.found), c.text);
}

TEST(JsonErrors, FloatText) {
  struct Case {
    double f;
    std::string text;
  };
  // The cases sit on both sides of the layout limits. 0.00001 is still plain, while 0.000009999
  // turns into "9.999e-6"; 9999999999999998.0 is the last double below 1e16, and 1e16 itself gets
  // an exponent. Doubles of that size are 2 apart, so 12345678901234567.0 is stored as ...568 and
  // prints so. -0.0 keeps its sign, and 5e-324 is the smallest positive double.
  const Case cases[] = {
      {2.0, "2.0"},
      {2.5, "2.5"},
      {100.0, "100.0"},
      {123.5, "123.5"},
      {0.00001, "0.00001"},
      {1000000000000000.0, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-7.25, "-7.25"},
      {0.1, "0.1"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {12345678901234567.0, "1.2345678901234568e+16"},
      {1e-6, "1e-6"},
      {1.5e-6, "1.5e-6"},
      {0.000009999, "9.999e-6"},
      {-1e300, "-1e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  // Comparing texts rather than numbers lets NaN, which is unequal to itself, and the sign of zero
  // be checked like the rest.
  for (const auto& c : cases)
    EXPECT_EQ(float_text(c.f), c.text) << c.text;
}

TEST(JsonErrors, QuotedText) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"l\nr\rt\t", R"("l\nr\rt\t")"},
      {std::string("z\0z", 3), R"("z\0z")"},
      {"\x01\x1b\x1f\x7f", R"("\u{1}\u{1b}\u{1f}\u{7f}")"},
      {"\b\f", R"("\u{8}\u{c}")"},
      {"zero\xE2\x80\x8Bwidth", R"("zero\u{200b}width")"},
      {"nb\xC2\xA0sp", R"("nb\u{a0}sp")"},
      {"\xC2\x85", R"("\u{85}")"},
      {"it's caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80", "\"it's caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    quote_text_to(out, c.text);
    EXPECT_EQ(out, c.quoted);
  }
  // Runs the same quoting through a whole template, to show that describe_to escapes a found
  // string.
  EXPECT_EQ(invalid_type(Unexpected::str("a\"\n"), "unit"), R"(invalid type: string "a\"\n", expected unit)");
}

// A huge string in the input comes back by its first bytes, cut where a character starts, and a mark.
TEST(JsonErrors, AHugeStringIsQuotedByItsStart) {
  const std::string whole(128, 'a');
  // Exactly 128 bytes is still within the limit, so the string comes back whole and without the
  // mark.
  EXPECT_EQ(invalid_type(Unexpected::str(whole), "u8"),
            "invalid type: string \"" + whole + "\", expected u8");
  // 256 << 10 is 262144 bytes, of which 128 remain. The temporary string lives until the end of
  // the full expression, long enough for the view in Unexpected.
  EXPECT_EQ(invalid_type(Unexpected::str(std::string(256 << 10, 'a')), "u8"),
            "invalid type: string \"" + whole + "…\", expected u8");
  // 127 ASCII bytes and a two-byte character across the cut: the character is left out whole.
  const std::string split = std::string(127, 'b') + "\xC3\xA9" + std::string(10, 'b');
  EXPECT_EQ(invalid_value(Unexpected::str(split), "a code"),
            "invalid value: string \"" + std::string(127, 'b') + "…\", expected a code");
}

TEST(JsonErrors, Templates) {
  EXPECT_EQ(invalid_type(Unexpected::unsigned_int(7), "a string"),
            "invalid type: integer `7`, expected a string");
  EXPECT_EQ(invalid_type(Unexpected::null(), "struct ItemPosition"),
            "invalid type: null, expected struct ItemPosition");
  EXPECT_EQ(invalid_value(Unexpected::map(), "map with a single key"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(invalid_value(Unexpected::signed_int(-1), "usize"),
            "invalid value: integer `-1`, expected usize");
  // Counts 0, 1 and 2 cover the switch between singular and plural; only the expected count
  // decides it, not the length found.
  EXPECT_EQ(invalid_length(1, elements_in_sequence(0)), "invalid length 1, expected 0 elements in sequence");
  EXPECT_EQ(invalid_length(3, elements_in_sequence(1)), "invalid length 3, expected 1 element in sequence");
  EXPECT_EQ(invalid_length(3, elements_in_sequence(2)), "invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(invalid_length(2, with_elements("struct AccountSpec", 7)),
            "invalid length 2, expected struct AccountSpec with 7 elements");
  EXPECT_EQ(invalid_length(0, with_elements("struct variant Incoming::Login", 1)),
            "invalid length 0, expected struct variant Incoming::Login with 1 element");
  EXPECT_EQ(invalid_length(6, "fewer elements in array"),
            "invalid length 6, expected fewer elements in array");
  EXPECT_EQ(missing_field("cmd"), "missing field `cmd`");
  EXPECT_EQ(duplicate_field("auto_quest"), "duplicate field `auto_quest`");
  // From here the number of variants grows from none to three, one step for each wording: no
  // variants, a single name, "or" between two, and "one of" with a comma list.
  EXPECT_EQ(unknown_variant("x", {}), "unknown variant `x`, there are no variants");
  EXPECT_EQ(unknown_variant("x", {"Only"}), "unknown variant `x`, expected `Only`");
  EXPECT_EQ(unknown_variant("Armour", {"Weapon", "Magic"}),
            "unknown variant `Armour`, expected `Weapon` or `Magic`");
  EXPECT_EQ(unknown_variant("Stop", {"add_account", "remove_account", "login"}),
            "unknown variant `Stop`, expected one of `add_account`, `remove_account`, `login`");
  // A name from outside is quoted by its first 128 bytes.
  EXPECT_EQ(unknown_variant(std::string(256 << 10, 'n'), {"Only"}),
            "unknown variant `" + std::string(128, 'n') + "…`, expected `Only`");
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments. The next check has a single initializer and does without them; its line stays 0, so
  // no position is added.
  EXPECT_EQ((Error{"trailing characters", 1, 5}.to_string()), "trailing characters at line 1 column 5");
  EXPECT_EQ(Error{"missing field `id`"}.to_string(), "missing field `id`");
}

// Samples the table at indexes 0, 9, 14 and 20. As 20 is the last entry, a text dropped or
// inserted anywhere before it would shift the table and show up there.
TEST(JsonErrors, SyntaxTexts) {
  EXPECT_EQ(syntax_text(Syntax::EofWhileParsingList), "EOF while parsing a list");
  EXPECT_EQ(syntax_text(Syntax::ExpectedDoubleQuote), "expected `\"`");
  EXPECT_EQ(syntax_text(Syntax::ControlCharacterWhileParsingString),
            "control character (\\u0000-\\u001F) found while parsing a string");
  EXPECT_EQ(syntax_text(Syntax::RecursionLimitExceeded), "recursion limit exceeded");
}

// The value forms on buffered values and on in-memory values give the same texts.
TEST(JsonForms, BufferedAndInMemory) {
  using B = BufferedValue;
  // Generic, so that one lambda reaches the overloads for both value types. A success becomes "ok
  // " and the number, a refusal its error text, so either outcome can be compared as one string.
  auto check_u = [](const auto& v, const IntForm& f) {
    auto r = read_unsigned(v, f);
    return r ? "ok " + std::to_string(*r) : r.error().to_string();
  };
  auto check_i = [](const auto& v, const IntForm& f) {
    auto r = read_signed(v, f);
    return r ? "ok " + std::to_string(*r) : r.error().to_string();
  };
  // Each pair holds one number in both representations. The literal 255 reaches nlohmann as a
  // signed int but BufferedValue as unsigned, so equal results depend on unexpected() sorting
  // integers by sign.
  const std::pair<B, nlohmann::json> u8_255{B::unsigned_int(255), 255};
  const std::pair<B, nlohmann::json> u8_256{B::unsigned_int(256), 256};
  const std::pair<B, nlohmann::json> minus1{B::signed_int(-1), -1};
  const std::pair<B, nlohmann::json> two{B::floating(2.0), 2.0};
  for (const auto& [b, j] : {u8_255, u8_256, minus1, two})
    EXPECT_EQ(check_u(b, kU8), check_u(j, kU8));
  EXPECT_EQ(check_u(B::unsigned_int(255), kU8), "ok 255");
  EXPECT_EQ(check_u(B::unsigned_int(256), kU8), "invalid value: integer `256`, expected u8");
  // A negative number is an integer out of range, hence "invalid value"; "invalid type" is kept
  // for things that are not integers, such as the 2.0 below.
  EXPECT_EQ(check_u(B::signed_int(-1), kU8), "invalid value: integer `-1`, expected u8");
  EXPECT_EQ(check_u(B::unsigned_int(4294967295u), kU32), "ok 4294967295");
  EXPECT_EQ(check_u(B::unsigned_int(4294967296u), kU32), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(check_u(B::floating(2.0), kU32), "invalid type: floating point `2.0`, expected u32");
  EXPECT_EQ(check_u(B::floating(1e16), kU32), "invalid type: floating point `1e+16`, expected u32");
  EXPECT_EQ(check_u(B::floating(0.000001), kU32), "invalid type: floating point `1e-6`, expected u32");
  EXPECT_EQ(check_u(B::floating(1.5), kUsize), "invalid type: floating point `1.5`, expected usize");
  // -1 must be refused and not wrap round to the largest 64-bit value.
  EXPECT_EQ(check_u(B::signed_int(-1), kUsize), "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(check_u(B::unsigned_int(18446744073709551615u), kU64), "ok 18446744073709551615");
  EXPECT_EQ(check_u(B::string("2"), kUsize), "invalid type: string \"2\", expected usize");
  // A form with a minimum above zero: 0 is an integer but below 1, so the value is refused, while
  // an object fails on its type before the range matters.
  const IntForm nonzero{"a nonzero u8", 1, 255};
  EXPECT_EQ(check_u(B::unsigned_int(0), nonzero), "invalid value: integer `0`, expected a nonzero u8");
  EXPECT_EQ(check_u(B::object({}), nonzero), "invalid type: map, expected a nonzero u8");
  EXPECT_EQ(check_i(B::signed_int(std::numeric_limits<std::int64_t>::min()), kI64),
            "ok -9223372036854775808");
  // 9223372036854775808 is 2^63, one more than an i64 can hold. It has to be refused before the
  // cast, which would make it negative; the next check does the same through nlohmann's unsigned
  // storage.
  EXPECT_EQ(check_i(B::unsigned_int(9223372036854775808u), kI64),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(check_i(nlohmann::json(9223372036854775808u), kI64),
            "invalid value: integer `9223372036854775808`, expected i64");
  // One below the i32 minimum of -2147483648.
  EXPECT_EQ(check_i(B::signed_int(-2147483649), kI32), "invalid value: integer `-2147483649`, expected i32");
  EXPECT_EQ(check_i(nlohmann::json(-5), kI32), "ok -5");

  // The float form accepts integers of either sign, the reverse of the integer forms, which refuse
  // even a whole float.
  EXPECT_EQ(read_float(B::unsigned_int(7)).value(), 7.0);
  EXPECT_EQ(read_float(B::signed_int(-7)).value(), -7.0);
  EXPECT_EQ(read_float(nlohmann::json(-7)).value(), -7.0);
  EXPECT_EQ(read_float(B::boolean(true)).error().to_string(), "invalid type: boolean `true`, expected f64");
  // No coercion takes place: neither the number 1 nor, further down, the string "true" counts as a
  // boolean.
  EXPECT_EQ(read_bool(B::unsigned_int(1)).error().to_string(),
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_bool(B::null()).error().to_string(), "invalid type: null, expected a boolean");
  EXPECT_EQ(read_bool(nlohmann::json::array()).error().to_string(),
            "invalid type: sequence, expected a boolean");
  EXPECT_EQ(read_bool(B::string("true")).error().to_string(),
            "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(read_string(B::unsigned_int(7)).error().to_string(),
            "invalid type: integer `7`, expected a string");
  EXPECT_EQ(read_string(nlohmann::json(nullptr)).error().to_string(),
            "invalid type: null, expected a string");
  // An empty string is a valid text, unlike null, which is refused above.
  EXPECT_EQ(read_string(B::string("")).value(), "");
  EXPECT_EQ(read_string(nlohmann::json("x")).value(), "x");
  EXPECT_FALSE(read_string(B::null()).error().has_position());
}

}  // namespace
}  // namespace korva_sf_core::json
