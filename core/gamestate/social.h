// The social side of the state: mail (inbox, news, combat log, claimables), the hall-of-fame pages,
// looked-up players and the lookup cache, with their readers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/gamestate/arena.h"
#include "core/gamestate/character.h"
#include "core/gamestate/enums.h"
#include "core/gamestate/fortress.h"
#include "core/gamestate/guild.h"
#include "core/gamestate/items.h"
#include "core/gamestate/rewards.h"

namespace korva_sf_core::gamestate {

// ---- Mail ------------------------------------------------------------------------------------------

enum class MessageType : std::uint8_t { Normal = 0, GuildInvite = 1, GuildKicked = 2 };

struct InboxEntry {
  // Derived from the title. A guild message keeps its code there, so a GuildKicked entry still has
  // the title "3".
  MessageType msg_typ = MessageType::Normal;
  std::string from;
  std::int32_t msg_id = 0;
  std::string title;
  clock::LocalTime date{};
  bool read = false;

  // One "messagelist" piece: id,from,read,title,date (the title may hold commas).
  static Result<InboxEntry> parse(std::string_view piece, std::int64_t offset);
  // Reads the id alone; parse calls it after the title and date, so their errors are reported
  // first.
  static Result<std::int32_t> msg_id_from_piece(std::string_view piece);
};

// read_news fills this by position, so a change to the order of the fields must be made there too.
struct NewsEntry {
  // Holds the raw timestamp of the news, so two entries with the same stamp share an id.
  std::int64_t news_id = 0;
  std::string title;
  clock::LocalTime date{};
  // True only for the text "1"; other values count as unread and do not fail the entry.
  bool read = false;
};

// An opened claimable: its items and resources.
struct OpenClaimable {
  std::vector<Item> items;
  std::vector<Reward> resources;
};

// Each read method replaces one list and leaves the rest of the mail as it was.
struct Mail {
  std::vector<CombatLogEntry> combat_log;
  std::uint16_t inbox_capacity = 0;
  std::vector<InboxEntry> inbox;
  std::vector<NewsEntry> news_inbox;
  std::vector<Claimable> claimables;
  std::optional<std::string> open_msg;
  std::optional<OpenClaimable> open_claimable;

  // Appends at the end, so the inbox keeps the order of the answer.
  static void push_inbox_entry(std::vector<InboxEntry>& inbox, InboxEntry entry);
  // "pendingrewards": replaces the claimables.
  void read_claimables(std::string_view text, std::int64_t offset);

  // "messagelist", "newslist": replace the lists; a bad piece is warned about and skipped.
  void read_inbox(std::string_view text, std::int64_t offset);
  void read_news(std::string_view text, std::int64_t offset);
};

// Removes tabs only, spaces stay. The result is a view into `text` and must not outlive it.
std::string_view trim_trailing_tabs(std::string_view text);

// ---- Hall of fame ----------------------------------------------------------------------------------

struct HallOfFamePlayer {
  std::uint32_t rank = 0;
  std::string name;
  // nullopt when the row's guild field is empty, so an empty string never comes out of parse.
  std::optional<std::string> guild;
  std::uint32_t level = 0;
  std::uint32_t honor = 0;
  Class class_ = Class::Warrior;
  // Does not decide over the row: a player with a missing or unknown flag code is still listed.
  std::optional<Flag> flag;

  static Result<HallOfFamePlayer> parse(std::string_view row);
};

// Declares the name before the rank, while a row sends the rank first; parse assigns by member
// name, so the two orders are independent.
struct HallOfFameGuild {
  std::string name;
  std::uint32_t rank = 0;
  std::string leader;
  std::uint32_t member_count = 0;
  std::uint32_t honor = 0;
  bool is_attacked = false;

  static Result<HallOfFameGuild> parse(std::string_view row);
  // Needs at least six fields and reads the last of these. The plain number is returned, and parse
  // turns it into is_attacked.
  static Result<std::uint8_t> attack_status_from_row(const std::vector<std::string_view>& pieces);
};

// Filled by the same template as HallOfFameUnderworld, through member names the two share, so a
// rename must cover both types.
struct HallOfFameFortress {
  std::string name;
  std::uint32_t rank = 0;
  std::optional<std::string> guild;
  std::uint32_t upgrade = 0;
  std::uint32_t honor = 0;

  static Result<HallOfFameFortress> parse(std::string_view row);
};

struct HallOfFamePets {
  std::string name;
  std::uint32_t rank = 0;
  std::optional<std::string> guild;
  std::uint32_t collected = 0;
  std::uint32_t honor = 0;
  // The sixth field, kept as the number the server sent.
  std::int64_t unknown = 0;

