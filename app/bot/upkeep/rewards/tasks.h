// The Tasks module (module 27): opens at most one daily or event task chest per run once the task points
// reach it, adds a chest's beer to the day's bonus-beer tally (which the beer allowance reads) after the
// claim succeeded, and otherwise writes a debug line per unfinished task naming the module that works
// towards it. Stateless.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/base/error.h"
#include "core/gamestate/rewards.h"

namespace korva_sf_lib::bot::module {
struct ModuleContext;
}

namespace korva_sf_lib::bot::tasks {

using korva_sf_core::gamestate::RewardChest;
using korva_sf_core::gamestate::Task;
using korva_sf_core::gamestate::TaskType;

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

struct NextChest {
  std::size_t index = 0;   // 0 to 2
  std::uint32_t beer = 0;  // the chest's Beer rewards added up (saturating)
  bool operator==(const NextChest&) const = default;
};
// The first chest in index order that the game described (points to reach or something inside), that is
// not opened and needs at most `points`.
std::optional<NextChest> next_chest(const std::array<RewardChest, 3>& chests, std::uint32_t points);

// The points of the finished tasks (current >= target), added up in 32 bits (saturating).
std::uint32_t task_points(std::span<const Task> tasks);

// The module that works towards a task kind, as the listing names it; none for a kind the bot cannot do.
std::optional<std::string_view> handled_by(const TaskType& kind);

}  // namespace korva_sf_lib::bot::tasks
