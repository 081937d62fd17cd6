#include "core/json/writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/json/detail.h"
#include "core/json/value.h"

namespace korva_sf_core::json {

namespace detail {

namespace {

template <class F>
void shortest_to(std::string& out, F f, bool plus_in_exponent) {
  if (std::signbit(f)) out += '-';
  f = std::fabs(f);
  if (f == 0) {
    out += "0.0";
    return;
  }
  // Scientific form gives the shortest round-trip digits and the decimal exponent: "d.ddde[+-]xx".
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  const char* p = buf;
  char digits[24];
  int n = 0;
  for (; p < res.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  int e = 0;
  const char* exp = p + 1;
  if (exp < res.ptr && *exp == '+') ++exp;  // from_chars takes a '-' but not a '+'
  std::from_chars(exp, res.ptr, e);
  std::string_view d(digits, static_cast<std::size_t>(n));
  if (e >= -5 && e <= 15) {
    if (e >= 0) {
      auto whole = static_cast<std::size_t>(e + 1);
      if (d.size() <= whole) {
        out += d;
        out.append(whole - d.size(), '0');
        out += ".0";
      } else {
        out += d.substr(0, whole);
        out += '.';
        out += d.substr(whole);
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-e - 1), '0');
      out += d;
    }
    return;
  }
  out += d[0];
  if (d.size() > 1) {
    out += '.';
    out += d.substr(1);
  }
  out += 'e';
  if (e < 0)
    out += '-';
  else if (plus_in_exponent)
    out += '+';
  char ebuf[8];
  auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, e < 0 ? -e : e);
  append_span(out, ebuf, er.ptr);
}

}  // namespace

void shortest_float_to(std::string& out, double f, bool plus_in_exponent) {
  shortest_to(out, f, plus_in_exponent);
}

void shortest_float32_to(std::string& out, float f, bool plus_in_exponent) {
  shortest_to(out, f, plus_in_exponent);
}

}  // namespace detail

namespace {

// 0: copied as it is; otherwise the letter of its two-character escape, 'u' for \u00xx, or 'x' for a
// byte that starts a multi-byte sequence, which is checked before it is copied.
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c)
    t[c] = 'u';
  for (int c = 0x80; c < 0x100; ++c)
    t[c] = 'x';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

template <class I>
void append_int(std::string& out, I v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  detail::append_span(out, buf, r.ptr);
}

// A string literal by its known length, without a strlen.
template <std::size_t N>
void append_literal(std::string& out, const char (&text)[N]) {
  out.append(text, N - 1);
}

// Whether none of the eight bytes of `w` needs an escape (a control, '"', '\\' or a byte of a
// multi-byte sequence).
[[gnu::always_inline]] inline bool plain_word(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // High bit set, below 0x20, '"' or '\\' in any byte; the bytes below 0x80 keep the subtraction exact.
  return (w & kHigh) == 0 && has_zero(w & ~(kOnes * 0x1f)) == 0 && has_zero(w ^ (kOnes * '"')) == 0 &&
         has_zero(w ^ (kOnes * '\\')) == 0;
}

// The first byte of [p, end) that is not copied as it is; eight bytes a step while none is. The bytes
// short of a whole step are checked in one word too (read overlapping what was checked, or as two
// halves), as most keys and names are short.
const char* first_to_escape(const char* p, const char* end) {
  const auto n = static_cast<std::size_t>(end - p);
  std::uint64_t w;
  if (n >= 8) {
    for (; end - p >= 8; p += 8) {
      std::memcpy(&w, p, 8);
      if (!plain_word(w)) break;
    }
    if (p == end) return end;
    std::memcpy(&w, end - 8, 8);
    if (end - p < 8 && plain_word(w)) return end;
  } else if (n >= 4) {
    std::uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, end - 4, 4);
    if (plain_word(low | std::uint64_t{high} << 32)) return end;
  }
  while (p < end && kEscape[static_cast<unsigned char>(*p)] == 0)
    ++p;
  return p;
}

