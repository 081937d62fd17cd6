// The battle history: every fought battle of a character as a BattleRecord, queued by the activities,
// flushed once a bot cycle to the battle sink (the node's `battles` line) and into the character's file
// "battle_history/<server>_<name>.json" in the data directory, which keeps the newest 400 records. A
// process-wide cache spares queries the file read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "app/records/store.h"
#include "core/base/clock.h"
#include "core/gamestate/portrait.h"

namespace korva_sf_core::gamestate {
struct GameState;
}

namespace korva_sf_lib::battle_history {

enum class BattleKind : std::uint8_t {
  Arena,
  Scrapbook,
  Dungeon,
  Tower,
  PetArena,
  PetDungeon,
  GuildRaid,
  GuildBattle,
  GuildPortal,
  Hydra,
  Underworld,
  Fortress,
  Hellevator,
  LegendaryDungeon,
  Expedition,
  Quest,
  WorldBoss,
  Other,
};
inline constexpr std::size_t kBattleKindCount = 18;
std::string_view kind_text(BattleKind kind);  // "pet_arena"
std::string_view kind_name(BattleKind kind);  // "PetArena"
std::optional<BattleKind> kind_from_text(std::string_view text);

// A portrait inside a battle record is the game library's one portrait record; it is stored with the
// gender as its game number.
using PortraitDto = korva_sf_core::gamestate::Portrait;
// The 12 members as an in-memory object, the gender as its game number.
nlohmann::json to_value(const PortraitDto& portrait);

struct BattleRecord {
  std::uint64_t id = 0;
  korva_sf_core::clock::UtcTime timestamp{};
  BattleKind kind = BattleKind::Other;
  std::string source;
  bool is_player = false;
  std::string enemy_name;
  bool won = false;
  std::optional<std::uint16_t> enemy_level;
  std::optional<std::string> enemy_class;
  std::optional<std::string> enemy_race;
  std::optional<PortraitDto> enemy_portrait;
  std::optional<std::int64_t> xp;
  std::optional<std::int64_t> gold;
  std::optional<std::int64_t> silver;
  std::optional<std::int32_t> honor;
  std::optional<std::int32_t> mushrooms;
  std::vector<std::string> items;
  std::uint32_t scrapbook_items = 0;
  std::optional<std::string> note;

  bool operator==(const BattleRecord&) const = default;
};

// The compact file form, oldest first.
std::string encode_records(const std::vector<BattleRecord>& records);
// Appends one record in the file form (the `battles` line uses the same form).
void encode_record_to(std::string& out, const BattleRecord& record);
tl::expected<std::vector<BattleRecord>, std::string> decode_records(std::string_view text);
// The in-memory form of one record for the node's answers: all 19 members, absent values null, the
// list of items always present (members sorted by key).
nlohmann::json to_value(const BattleRecord& record);

// ---- the store ----

using BattleSink =
    std::function<void(const std::string& character_id, const std::vector<BattleRecord>& records)>;

std::string cache_key(std::string_view server_url, std::string_view name);
std::optional<std::filesystem::path> file_path(std::string_view server_url, std::string_view name);
std::vector<BattleRecord> load_file(std::string_view server_url, std::string_view name);
// A copy of the character's stored list (read into the cache on first use).
std::vector<BattleRecord> records(std::string_view server_url, std::string_view name);
// For a view: the list, or "<file> cannot be read now: <reason>" while the file cannot be read.
tl::expected<std::vector<BattleRecord>, std::string> records_for_view(std::string_view server_url,
                                                                      std::string_view name);
std::optional<std::vector<BattleRecord>> cache_insert(const std::string& key, std::vector<BattleRecord> list);

std::uint64_t next_record_id(const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());
// The name of an item type from its diagnostic text: the part before the first '{', ' ' or '('.
std::string variant_name(std::string_view item_type_text);

// What the game state's last fight says, as the recording activity reads it.
struct FightOutcome {
  bool has_result = false;
  bool has_player_won = false;
  std::int64_t silver_change = 0;
  std::uint64_t xp_change = 0;
  std::int64_t honor_change = 0;
  std::uint8_t mushroom_change = 0;
  std::optional<std::string> item_won_type;  // the item type's diagnostic text
};
// Records the last fight of a character (nothing for no last fight; a debug line for one without result).
void record_fight(const std::optional<FightOutcome>& last_fight, const std::string& key, BattleKind kind,
                  std::string_view source, std::optional<std::string_view> enemy_name,
                  const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());
// The same from the character's game state (none until the first login answer was applied).
std::optional<FightOutcome> last_fight_of(const korva_sf_core::gamestate::GameState* state);
void record_fight(const korva_sf_core::gamestate::GameState* state, const std::string& key, BattleKind kind,
                  std::string_view source, std::optional<std::string_view> enemy_name,
                  const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());
void push_pending(const std::string& key, BattleRecord record);
// Moves the character's pending records into the sink, the file and the cache (once a bot cycle).
void flush_pending(std::string_view server_url, std::string_view name, const std::string& character_id);
// Writes every cached list that holds what its file does not (a write that did not land is made again
// only at the character's next flush otherwise): the stop's.
void write_pending();
// Installs the battle sink once; a second one is refused with a warning.
void set_sink(BattleSink sink);
void credit_scrapbook_items(const std::string& key, std::uint32_t n,
                            const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());
// Removes the file and the cached list; fails when the files could not be removed, memory then holding what
// they still hold (nothing when the file went and only its journal stayed).
store::Written clear(std::string_view server_url, std::string_view name);

void reset_for_tests();

}  // namespace korva_sf_lib::battle_history
