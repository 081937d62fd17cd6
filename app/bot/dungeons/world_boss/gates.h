// The World Boss module's small shared routines and its process-wide memories: the "event not running"
// memo, the test that recognises such an answer, the lookups over the catapult's installed upgrades and
// the shop's offers, the choice of the offer to buy, the retry holds of refused offers, the purchase
// stamps, the shop hold-off, the reroll history and the upgrade count. Nothing here logs, sends a
// command or touches a file; what is remembered lives in the character's World Boss memory for the
// process, and the views read it only through these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct WorldBoss;
struct WorldBossUpgradeOffer;
}  // namespace korva_sf_core::gamestate

namespace korva_sf_lib::bot::world_boss {

namespace clk = korva_sf_core::clock;
namespace gs = korva_sf_core::gamestate;

// ---- The not-running memo -------------------------------------------------------------------------

// Stamps now as the last time the server said no event runs for the character.
void note_not_running(std::string_view character_key, const clk::Clock& clock);
// The stamp is less than 3600 s old (or lies ahead of the clock).
bool latch_is_fresh(std::string_view character_key, const clk::Clock& clock);

// The server's text says that no event runs: "event not active" or "no event", in any letter case.
bool is_no_event_error(std::string_view text);

// ---- The catapult and the shop ----------------------------------------------------------------------

// A catapult is built (the game gives its break time only then).
bool catapult_built(const gs::WorldBoss& boss);
// The level of the first installed upgrade (slot 0 to 3) of that kind with exactly that restriction
// (0: unrestricted only); none without a catapult or a match.
std::optional<std::uint8_t> find_offer(const gs::WorldBoss& boss, std::uint8_t kind,
                                       std::uint8_t restriction);
// The level an offer reaches when bought: its installed level + 1, or 1.
std::uint32_t level_after_purchase(const gs::WorldBoss& boss, const gs::WorldBossUpgradeOffer& offer);
// A built catapult has an empty slot or one below the cap (cap 0: no cap).
bool reroll_could_help(const gs::WorldBoss& boss, std::uint32_t cap);
// The offer to buy: among offers within the cap (0: any level), unrestricted or restricted to the
// current segment, and not refused, the first of a kind not installed, else the first.
std::optional<std::size_t> pick_offer(const gs::WorldBoss& boss, std::uint32_t cap,
                                      const std::set<std::size_t>& refused);
// A fixed-key hash of (kind, restriction, gold price, mushroom price, target level).
std::uint64_t offer_identity(const gs::WorldBossUpgradeOffer& offer);

// ---- Retry holds of refused offers ------------------------------------------------------------------

struct RetryHold {
  std::optional<clk::Instant> deadline;
  bool needed_resources = false;  // the refusal asked for more resources
  std::uint32_t catalysts = 0;    // catalysts held at that refusal
};

// Holds the offer (by identity) for the character, replacing an earlier hold of the same identity; the
// holds past their deadline go.
void hold_offer(std::string_view character_key, const gs::WorldBossUpgradeOffer& offer, RetryHold hold,
                const clk::Clock& clock);
// While the hold's deadline lies ahead: the reason text, always naming 10 minutes.
std::optional<std::string> retry_hold_text(std::string_view character_key,
                                           const gs::WorldBossUpgradeOffer& offer, const clk::Clock& clock);
void clear_retry_holds(std::string_view character_key);

// ---- Purchase stamps --------------------------------------------------------------------------------

void stamp_buy(std::string_view character_key, const clk::Clock& clock);
// Seconds until the next purchase attempt is allowed: 11 minus the whole seconds since the last
// attempt, never below 0; 0 without a stamp, 11 for a stamp ahead of the clock.
std::uint64_t buy_wait_secs(std::string_view character_key, const clk::Clock& clock);
void clear_buy_stamp(std::string_view character_key);

// ---- Shop hold-off, rerolls and bought upgrades -----------------------------------------------------

// The shop is left alone for 600 s from now.
void start_shop_hold_off(std::string_view character_key, const clk::Clock& clock);
void end_shop_hold_off(std::string_view character_key);
// Whole seconds left of the hold-off (at least 1 while it runs); none when there is none.
std::optional<std::uint64_t> shop_hold_off_left(std::string_view character_key, const clk::Clock& clock);

// Records a successful reroll now.
void note_reroll(std::string_view character_key, const clk::Clock& clock);
// Successful rerolls of the last 3600 s; older entries are dropped on the way.
std::size_t rerolls_last_hour(std::string_view character_key, const clk::Clock& clock);

// Counts one more bought upgrade and gives the new count.
std::uint32_t count_upgrade(std::string_view character_key);
std::uint32_t upgrades_bought(std::string_view character_key);

// ---- Names ------------------------------------------------------------------------------------------

// "Top", "Middle", "Bottom"; empty for any other code.
std::string_view segment_name(std::int64_t code);
// "Motor", "Thread", "AimingDevice", "Bowl", "Unknown"; empty for any other code.
std::string_view upgrade_kind_name(std::int64_t code);

}  // namespace korva_sf_lib::bot::world_boss
