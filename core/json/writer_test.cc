/*
 * Checks the exact text the JSON writers produce and, in several tests, that the reader turns that
 * text back into the same value. The number and string tests mostly call the free functions
 * directly; the later ones drive a Writer through whole documents or hand a finished tree to
 * to_text. The output functions append, so a test that reuses a string clears it first. Strings
 * are compared byte for byte, so a change in spacing, digit choice or escape form fails here.
 */
#include "core/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json/reader.h"
#include "core/json/value.h"

namespace korva_sf_core::json {
namespace {

std::string floating(double f) {
  std::string out;
  write_float(out, f);
  return out;
}

TEST(JsonWriter, Floats) {
  struct Case {
    double f;
    std::string text;
  };
  // The cases pin both switches to exponent form: 1e15 is still written out in full and 1e16 is
  // not, 0.00001 stays decimal and 0.000001 becomes 1e-6. Whole numbers keep ".0", and negative
  // zero keeps its sign.
  const Case cases[] = {
      {5.0, "5.0"},
      {0.1, "0.1"},
      {1e20, "1e20"},
      {1e-7, "1e-7"},
      {-5.0, "-5.0"},
      {2.5, "2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.2345e-10, "1.2345e-10"},
      {123456.789, "123456.789"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(floating(c.f), c.text) << c.text;
  // Every written float reads back as the same double.
  for (double f : {0.1, 1.0 / 3, 2.0 / 3e-300, 123456789.123456789, 5e-324, 1e23}) {
    auto back = parse(floating(f));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->as_float(), f);
  }
}

TEST(JsonWriter, Float32FormReadsBackBitForBit) {
  auto text32 = [](float f) {
    std::string out;
    write_float32(out, f);
    return out;
  };
  // The shortest digits of the float itself, not of the double it widens to.
  EXPECT_EQ(text32(0.1f), "0.1");
  EXPECT_EQ(text32(1.0f / 151), "0.0066225166");
  EXPECT_EQ(text32(3.0f), "3.0");
  EXPECT_EQ(text32(-2.5e-7f), "-2.5e-7");
  EXPECT_EQ(text32(std::numeric_limits<float>::infinity()), "null");
  std::string doc;
  // 2^24 + 1 has no float of its own, so the literal is already 16777216 before the writer sees
  // it.
  Writer(doc).begin_array().floating32(16777217.0f).end_array();
  EXPECT_EQ(doc, "[16777216.0]");

  // Every float, however its digits fall, comes back as the same bits through read_float32.
  std::uint32_t bits = 0x3f800001u;
  // The generator wraps modulo 2^32 and starts from a fixed value, so each run tries the same bit
  // patterns. An odd increment and a multiplier that is 1 modulo 4 give it the full period, so
  // none of the 20000 repeats.
  for (int i = 0; i < 20000; ++i) {
    bits = bits * 1664525u + 1013904223u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    // Infinities and NaN are written as null and leave no number to read back.
    if (!std::isfinite(f)) continue;
    std::string t = text32(f);
    Reader r(t);
    auto back = r.read_float32();
    ASSERT_TRUE(back.has_value()) << t;
    std::uint32_t got;
    std::memcpy(&got, &*back, sizeof got);
    // Comparing bits rather than floats tells -0.0 from 0.0, which == treats as equal.
    ASSERT_EQ(got, bits) << t;
  }
  Reader r("\"x\"");
  EXPECT_FALSE(r.read_float32().has_value());
  // 1e39 fits a double but lies beyond the largest float, about 3.4e38, so it must be an error
  // rather than infinity.
  Reader big("1e39");
  auto too_big = big.read_float32();
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().to_string(),
            "invalid value: floating point `1e+39`, expected f32 at line 1 column 4");
}

TEST(JsonWriter, Escaping) {
  std::string out;
  using namespace std::string_literals;
  // The s suffix keeps the length of the literal; as a plain C string the text would end at the \0
  // in it.
  write_escaped(out, "q\" b\\ / \b\t\n\f\r \x01\x1f\x7f \0 \xC3\xA9\xE2\x80\x8B"s);
  EXPECT_EQ(out,
            std::string("\"q\\\" b\\\\ / \\b\\t\\n\\f\\r \\u0001\\u001f\x7f \\u0000 \xC3\xA9\xE2\x80\x8B\""));
  // The whole range below 0x20: lower-case hex, two-letter escapes where they exist.
  std::string all;
  for (int c = 0; c < 0x20; ++c)
    all += static_cast<char>(c);
  out.clear();
  write_escaped(out, all);
  EXPECT_EQ(
      out,
      "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\"");
}

TEST(JsonWriter, StringsAppendAfterWhatIsWritten) {
  // Plain strings take one copy, others the escaping loop: both land after the text already there.
  struct Case {
    // Where the byte falls is the point of the longer cases: index 10 is in the tail after one
    // step, 15 is the last byte of the second step, 16 the first byte after it. The final case
    // sets bytes that pass unchanged (0x20, 0x21, 0x5b, 0x5d) beside ones that must not (0x1f,
    // 0x5c).
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain key", R"("plain key")"},
      {"\"first", R"("\"first")"},
      {"mid\ndle", R"("mid\ndle")"},
      {"last\\", R"("last\\")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xff", "\"bad\xEF\xBF\xBD\""},
      // Longer strings are scanned eight bytes a step: a byte to escape in any place of a step or the tail.
      {"a plain name of thirty-two bytes", R"("a plain name of thirty-two bytes")"},
      {"01234567\xC3\xA9 after a step", "\"01234567\xC3\xA9 after a step\""},
      {"0123456789\x01", R"("0123456789\u0001")"},
      {"0123456789abcde\\", R"("0123456789abcde\\")"},
      {"0123456789abcdef\"x", R"("0123456789abcdef\"x")"},
      {"\x7f\x20\x1f\x21 \x5b\x5d\x5c", "\"\x7f \\u001f! []\\\\\""},
  };
  for (const auto& c : cases) {
    std::string out = "[1,";
    write_escaped(out, c.in);
    EXPECT_EQ(out, "[1," + c.out) << c.in;
  }
  std::string doc;
  Writer(doc).begin_object().key("a").boolean(true).key("b\"").boolean(false).key("").null().end_object();
  EXPECT_EQ(doc, R"({"a":true,"b\"":false,"":null})");
  doc.clear();
  Writer(doc, Style::Pretty).begin_object().key("k").unsigned_int(7).key("n").null().end_object();
  EXPECT_EQ(doc, "{\n  \"k\": 7,\n  \"n\": null\n}");
}

TEST(JsonWriter, AByteToEscapeIsFoundAtEveryLengthAndPlace) {
  // Short strings are checked as one or two words that overlap: no length and no place may slip by.
  struct Special {
    char in;
    const char* out;
  } specials[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x1f', "\\u001f"}, {'\xff', "\xEF\xBF\xBD"}};
  // Lengths up to 20 cover less than one word, exactly one and two words, and a tail after them:
  // 210 places times five bytes. The loop starts at 1 because an empty string has no place for the
  // byte.
  for (std::size_t length = 1; length <= 20; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const Special& sp : specials) {
        std::string in(length, 'k');
        in[at] = sp.in;
        std::string want = "\"" + std::string(at, 'k') + sp.out + std::string(length - at - 1, 'k') + "\"";
        std::string out;
        write_escaped(out, in);
        EXPECT_EQ(out, want) << "length " << length << " at " << at;
      }
    }
  }
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacter) {
  // What the game server sends is not always UTF-8; what is written must still read back as JSON.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Bob\xff", "Bob\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},                                  // cut sequence at the end
      {"\xC3(", "\xEF\xBF\xBD("},                                // lead byte without continuation
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80 ok"},            // valid four-byte sequence kept
  };
  // ED may not be followed by A0, so the encoded surrogate gives three replacement characters, one
  // per byte, while the "(" after a cut C3 is kept.
  for (const auto& c : cases) {
    std::string out;
    write_escaped(out, c.in);
    EXPECT_EQ(out, "\"" + c.out + "\"") << c.in;
    EXPECT_TRUE(parse(out)) << c.in;
  }
}

