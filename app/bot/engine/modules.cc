#include "app/bot/engine/modules.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "app/bot/arena/combat/module.h"
#include "app/bot/dungeons/dungeon/module.h"
#include "app/bot/dungeons/hellevator/module.h"
#include "app/bot/dungeons/idle_game/module.h"
#include "app/bot/dungeons/legendary_dungeon/module.h"
#include "app/bot/dungeons/pets/module.h"
#include "app/bot/dungeons/world_boss/module.h"
#include "app/bot/guild/fortress/fortress.h"
#include "app/bot/guild/guild.h"
#include "app/bot/guild/underworld/underworld.h"
#include "app/bot/upkeep/blacksmith.h"
#include "app/bot/upkeep/enchant.h"
#include "app/bot/upkeep/item/item.h"
#include "app/bot/upkeep/mount.h"
#include "app/bot/upkeep/potion.h"
#include "app/bot/upkeep/rewards/achievements.h"
#include "app/bot/upkeep/rewards/ad_watch.h"
#include "app/bot/upkeep/rewards/rewards.h"
#include "app/bot/upkeep/rewards/tasks.h"
#include "app/bot/upkeep/rewards/webshop.h"
#include "app/bot/upkeep/skills.h"
#include "app/bot/upkeep/tavern/cityguard.h"
#include "app/bot/upkeep/tavern/dice_game.h"
#include "app/bot/upkeep/tavern/quest.h"
#include "app/bot/upkeep/tavern/tavern.h"
#include "app/bot/upkeep/toilet.h"
#include "app/bot/upkeep/wash.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::bot::engine {
namespace {

namespace core = korva_sf_core;

// A module whose activity has nothing to do: a success at once.
core::Result<void> done_at_once(const ModuleContext&) {
  return {};
}

struct Row {
  std::uint8_t id;
  config::BotModule module;
  std::string_view display;
  std::uint8_t group;
  std::string_view prefix;
};

constexpr std::array<Row, kModuleCount> kRows = {{
#define KORVA_BOT_MODULE(id, variant, display, group, prefix, run) \
  {id, config::BotModule::variant, display, group, prefix},
#include "app/bot/engine/modules.def"
#undef KORVA_BOT_MODULE
}};

constexpr bool rows_in_id_order() {
  for (std::size_t i = 0; i < kRows.size(); ++i)
    if (kRows[i].id != i || static_cast<std::size_t>(kRows[i].module) != i) return false;
  return true;
}
static_assert(rows_in_id_order(), "modules.def lists the modules by id, matching config::BotModule");

constexpr std::array<std::uint8_t, kModuleCount> kDefaultOrder = {
    0, 1, 2, 3, 14, 13, 20, 19, 10, 5, 4, 6, 7, 8, 9, 11, 12, 15, 16, 17, 25, 18, 21, 22, 23, 24, 26, 27, 28};

constexpr std::array<std::uint8_t, 4> kEventModules = {23, 24, 26, 15};

std::uint8_t id_of(config::BotModule m) {
  return static_cast<std::uint8_t>(m);
}

// The head of the whiteboard chain: the first source that no link targets, else the first module of the
// default order that appears in any link.
std::optional<std::uint8_t> chain_head(const std::vector<config::ModulePair>& links) {
  auto targeted = [&](config::BotModule m) {
    return std::any_of(links.begin(), links.end(), [&](const auto& l) { return l.second == m; });
  };
  for (const auto& l : links)
    if (!targeted(l.first)) return id_of(l.first);
  for (std::uint8_t id : kDefaultOrder)
    for (const auto& l : links)
      if (id_of(l.first) == id || id_of(l.second) == id) return id;
  return std::nullopt;
}

}  // namespace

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

std::shared_ptr<const ModuleTable> default_module_table() {
  static const auto table = std::make_shared<const ModuleTable>(ModuleTable{
#define KORVA_BOT_MODULE(id, variant, display, group, prefix, run) ModuleRun(run),
#include "app/bot/engine/modules.def"
#undef KORVA_BOT_MODULE
  });
  return table;
}

std::vector<std::uint8_t> default_module_order() {
  return {kDefaultOrder.begin(), kDefaultOrder.end()};
}

std::vector<std::uint8_t> module_order(const config::BotConfig& settings) {
  if (!settings.whiteboard_enabled) return default_module_order();
  const auto& links = settings.whiteboard_links;
  if (!links.empty()) {
    if (auto head = chain_head(links)) {
      std::vector<std::uint8_t> chain;
      std::uint8_t current = *head;
      // A closed loop of links ends the chain where it comes back.
      while (std::find(chain.begin(), chain.end(), current) == chain.end()) {
        chain.push_back(current);
        auto next = std::find_if(links.begin(), links.end(),
                                 [&](const auto& l) { return id_of(l.first) == current; });
        if (next == links.end()) break;
        current = id_of(next->second);
      }
      if (!chain.empty()) return chain;
    }
  }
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
  if (state == nullptr || !state->event_status || !state->event_status->runs_at(now)) return false;
  const auto& end = state->event_status->end;
  return !end || *end > now + std::chrono::minutes(threshold_mins);
}

std::vector<std::uint8_t> with_event_modules_first(const std::vector<std::uint8_t>& order) {
  std::vector<std::uint8_t> out(kEventModules.begin(), kEventModules.end());
  for (std::uint8_t id : order)
    if (std::find(kEventModules.begin(), kEventModules.end(), id) == kEventModules.end()) out.push_back(id);
  return out;
}

}  // namespace korva_sf_lib::bot::engine
