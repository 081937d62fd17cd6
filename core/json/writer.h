// JSON text writers. Compact (no blank or line break between tokens) or pretty (every member and element
// on its own line, two blanks per level, "key": value, "[]"/"{}" when empty, no final line break).
// Strings get the minimal escaping (\" \\ \b \t \n \f \r, other bytes below 0x20 as \u00xx in lower
// case; everything else, non-ASCII included, as its own bytes); integers are exact; floats take the
// shortest form that reads back ("5.0", "0.1", "1e20", "1e-7") and a non-finite float is null.
//
// Member order is the caller's: a record written field by field keeps declaration order,
//   Writer w(out);
//   w.begin_object().key("type").string("ack").key("ok").boolean(true).end_object();
// while an in-memory nlohmann::json comes out with its members sorted by name (its std::map order),
// and a BufferedValue with its members in text order:
//   w.key("data").value(j);   or   std::string text = to_text(j, Style::Pretty);
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace korva_sf_core::json {

class BufferedValue;

enum class Style : std::uint8_t { Compact, Pretty };

class Writer {
 public:
  // Appends to `out`, which the writer does not own.
  explicit Writer(std::string& out, Style style = Style::Compact) : out_(out), style_(style) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  // The key of the next member of the open object; its value follows.
  Writer& key(std::string_view k);

  Writer& null();
  Writer& boolean(bool b);
  Writer& unsigned_int(std::uint64_t u);
  Writer& signed_int(std::int64_t i);
  Writer& floating(double f);  // null when not finite
  // A 32-bit float in the same style, with the shortest digits that read back as that float.
  Writer& floating32(float f);
  Writer& string(std::string_view s);
  Writer& value(const nlohmann::json& v);  // objects sorted by name
  Writer& value(const BufferedValue& v);   // objects in text order
  // Text that already is one JSON value in this writer's style, placed as a value.
  Writer& raw(std::string_view json_text);

  std::string& out() { return out_; }

 private:
  struct Frame {
    bool object;
    bool empty;
  };
  void before_value();
  void newline_indent(std::size_t depth);
  void close(char c);
  template <class V>
  void write_tree(const V& v);

  std::string& out_;
  Style style_;
  std::vector<Frame> frames_;
};

// A JSON string: the text in double quotes with the minimal escaping.
void write_escaped(std::string& out, std::string_view s);
// A float in its shortest round-trip form; null when not finite.
void write_float(std::string& out, double f);
void write_float32(std::string& out, float f);

std::string to_text(const nlohmann::json& v, Style style = Style::Compact);
std::string to_text(const BufferedValue& v, Style style = Style::Compact);

}  // namespace korva_sf_core::json
