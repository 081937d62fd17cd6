// The JSON text reader: a hand-written pull reader over one text. Whitespace is space, tab, line feed
// and carriage return only; the syntax is strict JSON. Every fault is an Error positioned at the line
// and byte column where the reader found it (see Syntax in core/json/errors.h for the texts).
//
// Whole values:
//   Parsed<BufferedValue> v = json::parse(text);        // one value, whitespace around, nothing after
//   Reader r(text); r.parse_value(); r.skip_value(); r.finish();
// Arrays and objects nest at most 127 levels while read (the 128th fails with "recursion limit
// exceeded"); skip_value() checks a value without building it, without recursion and without a limit,
// skip_nested_value() the same within the limit, its levels counted with the ones around it.
//
// Typed visiting, for readers that take a record straight from text:
//   auto kind = r.begin_record("struct NodeConfig");       // '[' or '{', else "invalid type: ..."
//   while (auto key = r.next_key()) { if (!*key) break; r.colon(); ... r.read_string(); }
//   r.end_object();
// A typed read that meets a value of another kind fails with "invalid type: {found}, expected {what}"
// positioned after what it read; an integer out of its form's range with "invalid value: ...".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/errors.h"
#include "core/json/forms.h"
#include "core/json/value.h"

namespace korva_sf_core::json {

inline constexpr int kMaxDepth = 127;

class Reader {
 public:
  static constexpr int kEnd = -1;

  explicit Reader(std::string_view text) : text_(text) {}

  // ---- whole values
  Parsed<BufferedValue> parse_value();
  Parsed<void> skip_value();
  // As skip_value, but "recursion limit exceeded" where the value, inside the containers open around it,
  // reaches the 128th level: for a record's unknown member, whose text is read to the same limit.
  Parsed<void> skip_nested_value();
  // Only whitespace may follow: else "trailing characters".
  Parsed<void> finish();

  // ---- typed values (whitespace before them is skipped)
  Parsed<bool> read_bool(std::string_view expected = kExpectBool);
  Parsed<std::uint64_t> read_unsigned(const IntForm& form);
  Parsed<std::int64_t> read_signed(const IntForm& form);
  Parsed<double> read_float(std::string_view expected = kExpectFloat);
  // A number read straight into a 32-bit float, so a float written in its shortest form reads back exact;
  // one beyond the float range is "invalid value: ..., expected f32".
  Parsed<float> read_float32(std::string_view expected = kExpectFloat);
  Parsed<std::string> read_string(std::string_view expected = kExpectString);
  // A view valid until the next call on this reader; no copy when the string holds no escape.
  Parsed<std::string_view> read_string_view(std::string_view expected = kExpectString);
  // A number as written: Unsigned, Signed or Float (syntax faults and "number out of range" fail).
  Parsed<Unexpected> read_number(std::string_view expected);
  // True when null stands here (it is taken); false takes nothing.
  Parsed<bool> take_null();
  // The refusal of the value that starts here: a scalar is read to describe it, '[' and '{' are left.
  // A syntax fault on the way, the end of the text or a byte that starts no value give their own text.
  Error invalid_type(std::string_view expected);

  // ---- containers; each begin counts one nesting level, each end gives it back
  enum class Container : std::uint8_t { Array, Object };
  Parsed<void> begin_array(std::string_view expected);
  Parsed<void> begin_object(std::string_view expected);
  // '[' or '{' for a record that has an array and an object form.
  Parsed<Container> begin_record(std::string_view expected);
  // True when an element follows; the reader then stands at it.
  Parsed<bool> next_element();
  // The closing ']'. After the last expected element it refuses a surplus: "trailing characters"
  // (or "trailing comma" for a comma before the ']').
  Parsed<void> end_array();
  // The next key (a view valid until the next call), or none at the closing '}'.
  Parsed<std::optional<std::string_view>> next_key();
  // The ':' after a key.
  Parsed<void> colon();
  Parsed<void> end_object();

  // ---- low level, for readers with their own shapes
  int peek();                                      // next byte after whitespace; kEnd at the end of the text
  void advance();                                  // takes the byte peek() gave
  Error error_here(std::string message) const;     // at the last byte taken
  Error error_at_next(std::string message) const;  // at the next byte (the last line's end at the end)
  Error syntax_here(Syntax s) const { return error_here(std::string(syntax_text(s))); }
  Error syntax_at_next(Syntax s) const { return error_at_next(std::string(syntax_text(s))); }
  // An error without position gets the current one; a positioned error stays as it is.
  Error positioned(Error e) const;
  // Counts one more nesting level ("recursion limit exceeded" at the 128th) / gives one back.
  Parsed<void> enter();
  void leave() { ++remaining_depth_; }
  std::size_t offset() const { return pos_; }

 private:
  Parsed<std::string_view> scan_string();  // after the opening quote; view into text or scratch
  Parsed<Unexpected> scan_number(bool convert);
  Parsed<void> scan_ident(std::string_view rest);
  Parsed<Unexpected> read_scalar(bool convert_numbers);
  Parsed<BufferedValue> parse_nested();
  Parsed<void> skip(bool counted);
  Error at(std::size_t index, std::string message) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = kMaxDepth + 1;
  std::vector<bool> first_;  // per open container: no element or key taken yet
  std::string scratch_;
};

// One whole text as one value.
Parsed<BufferedValue> parse(std::string_view text);

// Whether arrays and objects in `text` nest deeper than `limit`, brackets inside strings aside, whatever
// else the text holds: one linear scan, the guard for outside texts handed to another parser.
bool nests_deeper_than(std::string_view text, int limit = kMaxDepth);

}  // namespace korva_sf_core::json
