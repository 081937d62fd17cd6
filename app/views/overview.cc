/*
 * Turns an `AccountOverview` into JSON in two forms from one description of its layout.
 * `write_record` walks the card once and is a template over its sink: `to_json` hands it a text
 * writer, `to_value` a builder of an in-memory value. Both forms thus share the same keys, null
 * rules and conversions. The small `write_*` helpers supply the values that may be absent or
 * nested, and times pass through `write_time` to `local_time_text`, which needs the caller's
 * `zone`.
 */
#include "app/views/overview.h"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/gamestate/enums.h"
#include "core/gamestate_json/out.h"
#include "core/json/value_builder.h"
#include "core/json/writer.h"

namespace korva_sf_lib::node {

namespace clk = korva_sf_core::clock;
namespace json = korva_sf_core::json;

namespace {

// Like the other `write_*` helpers, this emits exactly one value, so it must directly follow a
// `key` call. An absent text becomes null and its key stays, which keeps the set of keys the same
// for each card.
template <class W>
void write_opt_text(W& w, const std::optional<std::string>& v) {
  if (v)
    w.string(*v);
  else
    w.null();
}

// `U` lets one helper serve the 16, 32 and 64 bit counters. Zero and absent stay apart: a held 0
// is written as 0, an empty optional as null.
template <class W, class U>
void write_opt_unsigned(W& w, const std::optional<U>& v) {
  if (v)
    w.unsigned_int(*v);
  else
    w.null();
}

// The zone's offset is looked up for each reading, so two times in one card can carry different
// offsets when a clock change lies between them.
template <class W>
void write_time(W& w, const OptionalTime& t, const clk::Clock& zone) {
  if (t)
    w.string(local_time_text(*t, zone));
  else
    w.null();
}

template <class W>
void write_guild_member_list(W& w, const std::vector<GuildMemberRow>& rows, const clk::Clock& zone) {
  // No rows give an empty array, not null.
  w.begin_array();
  for (const GuildMemberRow& r : rows) {
    w.begin_object();
    w.key("name").string(r.name);
    w.key("level").unsigned_int(r.level);
    w.key("rank").string(r.rank);
    w.key("last_online");
    write_time(w, r.last_online, zone);
    w.key("treasure").unsigned_int(r.treasure);
    w.key("instructor").unsigned_int(r.instructor);
    w.key("pet_level").unsigned_int(r.pet_level);
    w.key("knights").unsigned_int(r.knights);
    w.key("portal_fought").boolean(r.portal_fought);
    w.key("battles");
    write_opt_text(w, r.battles);
    w.end_object();
  }
  w.end_array();
}

template <class W>
void write_guild_chat(W& w, const std::vector<GuildChatRow>& rows) {
  w.begin_array();
  for (const GuildChatRow& r : rows) {
    w.begin_object();
    w.key("user").string(r.user);
    w.key("time").string(r.time);
    w.key("message").string(r.message);
    w.end_object();
  }
  w.end_array();
}

// Without a portrait the whole object is replaced by null, so a reader can tell "no portrait" from
// one whose parts are all 0.
template <class W>
void write_portrait(W& w, const std::optional<korva_sf_core::gamestate::Portrait>& p) {
  if (!p) {
    w.null();
    return;
  }
  w.begin_object();
  // A gender other than `Female` is written as "Male".
  w.key("gender").string(p->gender == korva_sf_core::gamestate::Gender::Female ? "Female" : "Male");
  w.key("hair_color").unsigned_int(p->hair_color);
  w.key("hair").unsigned_int(p->hair);
  w.key("mouth").unsigned_int(p->mouth);
  w.key("brows").unsigned_int(p->brows);
  w.key("eyes").unsigned_int(p->eyes);
  w.key("beards").unsigned_int(p->beards);
  w.key("nose").unsigned_int(p->nose);
  w.key("ears").unsigned_int(p->ears);
  w.key("extra").unsigned_int(p->extra);
  w.key("horns").unsigned_int(p->horns);
  // Written as signed because the value can be below zero, unlike the other portrait numbers.
  w.key("special_portrait").signed_int(p->special_portrait);
  w.end_object();
}

// The pair becomes an array of two numbers, current before capacity: {3, 10} is written as [3,10].
template <class W>
void write_toilet_mana(W& w, const std::optional<std::pair<std::uint32_t, std::uint32_t>>& mana) {
  if (!mana) {
    w.null();
    return;
  }
  w.begin_array().unsigned_int(mana->first).unsigned_int(mana->second).end_array();
}

// The order of the statements is the key order of the text form, so moving one changes the output
// of `to_json`. The in-memory form sorts its members and is not affected. A new field is added
// here once and then appears in both forms.
template <class W>
void write_record(W& w, const AccountOverview& o, const clk::Clock& zone) {
  // Joins key and value in one call, so that a time can't be written without its key.
  auto time = [&](std::string_view key, const OptionalTime& t) {
    w.key(key);
    write_time(w, t, zone);
  };
  w.begin_object();
  w.key("index").unsigned_int(o.index);
  w.key("username").string(o.username);
  w.key("name").string(o.name);
  w.key("server_url").string(o.server_url);
  w.key("logged_in").boolean(o.logged_in);
  w.key("running").boolean(o.running);
  w.key("error");
  write_opt_text(w, o.error);
  w.key("guild");
  write_opt_text(w, o.guild);
  w.key("guild_members");
  write_opt_unsigned(w, o.guild_members);
  w.key("guild_invited");
  write_opt_unsigned(w, o.guild_invited);
  w.key("guild_member_list");
  write_guild_member_list(w, o.guild_member_list, zone);
  w.key("guild_chat");
  write_guild_chat(w, o.guild_chat);
  w.key("guild_rank");
  write_opt_unsigned(w, o.guild_rank);
  w.key("guild_honor");
  write_opt_unsigned(w, o.guild_honor);
  w.key("guild_raids");
  write_opt_unsigned(w, o.guild_raids);
  time("guild_attack_until", o.guild_attack_until);
  w.key("guild_hydra_fights");
  write_opt_unsigned(w, o.guild_hydra_fights);
  w.key("events").begin_array();
  for (const std::string& e : o.events)
    w.string(e);
  w.end_array();
  // Written as an array of [name, value] pairs and not as an object, which keeps the order of the
  // vector even in the form that sorts members: [["Strength",10],["Dexterity",20]].
  w.key("attributes").begin_array();
  for (const auto& [attribute, value] : o.attributes)
    w.begin_array().string(attribute).unsigned_int(value).end_array();
  w.end_array();
  w.key("next_attribute_cost").unsigned_int(o.next_attribute_cost);
  w.key("rank").unsigned_int(o.rank);
  w.key("album_items").unsigned_int(o.album_items);
  w.key("album_monsters").unsigned_int(o.album_monsters);
  w.key("current_action").string(o.current_action);
  w.key("tavern_action").string(o.tavern_action);
  w.key("backpack_used").unsigned_int(o.backpack_used);
  w.key("backpack_total").unsigned_int(o.backpack_total);
  time("busy_until", o.busy_until);
  time("arena_until", o.arena_until);
  time("dungeon_until", o.dungeon_until);
  time("fortress_until", o.fortress_until);
  time("gem_search_until", o.gem_search_until);
  w.key("level").unsigned_int(o.level);
  w.key("class").string(o.class_);
  w.key("race").string(o.race);
  w.key("female").boolean(o.female);
  // This number belongs to the card itself and is independent of the one inside `portrait`;
  // neither is copied from the other here.
  w.key("special_portrait").signed_int(o.special_portrait);
  w.key("portrait");
  write_portrait(w, o.portrait);
  w.key("honor").unsigned_int(o.honor);
  w.key("souls").unsigned_int(o.souls);
  w.key("stats_bought").unsigned_int(o.stats_bought);
  w.key("mushrooms").unsigned_int(o.mushrooms);
  w.key("silver").unsigned_int(o.silver);
  w.key("experience").unsigned_int(o.experience);
  w.key("next_level_xp").unsigned_int(o.next_level_xp);
  w.key("thirst_sec").unsigned_int(o.thirst_sec);
  w.key("beer_left").unsigned_int(o.beer_left);
  w.key("thirst_max_min").unsigned_int(o.thirst_max_min);
  w.key("mount");
  write_opt_text(w, o.mount);
  time("mount_until", o.mount_until);
  w.key("mirror_pieces").unsigned_int(o.mirror_pieces);
  time("dice_until", o.dice_until);
  w.key("dice_left").unsigned_int(o.dice_left);
  time("wheel_until", o.wheel_until);
  w.key("wheel_spins_today").unsigned_int(o.wheel_spins_today);
  w.key("lucky_coins").unsigned_int(o.lucky_coins);
  time("calendar_until", o.calendar_until);
  time("pet_explore_until", o.pet_explore_until);
  time("pet_fight_until", o.pet_fight_until);
  time("underworld_until", o.underworld_until);
  time("hellevator_until", o.hellevator_until);
  w.key("toilet_mana");
  write_toilet_mana(w, o.toilet_mana);
  w.key("toilet_sacrifices_left");
  write_opt_unsigned(w, o.toilet_sacrifices_left);
  w.key("quicksand_glasses").unsigned_int(o.quicksand_glasses);
  w.key("opening_phase");
  write_opt_text(w, o.opening_phase);
  w.key("opening_blocking");
  write_opt_text(w, o.opening_blocking);
  w.end_object();
}

}  // namespace

// `t` already is a local reading, so its digits are printed unshifted and the offset is only
// appended. 14:05:09 in a zone one hour east gives "14:05:09+01:00", not 15:05:09.
std::string local_time_text(clk::LocalTime t, const clk::Clock& zone) {
  using namespace std::chrono;
  // `floor` rounds towards the past also for readings before the epoch, where a plain cast would
  // round towards zero. The time of day and the fraction below therefore can't be negative.
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  const auto nanos = (t - secs).count();
  if (nanos != 0) {
    // Picks the shortest of the three widths that loses nothing: 500,000,000 gives ".500", 1,000
    // gives ".000001" and 1 gives ".000000001". The test for millions must come first, since a
    // multiple of a million is also a multiple of a thousand and would otherwise get six digits.
    if (nanos % 1'000'000 == 0)
      fmt::format_to(std::back_inserter(out), ".{:03}", nanos / 1'000'000);
    else if (nanos % 1000 == 0)
      fmt::format_to(std::back_inserter(out), ".{:06}", nanos / 1000);
    else
      fmt::format_to(std::back_inserter(out), ".{:09}", nanos);
  }
  const auto offset = korva_sf_core::gamestate_json::local_offset(zone, t).count();
  // Rounds the size of the offset without its sign, so east and west round alike. 561 seconds
  // become 591 / 60 = 9 minutes; 20 seconds become 50 / 60 = 0.
  const auto minutes = ((offset < 0 ? -offset : offset) + 30) / 60;
  // Tests the rounded minutes and not the offset, so an offset of -20 seconds ends in "Z" and not
  // in "-00:00". Otherwise the sign comes from the offset and the digits from the minutes: -19,800
  // seconds give 330 minutes, written "-05:30".
  if (minutes == 0)
    out += 'Z';
  else
    fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60,
                   minutes % 60);
  return out;
}

AccountOverview AccountOverview::not_loaded(std::string username, std::string server_url, bool running,
                                            std::optional<std::string> error) {
  AccountOverview o;
  // Copies the name before the next line moves it away; in the other order `name` would be taken
  // from a moved-from string.
  o.name = username;
  o.username = std::move(username);
  o.server_url = std::move(server_url);
  o.running = running;
  o.error = std::move(error);
  return o;
}

std::string AccountOverview::to_json(const clk::Clock& zone) const {
  std::string out;
  json::Writer w(out);
  write_record(w, *this, zone);
  return out;
}

nlohmann::json AccountOverview::to_value(const clk::Clock& zone) const {
  json::ValueBuilder b;
  // Runs to the closing of the outer object before `take` hands the value over.
  write_record(b, *this, zone);
  return b.take();
}

}  // namespace korva_sf_lib::node