  static Result<HallOfFamePets> parse(std::string_view row);
};

// collect_hellevator_rows builds this by position (rank, name, tokens), so the field order
// matters.
struct HallOfFameHellevator {
  std::uint32_t rank = 0;
  std::string name;
  std::uint32_t tokens = 0;
};

struct HallOfFameUnderworld {
  std::uint32_t rank = 0;
  std::string name;
  std::optional<std::string> guild;
  std::uint32_t upgrade = 0;
  std::uint32_t honor = 0;
  std::int64_t unknown = 0;

  static Result<HallOfFameUnderworld> parse(std::string_view row);
};

// Every list has its own reader, and reading one page leaves the other lists alone. The readers do
// not touch the totals, so a total can differ from the size of its list.
struct HallOfFames {
  std::uint32_t players_total = 0;
  std::vector<HallOfFamePlayer> players;
  // nullopt means not known, which differs from a known total of 0; players_total has no such
  // state.
  std::optional<std::uint32_t> guilds_total;
  std::vector<HallOfFameGuild> guilds;
  std::optional<std::uint32_t> fortresses_total;
  std::vector<HallOfFameFortress> fortresses;
  std::optional<std::uint32_t> pets_total;
  std::vector<HallOfFamePets> pets;
  std::optional<std::uint32_t> hellevator_total;
  std::vector<HallOfFameHellevator> hellevator;
  std::optional<std::uint32_t> underworlds_total;
  std::vector<HallOfFameUnderworld> underworlds;

  // The pages: "Ranklistplayer", "ranklistgroup", "ranklistfortress", "RanklistPets",
  // "ranklistunderworld"; each replaces its list. "gtranking" replaces the Hellevator list.
  void read_players(std::string_view text);
  void read_guilds(std::string_view text);
  void read_fortresses(std::string_view text);
  void read_pets(std::string_view text);
  void read_underworlds(std::string_view text);
  void read_hellevator(std::string_view text);
};

// The rows of the "gtranking" pieces; unreadable rows are skipped.
std::vector<HallOfFameHellevator> collect_hellevator_rows(std::string_view text);

// ---- Other players and the lookup ------------------------------------------------------------------

struct OtherPlayer {
  // 0 stands for no player: insert_player refuses it, as it does an empty name.
  std::uint32_t player_id = 0;
  std::string name;
  std::uint16_t level = 0;
  std::string description;
  std::optional<std::string> guild;
  std::optional<clock::LocalTime> guild_joined;
  std::optional<Mount> mount;
  std::optional<clock::LocalTime> mount_end;
  Portrait portrait{};
  Relationship relationship = Relationship::Normal;
  std::uint16_t wall_combat_lvl = 0;
  Equipment equipment{};
  std::uint64_t experience = 0;
  std::uint64_t next_level_xp = 0;
  std::uint32_t honor = 0;
  std::uint32_t rank = 0;
  std::uint32_t portal_hp_bonus = 0;
  std::uint32_t portal_dmg_bonus = 0;
  AttributeMap attribute_basis{};
  AttributeMap attribute_additions{};
  AttributeMap attribute_times_bought{};
  // Written one attribute at a time by update_pet_bonus, so after a failed call it can hold new
  // and old values side by side.
  AttributeMap attribute_pet_bonus{};
  Class class_ = Class::Warrior;
  Race race = Race::Human;
  std::optional<std::uint32_t> scrapbook_count;
  std::array<std::optional<Potion>, 3> active_potions{};
  std::uint64_t armor = 0;
  std::uint32_t min_damage = 0;
  std::uint32_t max_damage = 0;
  // Absent until the first update_fortress call, so a reader must check it.
  std::optional<OtherFortress> fortress;
  std::uint32_t gladiator_lvl = 0;
  bool is_vip = false;

  // "otherplayerpetbonus", "otherplayerfortressinfo"
  Result<void> update_pet_bonus(std::span<const std::uint32_t> numbers);
  Result<void> update_fortress(std::span<const std::int64_t> numbers);
};

// The players and guilds the character looked at. Bounded: at 3000 players both player maps start afresh.
struct Lookup {
  static constexpr std::size_t kMaxPlayers = 3000;

  std::unordered_map<std::uint32_t, OtherPlayer> players;
  // Leads to the key in `players`, matched on the exact spelling. Code that removes players must
  // keep both maps in step.
  std::unordered_map<std::string, std::uint32_t> name_to_id;
  // Keyed by a string, not by an id, and left as it is when insert_player empties the player maps.
  std::unordered_map<std::string, OtherGuild> guilds;

  // nullptr for an unknown id. The pointer leads into the map: it survives the insertion of other
  // players, but not the reset at kMaxPlayers, so don't keep it across insert_player.
  const OtherPlayer* player_by_id(std::uint32_t id) const;
  const OtherPlayer* player_by_name(std::string_view name) const;
  // Replaces the stored player when the id is already there. An empty answer is skipped and
  // changes nothing.
  void insert_player(OtherPlayer player);
};

}  // namespace korva_sf_core::gamestate
