#include "app/bot/guild/guild_memo.h"

#include <fmt/format.h>

#include <atomic>
#include <limits>
#include <mutex>

#include "app/bot/services/gates.h"
#include "app/bot/services/text_lines.h"
#include "app/records/store.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate/guild.h"

namespace korva_sf_lib::bot::guild {
namespace {

namespace gs = korva_sf_core::gamestate;

constexpr korva_sf_core::log::Target kMemoLog("korva_sf_lib::bot::guild");
constexpr std::int64_t kDay = 86400;

// Lock order: loaded, then first seen, then joined.
std::mutex loaded_mu;
bool loaded = false;
std::mutex first_mu;
std::map<std::string, std::int64_t> first_table;
std::mutex joined_mu;
std::map<std::string, std::int64_t> joined_table;
// The file was there but not UTF-8: keep it as .bad before the first save replaces it.
std::atomic<bool> file_damaged{false};
// The file could not be read at that time: kept and not written over; read again before each save, its
// entries joining the tables where they hold none newer.
std::atomic<bool> file_unread{false};

void drop_expired(std::map<std::string, std::int64_t>& table, std::int64_t now) {
  std::erase_if(table, [&](const auto& e) { return e.second <= now - kDay; });
}

}  // namespace

std::string_view battle_word(Battle b) {
  return b == Battle::Attack ? "attack" : "defense";
}

std::string memo_key(std::string_view character_key, Battle b, std::int64_t battle_unix) {
  return fmt::format("{}|{}|{}", character_key, battle_word(b), battle_unix);
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, so the minimum reads too.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kMin) return std::nullopt;
  return -value;
}

MemoTables parse_memo(std::string_view text, std::int64_t cutoff) {
  MemoTables out;
  for (const std::string_view line : split_lines(text)) {
    const std::size_t last = line.rfind('|');
    if (last == std::string_view::npos || last == 0) continue;
    const std::size_t middle = line.rfind('|', last - 1);
    if (middle == std::string_view::npos) continue;
    const std::string_view first_piece = line.substr(middle + 1, last - middle - 1);
    if (first_piece.empty()) continue;
    const auto first = parse_i64(first_piece);
    if (!first || *first <= cutoff) continue;
    std::string key(line.substr(0, middle));
    out.first_seen[key] = *first;
    if (const auto joined = parse_i64(line.substr(last + 1))) out.joined[key] = *joined;
  }
  return out;
}

std::string encode_memo(const MemoTables& tables) {
  std::string text;
  for (const auto& [key, first] : tables.first_seen) {
    const auto joined = tables.joined.find(key);
    text += fmt::format("{}|{}|{}\n", key, first,
                        joined == tables.joined.end() ? std::string("-") : std::to_string(joined->second));
  }
  return text;
}

std::optional<std::filesystem::path> GuildFightMemo::path() {
  return store::data_path("guild_fights.txt");
}

void GuildFightMemo::load_once(std::int64_t now) {
  std::lock_guard flag(loaded_mu);
  if (loaded) return;
  loaded = true;
  const auto file = path();
  if (!file) return;
  const store::ReadResult read = store::read_file(*file);
  if (read.status == store::ReadStatus::Failed) file_unread = true;
  if (read.status != store::ReadStatus::Ok) return;
  if (store::invalid_utf8_at(read.bytes)) {
    file_damaged = true;
    return;
  }
  MemoTables tables = parse_memo(read.bytes, now - kDay);
  std::lock_guard first(first_mu);
  std::lock_guard joined(joined_mu);
  for (auto& [k, v] : tables.first_seen)
    first_table[k] = v;
  for (auto& [k, v] : tables.joined)
    joined_table[k] = v;
}

FirstSeen GuildFightMemo::first_seen(const std::string& key, std::int64_t now) {
  load_once(now);
  FirstSeen answer;
  {
    std::lock_guard first(first_mu);
    drop_expired(first_table, now);
    const auto [it, inserted] = first_table.try_emplace(key, now);
    answer = {it->second, inserted};
  }
  if (answer.is_new) save();
  return answer;
}

bool GuildFightMemo::joined(const std::string& key, std::int64_t now) {
  load_once(now);
  std::lock_guard joined(joined_mu);
  drop_expired(joined_table, now);
  return joined_table.contains(key);
}

