/*
 * Walks the bag in slot order, holding the session lock, and sends a wash command for the first
 * item that passes the settings and is not among the remembered refusals. The remembered keys are
 * first cut down to what the bag still holds, then consulted, and extended when the server refuses
 * an item. A run ends after one command whatever the answer, so further items wait for later runs.
 */
#include "app/bot/upkeep/wash.h"

#include <fmt/format.h>

#include <set>
#include <string>

#include "app/bot/module/context.h"
#include "app/bot/upkeep/item/locks.h"
#include "app/bot/upkeep/wash_memory.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::wash {

namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace command = korva_sf_core::command;

constexpr core::log::Target kLog("korva_sf_lib::bot::wash");

bool class_allows(const gs::Item& item, gs::Class own, const config::BotConfig& s) {
  if (!item.class_) return s.wash_items_no_class;
  if (*item.class_ == own) return s.wash_items_own_class;
  return s.wash_items_other_class;
}

bool washable(const gs::Item& item, gs::Class own, const config::BotConfig& s) {
  // The gem rule concerns weapons alone: a gemmed ring passes, and so does a weapon whose socket
  // is empty.
  if (item.is_washed || !item.typ.is_equipment() || !class_allows(item, own, s)) return false;
  const bool gemmed = item.gem_slot && item.gem_slot->filled;
  return item.typ.kind != gs::ItemType::Kind::Weapon || s.wash_items_gem_weapon || !gemmed;
}

}  // namespace

core::Result<void> run(const module::ModuleContext& ctx) {
  const config::BotConfig& s = ctx.settings;
  if (!s.wash_items) return {};
  std::unique_lock lock(ctx.session->lock);
  core::Session& session = ctx.session->session;
  // Tested after the switch, so a disabled module succeeds even with no game state, while an
  // enabled one fails here.
  if (!session.gamestate) return core::fail(core::CoreError::empty_response());
  const gs::GameState& state = *session.gamestate;
  if (!state.tavern.toilet || state.tavern.toilet->aura == 0) return {};
  module::HeldKeys<std::string>& refused = ctx.memory.of<WashMemory>().refused;

  const gs::Backpack& bag = state.character.inventory;
  if (refused.size() != 0) {
    std::set<std::string, std::less<>> in_bag;
    for (const auto& it : bag)
      if (it) in_bag.insert(item::fmt_item_key(it->command_ident()));
    refused.keep_held([&](const std::string& identity) { return in_bag.contains(identity); });
  }
  for (std::size_t i = 0; i < bag.size(); ++i) {
    const auto& it = bag[i];
    if (!it || !washable(*it, state.character.class_, s)) continue;
    std::string identity = item::fmt_item_key(it->command_ident());
    // The key describes the item and not its slot, so identical twins of a refused item are
    // skipped too.
    if (refused.contains(identity)) continue;
    // The bag place is one-based: index 1 goes out as "1/2".
    auto sent = core::session::send_command(
        session, command::Custom{.cmd_name = "PlayerToilettWash", .arguments = {fmt::format("1/{}", i + 1)}});
    if (sent) return {};
    // Lower-casing lets "Move Not ALLOWED" match. Other errors fail the run and leave the item
    // unremembered.
    if (core::unicode::lower_unicode(sent.error().whole_text()).find("move not allowed") == std::string::npos)
      return core::fail(sent.error());
    kLog.info("Wash: the server will not wash the item in bag slot {}, leaving it", i + 1);
    refused.insert(std::move(identity));
    return {};
  }
  return {};
}

}  // namespace korva_sf_lib::bot::wash
