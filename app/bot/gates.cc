/*
 * Keeps two process-wide maps, one of monotonic stamps and one of levels, each behind its own
 * mutex and built on first use by an accessor function. A cooldown is checked and stamped under
 * one lock, so two threads asking for the same key cannot both pass. The level gate works as a
 * pair: a refusal is recorded by one call, and the other reads it and drops the entry once the
 * character has outgrown it.
 */
#include "app/bot/gates.h"

#include <map>
#include <mutex>

namespace korva_sf_lib::bot {
namespace {

namespace clk = korva_sf_core::clock;

// Bounded by emptying: a map past this size is cleared before the next insert.
constexpr std::size_t kLevelGateLimit = 4999;

struct Cooldowns {
  std::mutex mu;
  std::map<std::string, clk::Instant, std::less<>> stamps;
};
Cooldowns& cooldowns() {
  static Cooldowns c;
  return c;
}

struct LevelGate {
  std::mutex mu;
  std::map<std::string, std::uint16_t, std::less<>> levels;
};
LevelGate& levels() {
  static LevelGate g;
  return g;
}

}  // namespace

bool cooldown_elapsed(std::string_view key, std::uint32_t minutes, const clk::Clock& clock) {
  if (minutes == 0) return true;
  auto& c = cooldowns();
  std::lock_guard lock(c.mu);
  const clk::Instant now = clock.monotonic();
  auto it = c.stamps.find(key);
  if (it != c.stamps.end()) {
    // A stamp in the future counts as no time elapsed.
    const auto elapsed = now > it->second ? std::chrono::duration_cast<std::chrono::seconds>(now - it->second)
                                          : std::chrono::seconds(0);
    // Whole seconds are compared: 299.999 s of a 5-minute period counts as 299 and is refused,
    // leaving the stamp as it was.
    if (static_cast<std::uint64_t>(elapsed.count()) < std::uint64_t{minutes} * 60) return false;
    it->second = now;
    return true;
  }
  c.stamps.emplace(std::string(key), now);
  return true;
}

namespace level_gate {

void record(std::string_view key, std::uint16_t level) {
  auto& g = levels();
  std::lock_guard lock(g.mu);
  if (g.levels.size() > kLevelGateLimit) g.levels.clear();
  auto it = g.levels.find(key);
  if (it == g.levels.end())
    g.levels.emplace(std::string(key), level);
  else if (level > it->second)
    it->second = level;
}

bool still_below(std::string_view key, std::uint16_t level) {
  auto& g = levels();
  std::lock_guard lock(g.mu);
  auto it = g.levels.find(key);
  // Without a recorded refusal nothing holds the module back.
  if (it == g.levels.end()) return false;
  if (it->second >= level) return true;
  g.levels.erase(it);
  return false;
}

}  // namespace level_gate

void reset_gates_for_tests() {
  {
    std::lock_guard lock(cooldowns().mu);
    cooldowns().stamps.clear();
  }
  std::lock_guard lock(levels().mu);
  levels().levels.clear();
}

}  // namespace korva_sf_lib::bot
