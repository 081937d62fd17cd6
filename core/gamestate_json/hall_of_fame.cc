/*
 * Writes the Hall of Fame lists as JSON through Out. The HallOfFames overload is the root and
 * writes each total next to its list; the rows of a list then go to the overload for their type.
 * Rows differ in which keys they have and whether rank or name comes first, and the order of the
 * calls is the order in the output.
 */
#include "core/gamestate_json/hall_of_fame.h"

#include <cstdint>

#include "core/gamestate/social.h"
#include "core/gamestate_json/out.h"

namespace korva_sf_core::gamestate_json {

// The total is a value of its own and not the size of the list beside it: an unset total is null
// while its list is still [], and a total of 0 can stand next to a row.
void write(Out& out, const gamestate::HallOfFames& v) {
  out.begin_object();
  field(out, "players_total", v.players_total);
  field(out, "players", v.players);
  field(out, "guilds_total", v.guilds_total);
  field(out, "guilds", v.guilds);
  field(out, "fortresses_total", v.fortresses_total);
  field(out, "fortresses", v.fortresses);
  field(out, "pets_total", v.pets_total);
  field(out, "pets", v.pets);
  field(out, "hellevator_total", v.hellevator_total);
  field(out, "hellevator", v.hellevator);
  field(out, "underworlds_total", v.underworlds_total);
  field(out, "underworlds", v.underworlds);
  out.end_object();
}

void write(Out& out, const gamestate::HallOfFamePlayer& v) {
  out.begin_object();
  field(out, "rank", v.rank);
  field(out, "name", v.name);
  field(out, "guild", v.guild);
  field(out, "level", v.level);
  field(out, "honor", v.honor);
  // The member has a trailing underscore because class is a C++ keyword; the key in the JSON goes
  // without it.
  field(out, "class", v.class_);
  // A player without a flag gets null, and so does one without a guild.
  field(out, "flag", v.flag);
  out.end_object();
}

void write(Out& out, const gamestate::HallOfFameGuild& v) {
  out.begin_object();
  field(out, "name", v.name);
  field(out, "rank", v.rank);
  field(out, "leader", v.leader);
  field(out, "member_count", v.member_count);
  field(out, "honor", v.honor);
  field(out, "is_attacked", v.is_attacked);
  out.end_object();
}

void write(Out& out, const gamestate::HallOfFameFortress& v) {
  out.begin_object();
  field(out, "name", v.name);
  field(out, "rank", v.rank);
  field(out, "guild", v.guild);
  field(out, "upgrade", v.upgrade);
  field(out, "honor", v.honor);
  out.end_object();
}

void write(Out& out, const gamestate::HallOfFamePets& v) {
  out.begin_object();
  field(out, "name", v.name);
  field(out, "rank", v.rank);
  field(out, "guild", v.guild);
  field(out, "collected", v.collected);
  field(out, "honor", v.honor);
  field(out, "unknown", v.unknown);
  out.end_object();
}

void write(Out& out, const gamestate::HallOfFameHellevator& v) {
  out.begin_object();
  // Widened to 64 bits before writing. The braces only compile when the conversion cannot lose
  // anything, so a later change to a signed type would be refused here.
  field(out, "rank", std::uint64_t{v.rank});
  field(out, "name", v.name);
  field(out, "tokens", std::uint64_t{v.tokens});
  out.end_object();
}

void write(Out& out, const gamestate::HallOfFameUnderworld& v) {
  out.begin_object();
  field(out, "rank", v.rank);
  field(out, "name", v.name);
  field(out, "guild", v.guild);
  field(out, "upgrade", v.upgrade);
  field(out, "honor", v.honor);
  field(out, "unknown", v.unknown);
  out.end_object();
}

}  // namespace korva_sf_core::gamestate_json