TEST(JsonWriter, RecordInDeclarationOrder) {
  std::string out;
  Writer w(out);
  w.begin_object()
      .key("type")
      .string("hello")
      .key("protocol")
      .unsigned_int(1)
      .key("big")
      .unsigned_int(std::numeric_limits<std::uint64_t>::max())
      .key("min")
      .signed_int(std::numeric_limits<std::int32_t>::min())
      .key("queries")
      .begin_array()
      .string("a")
      .string("b")
      .end_array()
      .key("none")
      .begin_array()
      .end_array()
      .key("error")
      .null()
      .key("ok")
      .boolean(false)
      .end_object();
  EXPECT_EQ(out, R"({"type":"hello","protocol":1,"big":18446744073709551615,"min":-2147483648,)"
                 R"("queries":["a","b"],"none":[],"error":null,"ok":false})");
}

TEST(JsonWriter, InMemoryValuesSorted) {
  nlohmann::json j;
  // Sorting is by bytes, not by number or alphabet: "10" comes before "9" and "Z" before "a".
  j["secs"] = 1;
  j["nanos"] = 500000000;
  j["9"] = "nine";
  j["10"] = "ten";
  j["Z"] = nlohmann::json::object();
  j["a"] = {1.0, -2, std::numeric_limits<double>::quiet_NaN(), 18446744073709551615u};
  EXPECT_EQ(to_text(j), R"({"10":"ten","9":"nine","Z":{},"a":[1.0,-2,null,18446744073709551615],)"
                        R"("nanos":500000000,"secs":1})");
  // Placed inside a record, it keeps its sorted members while the record keeps its own order.
  std::string out;
  Writer(out).begin_object().key("type").string("query_result").key("data").value(j["a"]).end_object();
  EXPECT_EQ(out, R"({"type":"query_result","data":[1.0,-2,null,18446744073709551615]})");
}

