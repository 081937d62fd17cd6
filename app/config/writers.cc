// The in-memory value form of the settings record (`BotConfig::to_value`).
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/config/bot_config.h"

namespace korva_sf_lib::config {
namespace {

using nlohmann::json;

json value_of(bool v) {
  return v;
}
json value_of(std::uint8_t v) {
  return static_cast<std::uint64_t>(v);
}
json value_of(std::uint16_t v) {
  return static_cast<std::uint64_t>(v);
}
json value_of(std::uint32_t v) {
  return static_cast<std::uint64_t>(v);
}
json value_of(std::uint64_t v) {
  return v;
}
json value_of(std::int32_t v) {
  return static_cast<std::int64_t>(v);
}
json value_of(double v) {
  return std::isfinite(v) ? json(v) : json(nullptr);
}
json value_of(const std::string& v) {
  return v;
}

template <class E>
requires std::is_enum_v<E> json value_of(E v) {
  return std::string(variant_name(v));
}

json value_of(const ScheduleWindow& w) {
  json days = json::array();
  for (std::uint8_t d : w.days)
    days.push_back(value_of(d));
  return json{
      {"days", std::move(days)}, {"start_min", value_of(w.start_min)}, {"end_min", value_of(w.end_min)}};
}
json value_of(const ActiveWindow& w) {
  return json{
      {"start_min", value_of(w.start_min)}, {"end_min", value_of(w.end_min)}, {"days", value_of(w.days)}};
}
json value_of(const IdleOrderStep& s) {
  return json{{"building", s.building}, {"level", value_of(s.level)}};
}
json value_of(const ModulePair& p) {
  return json::array({value_of(p.first), value_of(p.second)});
}

template <class T>
json value_of(const std::vector<T>& list) {
  json out = json::array();
  for (const T& v : list)
    out.push_back(value_of(v));
  return out;
}

json value_of(const LevelMap& map) {
  json out = json::object();
  for (const auto& [name, level] : map)
    out[name] = value_of(level);
  return out;
}

}  // namespace

nlohmann::json BotConfig::to_value() const {
  json out = json::object();
#define KORVA_SETTING(index, key, kind, def) out[#key] = value_of(key);
#include "app/config/keys.def"
#undef KORVA_SETTING
  return out;
}

}  // namespace korva_sf_lib::config