std::string GuildFightMemo::key_for(std::string_view character_key, Battle b, std::int64_t battle_unix,
                                    std::int64_t now) {
  load_once(now);
  std::lock_guard first(first_mu);
  std::lock_guard joined(joined_mu);
  for (const std::int64_t drift : {0, -1, 1, -2, 2}) {
    std::string key = memo_key(character_key, b, battle_unix + drift);
    const auto seen = first_table.find(key);
    const auto done = joined_table.find(key);
    if ((seen != first_table.end() && seen->second > now - kDay) ||
        (done != joined_table.end() && done->second > now - kDay))
      return key;
  }
  return memo_key(character_key, b, battle_unix);
}

void GuildFightMemo::remember_joined(const std::string& key, std::int64_t at) {
  {
    std::lock_guard joined(joined_mu);
    joined_table[key] = at;
  }
  save();
}

void GuildFightMemo::save() {
  const auto file = path();
  if (!file) return;
  // Both tables are read under their locks together with the order stamp, so of two saves the later
  // snapshot is what the file keeps; the write waits for neither lock.
  std::optional<MemoTables> stored;
  if (file_unread) {
    const store::ReadResult read = store::read_file(*file);
    // Still not readable: the file is kept as it is; the memo goes on in memory.
    if (read.status == store::ReadStatus::Failed) return;
    if (read.status == store::ReadStatus::Ok && store::invalid_utf8_at(read.bytes))
      file_damaged = true;
    else if (read.status == store::ReadStatus::Ok)
      stored = parse_memo(read.bytes, std::numeric_limits<std::int64_t>::min());
  }
  std::optional<store::Snapshot> snapshot;
  {
    std::lock_guard first(first_mu);
    std::lock_guard joined(joined_mu);
    if (file_unread.exchange(false) && stored) {
      first_table.merge(stored->first_seen);
      joined_table.merge(stored->joined);
    }
    MemoTables tables;
    tables.first_seen = first_table;
    tables.joined = joined_table;
    if (file_damaged.exchange(false)) store::move_aside(*file);
    snapshot = store::Snapshot(*file, encode_memo(tables));
  }
  if (!store::write_atomic(*snapshot)) kMemoLog.debug("Guild: could not write {}", file->string());
}

void GuildFightMemo::reset_for_tests() {
  std::lock_guard flag(loaded_mu);
  std::lock_guard first(first_mu);
  std::lock_guard joined(joined_mu);
  loaded = false;
  first_table.clear();
  joined_table.clear();
  file_damaged = false;
  file_unread = false;
}

RowAnswer own_battles_joined(const gs::GameState& state, Battle b) {
  if (!state.guild) return RowAnswer::Unknown;
  const std::string own = korva_sf_core::unicode::lower_unicode(state.character.name);
  for (const gs::GuildMember& m : state.guild->members) {
    if (korva_sf_core::unicode::lower_unicode(m.name) != own) continue;
    if (!m.battles_joined) return RowAnswer::No;
    switch (*m.battles_joined) {
      case gs::BattlesJoined::Defense:
        return b == Battle::Defense ? RowAnswer::Yes : RowAnswer::No;
      case gs::BattlesJoined::Attack:
        return b == Battle::Attack ? RowAnswer::Yes : RowAnswer::No;
      default:
        return RowAnswer::Yes;
    }
  }
  return RowAnswer::Unknown;
}

bool join_needed(const gs::GameState& state, Battle b, const std::string& key, std::int64_t now,
                 const korva_sf_core::clock::Clock& clock) {
  const bool joined = GuildFightMemo::joined(key, now);
  const RowAnswer row = own_battles_joined(state, b);
  if (row == RowAnswer::Unknown) return !joined;
  const bool row_says = row == RowAnswer::Yes;
  // The gate is asked before the level, so a pass is used up even when the line is filtered out.
  if (!cooldown_elapsed(key + "|feldprobe", 60, clock)) return !joined;
  if (row_says == joined) {
    kMemoLog.debug("Guild: battles_joined und die Erinnerung stimmen ueberein ({})", joined);
  } else {
    kMemoLog.info(
        "Guild: battles_joined sagt {} fuer {}, die Erinnerung sagt {}. Entschieden wird nach der Erinnerung; das Feld wird nur beobachtet.",
        row_says, b == Battle::Attack ? "den Angriff" : "die Abwehr", joined);
  }
  return !joined;
}

}  // namespace korva_sf_lib::bot::guild
