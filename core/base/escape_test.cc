#include "core/base/escape.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace korva_sf_core::escape {
namespace {

std::string quoted_chars(std::string_view text) {
  std::string out;
  quoted_chars_to(out, text);
  return out;
}
std::string quoted_json_value(std::string_view text) {
  std::string out;
  quoted_json_value_to(out, text);
  return out;
}
std::string log_field(std::string_view text) {
  std::string out;
  log_field_to(out, text);
  return out;
}

// Every form of one input, as the escapers that each form replaces wrote it.
struct Case {
  std::string text;
  std::string quoted;      // the readers' and the commands' debug texts
  std::string chars;       // the JSON readers' error texts
  std::string json_value;  // the sign-in bodies' diagnostic rendering
  std::string json_body;   // the journal's JSON strings
  std::string log;         // the notification log
};

const Case kCases[] = {
    {"", R"("")", R"("")", R"("")", "", ""},
    {"plain text", R"("plain text")", R"("plain text")", R"("plain text")", "plain text", "plain text"},
    {"it's", R"("it's")", R"("it's")", R"("it's")", "it's", "it's"},
    {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")", R"("a\"b\\c")", R"(a\"b\\c)", R"(a"b\\c)"},
    {"l\nr\rt\t", R"("l\nr\rt\t")", R"("l\nr\rt\t")", R"("l\nr\rt\t")", R"(l\nr\rt\t)", R"(l\nr\rt\t)"},
    {std::string("z\0z", 3), R"("z\0z")", R"("z\0z")", R"("z\u{0}z")", R"(z\u0000z)", R"(z\x00z)"},
    {"\x01\x1b\x1f\x7f", R"("\u{1}\u{1b}\u{1f}\u{7f}")", R"("\u{1}\u{1b}\u{1f}\u{7f}")",
     R"("\u{1}\u{1b}\u{1f}\u{7f}")", "\\u0001\\u001b\\u001f\x7f", R"(\x01\x1b\x1f\x7f)"},
    {"\b\f", R"("\u{8}\u{c}")", R"("\u{8}\u{c}")", R"("\u{8}\u{c}")", R"(\u0008\u000c)", R"(\x08\x0c)"},
    // Non-ASCII text: only the character form reads it, and escapes what does not print.
    {"caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80\"",
     "\"caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80\"", "\"caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80\"",
     "caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80", "caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80"},
    {"zero\xE2\x80\x8Bwidth", "\"zero\xE2\x80\x8Bwidth\"", R"("zero\u{200b}width")",
     "\"zero\xE2\x80\x8Bwidth\"", "zero\xE2\x80\x8Bwidth", "zero\xE2\x80\x8Bwidth"},
    {"nb\xC2\xA0sp", "\"nb\xC2\xA0sp\"", R"("nb\u{a0}sp")", "\"nb\xC2\xA0sp\"", "nb\xC2\xA0sp",
     "nb\xC2\xA0sp"},
    {"\xC2\x85", "\"\xC2\x85\"", R"("\u{85}")", "\"\xC2\x85\"", "\xC2\x85", "\xC2\x85"},
    // Invalid UTF-8 (a stray byte, a cut sequence, an encoded surrogate): bytes as they are, or U+FFFD per
    // byte in the character form.
    {"bad\xFF", "\"bad\xFF\"", "\"bad\xEF\xBF\xBD\"", "\"bad\xFF\"", "bad\xFF", "bad\xFF"},
    {"\xC3|\xED\xA0\x80", "\"\xC3|\xED\xA0\x80\"", "\"\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
     "\"\xC3|\xED\xA0\x80\"", "\xC3|\xED\xA0\x80", "\xC3|\xED\xA0\x80"},
    {"\xC3\"\n", "\"\xC3\\\"\\n\"", "\"\xEF\xBF\xBD\\\"\\n\"", "\"\xC3\\\"\\n\"", "\xC3\\\"\\n", "\xC3\"\\n"},
};

// The bare control form leaves everything but the controls as it came, quotes and backslashes included.
TEST(Escape, ControlsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain \"quoted\" a\\b", "plain \"quoted\" a\\b"},
      {"l\nr\rt\t", R"(l\nr\rt\t)"},
      {std::string("z\0\x01\x1b\x7f", 5), R"(z\u0000\u0001\u001b\u007f)"},
      {"caf\xC3\xA9 bad\xFF", "caf\xC3\xA9 bad\xFF"},
  };
  for (const auto& [text, expected] : cases) {
    std::string out = "x";
    controls_to(out, text);
    EXPECT_EQ(out, "x" + expected) << escape::quoted(text);
  }
}

TEST(Escape, FormsOfEachText) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(escape::quoted(c.text));
    EXPECT_EQ(escape::quoted(c.text), c.quoted);
    std::string appended = "x";
    quoted_to(appended, c.text);
    EXPECT_EQ(appended, "x" + c.quoted);
    EXPECT_EQ(quoted_chars(c.text), c.chars);
    EXPECT_EQ(quoted_json_value(c.text), c.json_value);
    EXPECT_EQ(json_string_body(c.text), c.json_body);
    appended = "x";
    json_string_body_to(appended, c.text);
    EXPECT_EQ(appended, "x" + c.json_body);
    EXPECT_EQ(log_field(c.text), c.log);
  }
}

// Every control character and DEL in each form: the short form where the form has one, the form's code
// otherwise (DEL stands as it is in a JSON string).
TEST(Escape, EveryControlCharacter) {
  for (unsigned c = 0; c < 0x80; ++c) {
    if (c >= 0x20 && c < 0x7F) continue;
    SCOPED_TRACE(c);
    const std::string text(1, static_cast<char>(c));
    std::string shortform;
    if (c == '\n') shortform = "\\n";
    if (c == '\r') shortform = "\\r";
    if (c == '\t') shortform = "\\t";
    const std::string braced = shortform.empty() ? fmt::format("\\u{{{:x}}}", c) : shortform;
    const std::string nul_braced = c == 0 ? std::string("\\0") : braced;
    EXPECT_EQ(escape::quoted(text), "\"" + nul_braced + "\"");
    EXPECT_EQ(quoted_chars(text), "\"" + nul_braced + "\"");
    EXPECT_EQ(quoted_json_value(text), "\"" + braced + "\"");
    EXPECT_EQ(json_string_body(text), c == 0x7F           ? text
                                      : shortform.empty() ? fmt::format("\\u{:04x}", c)
                                                          : shortform);
    EXPECT_EQ(log_field(text), shortform.empty() ? fmt::format("\\x{:02x}", c) : shortform);
  }
}

}  // namespace
}  // namespace korva_sf_core::escape
