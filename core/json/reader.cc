/*
 * Reads one JSON text front to back through a single byte position that moves forward only. peek()
 * and advance() step over bytes, the scan functions take one token each, and parse_value() and
 * parse_nested() call each other to build a tree. The begin, next and end functions share first_
 * (one flag per open container) and remaining_depth_, so they have to be called in matching order.
 * skip() walks the same grammar with its own bracket stack. An error gets its column from pos_, so
 * how far a function has moved before it fails is part of its behaviour.
 */
#include "core/json/reader.h"

#include <locale.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/json/detail.h"

namespace korva_sf_core::json {

namespace {

// Bytes that end a plain run inside a string: the quote, the backslash and the control characters.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c)
    t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

// Compares the byte itself, so a byte of 0x80 or above is no digit whether char is signed or not.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Gives -1 for a byte that is no hex digit, so the sign has to be tested before the result is
// shifted into a number. 'a' gives 10 and 'F' gives 15.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The size of cp picks the sequence length; the lead byte goes out first, then six bits per
// following byte. U+00E9 takes the second branch: 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F is
// 0x29, giving 0xA9. The caller must pass no surrogate and nothing above 0x10FFFF; scan_string()
// sorts those out first.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// ASCII bytes are stepped over one at a time. At any other byte detail::utf8_sequence decides: 0
// refuses the whole string, another result is the number of bytes to step.
bool valid_utf8(std::string_view s) {
  std::size_t k = 0;
  while (k < s.size()) {
    if (static_cast<unsigned char>(s[k]) < 0x80) {
      ++k;
      continue;
    }
    char32_t cp;
    std::size_t n = detail::utf8_sequence(s, k, cp);
    if (n == 0) return false;
    k += n;
  }
  return true;
}

// Number text to double, independent of the process locale; correctly rounded.
double to_double(std::string_view text) {
  // Built at the first call and kept for the life of the process. Plain strtod would take its
  // decimal point from the current locale.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // strtod_l needs a terminating NUL, which a view into the text does not have. Numbers of up to
  // 63 characters are copied to the stack, longer ones into a string.
  char small[64];
  std::string big;
  const char* z;
  if (text.size() < sizeof small) {
    text.copy(small, text.size());
    small[text.size()] = '\0';
    z = small;
  } else {
    big.assign(text);
    z = big.c_str();
  }
  return strtod_l(z, nullptr, c_locale);
}

// Expects a number, since parse_value() handles the other kinds itself, so the default case is a
// float. A float whose text had neither fraction nor exponent, such as -0 or 18446744073709551616,
// keeps that mark.
BufferedValue from_number(const Unexpected& n) {
  switch (n.kind) {
    case Unexpected::Kind::Unsigned:
      return BufferedValue::unsigned_int(n.u);
    case Unexpected::Kind::Signed:
      return BufferedValue::signed_int(n.i);
    default:
      return n.integer_text ? BufferedValue::integer_float(n.f) : BufferedValue::floating(n.f);
  }
}

}  // namespace

// Finds the line by scanning from the start of the text, a cost paid only when an error is built.
// The column is the number of bytes between the start of the line and index: for "[1," and a line
// feed with index 4, the line is 2 and the column 0. index must not exceed the text size.
Error Reader::at(std::size_t index, std::string message) const {
  std::size_t line = 1;
  std::size_t start_of_line = 0;
  for (std::size_t k = 0; k < index; ++k) {
    if (text_[k] == '\n') {
      ++line;
      start_of_line = k + 1;
    }
  }
  return Error{std::move(message), line, index - start_of_line};
}

Error Reader::error_here(std::string message) const {
  return at(pos_, std::move(message));
}

// Names the byte peek() stopped at, which is not taken yet, hence the + 1. At the end of the text
// the minimum holds it back: "[1" gives column 2, not 3.
Error Reader::error_at_next(std::string message) const {
  return at(std::min(text_.size(), pos_ + 1), std::move(message));
}

Error Reader::positioned(Error e) const {
  if (e.has_position()) return e;
  return error_here(std::move(e.message));
}

// Leaves pos_ at the byte it returns, so a second call gives the same answer. The cast keeps bytes
// from 0x80 up positive and apart from kEnd: 0xFF comes back as 255, not -1.
int Reader::peek() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return kEnd;
}

