// The JSON form of the own guild: standing, skill prices, planned battles, hydra, portal, members, chat
// and the guilds it can attack. The emblem and rank forms also serve the looked-up guilds.
#pragma once

#include <string>

#include "core/base/clock.h"
#include "core/gamestate/guild.h"

namespace korva_sf_core::gamestate_json {

class Out;

// {"raw": the game's own text}
void write(Out& out, const command::Emblem& value);
// Leader, Officer, Member or Invited (a number above Member is Invited, any other Officer).
void write(Out& out, gamestate::GuildRank value);
// Defense, Attack or Both (any other number is Both).
void write(Out& out, gamestate::BattlesJoined value);
void write(Out& out, const gamestate::GuildSkillPrice& value);
void write(Out& out, const gamestate::GuildFightTarget& value);
void write(Out& out, const gamestate::GuildHydra& value);
void write(Out& out, const gamestate::GuildPortal& value);
void write(Out& out, const gamestate::GuildMember& value);
void write(Out& out, const gamestate::ChatMessage& value);
void write(Out& out, const gamestate::FightableGuild& value);
void write(Out& out, const gamestate::Guild& value);

// 07:03:09, 07:03:09.250, 07:03:09.000002, 07:03:09.000001500 from the time since midnight; a time in
// the day's last extra second shows as second 60.
std::string time_of_day_text(clock::Nanos since_midnight);

}  // namespace korva_sf_core::gamestate_json
