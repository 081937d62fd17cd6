// The Toilet module (module 10): feeds the game's toilet. While it is not full the cheapest suitable bag
// item goes in (`ToiletDrop`); once full it is flushed and, if allowed, the item the flush produced is
// sold. Only equipment goes in, and none that the selling rules protect: locked, of a slot kept empty,
// holding a gem that could still be taken out, or an upgrade waiting to be worn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/error.h"

namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_lib::config {
struct BotConfig;
}
namespace korva_sf_lib::bot::module {
struct ModuleContext;
}

namespace korva_sf_lib::bot::toilet {

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

struct Candidate {
  std::size_t index = 0;  // bag list index
  std::uint32_t price = 0;
  bool epic = false;
  bool gem = false;  // a socket holding a gem; an empty socket does not count
  bool operator==(const Candidate&) const = default;
};

// The bag items that may go in, in bag order: equipment that no protecting keep reason of the selling
// rules covers (the sale's own preferences, such as "ignore epics", do not protect from the toilet).
std::vector<Candidate> drop_candidates(const korva_sf_core::gamestate::GameState& state,
                                       const config::BotConfig& settings, std::string_view character_key,
                                       const korva_sf_core::clock::Clock& clock);
// The position in `candidates` of the item to drop; `late` is 23:00 local time or later.
std::optional<std::size_t> pick_drop(const std::vector<Candidate>& candidates,
                                     const config::BotConfig& settings, bool late);
// 23:00:00 local time or later.
bool is_late(korva_sf_core::clock::LocalTime now);

}  // namespace korva_sf_lib::bot::toilet