// Call it only after peek() has returned a byte; there is no test for the end here.
void Reader::advance() {
  ++pos_;
}

// The counter starts at kMaxDepth + 1, which is 128, so the 127th nested call leaves 1 and passes
// while the 128th reaches 0 and fails. Callers do this before taking the bracket, so that the
// error names the bracket itself.
Parsed<void> Reader::enter() {
  if (--remaining_depth_ == 0) return fail_with(syntax_at_next(Syntax::RecursionLimitExceeded));
  return {};
}

// The first letter has been taken by the caller. A wrong letter is taken before it is refused, so
// "trux" fails at column 4, while "tru" runs out of text at column 3. What follows the word is
// left to the next read.
Parsed<void> Reader::scan_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail_with(syntax_here(Syntax::EofWhileParsingValue));
    if (text_[pos_++] != expected) return fail_with(syntax_here(Syntax::ExpectedSomeIdent));
  }
  return {};
}

// At '-' or a digit. When only checking (`convert` false), the end of the text inside the number reads
// as "invalid number" and no range applies.
Parsed<Unexpected> Reader::scan_number(bool convert) {
  // Kept so that the whole literal, sign included, can be handed to to_double().
  const std::size_t start = pos_;
  const std::size_t size = text_.size();
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= size)
    return fail_with(syntax_here(convert ? Syntax::EofWhileParsingValue : Syntax::InvalidNumber));
  char c = text_[pos_++];
  std::uint64_t magnitude = 0;
  bool is_float = false;
  bool integer_text = true;  // no fraction, no exponent
  // A leading zero stands alone: in 01 the second digit is refused at column 2, while 0.5 and 0e1
  // go on below with magnitude still 0.
  if (c == '0') {
    if (pos_ < size && is_digit(text_[pos_])) return fail_with(syntax_at_next(Syntax::InvalidNumber));
  } else if (c >= '1' && c <= '9') {
    magnitude = static_cast<std::uint64_t>(c - '0');
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (pos_ < size && is_digit(text_[pos_])) {
      auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tested before multiplying, so the value cannot wrap unnoticed. At the last digit of
      // 18446744073709551615, (kMax - 5) / 10 equals the magnitude 1844674407370955161 and the
      // digit fits; with a final 6 the quotient is one less and the number becomes a float. Later
      // digits may wrap magnitude, which no longer matters because a float is read from the text.
      if (!is_float && magnitude > (kMax - d) / 10)
        is_float = true;  // beyond 64 bits: read as a float
      else
        magnitude = magnitude * 10 + d;
      ++pos_;
    }
  } else {
    return fail_with(syntax_here(Syntax::InvalidNumber));
  }
  if (pos_ < size && text_[pos_] == '.') {
    ++pos_;
    std::size_t digits = pos_;
    while (pos_ < size && is_digit(text_[pos_]))
      ++pos_;
    // At least one digit must follow the point. "1." fails at column 2, the end of the text, and
    // "1.x" at column 3, the x.
    if (pos_ == digits)
      return fail_with(
          syntax_at_next(pos_ >= size && convert ? Syntax::EofWhileParsingValue : Syntax::InvalidNumber));
    is_float = true;
    integer_text = false;
  }
  if (pos_ < size && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < size && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= size)
      return fail_with(syntax_here(convert ? Syntax::EofWhileParsingValue : Syntax::InvalidNumber));
    // The byte is taken before it is tested, so the error names it: "1ex" fails at column 3. The
    // exponent is checked for form and not computed here, so 0e999999999999 passes and converts to
    // 0.
    if (!is_digit(text_[pos_++])) return fail_with(syntax_here(Syntax::InvalidNumber));
    while (pos_ < size && is_digit(text_[pos_]))
      ++pos_;
    is_float = true;
    integer_text = false;
  }
  // For a check, null just stands for some scalar that was well formed. Returning before the range
  // test is what lets skip() pass -1.5e999, which parse_value() refuses.
  if (!convert) return Unexpected::null();
  if (!is_float) {
    if (!negative) return Unexpected::unsigned_int(magnitude);
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    // An integer cannot carry the sign of -0, so it becomes a float, still marked as written like
    // an integer.
    if (magnitude == 0) return Unexpected::integer_float(-0.0);
    // 2^63 has no positive int64 form, so it cannot go through the cast and negation of the next
    // line. A larger magnitude falls through to the float conversion, as -9223372036854775809
    // does.
    if (magnitude == kMinMagnitude) return Unexpected::signed_int(std::numeric_limits<std::int64_t>::min());
    if (magnitude < kMinMagnitude) return Unexpected::signed_int(-static_cast<std::int64_t>(magnitude));
  }
  double f = to_double(text_.substr(start, pos_ - start));
  // Overflow comes back from strtod_l as infinity, so 1e400 is refused at its last byte. Underflow
  // is accepted: 1e-400 becomes 0.
  if (std::isinf(f)) return fail_with(syntax_here(Syntax::NumberOutOfRange));
  return integer_text ? Unexpected::integer_float(f) : Unexpected::floating(f);
}

