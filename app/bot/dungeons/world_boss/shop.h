// The World Boss catapult upgrade work: the shop refresh before the step loop, each step's purchase and
// reroll permissions, the decision report, the purchase and the reroll (each between two balance
// samples, so that a mushroom charge latches upgrades off for the character) and the closing rule.
// Upgrades are never bought with mushrooms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

#include "app/bot/module/shared_session.h"
#include "app/config/bot_config.h"
#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct GameState;
}

namespace korva_sf_lib::bot::world_boss::shop {

namespace clk = korva_sf_core::clock;
namespace gs = korva_sf_core::gamestate;

// Who and when: the character key, the character name shown in the decision lines, the clock.
struct Where {
  std::string_view key;
  std::string_view name;
  const clk::Clock& clock;
};

// What the upgrade work keeps across the steps of one module run.
class ShopRun {
 public:
  explicit ShopRun(const config::BotConfig& engine_settings) : engine_(&engine_settings) {}
  // The engine's settings, or the private copy of a shop hold-off with upgrades switched off.
  const config::BotConfig& settings() const { return copy_ ? *copy_ : *engine_; }
  void upgrades_off_for_this_run();

  std::set<std::size_t> refused;  // offer indices the server refused in this run
  std::uint32_t reroll_budget = 2;
  bool report_printed = false;

 private:
  const config::BotConfig* engine_;
  std::optional<config::BotConfig> copy_;
};

struct Permissions {
  std::uint64_t wait = 0;  // seconds until the next purchase attempt
  bool latched = false;
  bool purchase = false;
  bool reroll = false;
  std::set<std::size_t> blocked;
};

// Before the step loop: the hold-off check, then the shop refresh (at most once per 10 minutes).
void prepare(ShopRun& run, node::SharedSession& shared, const Where& at);
// At the start of a step, under the step's lock.
Permissions permissions(const ShopRun& run, const gs::GameState& state, const Where& at);
// The decision report, once per run while upgrades are on.
void report(ShopRun& run, const gs::GameState& state, const Permissions& allowed, const Where& at);

enum class Outcome : std::uint8_t {
  LoopEnds,       // nothing more to do: the closing rule, then success
  RunEnds,        // success at once
  NextStep,       // the next step, without a pause
  AfterPurchase,  // the next step once the purchase spacing has passed, outside the lock
};
// The upgrade action, the last action of a step, under the step's write lock.
Outcome upgrade(ShopRun& run, korva_sf_core::Session& session, const Permissions& allowed, const Where& at);
// The closing rule, when the step loop ends because nothing more is to be done.
void close(const ShopRun& run, const Where& at);

// A purchase whose cost could not be measured leaves the character unverified until a measured one;
// while unverified it buys only with no mushrooms in hand.
bool unverified(std::string_view key);

}  // namespace korva_sf_lib::bot::world_boss::shop
