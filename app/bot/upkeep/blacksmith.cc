/*
 * Picks and sends at most one blacksmith command per run: an upgrade of worn gear, else of
 * companion gear, else a gem socket for either, and last the dismantling of a bag item. The choice
 * functions read the game state and build a command without sending it; `run` asks them in that
 * order under the session lock and ends with the first command it sends. Upgrades and sockets
 * respect the metal and arcane reserves. A refusal reading "not available" stamps the character's
 * memory and stops the whole module for 30 minutes; a refused or ineffective companion upgrade
 * pauses companion upgrades alone.
 */
#include "app/bot/upkeep/blacksmith.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <vector>

#include "app/bot/module/context.h"
#include "app/bot/services/gates.h"
#include "app/bot/upkeep/bag.h"
#include "app/bot/upkeep/blacksmith_memory.h"
#include "app/bot/upkeep/item/gem_tests.h"
#include "app/bot/upkeep/item/score.h"
#include "app/bot/upkeep/item/sell.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::blacksmith {

namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace command = korva_sf_core::command;
namespace clk = korva_sf_core::clock;
using gs::BlacksmithAction;
using gs::CompanionClass;
using gs::EquipmentSlot;

constexpr core::log::Target kLog("korva_sf_lib::bot::blacksmith");
// Shared by the `not_unlocked` and `companion_pause` stamps. The log texts spell out 30 minutes
// themselves, so a new value here needs new texts there.
constexpr auto kHold = std::chrono::seconds(1800);
constexpr std::uint32_t kSocketEveryMinutes = 30;
constexpr std::uint32_t kReserveNoticeMinutes = 10;
constexpr std::uint64_t kSongArcane = 10'000;
constexpr std::size_t kSongAchievement = 33;
// Bag items with this model id or a higher one are never picked for dismantling.
constexpr std::uint16_t kFirstEpicModel = 50;

constexpr const auto& kUpgradeOrder = item::kWeaponFirstSlots;
constexpr std::array<CompanionClass, 3> kCompanions{CompanionClass::Warrior, CompanionClass::Mage,
                                                    CompanionClass::Scout};

// Reaches the character's stamps by key, for the functions that get no module context. `run` reads
// `not_unlocked` through `ctx.memory` instead, so the key passed in must belong to that same
// character.
BlacksmithMemory& memory(std::string_view key) {
  return module::memory_of(key).of<BlacksmithMemory>();
}

// A stamp ahead of the clock still holds.
bool holds(const module::Slot<std::optional<clk::Instant>>& stamp_slot, clk::Instant now) {
  // An unset stamp holds nothing. A stamp set at second 100 holds up to second 1899 and is over at
  // 1900, since the comparison with `kHold` is strict.
  const auto stamp = stamp_slot.get();
  return stamp && (now < *stamp || now - *stamp < kHold);
}

// The names go into the log and also form the cooldown keys of the socket choices, so another
// spelling would ask for the waits under different keys.
std::string_view name(EquipmentSlot s) {
  return gs::variant_name(s);
}
std::string_view name(CompanionClass c) {
  return gs::variant_name(c);
}

// Slot numbers start at 1 while the item position in a command counts from 0: the slot numbered 1
// becomes index 0.
std::size_t slot_index(EquipmentSlot s) {
  return static_cast<std::size_t>(gs::number(s) - 1);
}

// The price of the item's next upgrade when it is under the limit and the holdings cover it above the
// reserves.
std::optional<std::pair<std::int64_t, std::int64_t>> affordable_upgrade(const gs::Item& item,
                                                                        std::uint8_t limit,
                                                                        const gs::Blacksmith& smith,
                                                                        std::uint64_t keep_metal,
                                                                        std::uint64_t keep_arcane) {
  // A limit of 0 admits no item, and an item already at the limit is done.
  if (item.upgrade_count >= limit) return std::nullopt;
  const auto price = item.upgrade_price();
  // Negative prices must be turned away before the casts below, which would make huge unsigned
  // amounts of them.
  if (!price || price->first < 0 || price->second < 0) return std::nullopt;
  const auto metal = static_cast<std::uint64_t>(price->first);
  const auto arcane = static_cast<std::uint64_t>(price->second);
  // The holdings are compared with the price first because the next line subtracts unsigned
  // numbers, which would wrap around if the price were larger.
  if (smith.metal < metal || smith.arcane < arcane) return std::nullopt;
  // The reserve must be left over after paying. With 500 metal and a price of 120, 380 remain: a
  // reserve of 380 passes, one of 381 does not. Metal and arcane must both pass.
  if (smith.metal - metal < keep_metal || smith.arcane - arcane < keep_arcane) return std::nullopt;
  return price;
}

