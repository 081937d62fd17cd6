// AccountOverview: the per-character dashboard card that the node sends every 15 seconds in an
// "overview" line and returns for the account-overview query. Both carry the same 66 keys: the line
// writes them in declaration order, the query answer as an in-memory value (members sorted by name).
// Times are the game state's local readings; the writers add the local zone's offset for each one.
// The card is filled by `views::account_overview` and sent by the node; it keeps the node's namespace.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/gamestate/portrait.h"

namespace korva_sf_lib::node {

using OptionalTime = std::optional<korva_sf_core::clock::LocalTime>;

struct GuildMemberRow {
  std::string name;
  std::uint16_t level = 0;
  std::string rank;  // "Leader", "Officer", "Member", "Invited"
  OptionalTime last_online;
  std::uint16_t treasure = 0;
  std::uint16_t instructor = 0;
  std::uint16_t pet_level = 0;
  std::uint8_t knights = 0;
  bool portal_fought = false;
  std::optional<std::string> battles;  // "Defense", "Attack", "Both"; none when in no battle
  friend bool operator==(const GuildMemberRow&, const GuildMemberRow&) = default;
};

struct GuildChatRow {
  std::string user;
  std::string time;  // "%H:%M"
  std::string message;
  friend bool operator==(const GuildChatRow&, const GuildChatRow&) = default;
};

// A default-made record is the card of a character without a game state, except for the four values
// the caller knows (see `not_loaded`).
struct AccountOverview {
  std::uint64_t index = 0;
  std::string username;
  std::string name;
  std::string server_url;
  bool logged_in = false;
  bool running = false;
  std::optional<std::string> error;
  std::optional<std::string> guild;
  std::optional<std::uint64_t> guild_members;
  std::optional<std::uint64_t> guild_invited;
  std::vector<GuildMemberRow> guild_member_list;
  std::vector<GuildChatRow> guild_chat;
  std::optional<std::uint32_t> guild_rank;
  std::optional<std::uint32_t> guild_honor;
  std::optional<std::uint16_t> guild_raids;
  OptionalTime guild_attack_until;
  std::optional<std::uint16_t> guild_hydra_fights;
  std::vector<std::string> events;
  std::vector<std::pair<std::string, std::uint32_t>> attributes;
  std::uint64_t next_attribute_cost = 0;
  std::uint32_t rank = 0;
  std::uint64_t album_items = 0;
  std::uint64_t album_monsters = 0;
  std::string current_action = "Not loaded";
  std::string tavern_action = "Idle";
  std::uint64_t backpack_used = 0;
  std::uint64_t backpack_total = 0;
  OptionalTime busy_until;
  OptionalTime arena_until;
  OptionalTime dungeon_until;
  OptionalTime fortress_until;
  OptionalTime gem_search_until;
  std::uint16_t level = 0;
  std::string class_;  // written as "class"
  std::string race;
  bool female = false;
  std::int64_t special_portrait = 0;
  std::optional<korva_sf_core::gamestate::Portrait> portrait;  // "gender" written as "Female" or "Male"
  std::uint32_t honor = 0;
  std::uint64_t souls = 0;
  std::uint32_t stats_bought = 0;
  std::uint32_t mushrooms = 0;
  std::uint64_t silver = 0;
  std::uint64_t experience = 0;
  std::uint64_t next_level_xp = 0;
  std::uint32_t thirst_sec = 0;
  std::uint8_t beer_left = 0;
  std::uint32_t thirst_max_min = 100;
  std::optional<std::string> mount;
  OptionalTime mount_until;
  std::uint32_t mirror_pieces = 0;
  OptionalTime dice_until;
  std::uint8_t dice_left = 0;
  OptionalTime wheel_until;
  std::uint8_t wheel_spins_today = 0;
  std::uint32_t lucky_coins = 0;
  OptionalTime calendar_until;
  OptionalTime pet_explore_until;
  OptionalTime pet_fight_until;
  OptionalTime underworld_until;
  OptionalTime hellevator_until;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> toilet_mana;  // current, capacity
  std::optional<std::uint32_t> toilet_sacrifices_left;
  std::uint32_t quicksand_glasses = 0;
  std::optional<std::string> opening_phase;
  std::optional<std::string> opening_blocking;

  friend bool operator==(const AccountOverview&, const AccountOverview&) = default;

  // The card of a character whose session holds no game state: the name stands for both names.
  static AccountOverview not_loaded(std::string username, std::string server_url, bool running,
                                    std::optional<std::string> error);

  // Compact JSON text, keys in declaration order: the `overview` of the "overview" line. `zone` gives
  // the local zone whose offset each time is written with.
  std::string to_json(const korva_sf_core::clock::Clock& zone = korva_sf_core::clock::system_clock()) const;
  // The same keys and values as an in-memory value: the `data` of the query answer.
  nlohmann::json to_value(
      const korva_sf_core::clock::Clock& zone = korva_sf_core::clock::system_clock()) const;
};

// A local reading as RFC 3339 text with the zone's offset at that reading: seconds always, a fraction of
// 3, 6 or 9 digits only when it is not zero, "Z" for a zero offset.
std::string local_time_text(korva_sf_core::clock::LocalTime t, const korva_sf_core::clock::Clock& zone);

}  // namespace korva_sf_lib::node
