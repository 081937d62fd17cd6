/*
 * Holds the reader to exact results: the text and position of each fault, the kind and value of
 * what is read, and the nesting limit. Tables of texts go through parse(), skip_value() or
 * parse_outside() and are compared with the listed outcome. The typed tests drive a Reader by hand
 * in the order its callers have to keep: begin, then key, colon and value in turn, then end.
 * Columns count bytes, so adding a byte to a case in front of its fault moves the expected number.
 */
#include "core/json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "core/json/value.h"
#include "core/json/writer.h"

namespace korva_sf_core::json {
namespace {

// Makes one comparable string of either outcome. A text that parses against expectation yields
// "ok: " and the value written back, so the failure shows what was read.
std::string error_of(std::string_view text) {
  auto r = parse(text);
  if (r) return "ok: " + to_text(*r);
  return r.error().to_string();
}

// Faults seen through parse(), which reads one value and then wants the end of the text. The
// column is that of the offending byte or of the last byte taken, and 0 where the line has no byte
// before the fault.
TEST(JsonReader, SyntaxMessagesWithPositions) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Neighbouring rows differ in one point. "[1" lacks the end of a list, "[1," lacks a value. "1."
  // is cut off by the end of the text, while in "[1.]" the text goes on and the number is invalid.
  // The bytes C0 AF and ED A0 80 look like sequences, but UTF-8 forbids them as an overlong form
  // and a surrogate. The row with a NUL gives its length, since the literal would otherwise end
  // there.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("ab\)", "EOF while parsing a string at line 1 column 4"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"("\ud800)", "EOF while parsing a string at line 1 column 7"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"nulx", "expected ident at line 1 column 4"},
      {"trux", "expected ident at line 1 column 4"},
      {"[fals]", "expected ident at line 1 column 6"},
      {"x", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12x4")", "invalid escape at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"1.x", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e999]", "number out of range at line 1 column 9"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {std::string("\"a\0\"", 4),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1,2})", "key must be a string at line 1 column 8"},
      {"{,}", "key must be a string at line 1 column 2"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1]]", "trailing characters at line 1 column 4"},
      {"{\n  \"a\": 1,\n}", "trailing comma at line 3 column 1"},
      {"[1,\n", "EOF while parsing a value at line 2 column 0"},
      {"[\n1\n2]", "expected `,` or `]` at line 3 column 1"},
      {"{\"a\":\n\n  tru", "EOF while parsing a value at line 3 column 5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(JsonReader, NestingLimit) {
  // 127 levels are the deepest that pass; one more is refused at the 128th bracket, before any
  // closing bracket is seen.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok).has_value());
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 128");
  // Objects and arrays count alike: 64 pieces of two levels make 128. Each piece is 6 bytes long,
  // and the 128th level is the '[' that ends the 64th piece, so the column is 63 * 6 + 6 = 384.
  std::string mixed;
  for (int k = 0; k < 64; ++k)
    mixed += R"({"a":[)";
  EXPECT_EQ(error_of(mixed), "recursion limit exceeded at line 1 column " + std::to_string(63 * 6 + 5 + 1));

  // Far deeper input is refused without exhausting the stack, when read or skipped.
  std::string huge = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(error_of(huge), "recursion limit exceeded at line 1 column 128");
  // Each piece is 5 bytes long, so the 128th brace stands after 127 of them, at 127 * 5 + 1 = 636.
  // The text is never closed, yet the limit is met long before its end.
  std::string huge_objects;
  for (int k = 0; k < 100000; ++k)
    huge_objects += R"({"k":)";
  EXPECT_EQ(error_of(huge_objects), "recursion limit exceeded at line 1 column 636");
  // The text refused just above passes when skipped, and finish() shows that all of it was taken.
  Reader skipping(huge);
  EXPECT_TRUE(skipping.skip_value().has_value());
  EXPECT_TRUE(skipping.finish().has_value());
  // Just the opening brackets, so the walk has to reach the end with all 100000 still open. The
  // view points into huge, which outlives the reader.
  Reader unclosed(std::string_view(huge).substr(0, 100000));
  EXPECT_EQ(unclosed.skip_value().error().to_string(), "EOF while parsing a list at line 1 column 100000");
}

// The guard for outside texts handed to the in-memory parser: brackets in strings do not count, and a
// document past the limit is discarded before it is parsed.
TEST(JsonReader, OutsideTextsNestAtMostToTheLimit) {
  const std::string at_limit = std::string(127, '[') + std::string(127, ']');
  const std::string past = std::string(128, '[') + std::string(128, ']');
  // Uses the default limit, kMaxDepth, the same one the reader keeps for itself.
  EXPECT_FALSE(nests_deeper_than(at_limit));
  EXPECT_TRUE(nests_deeper_than(past));
  // One real level. The second string starts with an escaped quote, which must not end it, or the
  // brackets behind it would count.
  EXPECT_FALSE(nests_deeper_than(R"(["[[[[", "\"[[[["])", 1));
  // The string holds an escaped backslash and ends at the quote after it. Taking that quote as
  // escaped would hide the rest, where the depth reaches 3.
  EXPECT_TRUE(nests_deeper_than(R"([{"a":"\\"}, [[]]])", 2));
  // The surplus closing brackets are ignored, and the one opening bracket gives depth 1, which is
  // not past the limit.
  EXPECT_FALSE(nests_deeper_than("]]]]][", 1));
  // dump() writes no whitespace by default, so a text without any comes back byte for byte.
  EXPECT_EQ(parse_outside(at_limit).dump(), at_limit);
  EXPECT_TRUE(parse_outside(past).is_discarded());
  // The brackets and braces match, so depth is the one reason to discard this text.
  const std::string huge = R"({"a":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  EXPECT_TRUE(parse_outside(huge).is_discarded());
  // Shallow but broken: being within the limit is not enough.
  EXPECT_TRUE(parse_outside("{").is_discarded());
  EXPECT_EQ(parse_outside(R"({"b":[1,"x"]})"), nlohmann::json::parse(R"({"b":[1,"x"]})"));
}

// An outside text is read only when the whole of it is one value with JSON white space around it,
// exactly the texts the node's own reader takes.
TEST(JsonReader, OutsideTextsAreOneWholeValue) {
  using namespace std::string_literals;
  // read is the answer expected from both parse_outside() and parse(). The loop asks both, so a
  // change that lets them disagree on a listed text fails here.
  struct Case {
    std::string text;
    bool read;
  };
  // The s suffix keeps embedded NULs. Without it the string would stop at the first one, and
  // "{}\0xyz" would be a plain {} and be read. Space, tab, line feed and carriage return are the
  // whitespace accepted; a byte order mark, a no-break space (C2 A0), a vertical tab, a form feed
  // and the byte 0x1A are not.
  const Case cases[] = {
      {"{}", true},
      {" \t\r\n{\"a\":[1,\"x\"]} \n", true},
      {"\"a\"", true},
      {"{}\0xyz"s, false},
      {"{}\0"s, false},
      {"\0{}"s, false},
      {"[1,\0]"s, false},
      {"\"a\0b\""s, false},
      {"\xEF\xBB\xBF{}", false},
      {"{}\xEF\xBB\xBF", false},
      {"\xC2\xA0{}", false},
      {"\v{}", false},
      {"{}\f", false},
      {"{}\x1a", false},
      {"{} x", false},
      {"{}{}", false},
      {"1 2", false},
      {"", false},
      {"  ", false},
  };
  for (const auto& c : cases) {
    // Escapes control bytes and NULs for the failure message. dump() throws on invalid UTF-8, so a
    // row holding such bytes would need another way to be shown.
    const std::string shown = nlohmann::json(c.text).dump();
    EXPECT_EQ(!parse_outside(c.text).is_discarded(), c.read) << shown;
    EXPECT_EQ(parse(c.text).has_value(), c.read) << shown;
  }
}

// Checks which kind a number text gets and how it is written back.
TEST(JsonReader, NumberKinds) {
  struct Case {
    std::string text;
    BufferedValue::Kind kind;
    std::string written;
  };
  using K = BufferedValue::Kind;
  // The rows sit on both sides of each border: 18446744073709551615 is the last Unsigned and
  // -9223372036854775808 the last Signed, and one step further gives a Float. A fraction or
  // exponent makes a Float even of a whole number, as in 2.0 and 1e2. -0 is a Float because an
  // integer has no negative zero. Numbers too small for a double become zero and keep their sign.
  const Case cases[] = {
      {"0", K::Unsigned, "0"},
      {"5", K::Unsigned, "5"},
      {"18446744073709551615", K::Unsigned, "18446744073709551615"},
      {"18446744073709551616", K::Float, "1.8446744073709552e19"},
      {"-5", K::Signed, "-5"},
      {"-9223372036854775808", K::Signed, "-9223372036854775808"},
      {"-9223372036854775809", K::Float, "-9.223372036854776e18"},
      {"-18446744073709551615", K::Float, "-1.8446744073709552e19"},
      {"-0", K::Float, "-0.0"},
      {"0.0", K::Float, "0.0"},
      {"2.0", K::Float, "2.0"},
      {"1.5", K::Float, "1.5"},
      {"1e2", K::Float, "100.0"},
      {"1E+2", K::Float, "100.0"},
      {"25e-1", K::Float, "2.5"},
      {"1e-400", K::Float, "0.0"},
      {"-1e-400", K::Float, "-0.0"},
      {"0e999999999999", K::Float, "0.0"},
      {"5e-324", K::Float, "5e-324"},
      {"0.1", K::Float, "0.1"},
      {"123456789012345678901234567890", K::Float, "1.2345678901234568e29"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    // The text after the assertion is built only when it fails, so error() is not called on a good
    // result.
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().to_string();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    EXPECT_EQ(to_text(*v), c.written) << c.text;
  }
  // -0.0 and 0.0 compare equal, so the sign bit has to be asked for directly.
  EXPECT_TRUE(std::signbit(parse("-0")->as_float()));
  // The floats whose text was an integer say so; the form is no part of the value.
  for (const char* text :
       {"18446744073709551616", "-9223372036854775809", "-0", "123456789012345678901234567890"})
    EXPECT_TRUE(parse(text)->written_as_integer()) << text;
  // False for two reasons: a fraction or exponent in the text, as in -0.0 and -0e0, or a value
  // that is no float at all, as with 5 and -5.
  for (const char* text : {"0.0", "1e2", "-1e-400", "-0.0", "-0e0", "5", "-5"})
    EXPECT_FALSE(parse(text)->written_as_integer()) << text;
  EXPECT_EQ(*parse("-0"), *parse("-0.0"));
}

TEST(JsonReader, StringsAndStructure) {
  auto v = parse(R"( {"b": "x\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00", "a": [true, false, null], "b": {}} )");
  ASSERT_TRUE(v.has_value()) << v.error().to_string();
  const auto& members = v->as_object();
  ASSERT_EQ(members.size(), 3u);  // text order, the repeated key kept
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[0].value.as_string(), "x\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(members[1].key, "a");
  // The empty braces at the end of the list stand for the null.
  EXPECT_EQ(members[1].value,
            BufferedValue::array({BufferedValue::boolean(true), BufferedValue::boolean(false), {}}));
  EXPECT_EQ(members[2].key, "b");
  EXPECT_EQ(members[2].value, BufferedValue::object({}));
  // Compared by address: for a repeated key it must be the first member, not just one with an
  // equal value.
  EXPECT_EQ(v->find("b"), &members[0].value);
  EXPECT_EQ(v->find("c"), nullptr);

  // Raw UTF-8, a NUL from an escape, and keys resolved before they are compared.
  auto s = parse("\"\xC3\xA9\\u0000\xE2\x80\x8B\"");
  ASSERT_TRUE(s.has_value());
  // The explicit length keeps the NUL in the middle: two bytes, the NUL and three more make 6.
  EXPECT_EQ(s->as_string(), std::string("\xC3\xA9\0\xE2\x80\x8B", 6));
  auto k = parse(R"({"auto\u005fquest":1})");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->as_object()[0].key, "auto_quest");
  // All four whitespace bytes around a value, and a space inside an empty array.
  EXPECT_TRUE(parse(" \t\r\n[ ] \n").has_value());
}

// skip_value() checks the same grammar as parse(), but some of its messages differ, and these rows
// fix them.
TEST(JsonReader, SkipChecksWithoutLimitOrRange) {
  struct Case {
    std::string text;
    std::string result;
  };
  // -1.5e999 passes because a skipped number is not converted. "  7  " passes because what follows
  // the value is left for finish(). After a comma skip() goes straight on to the next value or
  // key, so "[1,]" lacks a value and {"a":1,} lacks a key instead of having a trailing comma. A
  // number cut off by the end of the text is an invalid number here, where parse() reports the end
  // of the text.
  const Case cases[] = {
      {R"({"a":[{"b":[1,2,{"c":null}]},"x"],"d":-1.5e999})", "ok"},
      {"  7  ", "ok"},
      {"[1,]", "expected value at line 1 column 4"},
      {R"({"a":1,})", "key must be a string at line 1 column 8"},
      {"{,}", "key must be a string at line 1 column 2"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"[-]", "invalid number at line 1 column 3"},
      {"-", "invalid number at line 1 column 1"},
      {"1.", "invalid number at line 1 column 2"},
      {"1e", "invalid number at line 1 column 2"},
      {R"(["\q"])", "invalid escape at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    // The reader holds a view, so the text it is given must outlive it; c does.
    Reader r(c.text);
    auto s = r.skip_value();
    EXPECT_EQ(s ? std::string("ok") : s.error().to_string(), c.result) << c.text;
  }
  // The array fills 12 bytes and a space follows, so the 5 that finish() refuses is byte 14.
  Reader r(R"([1,{"a":[]}] 5)");
  ASSERT_TRUE(r.skip_value().has_value());
  EXPECT_EQ(r.finish().error().to_string(), "trailing characters at line 1 column 14");
}

// A record read straight from text, the way the typed readers use the reader.
TEST(JsonReader, TypedVisiting) {
  Reader r(R"({"n": 300, "s": "a\nb", "f": 7, "list": [1, -2], "opt": null, "b": true})");
  ASSERT_EQ(r.begin_record("struct X").value(), Reader::Container::Object);
  std::vector<std::string> keys;
  for (;;) {
    auto key = r.next_key();
    ASSERT_TRUE(key.has_value()) << key.error().to_string();
    // The empty optional means '}' is next. It is still unread, so end_object() has to follow the
    // loop.
    if (!*key) break;
    // Copied because the key is a view that the next read may overwrite.
    std::string name(**key);
    keys.push_back(name);
    ASSERT_TRUE(r.colon().has_value());
    if (name == "n") {
      EXPECT_EQ(r.read_unsigned(kU16).value(), 300u);
    } else if (name == "s") {
      EXPECT_EQ(r.read_string().value(), "a\nb");
    } else if (name == "f") {
      EXPECT_EQ(r.read_float().value(), 7.0);
    } else if (name == "list") {
      ASSERT_TRUE(r.begin_array("a sequence").has_value());
      std::vector<std::int64_t> items;
      // The loop ends in front of the ']', so end_array() is due before the next key can be read.
      while (r.next_element().value())
        items.push_back(r.read_signed(kI32).value());
      ASSERT_TRUE(r.end_array().has_value());
      EXPECT_EQ(items, (std::vector<std::int64_t>{1, -2}));
    } else if (name == "opt") {
      EXPECT_TRUE(r.take_null().value());
    } else {
      // The one key left is "b". take_null() has to leave its value untouched when it returns
      // false, or read_bool() would not find the true.
      EXPECT_FALSE(r.take_null().value());
      EXPECT_TRUE(r.read_bool().value());
    }
  }
  ASSERT_TRUE(r.end_object().has_value());
  EXPECT_TRUE(r.finish().has_value());
  // Shows that each key was visited once and in text order, so no branch above was missed
  // unnoticed.
  EXPECT_EQ(keys, (std::vector<std::string>{"n", "s", "f", "list", "opt", "b"}));
}

TEST(JsonReader, TypedRefusals) {
  // Takes the text by value, so it lives as long as the reader that views it. Each call starts a
  // fresh reader, so columns count from the start of the given text.
  auto refusal = [](std::string text, auto read) {
    Reader r(text);
    auto v = read(r);
    return v ? std::string("ok") : v.error().to_string();
  };
  auto u8 = [](Reader& r) { return r.read_unsigned(kU8); };
  auto u32 = [](Reader& r) { return r.read_unsigned(kU32); };
  auto i64 = [](Reader& r) { return r.read_signed(kI64); };
  auto boolean = [](Reader& r) { return r.read_bool(); };
  auto string = [](Reader& r) { return r.read_string(); };
  auto record = [](Reader& r) { return r.begin_record("struct BotConfig"); };
  // The number is taken whole before its range is judged, so the column is that of its last digit;
  // in the next case the leading space counts as well.
  EXPECT_EQ(refusal("256", u8), "invalid value: integer `256`, expected u8 at line 1 column 3");
  EXPECT_EQ(refusal(" -1", u8), "invalid value: integer `-1`, expected u8 at line 1 column 3");
  // A float is refused for an integer form even when its value is whole, and as a wrong type
  // rather than a wrong value.
  EXPECT_EQ(refusal("2.0", u32), "invalid type: floating point `2.0`, expected u32 at line 1 column 3");
  EXPECT_EQ(refusal("1e16", u32), "invalid type: floating point `1e+16`, expected u32 at line 1 column 4");
  // The string is read to its closing quote, which is byte 3.
  EXPECT_EQ(refusal("\"7\"", u32), "invalid type: string \"7\", expected u32 at line 1 column 3");
  // 2^63 is one more than an i64 holds but still fits 64 unsigned bits, so it is reported as an
  // integer of the wrong value. Its negative is the lowest i64 and passes.
  EXPECT_EQ(refusal("9223372036854775808", i64),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  EXPECT_EQ(refusal("-9223372036854775808", i64), "ok");
  EXPECT_EQ(refusal("null", boolean), "invalid type: null, expected a boolean at line 1 column 4");
  EXPECT_EQ(refusal("1", boolean), "invalid type: integer `1`, expected a boolean at line 1 column 1");
  EXPECT_EQ(refusal("\"yes\"", boolean),
            "invalid type: string \"yes\", expected a boolean at line 1 column 5");
  // Nothing is taken of a container, hence column 0.
  EXPECT_EQ(refusal("[]", boolean), "invalid type: sequence, expected a boolean at line 1 column 0");
  // A fault in the text comes before the question of type: "nul" and "nil" are never reported as a
  // null that was not expected.
  EXPECT_EQ(refusal("nul", boolean), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(refusal("nil", boolean), "expected ident at line 1 column 2");
  EXPECT_EQ(refusal("  ", string), "EOF while parsing a value at line 1 column 2");
  EXPECT_EQ(refusal("?", string), "expected value at line 1 column 1");
  // The number is converted so that it can be described, and its range fault is met first,
  // although a string was wanted.
  EXPECT_EQ(refusal("1e999", string), "number out of range at line 1 column 5");
  EXPECT_EQ(refusal("null", record), "invalid type: null, expected struct BotConfig at line 1 column 4");
  EXPECT_EQ(refusal("\"x\"", record),
            "invalid type: string \"x\", expected struct BotConfig at line 1 column 3");

  // An array record with more values than fields, and a missing "cmd" found at the closing brace.
  Reader surplus("[1, 2]");
  ASSERT_TRUE(surplus.begin_array("x").has_value());
  ASSERT_TRUE(surplus.next_element().value());
  ASSERT_EQ(surplus.read_unsigned(kU8).value(), 1u);
  // Closing after one element, with the 2 unread: the comma is taken and the 2 is refused at
  // column 5.
  EXPECT_EQ(surplus.end_array().error().to_string(), "trailing characters at line 1 column 5");
  Reader comma("[1,]");
  ASSERT_TRUE(comma.begin_array("x").has_value());
  ASSERT_TRUE(comma.next_element().value());
  ASSERT_EQ(comma.read_unsigned(kU8).value(), 1u);
  // Here the byte after the comma is the ']' itself, which is what makes it a trailing comma.
  EXPECT_EQ(comma.end_array().error().to_string(), "trailing comma at line 1 column 4");
  Reader empty("{}");
  ASSERT_TRUE(empty.begin_object("x").has_value());
  ASSERT_FALSE(empty.next_key().value().has_value());
  // next_key() has left the '}' untaken, so error_at_next() places the missing field at the brace,
  // column 2.
  EXPECT_EQ(empty.error_at_next(missing_field("cmd")).to_string(), "missing field `cmd` at line 1 column 2");
}

}  // namespace
}  // namespace korva_sf_core::json
