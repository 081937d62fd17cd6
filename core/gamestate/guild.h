// The own guild and a looked-up guild: members, skills, hydra, portal, attack targets, and the
// readers of the guild answers (save, member names, potions, knights, fightable guilds, skill prices).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/gamestate/command_records.h"
#include "core/gamestate/enums.h"
#include "core/gamestate/items.h"

namespace korva_sf_core::gamestate {

// Which guild battles a member signed up for (the game's numbers).
enum class BattlesJoined : std::uint8_t { Defense = 1, Attack = 10, Both = 11 };

enum class GuildRank : std::uint8_t { Leader = 1, Officer = 2, Member = 3, Invited = 4 };

struct GuildMember {
  std::string name;
  std::optional<BattlesJoined> battles_joined;
  std::uint16_t level = 0;
  std::optional<clock::LocalTime> last_online;
  std::uint16_t treasure_skill = 0;
  std::uint16_t instructor_skill = 0;
  std::uint16_t guild_pet_lvl = 0;
  GuildRank guild_rank = GuildRank::Member;
  std::optional<clock::LocalTime> portal_fought;
  std::array<std::optional<Potion>, 3> potions{};
  std::uint8_t knights = 0;
};

struct GuildHydra {
  std::optional<clock::LocalTime> last_battle;
  std::optional<clock::LocalTime> last_full;
  std::optional<clock::LocalTime> next_battle;
  std::uint16_t remaining_fights = 0;
  std::uint64_t current_life = 0;
  std::uint64_t max_life = 0;
  AttributeMap attributes{};
};

struct GuildPortal {
  std::uint8_t damage_bonus = 0;
  std::uint8_t defeated_count = 0;
  std::uint8_t life_percentage = 0;
};

struct GuildSkillPrice {
  std::uint64_t silver = 0;
  std::uint16_t mushrooms = 0;
};

struct GuildFightTarget {
  std::uint32_t other = 0;
  clock::LocalTime date{};

  // From (guild id, time): present only when the id is neither 0 nor 1 and the time converts.
  static Result<std::optional<GuildFightTarget>> from_numbers(std::span<const std::int64_t> numbers,
                                                              std::int64_t offset);
};

struct FightableGuild {
  std::uint32_t id = 0;
  std::string name;
  command::Emblem emblem;
  std::uint8_t number_of_members = 0;
  std::uint32_t members_min_level = 0;
  std::uint32_t members_max_level = 0;
  std::uint32_t members_average_level = 0;
  std::uint32_t rank = 0;
  std::uint32_t honor = 0;
};

// One line of the guild chat or of the whispers.
struct ChatMessage {
  std::string user;
  // The line's clock time as time since midnight.
  clock::Nanos time{};
  std::string message;
};

struct Guild {
  std::uint32_t id = 0;
  std::string name;
  std::string description;
  command::Emblem emblem;
  std::uint32_t honor = 0;
  std::uint32_t rank = 0;
  std::optional<clock::LocalTime> joined;
  std::uint16_t own_treasure_skill = 0;
  std::uint16_t total_treasure_skill = 0;
  std::uint16_t own_instructor_skill = 0;
  std::uint16_t total_instructor_skill = 0;
  std::map<GuildSkill, GuildSkillPrice> upgrade_price;
  std::uint16_t finished_raids = 0;
  std::optional<GuildFightTarget> defending;
  std::optional<GuildFightTarget> attacking;
  std::optional<clock::LocalTime> next_attack_possible;
  std::uint32_t pet_id = 0;
  std::uint16_t own_pet_lvl = 0;
  std::uint16_t pet_max_lvl = 0;
  GuildHydra hydra;
  GuildPortal portal;
  std::uint8_t member_count = 0;
  std::vector<GuildMember> members;
  std::vector<ChatMessage> chat;
  std::vector<ChatMessage> whispers;
  std::vector<FightableGuild> fightable_guilds;

  // "owngroupsave"
  Result<void> update_from_save(std::string_view value, std::int64_t offset);
  // "owngroupmember", "owngrouppotion", "owngroupknights": never fail.
  void update_member_names(std::string_view value);
  void update_member_potions(std::string_view value);
  void update_member_knights(std::string_view value);
  // "fightablegroups"
  Result<void> update_fightable_guilds(std::string_view value);
  // "groupskillprice"
  Result<void> update_skill_prices(std::span<const std::int64_t> numbers);
  // "owngroupdescription": "emblem§description", or the description alone (the emblem kept).
  void update_description(std::string_view text);

  // The lines of "chathistory" / "chatwhisper" ("12:34 name:§ text" per '/'-piece); unreadable
  // lines are skipped.
  static std::vector<ChatMessage> chat_lines(std::string_view value);
};

struct OtherGuildMember {
  std::string name;
  std::uint16_t instructor_lvl = 0;
  std::uint16_t treasure_lvl = 0;
  GuildRank rank = GuildRank::Member;
  std::uint16_t level = 0;
  std::uint16_t pet_lvl = 0;
  std::optional<clock::LocalTime> last_active;
};

// A looked-up guild, built during one update and then kept in the lookup under its name.
struct OtherGuild {
  std::optional<std::string> attacks;
  std::optional<std::string> defends_against;
  std::uint32_t attack_cost = 0;
  std::string description;
  std::uint32_t honor = 0;
  std::uint16_t finished_raids = 0;
  std::uint8_t member_count = 0;
  std::vector<OtherGuildMember> members;
  // Kept with the record, not written by its JSON view.
  std::string name;
  std::uint32_t rank = 0;
  command::Emblem emblem;

  // "othergroup"
  Result<void> update_from_save(std::string_view value, std::int64_t offset);
  // "othergroupmember": one member per ','-separated name.
  void update_member_names(std::string_view value);
  // "othergroupdescription": as the own guild's, but without '§' the emblem becomes empty.
  void update_description(std::string_view text);
};

}  // namespace korva_sf_core::gamestate
