#include "app/bot/dungeons/world_boss/world_boss_gate.h"

#include <map>
#include <mutex>
#include <string>

namespace korva_sf_lib::bot {
namespace {

namespace clk = korva_sf_core::clock;

struct Stamps {
  std::mutex mu;
  std::map<std::string, clk::Instant, std::less<>> at;
};
Stamps& stamps() {
  static Stamps s;
  return s;
}

}  // namespace

bool world_boss_enter_gate(std::string_view character_key, const clk::Clock& clock) {
  std::string key(character_key);
  key += "|world_boss_enter";
  auto& s = stamps();
  std::lock_guard lock(s.mu);
  const clk::Instant now = clock.monotonic();
  auto it = s.at.find(key);
  if (it != s.at.end() && now - it->second < std::chrono::seconds(600)) return false;
  s.at.insert_or_assign(std::move(key), now);
  return true;
}

void clear_world_boss_gates(std::string_view character_key) {
  std::string prefix(character_key);
  prefix += '|';
  auto& s = stamps();
  std::lock_guard lock(s.mu);
  for (auto it = s.at.lower_bound(prefix); it != s.at.end() && it->first.starts_with(prefix);)
    it = s.at.erase(it);
}

void reset_world_boss_gates_for_tests() {
  auto& s = stamps();
  std::lock_guard lock(s.mu);
  s.at.clear();
}

}  // namespace korva_sf_lib::bot
