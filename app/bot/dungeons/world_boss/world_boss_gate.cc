/*
 * Rations the entry probe of each character with one monotonic stamp in the character's memory:
 * asking the gate tests and sets the stamp inside a single access call, and clearing resets it so
 * that the next ask passes.
 */
#include "app/bot/dungeons/world_boss/world_boss_gate.h"

#include "app/bot/dungeons/world_boss/world_boss_memory.h"

namespace korva_sf_lib::bot {
namespace {

namespace clk = korva_sf_core::clock;

module::Slot<std::optional<clk::Instant>>& enter_probe(std::string_view character_key) {
  return world_boss::world_boss_memory(character_key).enter_probe;
}

}  // namespace

bool world_boss_enter_gate(std::string_view character_key, const clk::Clock& clock) {
  const clk::Instant now = clock.monotonic();
  return enter_probe(character_key).access([&](std::optional<clk::Instant>& at) {
    // A refusal leaves the stamp as it was: asking at 599 s does not push the next probe back, and
    // at 600 s it passes.
    if (at && now - *at < std::chrono::seconds(600)) return false;
    at = now;
    return true;
  });
}

void clear_world_boss_gates(std::string_view character_key) {
  // Only read: a level-up of a character that never probed makes no record.
  if (auto* memory = module::find_memory(character_key))
    if (auto* boss = memory->find<world_boss::WorldBossMemory>()) boss->enter_probe.reset();
}

}  // namespace korva_sf_lib::bot
