/*
 * Stores savings goals per character and turns them into an amount for other spending to leave
 * alone. Setting a goal stamps it with the monotonic clock; asking for the reserve drops goals
 * past their life and sums the rest. Descriptions work on a copy and skip expired goals without
 * removing them. Changes run inside the slot's access callback, and logging waits until it has
 * returned.
 */
#include "app/bot/services/savings.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/bot/services/memory.h"
#include "core/base/log.h"

namespace korva_sf_lib::bot::savings {

namespace {

namespace clk = korva_sf_core::clock;

constexpr korva_sf_core::log::Target kLog("korva_sf_lib::bot::savings");
constexpr std::string_view kEnchantGoal = "enchant";
constexpr auto kGoalLife = std::chrono::seconds(600);

module::Slot<std::optional<Goals>>& goals_slot(std::string_view character_key) {
  return services_of(character_key).savings_goals;
}

// A stamp ahead of the clock still counts as live.
bool live(const Goal& g, clk::Instant now) {
  // At 599 s a goal still counts, at exactly 600 s it does not.
  return now < g.since || now - g.since < kGoalLife;
}

}  // namespace

void set_goal(std::string_view character_key, std::uint64_t amount, std::string_view what,
              const clk::Clock& clock) {
  // Zero neither sets nor clears: a goal already stored stays as it was.
  if (amount == 0) return;
  const bool is_new = goals_slot(character_key).access([&](std::optional<Goals>& stored) {
    Goals& goals = stored ? *stored : stored.emplace();
    // Asked before the insert, after which the key is present in any case. An expired goal that
    // reserve has not yet dropped counts as present, so renewing it logs nothing.
    const bool fresh = !goals.contains(kEnchantGoal);
    goals.insert_or_assign(std::string(kEnchantGoal), Goal{std::string(what), clock.monotonic(), amount});
    return fresh;
  });
  if (is_new) kLog.info("Saving up {} silver for {}: other spending is held back until then", amount, what);
}

void clear_enchant_goal(std::string_view character_key) {
  const bool cleared = goals_slot(character_key).access([&](std::optional<Goals>& goals) {
    if (!goals) return false;
    auto goal = goals->find(kEnchantGoal);
    if (goal == goals->end()) return false;
    goals->erase(goal);
    return true;
  });
  if (cleared) kLog.debug("Savings goal '{}' cleared", kEnchantGoal);
}

std::uint64_t reserve(std::string_view character_key, const clk::Clock& clock) {
  return goals_slot(character_key).access([&](std::optional<Goals>& goals) -> std::uint64_t {
    if (!goals) return 0;
    const clk::Instant now = clock.monotonic();
    std::erase_if(*goals, [&](const auto& entry) { return !live(entry.second, now); });
    std::uint64_t sum = 0;
    // Comparing with the room left avoids a wrap: with sum at UINT64_MAX - 5, an amount of 10
    // exceeds the 5 left, so the sum becomes UINT64_MAX.
    for (const auto& [name, g] : *goals)
      sum = g.amount > UINT64_MAX - sum ? UINT64_MAX : sum + g.amount;
    return sum;
  });
}

std::optional<std::string> describe(const Goals& goals, clk::Instant now) {
  std::vector<const Goal*> shown;
  for (const auto& [name, g] : goals)
    if (live(g, now)) shown.push_back(&g);
  if (shown.empty()) return std::nullopt;
  // The stable sort leaves equal amounts in the map's order, by goal name.
  std::stable_sort(shown.begin(), shown.end(),
                   [](const Goal* a, const Goal* b) { return a->amount > b->amount; });
  std::string text;
  for (const Goal* g : shown)
    text += fmt::format("{}{} ({})", text.empty() ? "" : ", ", g->what, g->amount);
  return text;
}

std::optional<std::string> describe_goals(std::string_view character_key, const clk::Clock& clock) {
  const auto goals = goals_slot(character_key).get();
  if (!goals) return std::nullopt;
  return describe(*goals, clock.monotonic());
}

// The copy can still hold expired goals, since nothing is filtered here.
std::optional<Goals> goals_of(std::string_view character_key) {
  return goals_slot(character_key).get();
}

}  // namespace korva_sf_lib::bot::savings