bool is_equipment(const std::optional<gs::Item>& item) {
  return item && item->typ.is_equipment();
}

// An empty socket is not a gem: an item whose `gem_slot` exists but is not filled may still be
// dismantled.
bool has_gem(const gs::Item& item) {
  return item.gem_slot && item.gem_slot->filled;
}

core::Result<gs::GameState*> send(core::Session& session, const core::Command& c) {
  return core::session::send_command(session, c);
}

// Lets `run` look at a companion's item in the state the answer left. The pointer refers into that
// state and owns nothing. Null means no state, no such companion or an empty slot, and the callers
// then draw no conclusion about the command's effect.
const gs::Item* companion_item(const gs::GameState* state, CompanionClass c, EquipmentSlot slot) {
  if (!state) return nullptr;
  const gs::Companion* comp = item::present_companion(*state, c);
  if (!comp) return nullptr;
  const auto& it = comp->equipment[slot];
  return it ? &*it : nullptr;
}

}  // namespace

// Gives 0 for a type without an equipment slot, which `dismantle_choice` uses to pass over bag
// items that cannot be worn.
std::uint8_t slot_of_item_type(const gs::ItemType& type) {
  const auto slot = item::equipment_slot(type.kind);
  return slot ? static_cast<std::uint8_t>(gs::number(*slot)) : 0;
}

// While the song achievement is wanted and still open, at least 10,000 arcane stay back: a setting
// of 2,000 becomes 10,000, a setting of 15,000 stays. An achievement list too short to hold the
// entry counts as not achieved.
std::uint64_t arcane_reserve(const gs::GameState& state, const config::BotConfig& s) {
  const bool achieved =
      state.achievements.size() > kSongAchievement && state.achievements[kSongAchievement].achieved;
  if (s.achievement_engine_enabled && s.achievement_song_of_the_blacksmith && !achieved)
    return std::max(s.blacksmith_keep_arcane, kSongArcane);
  return s.blacksmith_keep_arcane;
}

// Finds the least upgraded worn item among those that are under their limit and affordable, so
// levels rise evenly. An item too dear at the moment is skipped, and a more upgraded one may win
// instead.
std::optional<Choice> upgrade_choice(const gs::GameState& state, const config::BotConfig& s) {
  if (!state.blacksmith) return std::nullopt;
  const std::uint64_t keep_arcane = arcane_reserve(state, s);
  std::optional<Choice> best;
  for (EquipmentSlot slot : kUpgradeOrder) {
    const auto& it = state.character.equipment[slot];
    if (!it) continue;
    // The weapon's own limit replaces the general one when it is set; 0 means it follows the
    // general limit.
    const std::uint8_t limit = slot == EquipmentSlot::Weapon && s.blacksmith_upgrade_max_count_weapon != 0
                                   ? s.blacksmith_upgrade_max_count_weapon
                                   : s.blacksmith_upgrade_max_count;
    const auto price =
        affordable_upgrade(*it, limit, *state.blacksmith, s.blacksmith_keep_metal, keep_arcane);
    if (!price) continue;
    // Equal counts keep the earlier find, so `kUpgradeOrder` breaks ties: with counts 3, 2 and 2
    // in that order, the second item is taken.
    if (best && best->count <= it->upgrade_count) continue;
    best = Choice{command::Blacksmith{.item_pos = {gs::PlayerItemPlace::Equipment, slot_index(slot)},
                                      .action = BlacksmithAction::Upgrade,
                                      .item_ident = it->command_ident()},
                  std::nullopt,
                  slot,
                  it->upgrade_count,
                  price->first,
                  price->second};
  }
  return best;
}

