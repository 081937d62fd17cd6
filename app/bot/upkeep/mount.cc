/*
 * Rents a mount when the character has none or its time has run out. `run` collects the mounts the
 * settings allow, dearest first, takes the first one that can be paid without touching the
 * reserves, notes the attempt and sends the command. The time of the last attempt is kept per
 * character and blocks another try for six hours. The session lock is held from reading the game
 * state until the command has been sent, so the choice and the purchase rest on the same state.
 */
#include "app/bot/upkeep/mount.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/bot/module/context.h"
#include "app/bot/services/diag.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/upkeep/mount_memory.h"
#include "app/config/bot_config.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::mount {

namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace command = korva_sf_core::command;
namespace clk = korva_sf_core::clock;
using gs::Mount;

constexpr auto kPause = std::chrono::seconds(21'600);

struct Price {
  Mount mount;
  std::uint64_t silver;
  std::uint32_t mushrooms;
};

// By the game's mount number, 1 to 4.
constexpr std::array<Price, 4> kPrices{{
    {Mount::Cow, 100, 0},
    {Mount::Horse, 500, 0},
    {Mount::Tiger, 1000, 1},
    {Mount::Dragon, 0, 25},
}};

module::Slot<std::optional<clk::LocalTime>>& last_attempt(std::string_view key) {
  return module::memory_of(key).of<MountMemory>().last_attempt;
}

// With no attempt on record this is false, so a first purchase goes ahead at once.
bool paused(std::string_view key, clk::LocalTime now) {
  const auto at = last_attempt(key).get();
  return at && now - *at < kPause;
}

// Subtraction that stops at 0, since an unsigned result would otherwise wrap to a huge balance.
std::uint64_t less(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

}  // namespace

void remember_attempt(std::string_view character_key, clk::LocalTime at) {
  last_attempt(character_key).set(at);
}

core::Result<void> run(const module::ModuleContext& ctx) {
  const config::BotConfig& s = ctx.settings;
  if (!s.auto_mount) return {};
  const clk::Clock& clock = *ctx.env.clock;
  std::unique_lock lock(ctx.session->lock);
  core::Session& session = ctx.session->session;
  const std::string& key = ctx.character_key;
  const clk::LocalTime now = clock.local();
  if (paused(key, now)) return {};
  if (!session.gamestate) return core::fail(core::CoreError::empty_response());
  const gs::Character& c = session.gamestate->character;
  // A mount without an end time counts as still running.
  if (c.mount && (!c.mount_end || *c.mount_end > now)) return {};

  const std::int32_t wanted = gs::number(s.mount_type);
  // The lapsed mount sets the lowest choice, so falling back never goes below it: wanting a tiger
  // after a horse allows tiger and horse, but not the cow.
  const std::int32_t floor = c.mount ? gs::number(*c.mount) : 0;
  std::vector<Price> candidates;
  for (auto it = kPrices.rbegin(); it != kPrices.rend(); ++it) {
    const std::int32_t n = gs::number(it->mount);
    if (n > wanted || n < floor) continue;
    if (n < wanted && !s.auto_mount_buy_lower) continue;
    candidates.push_back(*it);
  }

  constexpr std::uint64_t kSilverPerGold = 100;
  // A reserve too large to express in silver becomes the maximum, which leaves nothing to spend.
  const std::uint64_t silver_reserve =
      s.save_money && !s.exclude_mount_from_save
          ? (s.min_gold > UINT64_MAX / kSilverPerGold ? UINT64_MAX : s.min_gold * kSilverPerGold)
          : 0;
  const std::uint32_t mushroom_reserve =
      s.exclude_mount_from_save_mushrooms ? s.min_mush_mount : std::max(s.min_mush_mount, s.min_mushrooms);
  const std::uint64_t silver = less(c.silver, silver_reserve);

  // `less` returns 0 when the price exceeds the balance, which would satisfy a reserve of 0; the
  // separate comparison of mushrooms with the price catches that case.
  const auto passes = [&](const Price& p) {
    if (p.mushrooms == 0) return silver >= p.silver;
    return s.use_mushrooms_mount && less(c.mushrooms, p.mushrooms) >= mushroom_reserve &&
           silver >= p.silver && c.mushrooms >= p.mushrooms &&
           mushroom_budget::within_budget(*session.gamestate, key, p.mushrooms, s, clock);
  };
  auto chosen = std::find_if(candidates.begin(), candidates.end(), passes);
  if (chosen == candidates.end()) return {};

  // Noted before sending, so a failed purchase also waits out the pause instead of being repeated
  // on the next run.
  remember_attempt(key, now);
  if (chosen->mushrooms > 0)
    diag::spend_intent("mount", chosen->mushrooms, c.mushrooms, mushroom_reserve, "buy_mount");
  // A mushroom mount is a spend the gate granted: it counts against the limit, and the session takes
  // its charge as asked for.
  auto sent = mushroom_budget::send_granted(session, command::BuyMount{.mount = chosen->mount}, key,
                                            chosen->mushrooms, s, clock);
  if (!sent) return core::fail(sent.error());
  return {};
}

}  // namespace korva_sf_lib::bot::mount
