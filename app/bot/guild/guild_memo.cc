#include "app/bot/guild/guild_memo.h"

#include <fmt/format.h>

#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "app/bot/services/gates.h"
#include "app/bot/services/text_lines.h"
#include "app/records/journal.h"
#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate/guild.h"

namespace korva_sf_lib::bot::guild {
namespace {

namespace gs = korva_sf_core::gamestate;

constexpr korva_sf_core::log::Target kMemoLog("korva_sf_lib::bot::guild");
constexpr std::int64_t kDay = 86400;
// How far apart two readings of one fight's time may lie. A date is read through the server's clock
// offset, taken from each answer's stamp against the moment the answer arrived, so an answer that took
// long on its way (up to the request's 30 s limit) moves every date it carries by as much. Two fights
// of one kind for one character are hours apart.
constexpr std::int64_t kSameFightWithin = 60;
// Entries past their day are dropped from the tables at most this often; every lookup checks the times.
constexpr std::int64_t kMemoSweepEvery = 600;

struct MemoEntry {
  std::optional<std::int64_t> first;
  std::optional<std::int64_t> joined;
  std::string line;      // the file's line, kept with the entry; empty without a first-seen time
  bool changed = false;  // its line is to be appended at the next save
};
using MemoTable = std::map<std::string, MemoEntry, std::less<>>;

bool memo_live(const std::optional<std::int64_t>& at, std::int64_t now) {
  constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();
  return at && *at > (now < kEarliest + kDay ? kEarliest : now - kDay);
}

std::string memo_line(std::string_view key, std::int64_t first, const std::optional<std::int64_t>& joined) {
  return fmt::format("{}|{}|{}\n", key, first, joined ? std::to_string(*joined) : std::string("-"));
}

// The tables, the index and the sweep stamp behind `memo_mu`; `loaded_mu` is taken before it.
std::mutex loaded_mu;
bool loaded = false;
std::mutex memo_mu;
MemoTable memo_table;
// "{character key}|attack" (or "defense") -> fight time -> its entry, for the lookup by a time read a
// little off.
std::map<std::string, std::map<std::int64_t, MemoTable::iterator>, std::less<>> memo_fights;
std::int64_t memo_next_sweep = 0;
// The latest time a caller gave: a save leaves out what is past its day by then.
std::int64_t memo_latest = std::numeric_limits<std::int64_t>::min();
// The memo's file and the journal of changed lines beside it ("guild_fights.txt.journal"), a record: a
// save appends the lines of the entries changed since the last one, and once the journal has grown to the
// file's size the live entries are folded into the file. While either cannot be read, the memo works from
// memory, nothing is written over them, and they are read again before each save, their entries joining
// the tables where they hold none newer (then folded). A file that is not UTF-8 goes aside as .bad before
// the fold that replaces it. Under `memo_mu`.
std::optional<store::Journal> memo_journal;
// The keys whose entries changed since the last save, each once; an entry swept meanwhile is passed over.
std::vector<std::string> memo_changed;
// The next save folds: the file went aside unusable, memory joined a file read again, or a write failed.
bool memo_fold_due = false;
// The saves' turn, taken before `memo_mu`: each takes what changed and writes it before the next one takes
// its own, so the journal holds an entry's lines in the order they changed.
std::mutex save_turn;

// The entry of `key`, made and indexed when new. Under `memo_mu`.
MemoEntry& memo_entry(const std::string& key) {
  const auto [it, inserted] = memo_table.try_emplace(key);
  if (inserted) {
    const std::size_t bar = key.rfind('|');
    if (bar != std::string::npos)
      if (const auto at = parse_i64(std::string_view(key).substr(bar + 1)))
        memo_fights[key.substr(0, bar)].emplace(*at, it);
  }
  return it->second;
}

// The memo's journal at the file's path now: the one the load read, else one made now (a save before the
// load, or the data directory moved since). None without a data directory. Under `memo_mu`.
store::Journal* memo_journal_locked() {
  auto file = GuildFightMemo::path();
  if (!file) return nullptr;
  if (!memo_journal || memo_journal->file_path() != *file)
    memo_journal.emplace(store::Kind::Record, std::move(*file));
  return &*memo_journal;
}

// What the file and its journal hold, first-seen times at or before `cutoff` left out: the file's lines,
// then the journal's, a later line of a key replacing an earlier one. `unusable` when the file is not UTF-8
// (its lines are left out); a journal line that is not is dropped alone.
MemoTables stored_tables(const store::Journal::Read& read, std::int64_t cutoff, bool& unusable) {
  std::string text;
  unusable = read.file.status == store::ReadStatus::Unreadable;
  if (read.file.status == store::ReadStatus::Ok) {
    if (store::invalid_utf8_at(read.file.bytes))
      unusable = true;
    else
      text = read.file.bytes;
  }
  for (const std::string& record : read.records)
    if (!store::invalid_utf8_at(record)) text.append("\n").append(record);
  return parse_memo(text, cutoff);
}

void mark_changed(const std::string& key, MemoEntry& e) {
  e.line = e.first ? memo_line(key, *e.first, e.joined) : std::string();
  if (!e.line.empty() && !std::exchange(e.changed, true)) memo_changed.push_back(key);
}

// Drops what is past its day, at most every `kMemoSweepEvery`. Under `memo_mu`.
void sweep_memo_if_due(std::int64_t now) {
  memo_latest = std::max(memo_latest, now);
  if (now < memo_next_sweep) return;
  memo_next_sweep = now + kMemoSweepEvery;
  for (auto it = memo_table.begin(); it != memo_table.end();) {
    if (memo_live(it->second.first, now) || memo_live(it->second.joined, now)) {
      ++it;
      continue;
    }
    const std::size_t bar = it->first.rfind('|');
    if (bar != std::string::npos)
      if (const auto found = memo_fights.find(std::string_view(it->first).substr(0, bar));
          found != memo_fights.end()) {
        std::erase_if(found->second, [&](const auto& f) { return f.second == it; });
        if (found->second.empty()) memo_fights.erase(found);
      }
    it = memo_table.erase(it);
  }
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
    text +=
        memo_line(key, first,
                  joined == tables.joined.end() ? std::nullopt : std::optional<std::int64_t>(joined->second));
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
  store::Journal* journal = nullptr;
  {
    std::lock_guard memo(memo_mu);
    journal = memo_journal_locked();
  }
  if (journal == nullptr) return;
  const auto read = journal->read();
  if (read.not_now) return;
  bool unusable = false;
  const MemoTables found = stored_tables(read, now - kDay, unusable);
  std::lock_guard memo(memo_mu);
  if (unusable) {
    journal->keep_file_aside();
    memo_fold_due = true;
  }
  for (const auto& [k, v] : found.first_seen) {
    MemoEntry& e = memo_entry(k);
    e.first = v;
    if (const auto j = found.joined.find(k); j != found.joined.end()) e.joined = j->second;
    e.line = memo_line(k, v, e.joined);
  }
}

FirstSeen GuildFightMemo::first_seen(const std::string& key, std::int64_t now) {
  load_once(now);
  FirstSeen answer;
  {
    std::lock_guard memo(memo_mu);
    sweep_memo_if_due(now);
    MemoEntry& e = memo_entry(key);
    if (!memo_live(e.first, now)) {
      e.first = now;
      mark_changed(key, e);
      answer.is_new = true;
    }
    answer.at = *e.first;
  }
  if (answer.is_new) save();
  return answer;
}

bool GuildFightMemo::joined(const std::string& key, std::int64_t now) {
  load_once(now);
  std::lock_guard memo(memo_mu);
  sweep_memo_if_due(now);
  const auto it = memo_table.find(key);
  return it != memo_table.end() && memo_live(it->second.joined, now);
}

std::int64_t GuildFightMemo::fight_time(std::string_view character_key, Battle b, std::int64_t battle_unix,
                                        std::int64_t now) {
  load_once(now);
  const std::string kind = fmt::format("{}|{}", character_key, battle_word(b));
  const auto distance = [&](std::int64_t at) {
    return at > battle_unix ? at - battle_unix : battle_unix - at;
  };
  std::lock_guard memo(memo_mu);
  sweep_memo_if_due(now);
  const auto times = memo_fights.find(kind);
  if (times == memo_fights.end()) return battle_unix;
  // The remembered fight nearest to the reading, the earlier of two as near.
  std::optional<std::int64_t> nearest;
  for (auto it = times->second.lower_bound(battle_unix - kSameFightWithin);
       it != times->second.end() && it->first <= battle_unix + kSameFightWithin; ++it) {
    const MemoEntry& e = it->second->second;
    if (!memo_live(e.first, now) && !memo_live(e.joined, now)) continue;
    if (!nearest || distance(it->first) < distance(*nearest)) nearest = it->first;
  }
  return nearest.value_or(battle_unix);
}

std::string GuildFightMemo::key_for(std::string_view character_key, Battle b, std::int64_t battle_unix,
                                    std::int64_t now) {
  return memo_key(character_key, b, fight_time(character_key, b, battle_unix, now));
}

void GuildFightMemo::remember_joined(const std::string& key, std::int64_t at) {
  {
    std::lock_guard memo(memo_mu);
    MemoEntry& e = memo_entry(key);
    e.joined = at;
    mark_changed(key, e);
  }
  save();
}

void GuildFightMemo::save() {
  std::lock_guard turn(save_turn);
  store::Journal* journal = nullptr;
  {
    std::lock_guard memo(memo_mu);
    journal = memo_journal_locked();
  }
  if (journal == nullptr) return;
  std::optional<MemoTables> stored;
  if (!journal->readable_now()) {
    const auto read = journal->read();
    // Still not readable: both files are kept as they are; the memo goes on in memory.
    if (read.not_now) return;
    bool unusable = false;
    stored = stored_tables(read, std::numeric_limits<std::int64_t>::min(), unusable);
    if (unusable) journal->keep_file_aside();
  }
  // What is written is taken under the lock together with the order stamp, and written after it is let
  // go: the changed entries' lines as kept, or, for a fold, every live entry's.
  std::vector<std::string> records;
  std::optional<std::string> whole;
  std::uint64_t order = 0;
  {
    std::lock_guard memo(memo_mu);
    if (stored) {
      for (const auto& [k, v] : stored->first_seen) {
        MemoEntry& e = memo_entry(k);
        if (!e.first) e.first = v;
        e.line = memo_line(k, *e.first, e.joined);
      }
      for (const auto& [k, v] : stored->joined) {
        MemoEntry& e = memo_entry(k);
        if (!e.joined) e.joined = v;
        if (e.first) e.line = memo_line(k, *e.first, e.joined);
      }
      memo_fold_due = true;
    }
    for (const std::string& key : memo_changed) {
      const auto it = memo_table.find(key);
      if (it == memo_table.end() || !std::exchange(it->second.changed, false)) continue;
      records.push_back(it->second.line.substr(0, it->second.line.size() - 1));  // without its line feed
    }
    memo_changed.clear();
    if (records.empty() && !memo_fold_due) return;
    if (memo_fold_due || journal->fold_due_with(records)) {
      std::size_t size = 0;
      for (const auto& [key, e] : memo_table)
        size += e.line.size();
      whole.emplace().reserve(size);
      for (const auto& [key, e] : memo_table)
        if (memo_live(e.first, memo_latest)) *whole += e.line;
      records.clear();
    }
    order = store::next_write_order();
  }
  const store::Written written = whole ? journal->fold(*whole, order) : journal->append(records, order);
  std::lock_guard memo(memo_mu);
  if (written) {
    if (whole) memo_fold_due = false;
    return;
  }
  // Not written: what memory holds goes whole with the next save.
  memo_fold_due = true;
  kMemoLog.debug("Guild: could not write {}", journal->file_path().string());
}

std::string GuildFightMemo::stored_text() {
  auto file = path();
  if (!file) return {};
  const auto read = store::Journal(store::Kind::Record, *file).peek();
  if (read.not_now) return {};
  bool unusable = false;
  return encode_memo(stored_tables(read, std::numeric_limits<std::int64_t>::min(), unusable));
}

void GuildFightMemo::reset_for_tests() {
  std::lock_guard flag(loaded_mu);
  std::lock_guard memo(memo_mu);
  loaded = false;
  memo_table.clear();
  memo_fights.clear();
  memo_next_sweep = 0;
  memo_latest = std::numeric_limits<std::int64_t>::min();
  memo_journal.reset();
  memo_changed.clear();
  memo_fold_due = false;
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
  // The gate is the fight's, kept in its character's memory: the key is the character's key, the battle
  // and the fight's time.
  std::string_view character = key, fight;
  if (const std::size_t last = key.rfind('|'); last != std::string::npos && last > 0)
    if (const std::size_t middle = key.rfind('|', last - 1); middle != std::string::npos) {
      character = std::string_view(key).substr(0, middle);
      fight = std::string_view(key).substr(middle + 1);
    }
  if (!cooldown_elapsed(module::memory_of(character), Cooldown::Feldprobe, fight, 60, clock)) return !joined;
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
