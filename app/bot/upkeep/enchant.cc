/*
 * Buys at most one enchantment a run from the witch, for the first worn item that can take it,
 * trying the character's own gear before the companions'. A row passes when its enchantment is
 * offered, its setting does not exclude it and the item worn there has none yet. If the silver
 * does not reach, a savings goal is set; it is cleared after a purchase or when nothing is left to
 * save for. An item the witch refuses is remembered by its fingerprint and skipped until another
 * is worn. The session lock is held for the whole run.
 */
#include "app/bot/upkeep/enchant.h"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "app/bot/module/context.h"
#include "app/bot/services/savings.h"
#include "app/bot/services/silver.h"
#include "app/bot/upkeep/enchant_memory.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/base/siphash.h"
#include "core/base/unicode.h"
#include "core/command/command.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate_json/item.h"
#include "core/gamestate_json/out.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::enchant {

namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace command = korva_sf_core::command;
using gs::EnchantmentType;
using gs::EquipmentSlot;

constexpr core::log::Target kLog("korva_sf_lib::bot::enchant");

// Ties an enchantment to the one slot it belongs in and to the setting that switches it off. The
// setting is a pointer to member, so one expression reads the right flag for whichever row is at
// hand.
struct Row {
  EnchantmentType enchantment;
  EquipmentSlot slot;
  bool config::BotConfig::*excluded;
};

// The order the module walks the enchantments in.
constexpr std::array<Row, 9> kRows{{
    {EnchantmentType::SwordOfVengeance, EquipmentSlot::Weapon, &config::BotConfig::exclude_enchant_weapon},
    {EnchantmentType::MariosBeard, EquipmentSlot::BreastPlate,
     &config::BotConfig::exclude_enchant_breastplate},
    {EnchantmentType::ManyFeetBoots, EquipmentSlot::FootWear, &config::BotConfig::exclude_enchant_shoes},
    {EnchantmentType::ShadowOfTheCowboy, EquipmentSlot::Gloves, &config::BotConfig::exclude_enchant_hands},
    {EnchantmentType::AdventurersArchaeologicalAura, EquipmentSlot::Hat,
     &config::BotConfig::exclude_enchant_helmet},
    {EnchantmentType::ThirstyWanderer, EquipmentSlot::Belt, &config::BotConfig::exclude_enchant_belt},
    {EnchantmentType::UnholyAcquisitiveness, EquipmentSlot::Amulet,
     &config::BotConfig::exclude_enchant_amulet},
    {EnchantmentType::TheGraveRobbersPrayer, EquipmentSlot::Ring, &config::BotConfig::exclude_enchant_ring},
    {EnchantmentType::RobberBaronRitual, EquipmentSlot::Talisman,
     &config::BotConfig::exclude_enchant_talisman},
}};

// The offered ident, unless the row cannot take an enchantment now.
std::optional<command::EnchantmentIdent> candidate(const gs::Witch& witch, const Row& row,
                                                   const gs::Equipment& equipment,
                                                   const config::BotConfig& s) {
  auto offer = witch.enchantments.find(row.enchantment);
  // An entry without an ident counts as not offered, just like a missing one.
  if (offer == witch.enchantments.end() || !offer->second) return std::nullopt;
  if (s.*row.excluded) return std::nullopt;
  const std::optional<gs::Item>& item = equipment[row.slot];
  // An item that already has an enchantment is left alone, so none is ever paid for twice or
  // replaced.
  if (!item || item->enchantment) return std::nullopt;
  return offer->second;
}

core::Result<void> bought(core::Result<gs::GameState*> sent, std::string_view key) {
  // The savings goal stays when the purchase failed, since the silver is still needed.
  if (!sent) return core::fail(sent.error());
  savings::clear_enchant_goal(key);
  return {};
}

// A refusal is about the item worn in its enchantment's slot: once another item is worn there, it goes.
void forget_items_gone(module::HeldKeys<std::pair<std::string, std::uint64_t>>& refused,
                       const gs::Equipment& equipment) {
  // Pairs the fingerprint with the enchantment's name, so an item counts as still worn only in the
  // slot it was refused for. The views spare copies, and the set lives no longer than this call.
  std::set<std::pair<std::string_view, std::uint64_t>> worn;
  for (const Row& row : kRows)
    if (const std::optional<gs::Item>& item = equipment[row.slot])
      worn.emplace(gs::variant_name(row.enchantment), item_fingerprint(*item));
  refused.keep_held([&](const std::pair<std::string, std::uint64_t>& r) {
    return worn.contains(std::pair<std::string_view, std::uint64_t>(r.first, r.second));
  });
}

}  // namespace

