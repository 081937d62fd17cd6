#include "app/bot/upkeep/skill_prices.h"

#include <charconv>
#include <mutex>
#include <optional>
#include <utility>

#include "app/bot/services/text_lines.h"
#include "app/records/store.h"
#include "app/records/store_file.h"

namespace korva_sf_lib::bot::skill_prices {
namespace {

constexpr std::string_view kFile = "skill_prices.txt";

using Table = std::map<std::string, CharacterPrices, std::less<>>;

struct Prices {
  std::mutex mu;
  // A guard: while its file cannot be read, or its last write did not land, no price bounds a point, so
  // none is bought past a reserve.
  std::optional<store::StoreFile> file;
  bool loaded = false;  // the file was read (or is missing)
  Table table;          // what was read, with what was learnt since
  Table learnt;         // learnt while the file could not be read: merged over it once it can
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

// Reads the file unless it was read; false while it cannot be. Under the table's lock.
bool load(Prices& p) {
  if (p.loaded) return true;
  const auto target = path();
  if (!target) {
    p.loaded = true;
    return true;
  }
  if (!p.file || p.file->path() != *target) p.file.emplace(store::Kind::Guard, *target);
  auto found = p.file->look([](std::string_view bytes) { return std::optional<Table>(decode(bytes)); });
  if (found.refuses()) return false;
  p.table = found.value ? std::move(*found.value) : Table{};
  for (auto& [key, seen] : p.learnt)
    p.table.insert_or_assign(key, seen);
  p.learnt.clear();
  p.loaded = true;
  return true;
}

}  // namespace

std::optional<std::filesystem::path> path() {
  return store::data_path(kFile);
}

std::string encode(const Table& all) {
  std::string out;
  for (const auto& [key, seen] : all)
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const SeenPrice& s = seen[i];
      if (s.last == 0 && s.at_least == 0) continue;
      out += key + '|' + std::to_string(i + 1) + '|' + std::to_string(s.last) + '|' +
             (s.rise ? std::to_string(*s.rise) : std::string()) + '|' + std::to_string(s.at_least) + '\n';
    }
  return out;
}

Table decode(std::string_view text) {
  Table out;
  for (std::string_view line : split_lines(text)) {
    // The character key holds '|' itself: the four fields are taken from the right.
    std::string_view fields[4];
    bool whole = true;
    for (int i = 3; i >= 0; --i) {
      const auto bar = line.rfind('|');
      if (bar == std::string_view::npos) {
        whole = false;
        break;
      }
      fields[i] = line.substr(bar + 1);
      line = line.substr(0, bar);
    }
    if (!whole || line.empty()) continue;
    const auto attribute = number(fields[0]);
    const auto last = number(fields[1]);
    const auto rise = fields[2].empty() ? std::optional<std::uint64_t>() : number(fields[2]);
    const auto at_least = number(fields[3]);
    if (!attribute || *attribute < 1 || *attribute > 5 || !last || !at_least || (!fields[2].empty() && !rise))
      continue;
    out[std::string(line)][*attribute - 1] = SeenPrice{*last, rise, *at_least};
  }
  return out;
}

std::optional<CharacterPrices> get(std::string_view character_key) {
  Prices& p = prices();
  std::lock_guard lock(p.mu);
  // Not on disk: no price bounds a point until the write lands.
  if (!load(p) || (p.file && p.file->refuses())) return std::nullopt;
  auto it = p.table.find(character_key);
  return it == p.table.end() ? CharacterPrices{} : it->second;
}

void update(std::string_view character_key, const std::function<void(CharacterPrices&)>& change) {
  Prices& p = prices();
  std::optional<store::Snapshot> file;
  store::StoreFile* into_file = nullptr;
  {
    std::lock_guard lock(p.mu);
    const bool readable = load(p);
    Table& into = readable ? p.table : p.learnt;
    auto it = into.find(character_key);
    CharacterPrices seen = it == into.end() ? CharacterPrices{} : it->second;
    const CharacterPrices before = seen;
    change(seen);
    if (seen == before && it != into.end()) return;
    into.insert_or_assign(std::string(character_key), seen);
    if (!readable || seen == before) return;
    if (!p.file) return;
    file = store::Snapshot(p.file->path(), encode(p.table));
    into_file = &*p.file;
  }
  // The store file lives as long as the process (tests reset it only between cases); a write that does not
  // land is its to make again.
  if (file) into_file->write(*file);
}

void reset_for_tests() {
  Prices& p = prices();
  std::lock_guard lock(p.mu);
  p.loaded = false;
  p.file.reset();
  p.table.clear();
  p.learnt.clear();
}

}  // namespace korva_sf_lib::bot::skill_prices
