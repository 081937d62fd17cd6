// The two written forms of the settings record: the in-memory value (members by name) and the pretty
// text (members in declaration order). One emitter serves both; only the sink differs.
#include <nlohmann/json.hpp>
#include <optional>

#include "app/config/bot_config.h"
#include "app/config/records.h"
#include "core/json/writer.h"

namespace korva_sf_lib::config {
namespace {

using Json = nlohmann::json;

// Builds an nlohmann::json with the calls of json::Writer; objects sort their members themselves.
class ValueSink {
 public:
  ValueSink& begin_object() { return open(Json::object()); }
  ValueSink& begin_array() { return open(Json::array()); }
  ValueSink& end_object() { return close(); }
  ValueSink& end_array() { return close(); }
  // The name is only held here; the next value or container opened takes it.
  ValueSink& key(std::string_view k) {
    key_ = std::string(k);
    return *this;
  }
  ValueSink& boolean(bool b) { return put(b); }
  ValueSink& unsigned_int(std::uint64_t u) { return put(u); }
  ValueSink& signed_int(std::int64_t i) { return put(i); }
  // JSON has no NaN or infinity, so null is stored in the value itself.
  ValueSink& floating(double f) { return std::isfinite(f) ? put(f) : put(nullptr); }
  ValueSink& string(std::string_view s) { return put(std::string(s)); }

  // Moves the tree out, so call it once, after the last container is closed.
  Json take() { return std::move(root_); }

 private:
  // Finds the place for the next value: the root when nothing is open, a new null element at the
  // end of an open array, or the member named by key_. Taking the name also clears it, so each
  // object member needs its own key() call first.
  Json& slot() {
    if (stack_.empty()) return root_;
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(nullptr);
      return top.back();
    }
    return top[*std::exchange(key_, std::nullopt)];
  }
  ValueSink& put(Json v) {
    slot() = std::move(v);
    return *this;
  }
  // The container is put in its place before its address is pushed, so later members land in the
  // tree and not in a copy.
  ValueSink& open(Json v) {
    Json& s = slot();
    s = std::move(v);
    stack_.push_back(&s);
    return *this;
  }
  ValueSink& close() {
    stack_.pop_back();
    return *this;
  }

  Json root_;
  std::vector<Json*> stack_;  // open containers; each is owned by its parent, which is not grown meanwhile
  std::optional<std::string> key_;
};

// Declared ahead so that each overload sees the others.
template <class S, class T>
void emit(S& s, const std::vector<T>& list);
template <class S>
void emit(S& s, const LevelMap& map);
template <class S>
void emit(S& s, const ModulePair& p);

template <class S>
void emit(S& s, bool v) {
  s.boolean(v);
}
// std::is_unsigned_v<bool> is true, so bool has to be excluded by name. All widths go through
// unsigned_int, which writes a std::uint8_t of 7 as a number and not as a character.
template <class S, class T>
requires std::is_unsigned_v<T> &&(!std::is_same_v<T, bool>)void emit(S& s, T v) {
  s.unsigned_int(v);
}
template <class S>
void emit(S& s, std::int32_t v) {
  s.signed_int(v);
}
template <class S>
void emit(S& s, double v) {
  s.floating(v);
}
template <class S>
void emit(S& s, const std::string& v) {
  s.string(v);
}
template <class S, class E>
requires std::is_enum_v<E>
void emit(S& s, E v) {
  s.string(variant_name(v));
}
// Index i ties the name to the member, so Rec::fields and Rec::field must agree on order. Fields
// are written whatever their value, optional ones included.
template <class S, detail::IsRecord R>
void emit(S& s, const R& r) {
  using Rec = detail::Record<R>;
  s.begin_object();
  for (std::size_t i = 0; i < Rec::fields.size(); ++i) {
    s.key(Rec::fields[i]);
    Rec::field(r, i, [&](const auto& f) { emit(s, f); });
  }
  s.end_object();
}
// An array of exactly two names, the shape the text reader demands for a pair.
template <class S>
void emit(S& s, const ModulePair& p) {
  s.begin_array();
  emit(s, p.first);
  emit(s, p.second);
  s.end_array();
}
template <class S, class T>
void emit(S& s, const std::vector<T>& list) {
  s.begin_array();
  for (const T& v : list)
    emit(s, v);
  s.end_array();
}
template <class S>
void emit(S& s, const LevelMap& map) {
  s.begin_object();
  for (const auto& [name, level] : map) {
    s.key(name);
    emit(s, level);
  }
  s.end_object();
}

template <class S>
void emit_record(S& s, const BotConfig& c) {
  s.begin_object();
  // The member is picked by key.index and not by the loop position; the order of setting_keys()
  // decides only the order of the calls.
  for (const SettingKey& key : setting_keys()) {
    s.key(key.name);
    detail::with_field(c, key.index, [&](const auto& f) { emit(s, f); });
  }
  s.end_object();
}

}  // namespace

nlohmann::json BotConfig::to_value() const {
  ValueSink sink;
  emit_record(sink, *this);
  return sink.take();
}

// Passes `out` straight to the writer, so no intermediate tree is built.
void BotConfig::to_json_pretty(std::string& out) const {
  korva_sf_core::json::Writer writer(out, korva_sf_core::json::Style::Pretty);
  emit_record(writer, *this);
}

}  // namespace korva_sf_lib::config
