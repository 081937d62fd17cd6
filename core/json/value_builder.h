// Builds one in-memory JSON value (objects hold their members sorted by name bytes) through the same calls
// as json::Writer, so one description of a record can serve both its text and its value form:
//   ValueBuilder b;
//   b.begin_object().key("ok").boolean(true).end_object();
//   nlohmann::json v = b.take();
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace korva_sf_core::json {

class ValueBuilder {
 public:
  ValueBuilder();
  ~ValueBuilder();
  ValueBuilder(const ValueBuilder&) = delete;
  ValueBuilder& operator=(const ValueBuilder&) = delete;

  ValueBuilder& begin_object();
  ValueBuilder& end_object();
  ValueBuilder& begin_array();
  ValueBuilder& end_array();
  // The key of the next member of the open object; its value follows. A key given twice keeps the last.
  ValueBuilder& key(std::string_view k);
  ValueBuilder& null();
  ValueBuilder& boolean(bool b);
  ValueBuilder& unsigned_int(std::uint64_t u);
  // A non-negative number is held as unsigned, the form a parsed value gives it.
  ValueBuilder& signed_int(std::int64_t i);
  ValueBuilder& string(std::string_view s);

  // Hands over the value written and starts afresh.
  nlohmann::json take();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace korva_sf_core::json