// `s` quoted with the minimal escaping, after `lead` and before `tail` (each left out when 0).
void quoted(std::string& out, std::string_view s, char lead, char tail) {
  const char* end = s.data() + s.size();
  const char* p = first_to_escape(s.data(), end);
  // Most strings written (keys, names) need no escape: they go out in one copy.
  if (p == end) {
    const std::size_t at = out.size();
    out.resize(at + s.size() + 2 + (lead != 0 ? 1 : 0) + (tail != 0 ? 1 : 0));
    char* to = out.data() + at;
    if (lead != 0) *to++ = lead;
    *to++ = '"';
    if (!s.empty()) std::memcpy(to, s.data(), s.size());
    to += s.size();
    *to++ = '"';
    if (tail != 0) *to = tail;
    return;
  }
  if (lead != 0) out += lead;
  out += '"';
  const char* run = s.data();
  for (; p < end; ++p) {
    char e = kEscape[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    if (e == 'x') {
      // Valid UTF-8 is copied; a byte that does not start a valid sequence becomes U+FFFD, so that what
      // is written always reads back as JSON.
      char32_t cp;
      const std::size_t n = detail::utf8_sequence(s, static_cast<std::size_t>(p - s.data()), cp);
      if (n != 0) {
        p += n - 1;
        continue;
      }
      detail::append_span(out, run, p);
      append_literal(out, "\xEF\xBF\xBD");
      run = p + 1;
      continue;
    }
    detail::append_span(out, run, p);
    out += '\\';
    out += e;
    if (e == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      auto c = static_cast<unsigned char>(*p);
      append_literal(out, "00");
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    run = p + 1;
  }
  detail::append_span(out, run, end);
  out += '"';
  if (tail != 0) out += tail;
}

}  // namespace

void write_escaped(std::string& out, std::string_view s) {
  quoted(out, s, 0, 0);
}

void write_float(std::string& out, double f) {
  if (!std::isfinite(f)) {
    append_literal(out, "null");
    return;
  }
  detail::shortest_float_to(out, f, false);
}

void write_float32(std::string& out, float f) {
  if (!std::isfinite(f)) {
    append_literal(out, "null");
    return;
  }
  detail::shortest_float32_to(out, f, false);
}

void Writer::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  if (frames_.empty()) return;
  Frame& top = frames_.back();
  if (top.object) return;  // key() placed the separator
  if (!top.empty) out_ += ',';
  top.empty = false;
  if (style_ == Style::Pretty) newline_indent(frames_.size());
}

Writer& Writer::key(std::string_view k) {
  Frame& top = frames_.back();
  const char comma = top.empty ? 0 : ',';
  top.empty = false;
  if (style_ == Style::Pretty) {
    if (comma != 0) out_ += comma;
    newline_indent(frames_.size());
    quoted(out_, k, 0, 0);
    append_literal(out_, ": ");
  } else {
    quoted(out_, k, comma, ':');
  }
  return *this;
}

Writer& Writer::begin_object() {
  before_value();
  out_ += '{';
  frames_.push_back({true, true});
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_ += '[';
  frames_.push_back({false, true});
  return *this;
}

void Writer::close(char c) {
  bool empty = frames_.back().empty;
  frames_.pop_back();
  if (!empty && style_ == Style::Pretty) newline_indent(frames_.size());
  out_ += c;
}

Writer& Writer::end_object() {
  close('}');
  return *this;
}

Writer& Writer::end_array() {
  close(']');
  return *this;
}

Writer& Writer::null() {
  before_value();
  append_literal(out_, "null");
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  if (b)
    append_literal(out_, "true");
  else
    append_literal(out_, "false");
  return *this;
}

Writer& Writer::unsigned_int(std::uint64_t u) {
  before_value();
  append_int(out_, u);
  return *this;
}

Writer& Writer::signed_int(std::int64_t i) {
  before_value();
  append_int(out_, i);
  return *this;
}

