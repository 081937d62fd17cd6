#include "app/bot/dungeons/world_boss/world_boss_gate.h"

#include <string>

#include "app/records/keyed_table.h"

namespace korva_sf_lib::bot {
namespace {

namespace clk = korva_sf_core::clock;

KeyedTable<std::string, clk::Instant>& stamps() {
  static KeyedTable<std::string, clk::Instant> s;
  return s;
}

}  // namespace

bool world_boss_enter_gate(std::string_view character_key, const clk::Clock& clock) {
  std::string key(character_key);
  key += "|world_boss_enter";
  const clk::Instant now = clock.monotonic();
  return stamps().access_all([&](auto& at) {
    auto it = at.find(key);
    if (it != at.end() && now - it->second < std::chrono::seconds(600)) return false;
    at.insert_or_assign(std::move(key), now);
    return true;
  });
}

void clear_world_boss_gates(std::string_view character_key) {
  std::string prefix(character_key);
  prefix += '|';
  stamps().access_all([&](auto& at) {
    for (auto it = at.lower_bound(prefix); it != at.end() && it->first.starts_with(prefix);)
      it = at.erase(it);
  });
}

}  // namespace korva_sf_lib::bot
