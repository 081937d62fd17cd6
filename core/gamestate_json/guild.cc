/*
 * Turns the guild part of the game state into JSON by streaming it to Out. The write overload for
 * Guild is the root: its fields lead on to the overloads for the emblem, hydra, portal, members,
 * chat and attackable guilds, and members lead on to rank and sign-up. Each record overload opens
 * an object, writes its keys in a fixed order and closes it again, so keys come out in the order
 * of the calls. Chat times take a detour through time_of_day_text, which makes text from
 * nanoseconds.
 */
#include "core/gamestate_json/guild.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/gamestate_json/item.h"
#include "core/gamestate_json/names.h"
#include "core/gamestate_json/out.h"

namespace korva_sf_core::gamestate_json {

namespace gs = gamestate;

void write(Out& out, const command::Emblem& value) {
  out.begin_object();
  field(out, "raw", value.raw);
  out.end_object();
}

// Works on the raw number, so values that match no enumerator still get a name: 0 and 2 both reach
// the last branch, and 200 is caught by the test for more than 3.
void write(Out& out, gs::GuildRank value) {
  const auto code = static_cast<std::uint8_t>(value);
  if (code == 1)
    out.string("Leader");
  else if (code == 3)
    out.string("Member");
  else if (code > 3)
    out.string("Invited");
  else
    out.string("Officer");
}

// Only 1 and 10 are told apart; 0, 3 and 11 all end as Both. A member without a sign-up never gets
// here, as the optional field is written as null.
void write(Out& out, gs::BattlesJoined value) {
  const auto code = static_cast<std::uint8_t>(value);
  out.string(code == 1 ? "Defense" : code == 10 ? "Attack" : "Both");
}

void write(Out& out, const gs::GuildSkillPrice& value) {
  out.begin_object();
  field(out, "silver", value.silver);
  field(out, "mushrooms", value.mushrooms);
  out.end_object();
}

void write(Out& out, const gs::GuildFightTarget& value) {
  out.begin_object();
  field(out, "other", value.other);
  field(out, "date", value.date);
  out.end_object();
}

void write(Out& out, const gs::GuildHydra& value) {
  out.begin_object();
  field(out, "last_battle", value.last_battle);
  field(out, "last_full", value.last_full);
  field(out, "next_battle", value.next_battle);
  field(out, "remaining_fights", value.remaining_fights);
  field(out, "current_life", value.current_life);
  field(out, "max_life", value.max_life);
  field(out, "attributes", value.attributes);
  out.end_object();
}

void write(Out& out, const gs::GuildPortal& value) {
  out.begin_object();
  field(out, "damage_bonus", value.damage_bonus);
  field(out, "defeated_count", value.defeated_count);
  field(out, "life_percentage", value.life_percentage);
  out.end_object();
}

void write(Out& out, const gs::GuildMember& value) {
  out.begin_object();
  field(out, "name", value.name);
  field(out, "battles_joined", value.battles_joined);
  field(out, "level", value.level);
  field(out, "last_online", value.last_online);
  field(out, "treasure_skill", value.treasure_skill);
  field(out, "instructor_skill", value.instructor_skill);
  field(out, "guild_pet_lvl", value.guild_pet_lvl);
  field(out, "guild_rank", value.guild_rank);
  field(out, "portal_fought", value.portal_fought);
  // Each slot in the form of a potion item's kind: {"Potion": {...}}.
  out.key("potions");
  // The array is written by hand because each potion has to be wrapped before it is written.
  out.begin_array();
  for (const auto& potion : value.potions) {
    if (!potion) {
      // An empty slot still takes its place, so the index in the array stays the slot number: a
      // potion in slot 2 alone gives two nulls before it.
      out.null();
      continue;
    }
    // Wrapping the potion as an item kind lets the item writer produce it, so both places share
    // one form.
    gs::ItemType kind = gs::ItemType::of(gs::ItemType::Kind::Potion);
    kind.potion = *potion;
    write(out, kind);
  }
  out.end_array();
  field(out, "knights", value.knights);
  out.end_object();
}

// Splits the time into whole seconds and a nanosecond rest, then prints the rest with 0, 3, 6 or 9
// digits, whichever is the shortest that loses nothing.
std::string time_of_day_text(clock::Nanos since_midnight) {
  using std::chrono::seconds;
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  constexpr std::int64_t kDay = 86'400;
  // A negative time counts as midnight, which also keeps the divisions and remainders below from
  // going negative.
  const std::int64_t total = std::max<std::int64_t>(since_midnight.count(), 0);
  std::int64_t secs = total / kNanosPerSecond;
  std::int64_t frac = total % kNanosPerSecond;
  // Past the day's end only as the leap second: 23:59:59 with a fraction of a second or more.
  if (secs >= kDay) {
    // Counts the fraction from 23:59:59 on and caps it just below two seconds. For 24h + 500ms it
    // is 1.5 s, which ends as 23:59:60.500; anything from 24h + 1s on gives 23:59:60.999999999.
    frac = std::min(total - (kDay - 1) * kNanosPerSecond, 2 * kNanosPerSecond - 1);
    secs = kDay - 1;
  }
  std::int64_t second = secs % 60;
  // Only the leap second gets here, since a plain remainder is below one second. The extra second
  // is not carried into the minute, because hours and minutes are printed from secs.
  if (frac >= kNanosPerSecond) {
    frac -= kNanosPerSecond;
    ++second;
  }
  std::string text = fmt::format("{:02}:{:02}:{:02}", secs / 3600, secs / 60 % 60, second);
  if (frac == 0) return text;
  // Tries the coarsest unit first. 2000 ns is no whole millisecond but is whole microseconds, so
  // it prints .000002; 1500 ns is neither and prints .000001500.
  if (frac % 1'000'000 == 0) return text + fmt::format(".{:03}", frac / 1'000'000);
  if (frac % 1'000 == 0) return text + fmt::format(".{:06}", frac / 1'000);
  return text + fmt::format(".{:09}", frac);
}

void write(Out& out, const gs::ChatMessage& value) {
  out.begin_object();
  field(out, "user", value.user);
  field(out, "time", time_of_day_text(value.time));
  field(out, "message", value.message);
  out.end_object();
}

void write(Out& out, const gs::FightableGuild& value) {
  out.begin_object();
  field(out, "id", value.id);
  field(out, "name", value.name);
  field(out, "emblem", value.emblem);
  field(out, "number_of_members", value.number_of_members);
  field(out, "members_min_level", value.members_min_level);
  field(out, "members_max_level", value.members_max_level);
  field(out, "members_average_level", value.members_average_level);
  field(out, "rank", value.rank);
  field(out, "honor", value.honor);
  out.end_object();
}

void write(Out& out, const gs::Guild& value) {
  out.begin_object();
  field(out, "id", value.id);
  field(out, "name", value.name);
  field(out, "description", value.description);
  field(out, "emblem", value.emblem);
  field(out, "honor", value.honor);
  field(out, "rank", value.rank);
  field(out, "joined", value.joined);
  field(out, "own_treasure_skill", value.own_treasure_skill);
  field(out, "total_treasure_skill", value.total_treasure_skill);
  field(out, "own_instructor_skill", value.own_instructor_skill);
  field(out, "total_instructor_skill", value.total_instructor_skill);
  out.key("upgrade_price");
  // Writes one entry for each skill, also for a skill with no price held, which then shows zeros.
  // The key has to be written just before it.
  variant_map(out, value.upgrade_price);
  field(out, "finished_raids", value.finished_raids);
  // Both planned battles are optional and become null when there is none, so the keys are there in
  // either case.
  field(out, "defending", value.defending);
  field(out, "attacking", value.attacking);
  field(out, "next_attack_possible", value.next_attack_possible);
  field(out, "pet_id", value.pet_id);
  field(out, "own_pet_lvl", value.own_pet_lvl);
  field(out, "pet_max_lvl", value.pet_max_lvl);
  field(out, "hydra", value.hydra);
  field(out, "portal", value.portal);
  field(out, "member_count", value.member_count);
  field(out, "members", value.members);
  field(out, "chat", value.chat);
  field(out, "whispers", value.whispers);
  field(out, "fightable_guilds", value.fightable_guilds);
  out.end_object();
}

}  // namespace korva_sf_core::gamestate_json