// After the opening quote. The view is into the text when the string holds no escape, else into the
// scratch buffer; both stay valid until the next read.
Parsed<std::string_view> Reader::scan_string() {
  const std::size_t size = text_.size();
  // high collects the OR of the raw bytes, so its top bit tells at the end whether a UTF-8 check
  // is needed at all. run marks the first byte not yet copied to scratch_.
  bool copied = false;
  unsigned char high = 0;
  std::size_t run = pos_;
  // From here on a view returned earlier for a string with escapes no longer holds its text.
  scratch_.clear();
  for (;;) {
    while (pos_ < size && !kStringStop[static_cast<unsigned char>(text_[pos_])]) {
      high |= static_cast<unsigned char>(text_[pos_]);
      ++pos_;
    }
    if (pos_ >= size) return fail_with(syntax_here(Syntax::EofWhileParsingString));
    char c = text_[pos_];
    if (c == '"') {
      std::string_view s;
      // After an escape, the stretch since the last one still has to join scratch_. Without an
      // escape the bytes between the quotes are the result as they stand.
      if (copied) {
        scratch_.append(text_.data() + run, pos_ - run);
        s = scratch_;
      } else {
        s = text_.substr(run, pos_ - run);
      }
      ++pos_;
      // The closing quote is already taken, so the error is placed at the quote: a lone 0xFF
      // between quotes fails at column 3. Characters made by escapes do not set high, since
      // append_utf8() wrote them well formed.
      if ((high & 0x80) && !valid_utf8(s)) return fail_with(syntax_here(Syntax::InvalidUnicodeCodePoint));
      return s;
    }
    // Neither quote nor backslash, so by kStringStop this is a control character. It is taken
    // first to become the byte the error names.
    if (c != '\\') {
      ++pos_;
      return fail_with(syntax_here(Syntax::ControlCharacterWhileParsingString));
    }
    // Saves the plain run before the escape. run is moved behind the escape at the end of the
    // loop, so the escape's own characters are not copied.
    scratch_.append(text_.data() + run, pos_ - run);
    copied = true;
    ++pos_;
    if (pos_ >= size) return fail_with(syntax_here(Syntax::EofWhileParsingString));
    char e = text_[pos_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        scratch_ += e;
        break;
      case 'b':
        scratch_ += '\b';
        break;
      case 'f':
        scratch_ += '\f';
        break;
      case 'n':
        scratch_ += '\n';
        break;
      case 'r':
        scratch_ += '\r';
        break;
      case 't':
        scratch_ += '\t';
        break;
      case 'u': {
        auto hex4 = [&]() -> Parsed<char32_t> {
          if (size - pos_ < 4) {
            pos_ = size;
            return fail_with(syntax_here(Syntax::EofWhileParsingString));
          }
          char32_t n = 0;
          for (int k = 0; k < 4; ++k) {
            int v = hex_value(text_[pos_++]);
            if (v < 0) return fail_with(syntax_here(Syntax::InvalidEscape));
            n = (n << 4) | static_cast<char32_t>(v);
          }
          return n;
        };
        auto n = hex4();
        if (!n) return fail_with(std::move(n).error());
        char32_t cp = *n;
        // The second half of a surrogate pair is refused when no first half came before it.
        if (cp >= 0xDC00 && cp <= 0xDFFF)
          return fail_with(syntax_here(Syntax::LoneLeadingSurrogateInHexEscape));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          for (char want : {'\\', 'u'}) {
            if (pos_ >= size) return fail_with(syntax_here(Syntax::EofWhileParsingString));
            if (text_[pos_++] != want) return fail_with(syntax_here(Syntax::UnexpectedEndOfHexEscape));
          }
          auto n2 = hex4();
          if (!n2) return fail_with(std::move(n2).error());
          if (*n2 < 0xDC00 || *n2 > 0xDFFF)
            return fail_with(syntax_here(Syntax::LoneLeadingSurrogateInHexEscape));
          cp = (((cp - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000;
        }
        append_utf8(scratch_, cp);
        break;
      }
      default:
        return fail_with(syntax_here(Syntax::InvalidEscape));
    }
    run = pos_;
  }
}

// The value that starts here: a scalar is read (a number checked only, unless `convert_numbers`);
// '[' and '{' are reported and left.
Parsed<Unexpected> Reader::read_scalar(bool convert_numbers) {
  int c = peek();
  switch (c) {
    case kEnd:
      return fail_with(syntax_at_next(Syntax::EofWhileParsingValue));
    case 'n':
      advance();
      if (auto r = scan_ident("ull"); !r) return fail_with(std::move(r).error());
      return Unexpected::null();
    case 't':
      advance();
      if (auto r = scan_ident("rue"); !r) return fail_with(std::move(r).error());
      return Unexpected::boolean(true);
    case 'f':
      advance();
      if (auto r = scan_ident("alse"); !r) return fail_with(std::move(r).error());
      return Unexpected::boolean(false);
    case '"': {
      advance();
      auto s = scan_string();
      if (!s) return fail_with(std::move(s).error());
      return Unexpected::str(*s);
    }
    case '[':
      // The bracket stays in place so that the begin functions and skip() can count the level
      // before taking it.
      return Unexpected::seq();
    case '{':
      return Unexpected::map();
    default:
      // kEnd has its own case, so c is a byte here. The cast may turn one from 0x80 up negative,
      // which still is no digit.
      if (c == '-' || is_digit(static_cast<char>(c))) return scan_number(convert_numbers);
      return fail_with(syntax_at_next(Syntax::ExpectedSomeValue));
  }
}

// The value is read in order to name it, so a fault inside it wins over the type error: "nul" read
// as a boolean reports the early end of the text. A container is not entered, so "[]" read as a
// boolean is refused at column 0.
Error Reader::invalid_type(std::string_view expected) {
  auto found = read_scalar(true);
  if (!found) return std::move(found).error();
  return error_here(json::invalid_type(*found, expected));
}

Parsed<bool> Reader::read_bool(std::string_view expected) {
  int c = peek();
  if (c == 't' || c == 'f') {
    advance();
    if (auto r = scan_ident(c == 't' ? "rue" : "alse"); !r) return fail_with(std::move(r).error());
    // c still holds the first letter, which settles the value once scan_ident() has accepted the
    // rest.
    return c == 't';
  }
  return fail_with(invalid_type(expected));
}

// Takes a number of any kind and leaves range and form to the caller's check; the expected text
// only words the refusal of another kind of value.
Parsed<Unexpected> Reader::read_number(std::string_view expected) {
  int c = peek();
  if (c == '-' || (c != kEnd && is_digit(static_cast<char>(c)))) return scan_number(true);
  return fail_with(invalid_type(expected));
}

Parsed<std::uint64_t> Reader::read_unsigned(const IntForm& form) {
  auto n = read_number(form.name);
  if (!n) return fail_with(std::move(n).error());
  auto v = check_unsigned(*n, form);
  // The range check sees the number but not the place, so the position is added here, with the
  // whole number taken: 256 for a u8 is refused at column 3.
  if (!v) return fail_with(positioned(std::move(v).error()));
  return *v;
}

Parsed<std::int64_t> Reader::read_signed(const IntForm& form) {
  auto n = read_number(form.name);
  if (!n) return fail_with(std::move(n).error());
  auto v = check_signed(*n, form);
  if (!v) return fail_with(positioned(std::move(v).error()));
  return *v;
}

Parsed<double> Reader::read_float(std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return fail_with(std::move(n).error());
  return check_float(*n, expected);
}

Parsed<float> Reader::read_float32(std::string_view expected) {
  // Moves pos_ to the number before start is noted. from_chars() does not skip whitespace, so a
  // start in front of it would make the conversion fail.
  peek();
  std::size_t start = pos_;
  auto n = read_number(expected);
  if (!n) return fail_with(std::move(n).error());
  auto d = check_float(*n, expected);
  if (!d) return fail_with(std::move(d).error());
  // Converted from the digits themselves: rounding through a double first could land one float off.
  float f = 0;
  auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, f);
  // from_chars() leaves f untouched when the number is out of float range, so the double is
  // narrowed instead: 1e-60 becomes 0, while 1e39 becomes infinite and is refused next.
  if (ec != std::errc() || end != text_.data() + pos_) f = static_cast<float>(*d);
  if (!std::isfinite(f)) return fail_with(error_here(invalid_value(*n, "f32")));
  return f;
}

Parsed<std::string_view> Reader::read_string_view(std::string_view expected) {
  if (peek() == '"') {
    advance();
    return scan_string();
  }
  return fail_with(invalid_type(expected));
}

// Copies the bytes, so the result outlives later reads, unlike the view it comes from.
Parsed<std::string> Reader::read_string(std::string_view expected) {
  auto s = read_string_view(expected);
  if (!s) return fail_with(std::move(s).error());
  return std::string(*s);
}

// The letter n commits: after it the rest must spell null, so "nul" is a fault and not a false.
Parsed<bool> Reader::take_null() {
  if (peek() != 'n') return false;
  advance();
  if (auto r = scan_ident("ull"); !r) return fail_with(std::move(r).error());
  return true;
}

// The flag is pushed once nothing can fail any more. next_element() clears it and end_array() pops
// it, so each begin that succeeded needs its end.
Parsed<void> Reader::begin_array(std::string_view expected) {
  if (peek() != '[') return fail_with(invalid_type(expected));
  if (auto r = enter(); !r) return r;
  advance();
  first_.push_back(true);
  return {};
}

Parsed<void> Reader::begin_object(std::string_view expected) {
  if (peek() != '{') return fail_with(invalid_type(expected));
  if (auto r = enter(); !r) return r;
  advance();
  first_.push_back(true);
  return {};
}

// The result tells the caller how to go on: next_element() and end_array() for an array,
// next_key(), colon() and end_object() for an object.
Parsed<Reader::Container> Reader::begin_record(std::string_view expected) {
  int c = peek();
  if (c != '[' && c != '{') return fail_with(invalid_type(expected));
  if (auto r = enter(); !r) return fail_with(std::move(r).error());
  advance();
  first_.push_back(true);
  return c == '[' ? Container::Array : Container::Object;
}

// Takes the comma before an element, but neither the element nor the ']'. For [1,2] the calls
// return true at 1, true at 2 after the comma, then false at the bracket, which end_array() takes.
// The caller must read the element between two calls.
Parsed<bool> Reader::next_element() {
  int c = peek();
  if (c == kEnd) return fail_with(syntax_at_next(Syntax::EofWhileParsingList));
  if (c == ']') return false;
  // No comma is due before the first element. A stray one, as in [,1], is left for the read of the
  // value to refuse.
  if (first_.back()) {
    first_.back() = false;
    return true;
  }
  if (c != ',') return fail_with(syntax_at_next(Syntax::ExpectedListCommaOrEnd));
  advance();
  c = peek();
  if (c == ']') return fail_with(syntax_at_next(Syntax::TrailingComma));
  if (c == kEnd) return fail_with(syntax_at_next(Syntax::EofWhileParsingValue));
  return true;
}

// May be called without a false from next_element(), by a reader that knows how many elements it
// wants. In "[1, 2]" after one element the comma is taken and the 2 refused at column 5.
Parsed<void> Reader::end_array() {
  int c = peek();
  if (c == ']') {
    advance();
    first_.pop_back();
    leave();
    return {};
  }
  if (c == kEnd) return fail_with(syntax_at_next(Syntax::EofWhileParsingList));
  if (c == ',') {
    advance();
    if (peek() == ']') return fail_with(syntax_at_next(Syntax::TrailingComma));
  }
  return fail_with(syntax_at_next(Syntax::TrailingCharacters));
}

// At '}' the result is an empty optional and the brace is left for end_object(). Otherwise the key
// comes back with its escapes resolved, and colon() must be called before the value is read.
Parsed<std::optional<std::string_view>> Reader::next_key() {
  int c = peek();
  if (c == kEnd) return fail_with(syntax_at_next(Syntax::EofWhileParsingObject));
  if (c == '}') return std::optional<std::string_view>();
  if (first_.back()) {
    first_.back() = false;
    if (c != '"') return fail_with(syntax_at_next(Syntax::KeyMustBeAString));
  } else if (c == ',') {
    advance();
    c = peek();
    if (c == '}') return fail_with(syntax_at_next(Syntax::TrailingComma));
    if (c == kEnd) return fail_with(syntax_at_next(Syntax::EofWhileParsingValue));
    if (c != '"') return fail_with(syntax_at_next(Syntax::KeyMustBeAString));
  } else {
    return fail_with(syntax_at_next(Syntax::ExpectedObjectCommaOrEnd));
  }
  advance();
  auto s = scan_string();
  if (!s) return fail_with(std::move(s).error());
  return std::optional<std::string_view>(*s);
}

Parsed<void> Reader::colon() {
  int c = peek();
  if (c == ':') {
    advance();
    return {};
  }
  if (c == kEnd) return fail_with(syntax_at_next(Syntax::EofWhileParsingObject));
  return fail_with(syntax_at_next(Syntax::ExpectedColon));
}

Parsed<void> Reader::end_object() {
  int c = peek();
  if (c == '}') {
    advance();
    // Popping the flag and giving back the level belong together: otherwise the enclosing
    // container would go on with this one's flag.
    first_.pop_back();
    leave();
    return {};
  }
  if (c == kEnd) return fail_with(syntax_at_next(Syntax::EofWhileParsingObject));
  if (c == ',') return fail_with(syntax_at_next(Syntax::TrailingComma));
  return fail_with(syntax_at_next(Syntax::TrailingCharacters));
}

Parsed<void> Reader::finish() {
  if (peek() != kEnd) return fail_with(syntax_at_next(Syntax::TrailingCharacters));
  return {};
}

Parsed<BufferedValue> Reader::parse_value() {
  auto s = read_scalar(true);
  if (!s) return fail_with(std::move(s).error());
  switch (s->kind) {
    case Unexpected::Kind::Seq:
    case Unexpected::Kind::Map:
      return parse_nested();
    case Unexpected::Kind::Str:
      // Copied because the view lasts only until the next read.
      return BufferedValue::string(std::string(s->s));
    case Unexpected::Kind::Bool:
      return BufferedValue::boolean(s->b);
    case Unexpected::Kind::Null:
      return BufferedValue::null();
    default:
      return from_number(*s);
  }
}

// An array or object; the nesting limit bounds the recursion.
Parsed<BufferedValue> Reader::parse_nested() {
  if (peek() == '[') {
    // The bracket has just been seen, so the refusal that would use the expected text cannot
    // arise.
    if (auto r = begin_array({}); !r) return fail_with(std::move(r).error());
    BufferedValue::Array items;
    for (;;) {
      auto more = next_element();
      if (!more) return fail_with(std::move(more).error());
      if (!*more) break;
      auto v = parse_value();
      if (!v) return v;
      items.push_back(std::move(*v));
    }
    if (auto r = end_array(); !r) return fail_with(std::move(r).error());
    return BufferedValue::array(std::move(items));
  }
  if (auto r = begin_object({}); !r) return fail_with(std::move(r).error());
  BufferedValue::Object members;
  for (;;) {
    auto key = next_key();
    if (!key) return fail_with(std::move(key).error());
    if (!*key) break;
    // Copied now, because the value may hold strings and scanning one clears the scratch buffer
    // the key may point into.
    std::string name(**key);
    if (auto r = colon(); !r) return fail_with(std::move(r).error());
    auto v = parse_value();
    if (!v) return v;
    // Members keep the order of the text, and a repeated key is kept as a further member.
    members.push_back(Member{std::move(name), std::move(*v)});
  }
  if (auto r = end_object(); !r) return fail_with(std::move(r).error());
  return BufferedValue::object(std::move(members));
}

Parsed<void> Reader::skip_value() {
  return skip(false);
}

Parsed<void> Reader::skip_nested_value() {
  return skip(true);
}

// The open brackets live in a string instead of on the call stack, one byte per level. Each outer
// turn reads a scalar or opens a container; the inner loop then closes what ends there and stops
// where the next value or key is due. first_ is not used. With counted set, levels go through
// enter() and leave(), so containers the caller has open count too.
Parsed<void> Reader::skip(bool counted) {
  std::string open;  // the enclosing '[' and '{', innermost last
  for (;;) {
    auto s = read_scalar(false);
    if (!s) return fail_with(std::move(s).error());
    bool after_value = s->kind != Unexpected::Kind::Seq && s->kind != Unexpected::Kind::Map;
    if (!after_value) {
      if (counted)
        if (auto r = enter(); !r) return r;
      open += text_[pos_];
      advance();
    }
    // A fresh container may close at once; after a value a comma or the closing bracket follows.
    for (;;) {
      // Nothing is open, so the one value is complete; whatever follows it stays unread.
      if (open.empty()) return {};
      char frame = open.back();
      int c = peek();
      // What follows the comma is judged by the next read, so "[1,]" fails here with "expected
      // value", not with the "trailing comma" of next_element().
      if (after_value && c == ',') {
        advance();
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        advance();
        open.pop_back();
        if (counted) leave();
        after_value = true;
        continue;
      }
      if (c == kEnd)
        return fail_with(
            syntax_at_next(frame == '[' ? Syntax::EofWhileParsingList : Syntax::EofWhileParsingObject));
      if (after_value)
        return fail_with(
            syntax_at_next(frame == '[' ? Syntax::ExpectedListCommaOrEnd : Syntax::ExpectedObjectCommaOrEnd));
      // The container was opened just now and is not empty: its first value or key stands here.
      break;
    }
    // open cannot be empty here, as the inner loop returns in that case. The key is checked like
    // any string and then dropped.
    if (open.back() == '{') {
      int c = peek();
      if (c == kEnd) return fail_with(syntax_at_next(Syntax::EofWhileParsingObject));
      if (c != '"') return fail_with(syntax_at_next(Syntax::KeyMustBeAString));
      advance();
      if (auto key = scan_string(); !key) return fail_with(std::move(key).error());
      if (auto r = colon(); !r) return r;
    }
  }
}

Parsed<BufferedValue> parse(std::string_view text) {
  Reader r(text);
  auto v = r.parse_value();
  if (!v) return v;
  if (auto f = r.finish(); !f) return fail_with(std::move(f).error());
  return v;
}

// Counts brackets without matching their kinds. A closing one at depth 0 is ignored, so surplus
// ones cannot make room for later openings. The scan stops at the first bracket past the limit.
bool nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace korva_sf_core::json