// Compares the gear of all present companions together, so one companion's item at 1 goes before
// another's at 2. Ties fall to the order of `kCompanions`, then to the slot order. Companion
// weapons have no limit of their own.
std::optional<Choice> companion_upgrade_choice(const gs::GameState& state, const config::BotConfig& s) {
  if (!state.blacksmith || !state.dungeons.companions) return std::nullopt;
  const std::uint64_t keep_arcane = arcane_reserve(state, s);
  const std::uint8_t limit = s.blacksmith_upgrade_max_count_companions != 0
                                 ? s.blacksmith_upgrade_max_count_companions
                                 : s.blacksmith_upgrade_max_count;
  std::optional<Choice> best;
  for (CompanionClass c : kCompanions) {
    const gs::Companion* comp = item::present_companion(state, c);
    if (!comp) continue;
    for (EquipmentSlot slot : kUpgradeOrder) {
      const auto& it = comp->equipment[slot];
      if (!it) continue;
      const auto price =
          affordable_upgrade(*it, limit, *state.blacksmith, s.blacksmith_keep_metal, keep_arcane);
      if (!price) continue;
      if (best && best->count <= it->upgrade_count) continue;
      best = Choice{command::BlacksmithCompanion{.companion = c,
                                                 .slot = slot,
                                                 .action = BlacksmithAction::Upgrade,
                                                 .item_ident = it->command_ident()},
                    c,
                    slot,
                    it->upgrade_count,
                    price->first,
                    price->second};
    }
  }
  return best;
}

// Takes the first worn item in `kUpgradeOrder` that has no socket and whose wait is over; upgrade
// levels play no part.
std::optional<Choice> socket_choice(const gs::GameState& state, const config::BotConfig& s,
                                    module::CharacterMemory& memory, const clk::Clock& clock) {
  if (!state.blacksmith) return std::nullopt;
  // No socket price is worked out here, so the test asks just for more than each reserve: with 500
  // metal kept back, 500 stops the choice and 501 lets it go on.
  if (state.blacksmith->metal <= s.blacksmith_keep_metal ||
      state.blacksmith->arcane <= arcane_reserve(state, s))
    return std::nullopt;
  for (EquipmentSlot slot : kUpgradeOrder) {
    const auto& it = state.character.equipment[slot];
    if (!is_equipment(it) || it->gem_slot) continue;
    // Asked last, so that a slot that is empty or already has a socket never touches the cooldown.
    // A slot still waiting is passed over and the next one gets its turn.
    if (!cooldown_elapsed(memory, Cooldown::Socket, name(slot), kSocketEveryMinutes, clock)) continue;
    return Choice{command::Blacksmith{.item_pos = {gs::PlayerItemPlace::Equipment, slot_index(slot)},
                                      .action = BlacksmithAction::SocketUpgrade,
                                      .item_ident = it->command_ident()},
                  std::nullopt, slot};
  }
  return std::nullopt;
}

std::optional<Choice> companion_socket_choice(const gs::GameState& state, const config::BotConfig& s,
                                              module::CharacterMemory& memory, const clk::Clock& clock) {
  if (!state.blacksmith || !state.dungeons.companions) return std::nullopt;
  if (state.blacksmith->metal <= s.blacksmith_keep_metal ||
      state.blacksmith->arcane <= arcane_reserve(state, s))
    return std::nullopt;
  for (CompanionClass c : kCompanions) {
    const gs::Companion* comp = item::present_companion(state, c);
    if (!comp) continue;
    for (EquipmentSlot slot : kUpgradeOrder) {
      const auto& it = comp->equipment[slot];
      if (!is_equipment(it) || it->gem_slot) continue;
      // The key joins companion and slot, so the same slot on two companions waits separately.
      if (!cooldown_elapsed(memory, Cooldown::CSocket, fmt::format("{}|{}", name(c), name(slot)),
                            kSocketEveryMinutes, clock))
        continue;
      return Choice{command::BlacksmithCompanion{.companion = c,
                                                 .slot = slot,
                                                 .action = BlacksmithAction::SocketUpgrade,
                                                 .item_ident = it->command_ident()},
                    c, slot};
    }
  }
  return std::nullopt;
}

