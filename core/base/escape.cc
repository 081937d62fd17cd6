/*
 * Rewrites text into several escaped forms, and bytes into URL-safe base64. A form is a constant
 * set of switches, and one loop reads them, so the public escaping functions only choose a form
 * and a destination. The loop copies runs of unchanged bytes in one go and breaks a run only where
 * something must be replaced. The functions that take an output string append to it and keep what
 * it already holds.
 */
#include "core/base/escape.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <iterator>

#include "core/base/utf8.h"

namespace korva_sf_core::escape {
namespace {

// How a control character without a short form is written.
enum class EscapeControl : std::uint8_t {
  Braced,  // \u{1b}
  Json,    // \u001b
  Hex,     // \x1b
};

// The rules of one form; the backslash, line feed, carriage return and tab are escaped in every form.
struct EscapeForm {
  bool quote_marks;     // the text between '"' marks
  bool escape_quote;    // '"' as \"
  bool nul_short;       // NUL as \0 (otherwise as any other control)
  bool del_is_control;  // DEL written as a control
  bool characters;      // non-ASCII text read as UTF-8 characters (see quoted_chars_to)
  EscapeControl control;
  bool escape_backslash = true;  // '\\' as \\ (every form but the bare control form)
};

// Bytes from 0x80 up pass through unread, so invalid UTF-8 comes out exactly as it went in.
constexpr EscapeForm kQuotedForm{.quote_marks = true,
                                 .escape_quote = true,
                                 .nul_short = true,
                                 .del_is_control = true,
                                 .characters = false,
                                 .control = EscapeControl::Braced};
// Differs from the form above only in reading characters, which is what lets it escape a
// zero-width space or replace an invalid byte.
constexpr EscapeForm kQuotedCharsForm{.quote_marks = true,
                                      .escape_quote = true,
                                      .nul_short = true,
                                      .del_is_control = true,
                                      .characters = true,
                                      .control = EscapeControl::Braced};
constexpr EscapeForm kQuotedJsonValueForm{.quote_marks = true,
                                          .escape_quote = true,
                                          .nul_short = false,
                                          .del_is_control = true,
                                          .characters = false,
                                          .control = EscapeControl::Braced};
// JSON requires escapes only for the quote, the backslash and codes below 0x20, so DEL may stand.
// It knows no braced or \x escape, hence the four-digit form.
constexpr EscapeForm kJsonStringBodyForm{.quote_marks = false,
                                         .escape_quote = true,
                                         .nul_short = false,
                                         .del_is_control = false,
                                         .characters = false,
                                         .control = EscapeControl::Json};
// With the backslash left alone the result cannot be reversed: a real line feed and a typed
// backslash followed by n come out the same.
constexpr EscapeForm kControlsForm{.quote_marks = false,
                                   .escape_quote = false,
                                   .nul_short = false,
                                   .del_is_control = true,
                                   .characters = false,
                                   .control = EscapeControl::Json,
                                   .escape_backslash = false};
// The backslash is escaped through the field's default, so a typed \x1b comes out as \\x1b and
// stays distinct from a real escape character.
constexpr EscapeForm kLogFieldForm{.quote_marks = false,
                                   .escape_quote = false,
                                   .nul_short = false,
                                   .del_is_control = true,
                                   .characters = false,
                                   .control = EscapeControl::Hex};

// The braced form has no padding and fits a code point of any size. The other two pad to a fixed
// width, four digits or two, and the forms that use them pass only ASCII codes here.
void write_escaped_control(std::string& out, std::uint32_t code, EscapeControl form) {
  switch (form) {
    case EscapeControl::Braced:
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", code);
      return;
    case EscapeControl::Json:
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", code);
      return;
    case EscapeControl::Hex:
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", code);
      return;
  }
}

// Decides by the Unicode general category from ICU. The ASCII blank is a space separator as well,
// but only characters from 0x80 up are asked about, so it is not escaped. Which characters count
// as unassigned depends on the Unicode data of the ICU in use.
bool escape_printable(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// Whether the ASCII byte `c` stands as it is in the form.
bool escape_ascii_stands(unsigned char c, const EscapeForm& form) {
  // The backslash, the quote and DEL all lie above 0x20, so they must be tested before the range
  // check, which would let them stand.
  if (c == '\\') return !form.escape_backslash;
  if (c == '"') return !form.escape_quote;
  if (c == 0x7F) return !form.del_is_control;
  return c >= 0x20;
}

// The escape of an ASCII byte that does not stand as it is.
void write_ascii_escape(std::string& out, unsigned char c, const EscapeForm& form) {
  switch (c) {
    case '\\':
      out += "\\\\";
      return;
    case '"':
      out += "\\\"";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\0':
      if (form.nul_short) {
        out += "\\0";
        return;
      }
      // Without a short form NUL is written like the other controls, by its code.
      break;
    default:
      break;
  }
  write_escaped_control(out, c, form.control);
}

// Between steps, everything before plain is already written and the bytes from plain to k stand as
// they are. For a"b the quote is met at k = 1: a is written, then the escape, plain becomes 2, and
// b follows as the tail.
void escape_append(std::string& out, std::string_view text, const EscapeForm& form) {
  if (form.quote_marks) out += '"';
  std::size_t plain = 0;  // start of the run of bytes not yet written, which stand as they are
  std::size_t k = 0;
  while (k < text.size()) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test below without
    // this cast.
    const auto c = static_cast<unsigned char>(text[k]);
    if (c >= 0x80) {
      if (!form.characters) {
        ++k;
        continue;
      }
      char32_t cp = 0;
      const std::size_t n = unicode::utf8_sequence(text, k, cp);
      if (n != 0 && escape_printable(cp)) {
        k += n;
        continue;
      }
      // The pending run has to go out before the replacement, or the text would change order.
      out.append(text.substr(plain, k - plain));
      if (n == 0) {
        out += "\xEF\xBF\xBD";  // an invalid byte shows as U+FFFD
      } else {
        write_escaped_control(out, static_cast<std::uint32_t>(cp), form.control);
      }
      // An invalid sequence advances by one byte and decoding starts again at the next, so a
      // surrogate encoded in three bytes gives three U+FFFD.
      k += n == 0 ? 1 : n;
      plain = k;
      continue;
    }
    if (escape_ascii_stands(c, form)) {
      ++k;
      continue;
    }
    out.append(text.substr(plain, k - plain));
    write_ascii_escape(out, c, form);
    plain = ++k;
  }
  // When the text ended in an escape, plain equals the size, and substr then gives an empty view.
  out.append(text.substr(plain));
  if (form.quote_marks) out += '"';
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  // Leaves room for the two quote marks; escapes may still make the string grow.
  out.reserve(text.size() + 2);
  escape_append(out, text, kQuotedForm);
  return out;
}

void quoted_to(std::string& out, std::string_view text) {
  escape_append(out, text, kQuotedForm);
}

void quoted_chars_to(std::string& out, std::string_view text) {
  escape_append(out, text, kQuotedCharsForm);
}

void quoted_json_value_to(std::string& out, std::string_view text) {
  escape_append(out, text, kQuotedJsonValueForm);
}

std::string json_string_body(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  escape_append(out, text, kJsonStringBodyForm);
  return out;
}

void json_string_body_to(std::string& out, std::string_view text) {
  escape_append(out, text, kJsonStringBodyForm);
}

void log_field_to(std::string& out, std::string_view text) {
  escape_append(out, text, kLogFieldForm);
}

void controls_to(std::string& out, std::string_view text) {
  escape_append(out, text, kControlsForm);
}

std::string base64_url(std::string_view bytes) {
  // Each started group of three bytes takes four characters: 1 byte gives 4, 3 give 4, 4 give 8,
  // and empty input gives 0. EVP_EncodeBlock also writes a closing NUL, which falls on the
  // string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The returned length leaves out that closing NUL.
  out.resize(static_cast<std::size_t>(n));
  // The two alphabets differ in just these two characters, so they can be swapped in place, and
  // the padding stays.
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

}  // namespace korva_sf_core::escape