Writer& Writer::floating(double f) {
  before_value();
  write_float(out_, f);
  return *this;
}

Writer& Writer::floating32(float f) {
  before_value();
  write_float32(out_, f);
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  write_escaped(out_, s);
  return *this;
}

Writer& Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
  return *this;
}

namespace {

void write_scalar(Writer& w, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::boolean:
      w.boolean(v.get<bool>());
      return;
    case T::number_unsigned:
      w.unsigned_int(v.get<std::uint64_t>());
      return;
    case T::number_integer:
      w.signed_int(v.get<std::int64_t>());
      return;
    case T::number_float:
      w.floating(v.get<double>());
      return;
    case T::string:
      w.string(v.get_ref<const std::string&>());
      return;
    case T::binary:
      w.begin_array();
      for (auto byte : v.get_binary())
        w.unsigned_int(byte);
      w.end_array();
      return;
    default:
      w.null();
      return;
  }
}

void write_scalar(Writer& w, const BufferedValue& v) {
  switch (v.kind()) {
    case BufferedValue::Kind::Bool:
      w.boolean(v.as_bool());
      return;
    case BufferedValue::Kind::Unsigned:
      w.unsigned_int(v.as_unsigned());
      return;
    case BufferedValue::Kind::Signed:
      w.signed_int(v.as_signed());
      return;
    case BufferedValue::Kind::Float:
      w.floating(v.as_float());
      return;
    case BufferedValue::Kind::String:
      w.string(v.as_string());
      return;
    default:
      w.null();
      return;
  }
}

}  // namespace

// Both trees are walked with a stack of their own, so no depth of value can exhaust the thread's.
template <>
void Writer::write_tree(const nlohmann::json& root) {
  using J = nlohmann::json;
  struct Open {
    const J* node;
    J::const_iterator next;
  };
  std::vector<Open> open;
  const J* v = &root;
  while (true) {
    if (v != nullptr) {
      if (v->is_array() || v->is_object()) {
        v->is_object() ? begin_object() : begin_array();
        open.push_back(Open{v, v->cbegin()});
      } else {
        write_scalar(*this, *v);
      }
      v = nullptr;
    }
    if (open.empty()) return;
    Open& top = open.back();
    if (top.next == top.node->cend()) {
      top.node->is_object() ? end_object() : end_array();
      open.pop_back();
      continue;
    }
    if (top.node->is_object()) key(top.next.key());
    v = &*top.next;
    ++top.next;
  }
}

template <>
void Writer::write_tree(const BufferedValue& root) {
  struct Open {
    const BufferedValue* node;
    std::size_t next;
  };
  std::vector<Open> open;
  const BufferedValue* v = &root;
  while (true) {
    if (v != nullptr) {
      if (v->is_array() || v->is_object()) {
        v->is_object() ? begin_object() : begin_array();
        open.push_back(Open{v, 0});
      } else {
        write_scalar(*this, *v);
      }
      v = nullptr;
    }
    if (open.empty()) return;
    Open& top = open.back();
    const bool object = top.node->is_object();
    const std::size_t size = object ? top.node->as_object().size() : top.node->as_array().size();
    if (top.next == size) {
      object ? end_object() : end_array();
      open.pop_back();
      continue;
    }
    if (object) {
      const auto& member = top.node->as_object()[top.next];
      key(member.key);
      v = &member.value;
    } else {
      v = &top.node->as_array()[top.next];
    }
    ++top.next;
  }
}

Writer& Writer::value(const nlohmann::json& v) {
  write_tree(v);
  return *this;
}

Writer& Writer::value(const BufferedValue& v) {
  write_tree(v);
  return *this;
}

std::string to_text(const nlohmann::json& v, Style style) {
  std::string out;
  Writer(out, style).value(v);
  return out;
}

std::string to_text(const BufferedValue& v, Style style) {
  std::string out;
  Writer(out, style).value(v);
  return out;
}

}  // namespace korva_sf_core::json
