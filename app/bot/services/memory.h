// What the shared services remember about a character: its cooldowns, marks and notes by name, its level
// gates, the memos of the keyed gates (the crawl's rate bucket, the Quest module's attempt watch,
// tried messages, the Hellevator floor memo, equipment holds, the feature-unlock stop, the free-turn day,
// the World Boss retry allowance), its refusal holds, savings goals, the daily tally and value sets and
// the last state dump. Every entry lives as long as the process (none is written to disk); the finer maps
// keep their own bounds. Reached through gates.h, savings.h, day_counter.h and state_dump.h; every file
// of the bot may include this one.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/savings.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot {

namespace services_memory {

namespace clk = korva_sf_core::clock;

struct Detail {
  std::string text;
  clk::Instant at;
};
// A cooldown's last pass and its length then: once that has run out the stamp says nothing a missing one
// would not, so it may go.
struct Stamp {
  clk::Instant at;
  std::uint32_t minutes = 0;
};
struct Bucket {
  clk::Instant last;
  double tokens = 0;
};
struct Watch {
  std::uint8_t value = 0;
  clk::Instant first_seen;
};
struct HellevatorEntry {
  std::int32_t value = 0;
  std::uint32_t uses = 0;
};
struct Hold {
  std::uint8_t slot_kind = 0;
  clk::LocalTime until;
};
struct RefusalHold {
  clk::Instant until;
  std::string refusal;
  std::uint32_t repeats = 0;  // refusals with the same text in a row before this one
};
// A value for the local day it was made on.
template <class V>
using Daily = std::optional<std::pair<std::chrono::year_month_day, V>>;

}  // namespace services_memory

struct ServicesMemory {
  template <class V>
  using Slot = module::Slot<V>;
  using Instant = korva_sf_core::clock::Instant;

  // cooldown_elapsed, stamp_mark / marked_within and once_per_ten_minutes, by entry and part.
  Slot<std::map<std::pair<Cooldown, std::string>, services_memory::Stamp>> cooldowns;
  Slot<std::map<std::pair<Mark, std::string>, Instant>> marks;
  Slot<std::map<std::pair<Once, std::string>, services_memory::Detail>> notes;
  // The level the server refused, per gate (level_gate::kGates).
  Slot<std::array<std::optional<std::uint16_t>, level_gate::kGates>> levels;
  Slot<std::optional<services_memory::Bucket>> rate_bucket;
  Slot<std::optional<services_memory::Watch>> attempt_watch;
  Slot<std::map<std::int64_t, Instant>> tried_messages;
  Slot<std::optional<services_memory::HellevatorEntry>> hellevator;
  Slot<std::optional<services_memory::Hold>> equipment_hold;
  Slot<bool> feature_unlock_disabled;
  Slot<std::optional<std::chrono::year_month_day>> no_free_turns_on;
  Slot<std::optional<std::uint32_t>> world_boss_allowance;
  // By the request's text.
  Slot<std::map<std::string, services_memory::RefusalHold, std::less<>>> refusal_holds;
  // None before the first goal was set.
  Slot<std::optional<savings::Goals>> savings_goals;
  Slot<services_memory::Daily<std::uint32_t>> daily_tally;
  Slot<services_memory::Daily<std::set<std::uint8_t>>> daily_values;
  Slot<std::optional<Instant>> last_state_dump;
};

// The character's services memory.
inline ServicesMemory& services_of(module::CharacterMemory& memory) {
  return memory.of<ServicesMemory>();
}
inline ServicesMemory& services_of(std::string_view character_key) {
  return module::memory_of(character_key).of<ServicesMemory>();
}

}  // namespace korva_sf_lib::bot
