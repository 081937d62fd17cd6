/*
 * Grows one nlohmann::json tree in place: State::put attaches each value to the innermost open
 * container, or makes it the root, and the begin calls push the address it returns so that later
 * values land inside. Begin and end calls must pair up, and inside an object key() comes before
 * each value.
 */
#include "core/json/value_builder.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace korva_sf_core::json {

struct ValueBuilder::State {
  nlohmann::json root;
  // The open objects and arrays, innermost last; each points into its parent, which does not move
  // while a child is open.
  std::vector<nlohmann::json*> open;
  std::string key;

  // The returned address into an array holds only until the next push_back there, which may
  // reallocate.
  nlohmann::json* put(nlohmann::json&& v) {
    if (open.empty()) {
      root = std::move(v);
      return &root;
    }
    nlohmann::json& top = *open.back();
    if (top.is_object()) {
      auto& members = top.get_ref<nlohmann::json::object_t&>();
      auto it = members.insert_or_assign(std::move(key), std::move(v)).first;
      // When the member already exists the key is not moved from, so it is emptied here for both
      // cases.
      key.clear();
      return &it->second;
    }
    auto& elements = top.get_ref<nlohmann::json::array_t&>();
    elements.push_back(std::move(v));
    return &elements.back();
  }
};

ValueBuilder::ValueBuilder() : s_(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State to delete it.
ValueBuilder::~ValueBuilder() = default;

ValueBuilder& ValueBuilder::begin_object() {
  s_->open.push_back(s_->put(nlohmann::json::object()));
  return *this;
}
ValueBuilder& ValueBuilder::end_object() {
  s_->open.pop_back();
  return *this;
}
ValueBuilder& ValueBuilder::begin_array() {
  s_->open.push_back(s_->put(nlohmann::json::array()));
  return *this;
}
ValueBuilder& ValueBuilder::end_array() {
  s_->open.pop_back();
  return *this;
}
ValueBuilder& ValueBuilder::key(std::string_view k) {
  s_->key.assign(k);
  return *this;
}
ValueBuilder& ValueBuilder::null() {
  s_->put(nullptr);
  return *this;
}
ValueBuilder& ValueBuilder::boolean(bool b) {
  s_->put(b);
  return *this;
}
ValueBuilder& ValueBuilder::unsigned_int(std::uint64_t u) {
  s_->put(u);
  return *this;
}
ValueBuilder& ValueBuilder::signed_int(std::int64_t i) {
  if (i >= 0)
    s_->put(static_cast<std::uint64_t>(i));
  else
    s_->put(i);
  return *this;
}
ValueBuilder& ValueBuilder::string(std::string_view s) {
  s_->put(std::string(s));
  return *this;
}

nlohmann::json ValueBuilder::take() {
  nlohmann::json v = std::move(s_->root);
  s_->root = nullptr;
  // A pointer left here would send the next value to an old container instead of making it the
  // root.
  s_->open.clear();
  return v;
}

}  // namespace korva_sf_core::json
