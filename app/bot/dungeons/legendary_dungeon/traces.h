// The Legendary Dungeon's decision traces: while tracing is on, one JSON line per command (and per healing
// step) with the state seen before it, the door decision, the command, the server's answer with its
// secrets removed and the round trip. Lines go to "ld-traces/<pseudonym>.ndjson" of the data directory,
// under a pseudonym made from the character key and a per-installation salt, so neither file names nor
// records show the character's name or server. Nothing reads the traces back; every failure drops the
// record silently.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"

namespace korva_sf_core::command {
class Command;
}
namespace korva_sf_core::gamestate {
struct LegendaryDungeon;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::legendary_dungeon {

struct LdTraceDoor {
  std::string typ;
  std::optional<std::string> trap;
  bool operator==(const LdTraceDoor&) const = default;
};

struct LdTraceSnapshot {
  std::int64_t hp = 0;
  std::int64_t max_hp = 0;
  std::uint32_t hp_share = 0;
  std::uint32_t keys = 0;
  std::uint32_t floor = 0;
  std::uint8_t blessings = 0;
  std::uint8_t curses = 0;
  std::uint32_t items_found = 0;
  std::optional<std::array<LdTraceDoor, 2>> doors;  // only when taken at a door choice
  bool operator==(const LdTraceSnapshot&) const = default;
};

// The settings that shaped a door choice.
struct LdTraceTaste {
  std::uint8_t trial_risk = 0;
  std::uint32_t keep_keys = 0;
  bool take_sacrificial = false;
  bool take_cursed = false;
  bool take_hungry = false;
  std::uint8_t escape_hp_percent = 0;
  bool operator==(const LdTraceTaste&) const = default;
};

struct LdTraceDecision {
  std::uint64_t taken = 0;  // 0 left, 1 right
  std::string typ;
  std::array<std::optional<std::int32_t>, 2> scores;  // none: the door was not scored
  LdTraceTaste taste;
  bool operator==(const LdTraceDecision&) const = default;
};

struct LdTraceHealing {
  std::string started;  // RFC 3339 with the local offset
  std::optional<std::uint8_t> percent;
  bool operator==(const LdTraceHealing&) const = default;
};

inline constexpr std::string_view kStateRecord = "(Zustand ohne Befehl)";

// One line. `v`, `seq`, `char_` (the "char" key) and `floor` (the snapshot's) are filled by write_trace.
struct LdTraceRecord {
  std::uint32_t v = 1;
  std::uint64_t seq = 0;
  std::string at;
  std::string char_;
  std::uint32_t floor = 0;
  std::string cmd;
  std::optional<nlohmann::json> args;
  LdTraceSnapshot before;
  std::optional<LdTraceDecision> decision;
  std::optional<LdTraceSnapshot> after;  // reserved; no writer fills it
  std::optional<std::string> raw;
  std::optional<std::string> error;
  std::optional<LdTraceHealing> healing;
  std::uint64_t rtt_ms = 0;
};

// The record as one compact JSON line (no line end), keys in declaration order, absent ones left out.
std::string encode_trace(const LdTraceRecord& record);

// Fills `v`, `seq`, `char_` and `floor`, rotates the character's file when it has reached 16 MiB and appends
// the line.
void write_trace(std::string_view character_key, LdTraceRecord record);

// 16 lower-case hexadecimal digits of SipHash-1-3 (zero keys) over salt, 0xFF, key, 0xFF.
std::string trace_pseudonym(std::string_view character_key);
std::string pseudonym_with_salt(std::string_view salt, std::string_view character_key);
// The installation's salt: the trimmed "salt" file, else a new one from the wall clock (stored when it
// can be; a failed write is tried again at each later use). Made once per process. A salt file that cannot
// be read now is not replaced: the process then goes on with a salt of its own.
const std::string& trace_salt(const korva_sf_core::clock::Clock& clock);
// "ld-traces" in the data directory.
std::optional<std::filesystem::path> traces_dir();

// An answer with the value of every secret piece replaced: "key:<removed>", the key as it stood.
std::string redact_response(std::string_view answer);
std::string redact_response_pair(std::string_view piece);
// A failure text: the same, and also a secret key quoted inside a piece's text cuts the rest of it.
std::string redact_error(std::string_view text);

// The command's name in `cmd`: the Legendary Dungeon commands by name, everything else "Other".
std::string_view trace_command_name(const korva_sf_core::command::Command& command);

// The run as a snapshot, without doors / with the two doors on offer.
LdTraceSnapshot snapshot_of(const korva_sf_core::gamestate::LegendaryDungeon& run);
LdTraceSnapshot snapshot_with_doors(const korva_sf_core::gamestate::LegendaryDungeon& run);
LdTraceTaste taste_of(const config::BotConfig& settings);

// The healing part of a state record: `started` with the zone's offset at that time.
LdTraceHealing healing_of(korva_sf_core::clock::LocalTime started, std::optional<std::uint8_t> percent,
                          const korva_sf_core::clock::Clock& zone);
// Whether a state record is due for the character's healing progress: the first time in this process,
// then whenever it has risen by 10 or more points over the last recorded value, which a true answer keeps.
bool healing_record_due(std::string_view character_key, std::uint8_t percent);

// Forgets the salt, so that the next use reads or makes the salt again (tests only; the sequence counter
// lives on, so a fresh process is the only way to see it start at 0).
void reset_salt_for_tests();

}  // namespace korva_sf_lib::bot::legendary_dungeon
