#include "app/bot/services/unmoved.h"

#include <charconv>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "app/bot/services/text_lines.h"
#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::unmoved {
namespace {

namespace clk = korva_sf_core::clock;

constexpr std::chrono::seconds kWait{3600};
constexpr std::size_t kLimit = 64;

struct Entry {
  std::uint32_t cycles = 0;
  clk::Instant last{};
  std::int64_t last_utc = 0;  // seconds
  bool operator==(const Entry&) const = default;
};
using Entries = std::map<std::string, Entry, std::less<>>;

// What the file holds: command -> cycles and the UTC seconds of the last try.
using Stored = std::map<std::string, std::pair<std::uint32_t, std::int64_t>, std::less<>>;

struct UnmovedMemory {
  std::mutex mu;
  bool loaded = false;
  std::optional<store::StoreFile> file;
  Entries entries;
};

std::int64_t utc_seconds(const clk::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.utc().time_since_epoch()).count();
}

template <class N>
std::optional<N> number(std::string_view text) {
  N n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

Stored decode(std::string_view text) {
  Stored out;
  for (std::string_view line : split_lines(text)) {
    const auto a = line.find('\t');
    const auto b = a == std::string_view::npos ? a : line.find('\t', a + 1);
    if (b == std::string_view::npos || b + 1 == line.size()) continue;
    const auto cycles = number<std::uint32_t>(line.substr(0, a));
    const auto at = number<std::int64_t>(line.substr(a + 1, b - a - 1));
    if (!cycles || !at || *cycles == 0) continue;
    out.insert_or_assign(std::string(line.substr(b + 1)), std::pair(*cycles, *at));
  }
  return out;
}

std::string encode(const Entries& entries) {
  std::string out;
  for (const auto& [what, e] : entries)
    out += std::to_string(e.cycles) + '\t' + std::to_string(e.last_utc) + '\t' + what + '\n';
  return out;
}

// A stored try, on the monotonic clock: as long ago as its UTC time lies back.
Entry from_stored(std::pair<std::uint32_t, std::int64_t> stored, const clk::Clock& clock) {
  const std::int64_t ago = std::max<std::int64_t>(0, utc_seconds(clock) - stored.second);
  return Entry{stored.first, clock.monotonic() - std::chrono::seconds(ago), stored.second};
}

// What a file look found joins memory: what memory counted since wins. Under the memory's lock.
void join(UnmovedMemory& m, const Stored& stored, const clk::Clock& clock) {
  for (const auto& [what, s] : stored)
    if (!m.entries.contains(what) && m.entries.size() < kLimit)
      m.entries.emplace(what, from_stored(s, clock));
}

// Reads the character's file once. Under the memory's lock.
void load(UnmovedMemory& m, std::string_view character_key, const clk::Clock& clock) {
  if (m.loaded) return;
  m.loaded = true;
  const auto path = store::data_path("unmoved/" + store::account_file_name(character_key) + ".txt");
  if (!path) return;
  m.file.emplace(store::Kind::Record, *path);
  auto found = m.file->look([](std::string_view bytes) { return std::optional<Stored>(decode(bytes)); });
  if (found.value) join(m, *found.value, clock);
}

bool waits_now(const UnmovedMemory& m, std::string_view what, clk::Instant now) {
  auto it = m.entries.find(what);
  if (it == m.entries.end() || it->second.cycles < kCyclesBeforeWait) return false;
  // A stamp ahead of the clock still counts.
  return now < it->second.last || now - it->second.last < kWait;
}

}  // namespace

bool waits(module::CharacterMemory& memory, std::string_view what, const clk::Clock& clock) {
  UnmovedMemory& m = memory.of<UnmovedMemory>();
  std::lock_guard lock(m.mu);
  load(m, memory.character_key(), clock);
  return waits_now(m, what, clock.monotonic());
}

std::optional<Sent> send(module::CharacterMemory& memory, const korva_sf_core::Session& session,
                         const Change& change, const clk::Clock& clock, const Sender& sender) {
  if (waits(memory, change.what, clock)) return std::nullopt;
  const std::optional<std::string> before =
      session.gamestate ? std::optional(change.reading(*session.gamestate)) : std::nullopt;
  Sent out{sender()};
  if (!out.result) return out;
  // Without a state before it (a fresh login), nothing tells what the answer did: it counts as moved.
  const korva_sf_core::gamestate::GameState* after = *out.result;
  out.moved = !before || after == nullptr || change.reading(*after) != *before;

  UnmovedMemory& m = memory.of<UnmovedMemory>();
  std::optional<store::Snapshot> snapshot;
  {
    std::lock_guard lock(m.mu);
    const Entries kept = m.entries;
    if (out.moved) {
      m.entries.erase(change.what);
    } else {
      if (m.entries.size() >= kLimit && !m.entries.contains(change.what)) m.entries.clear();
      Entry& e = m.entries.try_emplace(change.what).first->second;
      if (e.cycles != UINT32_MAX) ++e.cycles;
      e.last = clock.monotonic();
      e.last_utc = utc_seconds(clock);
      out.cycles = e.cycles;
    }
    // A file that cannot be read now is read again first, and what it holds joins memory.
    const bool changed = kept != m.entries;
    if (changed && m.file &&
        m.file->ready([](std::string_view bytes) { return std::optional<Stored>(decode(bytes)); },
                      [&](auto found) {
                        if (found.value) join(m, *found.value, clock);
                      }))
      snapshot = store::Snapshot(m.file->path(), encode(m.entries));
  }
  if (snapshot) {
    store::ensure_dir(snapshot->path.parent_path());
    // The file lives as long as the character's memory; only this thread of the character writes it.
    (void)m.file->write(*snapshot);
  }
  return out;
}

}  // namespace korva_sf_lib::bot::unmoved
