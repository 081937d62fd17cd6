/*
 * Expands modules.def several times, each time under another macro, into the compile-time row
 * table, the default order and the table of run functions. The module id ties them together: it is
 * the index of a row as well as the value of the enum, and static assertions stop the build when
 * the rows break that. module_order builds a cycle's order from the settings and falls back step
 * by step to the default order. The event functions are separate steps that a caller applies to a
 * finished order.
 */
#include "app/bot/engine/modules.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#define KORVA_BOT_MODULE_HEADERS
#include "app/bot/engine/modules.def"
#undef KORVA_BOT_MODULE_HEADERS

#include "core/gamestate/game_state.h"

namespace korva_sf_lib::bot::engine {
namespace {

namespace core = korva_sf_core;

// A module whose activity has nothing to do: a success at once.
core::Result<void> done_at_once(const ModuleContext&) {
  return {};
}

}  // namespace

// The names the rows of modules.def are written with.
namespace module_rows {

using Feature = core::protocol::ServerFeature;
using Settings = config::BotConfig;

// Slots without a setting are value-initialised to null, so masked(f, &a) holds {&a, null, null}.
// Code that walks the settings has to skip the null slots.
template <class... Switches>
constexpr ServerMask masked(Feature feature, Switches... settings) {
  static_assert(sizeof...(settings) <= 3, "ServerMask holds three settings");
  return {feature, {settings...}};
}
constexpr ServerMask unmasked{};

// The field order must match the braces in the KORVA_BOT_MODULE expansion below, because the rows
// are filled by position.
struct Row {
  std::uint8_t id;
  config::BotModule module;
  std::string_view display;
  std::uint8_t group;
  std::string_view prefix;
  std::uint8_t phases;
  Speedrun speedrun;
  // 0 for a module that is no event module, otherwise its place among them, counted from 1.
  std::uint8_t event;
  ServerMask mask;
};

// The `run` column is left out here and goes into default_module_table instead. Too many rows fail
// to compile; a missing one leaves a zeroed row at the end, whose id 0 the check below rejects.
constexpr std::array<Row, kModuleCount> kRows = {{
#define KORVA_BOT_MODULE(id, variant, display, group, prefix, run, phases, speedrun, event, mask) \
  {id, config::BotModule::variant, display, group, prefix, phases, speedrun, event, mask},
#include "app/bot/engine/modules.def"
#undef KORVA_BOT_MODULE
}};

}  // namespace module_rows

namespace {

using module_rows::kRows;

// Both the written id and the enum value must equal the row's index. This is what lets the lookups
// use kRows[id] without a search; two swapped rows would otherwise give each module the other's
// facts.
constexpr bool rows_in_id_order() {
  for (std::size_t i = 0; i < kRows.size(); ++i)
    if (kRows[i].id != i || static_cast<std::size_t>(kRows[i].module) != i) return false;
  return true;
}
static_assert(rows_in_id_order(), "modules.def lists the modules by id, matching config::BotModule");

constexpr std::uint8_t id_of(config::BotModule m) {
  return static_cast<std::uint8_t>(m);
}

// The order a cycle runs the modules in without a whiteboard chain or a list of the user's.
constexpr std::array<config::BotModule, kModuleCount> kDefaultOrder = [] {
  using enum config::BotModule;
  return std::array<config::BotModule, kModuleCount>{
#define KORVA_BOT_DEFAULT_ORDER(...) __VA_ARGS__
#include "app/bot/engine/modules.def"
#undef KORVA_BOT_DEFAULT_ORDER
  };
}();

// Every module exactly once: a module left out would leave its place to Achievements (0), so that it
// never ran and Achievements ran twice.
constexpr bool names_every_module_once(const std::array<config::BotModule, kModuleCount>& order) {
  std::array<bool, kModuleCount> seen{};
  for (config::BotModule m : order) {
    const auto i = static_cast<std::size_t>(m);
    // The array has exactly kModuleCount entries, so if none is out of range and none repeats,
    // none can be missing either.
    if (i >= kModuleCount || seen[i]) return false;
    seen[i] = true;
  }
  return true;
}
static_assert(names_every_module_once(kDefaultOrder),
              "the default order in modules.def names every module exactly once");

// The event modules by their place (from 1) in the rows.
constexpr std::size_t count_event_modules() {
  std::size_t n = 0;
  for (const auto& row : kRows)
    if (row.event != 0) ++n;
  return n;
}
constexpr std::size_t kEventModuleCount = count_event_modules();

// With n event modules, places that are at most n and never repeat must be exactly 1 to n. Places
// 1, 2, 4 fail because 4 is above 3, and 1, 2, 2 fail on the repeat. The table below relies on
// this to fill each slot once.
constexpr bool event_places_run_from_one() {
  std::array<bool, kModuleCount> seen{};
  for (const auto& row : kRows) {
    if (row.event == 0) continue;
    if (row.event > kEventModuleCount || seen[row.event - 1]) return false;
    seen[row.event - 1] = true;
  }
  return true;
}
static_assert(event_places_run_from_one(), "the event places in modules.def are 1, 2, ... without a gap");

// The place decides the position, not the id: Combat (15) stands behind 23, 24 and 26.
constexpr std::array<std::uint8_t, kEventModuleCount> kEventModules = [] {
  std::array<std::uint8_t, kEventModuleCount> out{};
  for (const auto& row : kRows)
    if (row.event != 0) out[row.event - 1] = row.id;
  return out;
}();

// The head of the whiteboard chain: the first source that no link targets, else the first module of the
// default order that appears in any link.
std::optional<std::uint8_t> chain_head(const std::vector<config::ModulePair>& links) {
  // A module linked to itself counts as targeted, so a lone self-link has no free source and is
  // left to the second search.
  auto targeted = [&](config::BotModule m) {
    return std::any_of(links.begin(), links.end(), [&](const auto& l) { return l.second == m; });
  };
  for (const auto& l : links)
    if (!targeted(l.first)) return id_of(l.first);
  // Reached only when every source is also a target, as in a closed loop. Links that hold at least
  // one module find a head here, since the default order names them all; nullopt is left for an
  // empty list.
  for (config::BotModule m : kDefaultOrder)
    for (const std::uint8_t id = id_of(m); const auto& l : links)
      if (id_of(l.first) == id || id_of(l.second) == id) return id;
  return std::nullopt;
}

}  // namespace

// at() throws std::out_of_range for an unknown id, whereas start_phases and speedrun_rule return a
// fallback value.
std::string_view display_name(std::uint8_t id) {
  return kRows.at(id).display;
}
std::string_view variant_name(std::uint8_t id) {
  return config::variant_name(kRows.at(id).module);
}
std::uint8_t group_of(std::uint8_t id) {
  return kRows.at(id).group;
}
std::string_view settings_prefix(std::uint8_t id) {
  return kRows.at(id).prefix;
}

// Built on the first call and shared by all callers afterwards. Entry i belongs to module i
// because the rows are checked to be in id order.
std::shared_ptr<const ModuleTable> default_module_table() {
  static const auto table = std::make_shared<const ModuleTable>(ModuleTable{
#define KORVA_BOT_MODULE(id, variant, display, group, prefix, run, phases, speedrun, event, mask) \
  ModuleRun(run),
#include "app/bot/engine/modules.def"
#undef KORVA_BOT_MODULE
  });
  return table;
}

std::vector<std::uint8_t> default_module_order() {
  std::vector<std::uint8_t> out;
  out.reserve(kDefaultOrder.size());
  for (config::BotModule m : kDefaultOrder)
    out.push_back(id_of(m));
  return out;
}

std::uint8_t start_phases(std::uint8_t id) {
  return id < kRows.size() ? kRows[id].phases : std::uint8_t{kNoPhase};
}
Speedrun speedrun_rule(std::uint8_t id) {
  return id < kRows.size() ? kRows[id].speedrun : Speedrun::Skipped;
}
const ServerMask& server_mask(std::uint8_t id) {
  return kRows.at(id).mask;
}

std::vector<std::uint8_t> module_order(const config::BotConfig& settings) {
  // With the whiteboard off the user's priorities are not consulted either.
  if (!settings.whiteboard_enabled) return default_module_order();
  const auto& links = settings.whiteboard_links;
  if (!links.empty()) {
    if (auto head = chain_head(links)) {
      std::vector<std::uint8_t> chain;
      std::uint8_t current = *head;
      // A closed loop of links ends the chain where it comes back.
      while (std::find(chain.begin(), chain.end(), current) == chain.end()) {
        chain.push_back(current);
        // Only the first link leaving a module is followed; later links from the same module are
        // ignored. Quest to Tavern and Tavern to Arena give 20, 19, 15, and modules off the chain
        // are not in the order.
        auto next = std::find_if(links.begin(), links.end(),
                                 [&](const auto& l) { return id_of(l.first) == current; });
        if (next == links.end()) break;
        current = id_of(next->second);
      }
      if (!chain.empty()) return chain;
    }
  }
  // The list is taken as written: a repeated module stays repeated and one left out does not run.
  if (!settings.module_priorities.empty()) {
    std::vector<std::uint8_t> out;
    for (auto m : settings.module_priorities)
      out.push_back(id_of(m));
    return out;
  }
  return default_module_order();
}

std::string order_listing(const config::BotConfig& settings, const std::vector<std::uint8_t>& order) {
  std::string names;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i) names += " -> ";
    names += variant_name(order[i]);
  }
  return fmt::format("({}): {}", settings.module_priorities.empty() ? "built-in" : "yours", names);
}

bool event_prioritised(const core::gamestate::GameState* state, std::uint32_t threshold_mins,
                       core::clock::LocalTime now) {
  // The checks run from left to right, so the state and its event status are dereferenced only
  // once they are known to exist.
  if (state == nullptr || !state->event_status || !state->event_status->runs_at(now)) return false;
  const auto& end = state->event_status->end;
  // The comparison is strict: with a threshold of 30, an event ending in exactly 30 minutes no
  // longer counts, while one ending in 31 does.
  return !end || *end > now + std::chrono::minutes(threshold_mins);
}

// The event modules are put in front even when the given order does not name them, and their own
// entries in it are dropped so that none appears twice. Repeats of other modules are kept.
std::vector<std::uint8_t> with_event_modules_first(const std::vector<std::uint8_t>& order) {
  std::vector<std::uint8_t> out(kEventModules.begin(), kEventModules.end());
  for (std::uint8_t id : order)
    if (std::find(kEventModules.begin(), kEventModules.end(), id) == kEventModules.end()) out.push_back(id);
  return out;
}

}  // namespace korva_sf_lib::bot::engine