TEST(JsonWriter, PrettyForm) {
  std::string out;
  Writer w(out, Style::Pretty);
  w.begin_object()
      .key("config_version")
      .unsigned_int(10)
      .key("schedule_windows")
      .begin_array()
      .end_array()
      .key("active_windows")
      .begin_array()
      .begin_object()
      .key("start_min")
      .unsigned_int(60)
      .key("days")
      .unsigned_int(127)
      .end_object()
      .end_array()
      .key("fortress_max_levels")
      .begin_object()
      .end_object()
      .key("ratio")
      .floating(5.0)
      .key("whiteboard_enabled")
      .boolean(false)
      .end_object();
  // Empty containers stay on the line of their key; a filled one puts its closing bracket at the
  // depth of the line that opened it.
  EXPECT_EQ(out,
            "{\n"
            "  \"config_version\": 10,\n"
            "  \"schedule_windows\": [],\n"
            "  \"active_windows\": [\n"
            "    {\n"
            "      \"start_min\": 60,\n"
            "      \"days\": 127\n"
            "    }\n"
            "  ],\n"
            "  \"fortress_max_levels\": {},\n"
            "  \"ratio\": 5.0,\n"
            "  \"whiteboard_enabled\": false\n"
            "}");
  EXPECT_EQ(to_text(nlohmann::json::parse(R"({"b":[1,{"c":"x"}],"a":{}})"), Style::Pretty),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {\n      \"c\": \"x\"\n    }\n  ]\n}");
  EXPECT_EQ(to_text(nlohmann::json::array(), Style::Pretty), "[]");
  EXPECT_EQ(to_text(nlohmann::json(3), Style::Pretty), "3");
}

TEST(JsonWriter, BufferedValuesKeepTextOrder) {
  const std::string text = R"({"b":1,"a":[true,null,-3,2.5,"\u00e9\n"],"b":{"z":{},"y":[]}})";
  auto v = parse(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(to_text(*v), "{\"b\":1,\"a\":[true,null,-3,2.5,\"\xC3\xA9\\n\"],\"b\":{\"z\":{},\"y\":[]}}");
  auto again = parse(to_text(*v, Style::Pretty));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *v);
  // The in-memory form sorts the members and keeps the last of a repeated key.
  EXPECT_EQ(to_text(to_nlohmann(*v)), "{\"a\":[true,null,-3,2.5,\"\xC3\xA9\\n\"],\"b\":{\"y\":[],\"z\":{}}}");
  // The largest unsigned value must not turn into a float or a negative number; -0 does become a
  // float, as an integer can't hold its sign.
  EXPECT_TRUE(to_nlohmann(*parse("18446744073709551615")).is_number_unsigned());
  EXPECT_TRUE(to_nlohmann(*parse("-1")).is_number_integer());
  EXPECT_TRUE(to_nlohmann(*parse("-0")).is_number_float());
}

// A value of any depth is written without running out of stack, and reads back as it was written.
TEST(JsonWriter, DeepValuesAreWrittenWithoutRecursion) {
  nlohmann::json deep = nlohmann::json::object({{"leaf", 1}});
  for (int i = 0; i < 100'000; ++i) {
    nlohmann::json outer = nlohmann::json::array();
    outer.push_back(std::move(deep));
    // Runs at 0, 1000 and so on up to 99000, so 100 objects are mixed into the 100,000 arrays and
    // both kinds of closing are tested.
    if (i % 1000 == 0) {
      nlohmann::json member = nlohmann::json::object();
      member["k"] = std::move(outer);
      outer = std::move(member);
    }
    deep = std::move(outer);
  }
  const std::string text = to_text(deep);
  std::string expected;
  // The last wrap is the outermost, so the openings count down and the closings below count up. In
  // rounds divisible by 1000 the object lies outside the array, hence {"k":[ and ]}.
  for (int i = 99'999; i >= 0; --i)
    expected += i % 1000 == 0 ? R"({"k":[)" : "[";
  expected += R"({"leaf":1})";
  for (int i = 0; i < 100'000; ++i)
    expected += i % 1000 == 0 ? "]}" : "]";
  EXPECT_EQ(text, expected);
  // Wider trees keep their order at every level.
  EXPECT_EQ(to_text(nlohmann::json::parse(R"({"b":[1,[2,{"c":[]}],3],"a":{}})")),
            R"({"a":{},"b":[1,[2,{"c":[]}],3]})");
  EXPECT_EQ(to_text(*parse(R"({"b":[1,[2,{"c":[]}],3],"a":{}})")), R"({"b":[1,[2,{"c":[]}],3],"a":{}})");
}

}  // namespace
}  // namespace korva_sf_core::json