// Hashes the item's JSON text, so two items with the same text share a fingerprint. A change to
// any written field gives a new one, and a refusal noted for the old one no longer applies.
std::uint64_t item_fingerprint(const gs::Item& item) {
  std::string text;
  core::gamestate_json::TextOut out(text);
  core::gamestate_json::write(out, item);
  return core::siphash::Hasher13(0, 0).write(text).write_byte(0xFF).finish();
}

core::Result<void> run(const module::ModuleContext& ctx) {
  const config::BotConfig& s = ctx.settings;
  if (!s.auto_enchant) return {};
  const core::clock::Clock& clock = *ctx.env.clock;
  const std::string& key = ctx.character_key;
  // Held until the run returns, as the state, the witch and the worn items below are references
  // into the session.
  std::unique_lock lock(ctx.session->lock);
  core::Session& session = ctx.session->session;
  if (!session.gamestate) return core::fail(core::CoreError::empty_response());
  const gs::GameState& state = *session.gamestate;
  if (!state.witch) {
    // Without a witch there is nothing to buy, so silver must not stay set aside for it.
    savings::clear_enchant_goal(key);
    return {};
  }
  const gs::Witch& witch = *state.witch;
  const std::uint64_t price = witch.enchantment_price;
  // Compares the price with the silver left after what the settings hold back, not with the whole
  // purse.
  const auto affordable = [&] { return spendable_silver(session.gamestate->character.silver, s) >= price; };
  bool goal_set = false;
  module::HeldKeys<std::pair<std::string, std::uint64_t>>& refused = ctx.memory.of<EnchantMemory>().refused;
  if (refused.size() != 0) forget_items_gone(refused, state.character.equipment);

  for (const Row& row : kRows) {
    const auto ident = candidate(witch, row, state.character.equipment, s);
    if (!ident) continue;
    std::pair<std::string, std::uint64_t> refusal(gs::variant_name(row.enchantment),
                                                  item_fingerprint(*state.character.equipment[row.slot]));
    // Checked before the price, so a refused item never sets a savings goal.
    if (refused.contains(refusal)) continue;
    if (!affordable()) {
      savings::set_goal(key, price, "an enchantment", clock);
      goal_set = true;
      // The price is the same for every row, so going on buys nothing more in this loop; it only
      // lets the remaining rows be looked at.
      continue;
    }
    auto sent = core::session::send_command(session, command::WitchEnchant{.enchantment = *ident});
    // One request ends the run whatever its outcome, so the references taken before it are not
    // used again.
    if (sent) return bought(std::move(sent), key);
    const core::CoreError& e = sent.error();
    const std::string lower = core::unicode::lower_unicode(e.whole_text());
    // Only a server error with one of these two texts speaks about the item itself. Any other
    // failure goes to the caller and is not remembered.
    if (e.is(core::CoreError::Kind::ServerError) &&
        (lower.find("cannot enchant") != std::string::npos || lower.find("itemtype") != std::string::npos)) {
      refused.insert(std::move(refusal));
      kLog.info(
          "Enchant: the witch will not put {} on what is in that slot. Leaving it alone until the item is replaced; the other slots go next cycle.",
          gs::variant_name(row.enchantment));
      // Ends the run as a success, so one unsuitable item does not look like a failure of the
      // module.
      return {};
    }
    return core::fail(e);
  }

  // Reached only when no request was sent for the character's own gear. The exclusion settings
  // count for companions too, but the list of refused items does not: a refusal here is returned
  // as an error.
  if (state.dungeons.companions) {
    for (const auto& [companion, member] : *state.dungeons.companions) {
      for (const Row& row : kRows) {
        const auto ident = candidate(witch, row, member.equipment, s);
        if (!ident) continue;
        if (!affordable()) {
          savings::set_goal(key, price, "a companion enchantment", clock);
          goal_set = true;
          continue;
        }
        kLog.debug("Enchant: Enchanting {} companion's {} slot", gs::variant_name(companion),
                   gs::variant_name(row.slot));
        return bought(
            core::session::send_command(
                session, command::WitchEnchantCompanion{.enchantment = *ident, .companion = companion}),
            key);
      }
    }
  }

  // Clears an old goal only if no row in this run was waiting for silver; otherwise the goal just
  // set would be lost.
  if (!goal_set) savings::clear_enchant_goal(key);
  return {};
}

}  // namespace korva_sf_lib::bot::enchant