// Picks the cheapest bag item that may be destroyed and that the remaining charges cover; none
// without charges, or while the bag has a free place unless the settings allow that.
std::optional<core::Command> dismantle_choice(const gs::GameState& state, const config::BotConfig& s,
                                              std::string_view character_key, const clk::Clock& clock) {
  if (!state.blacksmith || state.blacksmith->dismantle_left == 0) return std::nullopt;
  const gs::Backpack& bag = state.character.inventory;
  const bool full = std::none_of(bag.begin(), bag.end(), [](const auto& it) { return !it.has_value(); });
  if (!full && !s.blacksmith_dismantle_on_non_full) return std::nullopt;

  // Holds bag indexes rather than items, because the command must name the item's place in the
  // unsorted bag.
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < bag.size(); ++i) {
    const auto& it = bag[i];
    if (!it) continue;
    if (slot_of_item_type(it->typ) == 0) continue;
    if (has_gem(*it) || it->enchantment || it->model_id >= kFirstEpicModel) continue;
    // Dismantling destroys the item, so what the selling rules protect stays: locked, a slot kept
    // empty, an upgrade the Items module is to wear.
    if (item::protecting_keep_reason(*it, s, state, character_key, clock) != item::SellKeepReason::None)
      continue;
    candidates.push_back(i);
  }
  // Cheapest first; the stable sort leaves items of equal price in bag order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](std::size_t a, std::size_t b) { return bag[a]->price < bag[b]->price; });
  const std::uint8_t charges = state.blacksmith->dismantle_left;
  for (std::size_t i : candidates) {
    const gs::Item& it = *bag[i];
    if (s.blacksmith_dismantle_max_value != 0 && it.price > s.blacksmith_dismantle_max_value) continue;
    // These weapons need two charges. With one left, a Scout weapon priced 10 is skipped and a hat
    // priced 25 is taken, if it is within the value limit.
    if (it.typ.kind == gs::ItemType::Kind::Weapon &&
        (it.class_ == gs::Class::Mage || it.class_ == gs::Class::Scout) && charges < 2) {
      kLog.debug("Blacksmith: skipping Scout/Mage weapon: needs 2 dismantle charges, {} left", charges);
      continue;
    }
    // `bag_position` splits the single bag index into the two inventories: index 7 becomes
    // position 2 of the extended one.
    return core::Command(command::Blacksmith{.item_pos = bag_position(i),
                                             .action = BlacksmithAction::Dismantle,
                                             .item_ident = it.command_ident()});
  }
  return std::nullopt;
}

// Matches the text without regard to case. Other refusals leave no stamp here, so the module asks
// again on its next run.
void note_refusal(std::string_view character_key, const core::CoreError& error, const clk::Clock& clock) {
  if (core::unicode::lower_unicode(error.whole_text()).find("not available") == std::string::npos) return;
  memory(character_key).not_unlocked.set(clock.monotonic());
  kLog.info("Blacksmith: not unlocked for this character, asking again in 30 minutes");
}

bool companion_upgrades_paused(std::string_view character_key, const clk::Clock& clock) {
  return holds(memory(character_key).companion_pause, clock.monotonic());
}

void pause_companion_upgrades(std::string_view character_key, const clk::Clock& clock) {
  memory(character_key).companion_pause.set(clock.monotonic());
}

