#include "app/bot/services/savings.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "core/base/log.h"

namespace korva_sf_lib::bot::savings {

namespace {

namespace clk = korva_sf_core::clock;

constexpr korva_sf_core::log::Target kLog("korva_sf_lib::bot::savings");
constexpr std::string_view kEnchantGoal = "enchant";
constexpr auto kGoalLife = std::chrono::seconds(600);

struct Table {
  std::mutex mu;
  std::map<std::string, Goals, std::less<>> goals;
};

Table& table() {
  static Table t;
  return t;
}

// A stamp ahead of the clock still counts as live.
bool live(const Goal& g, clk::Instant now) {
  return now < g.since || now - g.since < kGoalLife;
}

}  // namespace

void set_goal(std::string_view character_key, std::uint64_t amount, std::string_view what,
              const clk::Clock& clock) {
  if (amount == 0) return;
  Table& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.goals.find(character_key);
  if (it == t.goals.end()) it = t.goals.emplace(std::string(character_key), Goals{}).first;
  const bool is_new = !it->second.contains(kEnchantGoal);
  it->second.insert_or_assign(std::string(kEnchantGoal), Goal{std::string(what), clock.monotonic(), amount});
  if (is_new) kLog.info("Saving up {} silver for {}: other spending is held back until then", amount, what);
}

void clear_enchant_goal(std::string_view character_key) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.goals.find(character_key);
  if (it == t.goals.end()) return;
  auto goal = it->second.find(kEnchantGoal);
  if (goal == it->second.end()) return;
  it->second.erase(goal);
  kLog.debug("Savings goal '{}' cleared", kEnchantGoal);
}

std::uint64_t reserve(std::string_view character_key, const clk::Clock& clock) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.goals.find(character_key);
  if (it == t.goals.end()) return 0;
  const clk::Instant now = clock.monotonic();
  std::erase_if(it->second, [&](const auto& entry) { return !live(entry.second, now); });
  std::uint64_t sum = 0;
  for (const auto& [name, g] : it->second)
    sum = g.amount > UINT64_MAX - sum ? UINT64_MAX : sum + g.amount;
  return sum;
}

std::optional<std::string> describe(const Goals& goals, clk::Instant now) {
  std::vector<const Goal*> shown;
  for (const auto& [name, g] : goals)
    if (live(g, now)) shown.push_back(&g);
  if (shown.empty()) return std::nullopt;
  std::stable_sort(shown.begin(), shown.end(),
                   [](const Goal* a, const Goal* b) { return a->amount > b->amount; });
  std::string text;
  for (const Goal* g : shown)
    text += fmt::format("{}{} ({})", text.empty() ? "" : ", ", g->what, g->amount);
  return text;
}

std::optional<std::string> describe_goals(std::string_view character_key, const clk::Clock& clock) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.goals.find(character_key);
  if (it == t.goals.end()) return std::nullopt;
  return describe(it->second, clock.monotonic());
}

std::optional<Goals> goals_of(std::string_view character_key) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.goals.find(character_key);
  if (it == t.goals.end()) return std::nullopt;
  return it->second;
}

void reset_for_tests() {
  Table& t = table();
  std::lock_guard lock(t.mu);
  t.goals.clear();
}

}  // namespace korva_sf_lib::bot::savings
