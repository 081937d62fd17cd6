/*
 * Decides when and what a character may buy or reroll in the World Boss shop. The time gates share
 * one pattern: one function stamps the monotonic clock into the character's memory, and a later
 * query compares that stamp with the current time, so a gate opens by itself without a timer. The
 * catapult functions keep no state and work purely on the boss data passed in. Choosing an offer
 * builds on them: pick_offer asks level_after_purchase, which asks find_offer, while the retry
 * holds recognise an offer by its hash rather than its place in the list.
 */
#include "app/bot/dungeons/world_boss/gates.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/bot/dungeons/world_boss/world_boss_memory.h"
#include "core/base/siphash.h"
#include "core/base/unicode.h"
#include "core/gamestate/enums.h"
#include "core/gamestate/unlockables.h"

namespace korva_sf_lib::bot::world_boss {
namespace {

using std::chrono::seconds;

// A stamp counts while it is younger than `span`; a stamp ahead of the clock counts too.
bool younger_than(clk::Instant stamp, clk::Instant now, clk::Nanos span) {
  // The bound is strict: with a span of 3600 s, a stamp 3599 s old still counts and one exactly
  // 3600 s old does not.
  return now < stamp || now - stamp < span;
}

constexpr clk::Nanos kNotRunningSpan = seconds(3600);
constexpr clk::Nanos kHoldOffSpan = seconds(600);
constexpr clk::Nanos kRerollSpan = seconds(3600);
constexpr std::uint64_t kBuySpacingSecs = 11;

}  // namespace

void note_not_running(std::string_view character_key, const clk::Clock& clock) {
  // A repeated call overwrites the earlier stamp, so the hour restarts with the latest such
  // answer.
  world_boss_memory(character_key).not_running.change([&](std::optional<clk::Instant>& at) {
    at = clock.monotonic();
  });
}

bool latch_is_fresh(std::string_view character_key, const clk::Clock& clock) {
  return world_boss_memory(character_key)
      .not_running.access_or(false, [&](const std::optional<clk::Instant>& at) {
        return at && younger_than(*at, clock.monotonic(), kNotRunningSpan);
      });
}

bool is_no_event_error(std::string_view text) {
  // Both phrases below are lower case and must stay so, because they are searched in the lowered
  // text.
  const std::string lower = korva_sf_core::unicode::lower_unicode(text);
  return lower.find("event not active") != std::string::npos || lower.find("no event") != std::string::npos;
}

bool catapult_built(const gs::WorldBoss& boss) {
  return boss.catapult.breaks.has_value();
}

// The restriction must match exactly: asking for 0 does not find a slot restricted to 1, even of
// the same kind. A match at level 0 is still a value, distinct from no match.
std::optional<std::uint8_t> find_offer(const gs::WorldBoss& boss, std::uint8_t kind,
                                       std::uint8_t restriction) {
  if (!catapult_built(boss)) return std::nullopt;
  for (const auto& slot : boss.catapult.slots)
    if (slot && slot->restriction == restriction && static_cast<std::uint8_t>(slot->kind) == kind)
      return slot->amount;
  return std::nullopt;
}

std::uint32_t level_after_purchase(const gs::WorldBoss& boss, const gs::WorldBossUpgradeOffer& offer) {
  const auto installed = find_offer(boss, static_cast<std::uint8_t>(offer.kind), offer.restriction);
  // An installed level of 3 gives 4, and 255 gives 256 rather than wrapping, as the result is
  // wider than the stored byte.
  return installed ? std::uint32_t{*installed} + 1 : 1;
}

bool reroll_could_help(const gs::WorldBoss& boss, std::uint32_t cap) {
  if (!catapult_built(boss)) return false;
  if (cap == 0) return true;
  // With a cap of 5, slots all at 5 give false, while a single slot at 4 or empty gives true.
  for (const auto& slot : boss.catapult.slots)
    if (!slot || slot->amount < cap) return true;
  return false;
}

// The result and the entries of `refused` are positions in boss.upgrade_offers, so they hold only
// while that list stays unchanged.
std::optional<std::size_t> pick_offer(const gs::WorldBoss& boss, std::uint32_t cap,
                                      const std::set<std::size_t>& refused) {
  // Kinds are collected whatever their restriction, unlike in find_offer. An offer whose kind is
  // installed under another restriction therefore counts as level 1 for the cap, yet gets no
  // preference as a new kind.
  std::vector<gs::CatapultUpgradeType> installed;
  if (catapult_built(boss))
    for (const auto& slot : boss.catapult.slots)
      if (slot) installed.push_back(slot->kind);
  const auto current = static_cast<std::uint8_t>(gs::number(boss.current_segment));
  std::vector<std::size_t> eligible;
  for (std::size_t i = 0; i < boss.upgrade_offers.size(); ++i) {
    const auto& offer = boss.upgrade_offers[i];
    // The cap applies to the level after buying: with a cap of 3, an upgrade installed at 2 passes
    // and one at 3 is skipped.
    if (cap != 0 && level_after_purchase(boss, offer) > cap) continue;
    if (offer.restriction != 0 && offer.restriction != current) continue;
    if (refused.contains(i)) continue;
    eligible.push_back(i);
  }
  // If offers 1 and 3 are eligible and only the kind of 1 is installed, 3 wins; if both kinds are
  // installed, 1 does.
  for (std::size_t i : eligible)
    if (std::find(installed.begin(), installed.end(), boss.upgrade_offers[i].kind) == installed.end())
      return i;
  if (!eligible.empty()) return eligible.front();
  return std::nullopt;
}

// Since the prices are hashed too, the same upgrade at a new price has another identity, and a
// hold on the old one does not cover it.
std::uint64_t offer_identity(const gs::WorldBossUpgradeOffer& offer) {
  korva_sf_core::siphash::Hasher13 h(0, 0);
  h.write_byte(static_cast<std::uint8_t>(offer.kind));
  h.write_byte(offer.restriction);
  // Each value goes in lowest byte first, so 0x0102 is written as 02 01 00 00 and the hash does
  // not depend on the machine's byte order.
  for (std::uint32_t v : {offer.value3, offer.value4, offer.value5})
    for (int b = 0; b < 4; ++b)
      h.write_byte(static_cast<std::uint8_t>(v >> (8 * b)));
  return h.finish();
}

void hold_offer(std::string_view character_key, const gs::WorldBossUpgradeOffer& offer, RetryHold hold,
                const clk::Clock& clock) {
  world_boss_memory(character_key).retry_holds.access([&](auto& held) {
    // A hold past its deadline holds nothing: the offers a new day brings would otherwise pile up.
    const clk::Instant now = clock.monotonic();
    std::erase_if(held, [&](const auto& e) { return !e.second.deadline || now >= *e.second.deadline; });
    // Inserting after the sweep keeps the new entry out of it; a hold without a deadline lasts
    // only until the next call and blocks nothing meanwhile.
    held.insert_or_assign(offer_identity(offer), hold);
  });
}

std::optional<std::string> retry_hold_text(std::string_view character_key,
                                           const gs::WorldBossUpgradeOffer& offer, const clk::Clock& clock) {
  const std::uint64_t identity = offer_identity(offer);
  const bool holding = world_boss_memory(character_key).retry_holds.read([&](const auto& held) {
    auto hold = held.find(identity);
    // At the deadline itself the hold is over, matching the sweep in hold_offer.
    return hold != held.end() && hold->second.deadline && clock.monotonic() < *hold->second.deadline;
  });
  if (!holding) return std::nullopt;
  return std::string("server said \"cannot do this right now\". Not retrying for 10m");
}

void clear_retry_holds(std::string_view character_key) {
  world_boss_memory(character_key).retry_holds.reset();
}

void stamp_buy(std::string_view character_key, const clk::Clock& clock) {
  world_boss_memory(character_key).last_buy.set(clock.monotonic());
}

std::uint64_t buy_wait_secs(std::string_view character_key, const clk::Clock& clock) {
  const auto stamp = world_boss_memory(character_key).last_buy.get();
  if (!stamp) return 0;
  const clk::Instant now = clock.monotonic();
  if (now < *stamp) return kBuySpacingSecs;
  const auto elapsed = static_cast<std::uint64_t>(std::chrono::duration_cast<seconds>(now - *stamp).count());
  // The elapsed time is cut to whole seconds, so 10.9 s counts as 10 and leaves 1. The comparison
  // keeps the unsigned subtraction from wrapping once more than 11 s have passed.
  return elapsed <= kBuySpacingSecs ? kBuySpacingSecs - elapsed : 0;
}

void clear_buy_stamp(std::string_view character_key) {
  world_boss_memory(character_key).last_buy.reset();
}

void start_shop_hold_off(std::string_view character_key, const clk::Clock& clock) {
  world_boss_memory(character_key).shop_hold_off.set(clock.monotonic());
}

void end_shop_hold_off(std::string_view character_key) {
  world_boss_memory(character_key).shop_hold_off.reset();
}

std::optional<std::uint64_t> shop_hold_off_left(std::string_view character_key, const clk::Clock& clock) {
  const auto stamp = world_boss_memory(character_key).shop_hold_off.get();
  if (!stamp) return std::nullopt;
  const clk::Instant now = clock.monotonic();
  if (!younger_than(*stamp, now, kHoldOffSpan)) return std::nullopt;
  const clk::Nanos left = now < *stamp ? kHoldOffSpan : kHoldOffSpan - (now - *stamp);
  const auto whole = static_cast<std::uint64_t>(std::chrono::duration_cast<seconds>(left).count());
  // With 599.5 s gone the remaining half second truncates to 0, which is raised to 1 so that a
  // running hold-off never reports zero.
  return whole == 0 ? 1 : whole;
}

void note_reroll(std::string_view character_key, const clk::Clock& clock) {
  // Old entries are not dropped here; rerolls_last_hour does that when it counts.
  world_boss_memory(character_key).rerolls.access([&](auto& at) { at.push_back(clock.monotonic()); });
}

std::size_t rerolls_last_hour(std::string_view character_key, const clk::Clock& clock) {
  return world_boss_memory(character_key).rerolls.access([&](auto& at) -> std::size_t {
    const clk::Instant now = clock.monotonic();
    std::erase_if(at, [&](clk::Instant stamp) { return !younger_than(stamp, now, kRerollSpan); });
    return at.size();
  });
}

std::uint32_t count_upgrade(std::string_view character_key) {
  // The increment and the read happen in one access, so the caller gets the count its own call
  // produced.
  return world_boss_memory(character_key).upgrades_bought.access([](std::uint32_t& n) { return ++n; });
}

std::uint32_t upgrades_bought(std::string_view character_key) {
  return world_boss_memory(character_key).upgrades_bought.get();
}

std::string_view segment_name(std::int64_t code) {
  return gs::info_of<gs::WorldBossTarget>().name_of(code);
}

std::string_view upgrade_kind_name(std::int64_t code) {
  return gs::info_of<gs::CatapultUpgradeType>().name_of(code);
}

}  // namespace korva_sf_lib::bot::world_boss
