#include "app/bot/guild/guild_memo.h"

#include <fmt/format.h>

#include <limits>
#include <mutex>

#include "app/bot/services/gates.h"
#include "app/bot/services/text_lines.h"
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
  std::string line;  // the file's line, kept with the entry; empty without a first-seen time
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
// The memo's file, a record: while it cannot be read, the memo works from memory, the file is kept and not
// written over, and it is read again before each save, its entries joining the tables where they hold none
// newer. A file that is not UTF-8 goes aside as .bad before the first save replaces it. Under `memo_mu`.
std::optional<store::StoreFile> memo_file;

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

// The memo's file at its path now: the one the load looked at, else one made now (a save before the load,
// or the data directory moved since). None without a data directory. Under `memo_mu`.
store::StoreFile* memo_file_locked() {
  auto file = GuildFightMemo::path();
  if (!file) return nullptr;
  if (!memo_file || memo_file->path() != *file) memo_file.emplace(store::Kind::Record, std::move(*file));
  return &*memo_file;
}

// The file's tables, first-seen times at or before `cutoff` left out; none when the file is not UTF-8.
auto memo_decoder(std::int64_t cutoff) {
  return [cutoff](std::string_view bytes) -> std::optional<MemoTables> {
    if (store::invalid_utf8_at(bytes)) return std::nullopt;
    return parse_memo(bytes, cutoff);
  };
}

void encode_memo_line(const std::string& key, MemoEntry& e) {
  e.line = e.first ? memo_line(key, *e.first, e.joined) : std::string();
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
  store::StoreFile* file = nullptr;
  {
    std::lock_guard memo(memo_mu);
    file = memo_file_locked();
  }
  if (file == nullptr) return;
  const auto found = file->look(memo_decoder(now - kDay));
  if (!found.value) return;
  std::lock_guard memo(memo_mu);
  for (const auto& [k, v] : found.value->first_seen) {
    MemoEntry& e = memo_entry(k);
    e.first = v;
    if (const auto j = found.value->joined.find(k); j != found.value->joined.end()) e.joined = j->second;
    encode_memo_line(k, e);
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
      encode_memo_line(key, e);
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
    encode_memo_line(key, e);
  }
  save();
}

void GuildFightMemo::save() {
  store::StoreFile* file = nullptr;
  {
    std::lock_guard memo(memo_mu);
    file = memo_file_locked();
  }
  if (file == nullptr) return;
  std::optional<store::Found<MemoTables>> stored;
  if (!file->readable_now()) {
    stored = file->read_again(memo_decoder(std::numeric_limits<std::int64_t>::min()));
    // Still not readable: the file is kept as it is; the memo goes on in memory.
    if (stored->not_now) return;
  }
  // The text is taken under the lock together with the order stamp, so of two saves the later snapshot
  // is what the file keeps; the write waits for no lock. The text is the entries' lines as kept, so a
  // save encodes nothing anew.
  std::string text;
  std::uint64_t order = 0;
  {
    std::lock_guard memo(memo_mu);
    if (stored && file->take_up(*stored) && stored->value) {
      for (const auto& [k, v] : stored->value->first_seen) {
        MemoEntry& e = memo_entry(k);
        if (!e.first) e.first = v;
        encode_memo_line(k, e);
      }
      for (const auto& [k, v] : stored->value->joined) {
        MemoEntry& e = memo_entry(k);
        if (!e.joined) e.joined = v;
        encode_memo_line(k, e);
      }
    }
    std::size_t size = 0;
    for (const auto& [key, e] : memo_table)
      size += e.line.size();
    text.reserve(size);
    for (const auto& [key, e] : memo_table)
      if (memo_live(e.first, memo_latest)) text += e.line;
    order = store::next_write_order();
  }
  if (!file->write(text, order)) kMemoLog.debug("Guild: could not write {}", file->path().string());
}

void GuildFightMemo::reset_for_tests() {
  std::lock_guard flag(loaded_mu);
  std::lock_guard memo(memo_mu);
  loaded = false;
  memo_table.clear();
  memo_fights.clear();
  memo_next_sweep = 0;
  memo_latest = std::numeric_limits<std::int64_t>::min();
  memo_file.reset();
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
