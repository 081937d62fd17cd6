/*
 * Decides what a button press can do from the game state, the given time and the memo of joined
 * battles, and sends nothing itself. button_state answers with a word for the first obstacle it
 * meets, or with a command; once a sign-up has succeeded, the caller reports it through
 * remember_fight_joined. Both build the memo key from the battle's Unix time in the same way, so a
 * later press finds the entry.
 */
#include "app/bot/guild/guild_buttons.h"

#include <chrono>

#include "app/bot/guild/guild_memo.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate/guild.h"
#include "core/gamestate_json/out.h"

namespace korva_sf_lib::bot::guild {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace cmd = korva_sf_core::command;
using korva_sf_core::clock::LocalTime;

const std::optional<gs::GuildFightTarget>& planned(const gs::Guild& g, Button b) {
  return b == Button::Attack ? g.attacking : g.defending;
}

Battle battle_of(Button b) {
  return b == Button::Attack ? Battle::Attack : Battle::Defense;
}

}  // namespace

std::int64_t unix_seconds(LocalTime t, const korva_sf_core::clock::Clock& clock) {
  // The offset is the one valid at t, not at the present moment, so a battle beyond a clock change
  // gets its own. At -5 h, 12:00 local becomes 17:00 UTC.
  const auto offset = korva_sf_core::gamestate_json::local_offset(clock, t);
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch() - offset).count();
}

GuildButtonState button_state(const gs::GameState& state, std::string_view character_key, Button button,
                              LocalTime now, const korva_sf_core::clock::Clock& clock) {
  if (!state.guild) return std::string_view("no_guild");
  const gs::Guild& g = *state.guild;
  switch (button) {
    case Button::Attack:
    case Button::Defense: {
      const auto& fight = planned(g, button);
      // A battle starting exactly now no longer counts as planned.
      if (!fight || fight->date <= now) return std::string_view("nothing_planned");
      const std::int64_t now_unix = unix_seconds(now, clock);
      const std::string key = GuildFightMemo::key_for(character_key, battle_of(button),
                                                      unix_seconds(fight->date, clock), now_unix);
      if (GuildFightMemo::joined(key, now_unix)) return std::string_view("already");
      if (button == Button::Attack) return cmd::Command(cmd::GuildJoinAttack{});
      return cmd::Command(cmd::GuildJoinDefense{});
    }
    case Button::Hydra:
      if (g.pet_id == 0) return std::string_view("no_pet");
      if (g.hydra.remaining_fights == 0) return std::string_view("done_today");
      if (g.hydra.next_battle && *g.hydra.next_battle > now) return std::string_view("cooldown");
      return cmd::Command(cmd::GuildPetBattle{.use_mushroom = false});
    case Button::Portal:
      // Leaves the switch for the portal checks below; the other buttons return inside it.
      break;
  }
  if (state.character.level < 99) return std::string_view("level");
  if (g.portal.life_percentage == 0) return std::string_view("done_today");
  const auto today = std::chrono::floor<std::chrono::days>(now);
  for (const gs::GuildMember& m : g.members) {
    // Names must match exactly, case included. Days are compared as local calendar days: a fight
    // at 23:59 does not block one at 00:00.
    if (m.name != state.character.name || !m.portal_fought) continue;
    if (std::chrono::floor<std::chrono::days>(*m.portal_fought) == today)
      return std::string_view("done_today");
  }
  return cmd::Command(cmd::GuildPortalBattle{});
}

void remember_fight_joined(const gs::GameState& state, std::string_view character_key, Button button,
                           LocalTime now, const korva_sf_core::clock::Clock& clock) {
  if (button == Button::Hydra || button == Button::Portal || !state.guild) return;
  const auto& fight = planned(*state.guild, button);
  // Without a planned battle there is no date to build a key from.
  if (!fight) return;
  const std::int64_t now_unix = unix_seconds(now, clock);
  GuildFightMemo::remember_joined(
      GuildFightMemo::key_for(character_key, battle_of(button), unix_seconds(fight->date, clock), now_unix),
      now_unix);
}

}  // namespace korva_sf_lib::bot::guild
