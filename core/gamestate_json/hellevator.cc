/*
 * Writes the Hellevator event as JSON through Out. The Hellevator overload is the root with the
 * event's dates; the running event hangs under its active key and leads on to raid floors, monster
 * rewards, treats, daily rewards and the current monster. Reward kinds and elements become names
 * here, by a table and a switch, and both give Unknown for a value they do not list.
 */
#include "core/gamestate_json/hellevator.h"

#include <cstddef>
#include <string_view>

#include "core/gamestate/unlockables.h"
#include "core/gamestate_json/out.h"

namespace korva_sf_core::gamestate_json {

namespace {

using RewardKind = gamestate::HellevatorMonsterRewardType::Kind;

// In the order of HellevatorMonsterRewardType::Kind.
constexpr std::string_view kRewardNames[] = {"Points",    "Tickets", "Mushrooms", "Silver",
                                             "LuckyCoin", "Wood",    "Stone",     "Arcane",
                                             "Metal",     "Souls",   "Fruit",     "Unknown"};
// Fails the build when a kind is added without a name, as long as Unknown stays the last kind. It
// checks the count and not the order, so a new name has to go at the same position as its kind.
static_assert(std::size(kRewardNames) == static_cast<std::size_t>(RewardKind::Unknown) + 1);

// Values beyond the three named elements share the default. The views point at string literals, so
// they stay valid after the return.
std::string_view element_name(gamestate::MonsterElement e) {
  switch (e) {
    case gamestate::MonsterElement::Fire:
      return "Fire";
    case gamestate::MonsterElement::Cold:
      return "Cold";
    case gamestate::MonsterElement::Lightning:
      return "Lightning";
    default:
      return "Unknown";
  }
}

}  // namespace

void write(Out& out, const gamestate::Hellevator& v) {
  out.begin_object();
  field(out, "start", v.start);
  field(out, "end", v.end);
  field(out, "collect_time_end", v.collect_time_end);
  // Null when no event data is held; otherwise the whole running event as a nested object.
  field(out, "active", v.active);
  out.end_object();
}

void write(Out& out, const gamestate::HellevatorActive& v) {
  out.begin_object();
  field(out, "key_cards", v.key_cards);
  field(out, "current_floor", v.current_floor);
  field(out, "points", v.points);
  field(out, "has_final_reward", v.has_final_reward);
  field(out, "guild_points_today", v.guild_points_today);
  field(out, "guild_rank", v.guild_rank);
  field(out, "guild_rank_of", v.guild_rank_of);
  field(out, "guild_raid_floors", v.guild_raid_floors);
  // The two raid times are plain values and not optional, so an unset one shows as
  // 1970-01-01T00:00:00Z and not as null, unlike the dates further down.
  field(out, "guild_raid_signup_start", v.guild_raid_signup_start);
  field(out, "guild_raid_start", v.guild_raid_start);
  field(out, "monster_rewards", v.monster_rewards);
  field(out, "own_best_floor", v.own_best_floor);
  // A fixed set of three treats, written in full even when none was filled in.
  field(out, "shop_items", v.shop_items);
  field(out, "current_treat", v.current_treat);
  field(out, "next_card_generated", v.next_card_generated);
  field(out, "next_reset", v.next_reset);
  field(out, "start_contrib_date", v.start_contrib_date);
  field(out, "rewards_yesterday", v.rewards_yesterday);
  field(out, "rewards_today", v.rewards_today);
  field(out, "rewards_next", v.rewards_next);
  field(out, "daily_treat_bonus", v.daily_treat_bonus);
  field(out, "current_monster", v.current_monster);
  field(out, "earned_today", v.earned_today);
  field(out, "earned_yesterday", v.earned_yesterday);
  field(out, "brackets", v.brackets);
  out.end_object();
}

void write(Out& out, const gamestate::HellevatorRaidFloor& v) {
  out.begin_object();
  field(out, "today", v.today);
  field(out, "yesterday", v.yesterday);
  field(out, "point_reward", v.point_reward);
  field(out, "silver_reward", v.silver_reward);
  // The names assigned to the floor for today; an empty list is written as [].
  field(out, "today_assigned", v.today_assigned);
  field(out, "yesterday_assigned", v.yesterday_assigned);
  out.end_object();
}

void write(Out& out, const gamestate::HellevatorMonsterReward& v) {
  out.begin_object();
  field(out, "typ", v.typ);
  field(out, "amount", v.amount);
  out.end_object();
}

// The kind picks the name from the table, and only Fruit carries more than that. Souls gives
// "Souls", while Fruit with the Fire habitat gives {"Fruit":"Fire"}.
void write(Out& out, const gamestate::HellevatorMonsterRewardType& v) {
  const std::size_t at = static_cast<std::size_t>(v.kind);
  // The bounds check comes before the lookup, so a kind with a number past the table gets Unknown
  // and does not read outside it.
  const std::string_view name = at < std::size(kRewardNames) ? kRewardNames[at] : "Unknown";
  // The habitat is a plain member that is there for every kind, but it is left out of the output
  // for all but Fruit.
  if (v.kind != RewardKind::Fruit) return tag(out, name);
  // Opens the object and its one key; the habitat has to follow as the value before the object is
  // closed.
  begin_tagged(out, name);
  write(out, v.fruit);
  end_tagged(out);
}

void write(Out& out, const gamestate::HellevatorTreat& v) {
  out.begin_object();
  field(out, "is_special", v.is_special);
  field(out, "typ", v.typ);
  field(out, "price", v.price);
  field(out, "duration", v.duration);
  field(out, "effect_strength", v.effect_strength);
  out.end_object();
}

void write(Out& out, const gamestate::HellevatorDailyReward& v) {
  out.begin_object();
  field(out, "start_level", v.start_level);
  field(out, "end_level", v.end_level);
  field(out, "gold_chests", v.gold_chests);
  field(out, "silver", v.silver);
  field(out, "fortress_chests", v.fortress_chests);
  field(out, "wood", v.wood);
  field(out, "stone", v.stone);
  field(out, "blacksmith_chests", v.blacksmith_chests);
  field(out, "arcane", v.arcane);
  field(out, "metal", v.metal);
  out.end_object();
}

void write(Out& out, const gamestate::HellevatorTreatBonus& v) {
  out.begin_object();
  field(out, "typ", v.typ);
  field(out, "amount", v.amount);
  out.end_object();
}

void write(Out& out, const gamestate::HellevatorMonster& v) {
  out.begin_object();
  field(out, "id", v.id);
  field(out, "level", v.level);
  // The element is turned into its name first and then written as a string.
  field(out, "typ", element_name(v.typ));
  out.end_object();
}

}  // namespace korva_sf_core::gamestate_json