// The lock is held from the choice to the check of the answer, so the state a command was built
// from cannot be changed by another holder in between.
core::Result<void> run(const module::ModuleContext& ctx) {
  const config::BotConfig& s = ctx.settings;
  const clk::Clock& clock = *ctx.env.clock;
  const std::string& key = ctx.character_key;
  std::unique_lock lock(ctx.session->lock);
  core::Session& session = ctx.session->session;
  if (holds(ctx.memory.of<BlacksmithMemory>().not_unlocked, clock.monotonic())) return {};

  // A general limit of 0 switches off this whole step, companions included, even where the weapon
  // or companion limit is set.
  if (s.blacksmith_upgrade && s.blacksmith_upgrade_max_count != 0) {
    if (!session.gamestate) return core::fail(core::CoreError::empty_response());
    const gs::GameState& state = *session.gamestate;
    if (auto c = upgrade_choice(state, s)) {
      kLog.info(
          "Blacksmith: upgrading equipped {} ({} -> {}) for {} metal / {}                  arcane (keeping {} metal / {} arcane in reserve for gem extraction)",
          name(c->slot), c->count, c->count + 1, c->metal, c->arcane, s.blacksmith_keep_metal,
          arcane_reserve(state, s));
      auto sent = send(session, c->command);
      if (!sent) {
        kLog.info("Blacksmith: upgrade of {} refused: {}", name(c->slot), sent.error());
        note_refusal(key, sent.error(), clock);
      }
      // Ends the run after a refusal too, and reports success: a refused upgrade is logged, not
      // passed on as a failure.
      return {};
    }
    if (state.blacksmith) {
      const std::uint64_t keep_arcane = arcane_reserve(state, s);
      const gs::Blacksmith& smith = *state.blacksmith;
      // The cooldown is consulted only when a reserve really blocks, so a run with enough in hand
      // does not touch it. The notice does not end the run.
      if ((smith.metal <= s.blacksmith_keep_metal || smith.arcane <= keep_arcane) &&
          cooldown_elapsed(ctx.memory, Cooldown::SmithReserve, kReserveNoticeMinutes, clock))
        kLog.info(
            "Blacksmith: not upgrading anything. You have {} metal and {} arcane, and                      the reserves are set to keep {} metal and {} arcane back for pulling gems                      out of replaced gear. Lower them under Blacksmith if you would rather                      spend it.",
            smith.metal, smith.arcane, s.blacksmith_keep_metal, keep_arcane);
    }
    if (s.blacksmith_upgrade_companions && !companion_upgrades_paused(key, clock)) {
      if (auto c = companion_upgrade_choice(state, s)) {
        const std::string_view comp = name(*c->companion);
        kLog.info(
            "Blacksmith: upgrading {}'s {} ({} -> {}) for {} metal / {} arcane (keeping {} metal / {} arcane in reserve)",
            comp, name(c->slot), c->count, c->count + 1, c->metal, c->arcane, s.blacksmith_keep_metal,
            arcane_reserve(state, s));
        const CompanionClass companion = *c->companion;
        const EquipmentSlot slot = c->slot;
        // The level before sending is what the answer is measured against: from 4, a state showing
        // 5 is a success, while one still showing 4 pauses companion upgrades.
        const std::uint8_t before = c->count;
        auto sent = send(session, c->command);
        // A cancelled send says nothing about whether companion gear can be upgraded, so it leaves
        // before the pause is set.
        if (!sent && sent.error().was_cancelled()) return core::fail(sent.error());
        if (!sent) {
          kLog.info("Blacksmith: upgrade of {}'s {} refused: {}. Companion upgrades wait 30 minutes.", comp,
                    name(slot), sent.error());
          note_refusal(key, sent.error(), clock);
          pause_companion_upgrades(key, clock);
        } else if (const gs::Item* now = companion_item(session.gamestate.get(), companion, slot);
                   now && now->upgrade_count <= before) {
          kLog.warn(
              "Blacksmith: {}'s {} is still at {} after the upgrade. The server may not upgrade companion gear; asking again in 30 minutes.",
              comp, name(slot), before);
          pause_companion_upgrades(key, clock);
        }
        return {};
      }
    }
  }

  if (s.blacksmith_add_gem_slot) {
    if (!session.gamestate) return core::fail(core::CoreError::empty_response());
    if (auto c = socket_choice(*session.gamestate, s, ctx.memory, clock)) {
      kLog.info("Blacksmith: adding a gem slot to equipped {}", name(c->slot));
      auto sent = send(session, c->command);
      if (!sent) {
        kLog.info("Blacksmith: gem-slot upgrade of {} refused: {}", name(c->slot), sent.error());
        note_refusal(key, sent.error(), clock);
      }
      return {};
    }
    // Needs `blacksmith_add_gem_slot` as well, and comes up only when no worn item is due for a
    // socket.
    if (s.blacksmith_add_gem_slot_companions) {
      if (auto c = companion_socket_choice(*session.gamestate, s, ctx.memory, clock)) {
        const std::string_view comp = name(*c->companion);
        const CompanionClass companion = *c->companion;
        const EquipmentSlot slot = c->slot;
        kLog.info("Blacksmith: adding a gem slot to {}'s {}", comp, name(slot));
        auto sent = send(session, c->command);
        // Neither outcome pauses companion upgrades; repeated tries are spaced by the cooldown per
        // companion and slot in `companion_socket_choice`.
        if (!sent) {
          kLog.info("Blacksmith: gem-slot upgrade of {}'s {} refused: {}", comp, name(slot), sent.error());
          note_refusal(key, sent.error(), clock);
        } else if (const gs::Item* now = companion_item(session.gamestate.get(), companion, slot);
                   now && !now->gem_slot) {
          kLog.warn(
              "Blacksmith: {}'s {} still has no gem socket after the upgrade. The server may not accept companion items at the blacksmith. Retrying at most every 30 minutes.",
              comp, name(slot));
        }
        return {};
      }
    }
  }

  if (s.blacksmith_dismantle) {
    if (!session.gamestate) return core::fail(core::CoreError::empty_response());
    if (auto c = dismantle_choice(*session.gamestate, s, key, clock)) {
      auto sent = send(session, *c);
      if (!sent) {
        // Unlike refused upgrades and sockets, a failed dismantling is returned to the caller,
        // except for "not available", which sets the 30-minute hold and counts as a normal end.
        if (core::unicode::lower_unicode(sent.error().whole_text()).find("not available") ==
            std::string::npos)
          return core::fail(sent.error());
        note_refusal(key, sent.error(), clock);
      }
    }
  }
  return {};
}

}  // namespace korva_sf_lib::bot::blacksmith
