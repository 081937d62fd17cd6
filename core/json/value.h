// BufferedValue: a JSON value as it stood in the text. Object members keep their text order and a key
// given twice is kept twice; non-negative integers, negative integers and floats stay apart (a number
// written with a fraction or an exponent, -0, and an integer beyond 64 bits are floats, the last two
// marked as written as integers); strings hold UTF-8 with their escapes resolved. Input lines are parsed
// once into this form and typed readers take it apart.
//
//   BufferedValue v = ...;            // from json::parse (core/json/reader.h) or built by hand
//   if (v.is_object()) for (const auto& m : v.as_object()) use(m.key, m.value);
//   nlohmann::json j = json::to_nlohmann(v);   // sorted in-memory value (a repeated key: the last wins)
#pragma once

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korva_sf_core::json {

struct Member;

class BufferedValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  using Array = std::vector<BufferedValue>;
  using Object = std::vector<Member>;

  BufferedValue() = default;  // null
  static BufferedValue null();
  static BufferedValue boolean(bool b);
  static BufferedValue unsigned_int(std::uint64_t u);
  // The reader gives Signed only to negative integers; built by hand any value is allowed.
  static BufferedValue signed_int(std::int64_t i);
  static BufferedValue floating(double f);
  // A float whose text was an integer: -0, or a whole number beyond 64 bits.
  static BufferedValue integer_float(double f);
  static BufferedValue string(std::string s);
  static BufferedValue array(Array a);
  static BufferedValue object(Object o);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_unsigned() const { return kind() == Kind::Unsigned; }
  bool is_signed() const { return kind() == Kind::Signed; }
  bool is_integer() const { return is_unsigned() || is_signed(); }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Each accessor requires its kind (checked: std::bad_variant_access otherwise).
  bool as_bool() const { return std::get<1>(data_); }
  std::uint64_t as_unsigned() const { return std::get<2>(data_); }
  std::int64_t as_signed() const { return std::get<3>(data_); }
  double as_float() const { return std::get<4>(data_).value; }
  // A float written as an integer (see `integer_float`), not with a fraction or an exponent.
  bool written_as_integer() const { return is_float() && std::get<4>(data_).integer_text; }
  const std::string& as_string() const { return std::get<5>(data_); }
  std::string& as_string() { return std::get<5>(data_); }
  const Array& as_array() const { return std::get<6>(data_); }
  Array& as_array() { return std::get<6>(data_); }
  const Object& as_object() const { return std::get<7>(data_); }
  Object& as_object() { return std::get<7>(data_); }

  // The first member named `key` of an object; null for a missing key or a value that is no object.
  const BufferedValue* find(std::string_view key) const;

  friend bool operator==(const BufferedValue&, const BufferedValue&);

 private:
  struct Float {
    double value = 0;
    bool integer_text = false;
    // The text's form is no part of the value.
    friend bool operator==(const Float& a, const Float& b) { return a.value == b.value; }
  };
  using Data =
      std::variant<std::monostate, bool, std::uint64_t, std::int64_t, Float, std::string, Array, Object>;
  explicit BufferedValue(Data d);
  Data data_;
};

struct Member {
  std::string key;
  BufferedValue value;
  friend bool operator==(const Member&, const Member&) = default;
};

// Defined here, where Member is complete.
inline BufferedValue::BufferedValue(Data d) : data_(std::move(d)) {}
inline BufferedValue BufferedValue::null() {
  return BufferedValue();
}
inline BufferedValue BufferedValue::boolean(bool b) {
  return BufferedValue(Data(std::in_place_index<1>, b));
}
inline BufferedValue BufferedValue::unsigned_int(std::uint64_t u) {
  return BufferedValue(Data(std::in_place_index<2>, u));
}
inline BufferedValue BufferedValue::signed_int(std::int64_t i) {
  return BufferedValue(Data(std::in_place_index<3>, i));
}
inline BufferedValue BufferedValue::floating(double f) {
  return BufferedValue(Data(std::in_place_index<4>, Float{f, false}));
}
inline BufferedValue BufferedValue::integer_float(double f) {
  return BufferedValue(Data(std::in_place_index<4>, Float{f, true}));
}
inline BufferedValue BufferedValue::string(std::string s) {
  return BufferedValue(Data(std::in_place_index<5>, std::move(s)));
}
inline BufferedValue BufferedValue::array(Array a) {
  return BufferedValue(Data(std::in_place_index<6>, std::move(a)));
}
inline BufferedValue BufferedValue::object(Object o) {
  return BufferedValue(Data(std::in_place_index<7>, std::move(o)));
}

// The in-memory form: members sorted by name, a repeated key keeps its last value; the three number
// kinds map to nlohmann's unsigned, integer and float.
nlohmann::json to_nlohmann(const BufferedValue& v);

// An outside text (a web service's answer, a file) read straight into the in-memory form; discarded
// unless the whole text is one JSON value with only JSON white space around it (as `parse` reads it),
// and when it nests deeper than the reader's limit, so no walk over it can run out of stack.
nlohmann::json parse_outside(std::string_view text);

// Lets test frameworks print a value as compact JSON text.
void PrintTo(const BufferedValue& v, std::ostream* os);

}  // namespace korva_sf_core::json
