#include "app/bot/upkeep/skill_prices.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/bot/services/text_lines.h"
#include "app/records/journal.h"
#include "app/records/store.h"
#include "app/records/store_file.h"

namespace korva_sf_lib::bot::skill_prices {
namespace {

constexpr std::string_view kFile = "skill_prices.txt";

using Table = std::map<std::string, CharacterPrices, std::less<>>;

struct Prices {
  std::mutex mu;
  // A guard: while its file or journal cannot be read, or a write of them did not land, no price bounds a
  // point, so none is bought past a reserve. A change appends the character's changed rows to the journal;
  // the file is written whole only at a fold.
  std::optional<store::Journal> journal;
  bool loaded = false;  // the file and its journal were read (or are missing)
  Table table;          // what was read, with what was learnt since
  Table learnt;         // learnt while the file could not be read: merged over it once it can
  // The next save writes the file whole: its content could not be used, what was learnt while it could not
  // be read is not in the journal, or the last fold did not land (the journal may no longer follow it).
  bool fold_due = false;
  // The saves' turn, taken before `mu`: each takes its rows and writes them before the next one takes its
  // own, so that a fold never starts the journal over past rows it does not hold.
  std::mutex save_turn;
};
Prices& prices() {
  static Prices p;
  return p;
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// One line of the file, and one record of the journal: "<key>|<attribute 1-5>|<last>|<rise>|<at least>".
std::string row(std::string_view key, std::size_t slot, const SeenPrice& s) {
  std::string out(key);
  out += '|' + std::to_string(slot + 1) + '|' + std::to_string(s.last) + '|' +
         (s.rise ? std::to_string(*s.rise) : std::string()) + '|' + std::to_string(s.at_least);
  return out;
}

// Takes one row over what `into` holds; false when it does not read.
bool apply_row(Table& into, std::string_view line) {
  // The character key holds '|' itself: the four fields are taken from the right.
  std::string_view fields[4];
  for (int i = 3; i >= 0; --i) {
    const auto bar = line.rfind('|');
    if (bar == std::string_view::npos) return false;
    fields[i] = line.substr(bar + 1);
    line = line.substr(0, bar);
  }
  if (line.empty()) return false;
  const auto attribute = number(fields[0]);
  const auto last = number(fields[1]);
  const auto rise = fields[2].empty() ? std::optional<std::uint64_t>() : number(fields[2]);
  const auto at_least = number(fields[3]);
  if (!attribute || *attribute < 1 || *attribute > 5 || !last || !at_least || (!fields[2].empty() && !rise))
    return false;
  into[std::string(line)][*attribute - 1] = SeenPrice{*last, rise, *at_least};
  return true;
}

// Reads the file and its journal unless they were read; false while they cannot be. Under the table's lock.
bool load(Prices& p) {
  if (p.loaded) return true;
  const auto target = path();
  if (!target) {
    p.loaded = true;
    return true;
  }
  if (!p.journal || p.journal->file_path() != *target) p.journal.emplace(store::Kind::Guard, *target);
  const store::Journal::Read read = p.journal->read();
  if (read.not_now) return false;
  Table table;
  if (read.file.status == store::ReadStatus::Ok) {
    table = decode(read.file.bytes);
  } else if (read.file.status == store::ReadStatus::Unreadable) {
    p.journal->keep_file_aside();
    p.fold_due = true;
  }
  // The journal's rows change the file's, in the order they were appended.
  for (const auto& record : read.records)
    apply_row(table, record);
  p.table = std::move(table);
  if (!p.learnt.empty()) p.fold_due = true;
  for (auto& [key, seen] : p.learnt)
    p.table.insert_or_assign(key, seen);
  p.learnt.clear();
  p.loaded = true;
  return true;
}

// What a save writes: the changed rows for the journal, or the whole file.
struct Due {
  std::vector<std::string> rows;
  std::optional<std::string> fold;
};

// Under the table's lock: the whole file when it is due, when there is no file yet (so that there is one
// to read), or when the journal would reach the file's size with these rows.
void fold_if_due(Prices& p, Due& due) {
  std::uint64_t bytes = 0;
  for (const auto& r : due.rows)
    bytes += r.size() + 10;  // with the journal's check and line end
  const store::Journal& journal = *p.journal;
  const std::uint64_t fold_at = std::max(journal.file_bytes(), store::Journal::kMinFold);
  if (p.fold_due || journal.file_bytes() == 0 || journal.journal_bytes() + bytes >= fold_at) {
    due.rows.clear();
    due.fold = encode(p.table);
  }
}

// Writes what a save took, in the saves' turn. An append that did not land is followed at once by the whole
// file (which holds it); a fold that did not land is the guard's to make again at the next cycle, and the
// next save folds as well.
void write_due(Prices& p, Due due) {
  store::Journal& journal = *p.journal;
  if (!due.fold) {
    if (journal.append(due.rows)) return;
    std::lock_guard lock(p.mu);
    due.fold = encode(p.table);
  }
  const bool folded = bool(journal.fold(*due.fold));
  std::lock_guard lock(p.mu);
  p.fold_due = !folded;
}

}  // namespace

std::optional<std::filesystem::path> path() {
  return store::data_path(kFile);
}

std::string encode(const Table& all) {
  std::string out;
  for (const auto& [key, seen] : all)
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (seen[i].last == 0 && seen[i].at_least == 0) continue;
      out += row(key, i, seen[i]);
      out += '\n';
    }
  return out;
}

Table decode(std::string_view text) {
  Table out;
  for (std::string_view line : split_lines(text))
    apply_row(out, line);
  return out;
}

std::optional<CharacterPrices> get(std::string_view character_key) {
  Prices& p = prices();
  std::lock_guard lock(p.mu);
  // Not on disk: no price bounds a point until the write lands.
  if (!load(p) || (p.journal && p.journal->refuses())) return std::nullopt;
  auto it = p.table.find(character_key);
  return it == p.table.end() ? CharacterPrices{} : it->second;
}

void update(std::string_view character_key, const std::function<void(CharacterPrices&)>& change) {
  Prices& p = prices();
  std::lock_guard turn(p.save_turn);
  Due due;
  {
    std::lock_guard lock(p.mu);
    const bool readable = load(p);
    Table& into = readable ? p.table : p.learnt;
    auto it = into.find(character_key);
    CharacterPrices seen = it == into.end() ? CharacterPrices{} : it->second;
    const CharacterPrices before = seen;
    change(seen);
    if (seen == before) return;
    for (std::size_t i = 0; i < seen.size(); ++i)
      if (seen[i] != before[i]) due.rows.push_back(row(character_key, i, seen[i]));
    into.insert_or_assign(std::string(character_key), seen);
    if (!readable || !p.journal) return;
    fold_if_due(p, due);
  }
  // The journal lives as long as the process (tests reset it only between cases).
  write_due(p, std::move(due));
}

void reset_for_tests() {
  Prices& p = prices();
  std::lock_guard turn(p.save_turn);
  std::lock_guard lock(p.mu);
  p.loaded = false;
  p.journal.reset();
  p.table.clear();
  p.learnt.clear();
  p.fold_due = false;
}

}  // namespace korva_sf_lib::bot::skill_prices
