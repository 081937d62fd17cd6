/*
 * Remembers per server the prices paid at a given count of earlier purchases, and answers with the
 * dearest price known at that count or above. One process-wide state behind a mutex serves all
 * callers and is filled from the file by the first call that can read it. A new mark is merged
 * under the lock, and the whole set is then written out after the lock is released.
 */
#include "app/bot/upkeep/skill_price_marks.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "app/bot/services/text_lines.h"
#include "app/records/store.h"
#include "app/records/store_file.h"

namespace korva_sf_lib::bot::skill_price_marks {
namespace {

constexpr std::string_view kFile = "skill_price_marks.txt";

// While loaded is false, marks can already hold prices learnt in this process; load joins them to
// the file's content.
struct State {
  std::mutex mu;
  std::optional<store::StoreFile> file;
  bool loaded = false;
  Marks marks;
};
State& state() {
  static State s;
  return s;
}

// Reads the file unless it was read; false while it cannot be. Under the lock.
bool load(State& s) {
  if (s.loaded) return true;
  const auto target = store::data_path(kFile);
  // Without a data path, marks live in memory only: loaded is set, file stays empty and note_paid
  // stops before writing.
  if (!target) {
    s.loaded = true;
    return true;
  }
  if (!s.file || s.file->path() != *target) s.file.emplace(store::Kind::Guard, *target);
  auto found = s.file->look([](std::string_view bytes) { return std::optional<Marks>(decode(bytes)); });
  // Leaves loaded false, so the next call tries the file again.
  if (found.refuses()) return false;
  Marks read = found.value ? std::move(*found.value) : Marks{};
  // What was learnt before the file could be read joins what it holds.
  for (const auto& [server, marks] : s.marks)
    for (const auto& [bought, price] : marks)
      add_mark(read[server], bought, price);
  s.marks = std::move(read);
  s.loaded = true;
  return true;
}

}  // namespace

// Keeps only marks that add something: a higher count stays only with a lower price. With {10:
// 500, 20: 300}, adding 5 at 300 is refused because 10 already has 500, while adding 15 at 600
// removes the mark at 10 and leaves {15: 600, 20: 300}.
bool add_mark(std::map<std::uint32_t, std::uint64_t>& marks, std::uint32_t bought_before,
              std::uint64_t price) {
  for (auto it = marks.lower_bound(bought_before); it != marks.end(); ++it)
    if (it->second >= price) return false;
  std::erase_if(marks, [&](const auto& m) { return m.first <= bought_before && m.second <= price; });
  marks.emplace(bought_before, price);
  return true;
}

// The server goes last because decode splits at the first two bars only, so a '|' in its name
// survives.
std::string encode(const Marks& all) {
  std::string out;
  for (const auto& [server, marks] : all)
    for (const auto& [bought, price] : marks)
      out += std::to_string(bought) + '|' + std::to_string(price) + '|' + server + '\n';
  return out;
}

Marks decode(std::string_view text) {
  Marks out;
  for (std::string_view line : split_lines(text)) {
    const auto first = line.find('|');
    if (first == std::string_view::npos) continue;
    const auto second = line.find('|', first + 1);
    if (second == std::string_view::npos || second + 1 == line.size()) continue;
    const auto bought = whole_number<std::uint32_t>(line.substr(0, first));
    const auto price = whole_number<std::uint64_t>(line.substr(first + 1, second - first - 1));
    if (!bought || !price || *price == 0) continue;
    add_mark(out[std::string(line.substr(second + 1))], *bought, *price);
  }
  return out;
}

void note_paid(std::string_view server, std::uint32_t bought_before, std::uint64_t price) {
  if (price == 0) return;
  State& s = state();
  std::optional<store::Snapshot> snapshot;
  store::StoreFile* into = nullptr;
  {
    std::lock_guard lock(s.mu);
    const bool readable = load(s);
    auto it = s.marks.find(server);
    if (it == s.marks.end())
      it = s.marks.emplace(std::string(server), std::map<std::uint32_t, std::uint64_t>{}).first;
    // With an unreadable file the mark stays in memory and nothing is written, so content not yet
    // read is not replaced.
    if (!add_mark(it->second, bought_before, price) || !readable || !s.file) return;
    snapshot = store::Snapshot(s.file->path(), encode(s.marks));
    into = &*s.file;
  }
  // The store file lives as long as the process (tests reset it only between cases). A record: its store file
  // hears the outcome, and a write that did not land is made again at the next mark.
  into->write(*snapshot);
}

// With {10: 500, 20: 300}, a count of 12 gives 300 and 21 gives none. While the file cannot be
// read the answer is none, even if memory holds marks.
std::optional<std::uint64_t> bound(std::string_view server, std::uint32_t bought_before) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (!load(s)) return std::nullopt;
  const auto it = s.marks.find(server);
  if (it == s.marks.end()) return std::nullopt;
  std::optional<std::uint64_t> dearest;
  for (auto m = it->second.lower_bound(bought_before); m != it->second.end(); ++m)
    dearest = std::max(dearest.value_or(0), m->second);
  return dearest;
}

void reset_for_tests() {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.loaded = false;
  s.file.reset();
  s.marks.clear();
}

}  // namespace korva_sf_lib::bot::skill_price_marks
