// The guild fight memo: for every character and planned guild battle, when the bot first saw it and when
// the character readied up. Process-wide, kept in "guild_fights.txt" of the data directory so that a
// restart neither re-randomises the ready-up moment nor readies up twice. The game's own per-member
// `battles_joined` is only compared with the memo and logged; the memo decides.
//
// A change appends the entry's line to the file's journal ("guild_fights.txt.journal"); once the journal
// has grown to the file's size the live entries are folded into the file, in its own form. A restarted
// node reads the file's lines, then the journal's, a later line of a key replacing an earlier one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct GameState;
}

namespace korva_sf_lib::bot::guild {

enum class Battle : std::uint8_t { Attack, Defense };

// "attack" or "defense".
std::string_view battle_word(Battle b);
// "{character key}|attack|{unix seconds}" (or "defense").
std::string memo_key(std::string_view character_key, Battle b, std::int64_t battle_unix);

struct FirstSeen {
  std::int64_t at = 0;  // Unix seconds
  bool is_new = false;
};

// The memo file's content: key -> first seen, key -> joined.
struct MemoTables {
  std::map<std::string, std::int64_t> first_seen;
  std::map<std::string, std::int64_t> joined;
};

// Reads the file's lines ("key|first|joined", split at the last two '|'); lines that do not read, and
// first-seen times at or before `cutoff`, are skipped one by one.
MemoTables parse_memo(std::string_view text, std::int64_t cutoff);
// One "key|first|joined" line per first-seen entry; "-" for no joined time.
std::string encode_memo(const MemoTables& tables);

// A signed decimal: an optional sign, then digits only; none on anything else or an overflow.
std::optional<std::int64_t> parse_i64(std::string_view text);

// All operations take now as Unix seconds; entries at or before now - 86400 are expired.
class GuildFightMemo {
 public:
  static std::optional<std::filesystem::path> path();
  static void load_once(std::int64_t now);
  static FirstSeen first_seen(const std::string& key, std::int64_t now);
  static bool joined(const std::string& key, std::int64_t now);
  // The key of the battle at `battle_unix`: the nearest one already remembered within a minute of it,
  // else `memo_key`'s. A fight's date read from two answers differs by as long as the later answer took
  // on its way (the server's clock offset is taken from its arrival), and the same fight must keep one
  // key.
  static std::string key_for(std::string_view character_key, Battle b, std::int64_t battle_unix,
                             std::int64_t now);
  // The time of that battle: the remembered one's, else `battle_unix`.
  static std::int64_t fight_time(std::string_view character_key, Battle b, std::int64_t battle_unix,
                                 std::int64_t now);
  static void remember_joined(const std::string& key, std::int64_t at);
  // Writes what changed since the last save: the changed entries' lines appended to the journal, or every
  // live entry folded into the file when the journal would reach the file's size.
  static void save();
  // What the file and its journal hold, as a restarted node reads them (no cut-off), in the file's own
  // form: one line per entry, in key order. The memo is not touched.
  static std::string stored_text();

  static void reset_for_tests();
};

enum class RowAnswer : std::uint8_t { Unknown, Yes, No };

// From the own member row's `battles_joined` (names folded with full Unicode lower-casing).
RowAnswer own_battles_joined(const korva_sf_core::gamestate::GameState& state, Battle b);

// True while the character still has to ready up (the memo does not hold the key as joined); compares
// the game's own row with the memo and logs the outcome at most once an hour per key.
bool join_needed(const korva_sf_core::gamestate::GameState& state, Battle b, const std::string& key,
                 std::int64_t now, const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot::guild
