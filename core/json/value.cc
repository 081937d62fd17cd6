#include "core/json/value.h"

#include <nlohmann/json.hpp>
#include <ostream>

#include "core/json/reader.h"
#include "core/json/writer.h"

namespace korva_sf_core::json {

const BufferedValue* BufferedValue::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& m : as_object())
    if (m.key == key) return &m.value;
  return nullptr;
}

bool operator==(const BufferedValue& a, const BufferedValue& b) {
  return a.data_ == b.data_;
}

nlohmann::json to_nlohmann(const BufferedValue& v) {
  switch (v.kind()) {
    case BufferedValue::Kind::Null:
      return nullptr;
    case BufferedValue::Kind::Bool:
      return v.as_bool();
    case BufferedValue::Kind::Unsigned:
      return v.as_unsigned();
    case BufferedValue::Kind::Signed:
      return v.as_signed();
    case BufferedValue::Kind::Float:
      return v.as_float();
    case BufferedValue::Kind::String:
      return v.as_string();
    case BufferedValue::Kind::Array: {
      nlohmann::json a = nlohmann::json::array();
      for (const auto& e : v.as_array())
        a.push_back(to_nlohmann(e));
      return a;
    }
    case BufferedValue::Kind::Object: {
      nlohmann::json o = nlohmann::json::object();
      for (const auto& m : v.as_object())
        o[m.key] = to_nlohmann(m.value);
      return o;
    }
  }
  return nullptr;
}

nlohmann::json parse_outside(std::string_view text) {
  // The in-memory parser alone would end the text at a NUL byte and skip a leading byte-order mark; the
  // node's own reader decides what is one JSON value, so both readers accept the same texts.
  Reader whole(text);
  if (nests_deeper_than(text) || !whole.skip_value() || !whole.finish())
    return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

void PrintTo(const BufferedValue& v, std::ostream* os) {
  *os << to_text(v);
}

}  // namespace korva_sf_core::json
