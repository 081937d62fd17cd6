#include "app/bot/dungeons/world_boss/world_boss_latch.h"

#include <mutex>

#include "app/bot/services/text_lines.h"
#include "app/records/store.h"
#include "app/records/store_file.h"

namespace korva_sf_lib::bot::world_boss_latch {
namespace {

constexpr std::string_view kFileName = "wb_upgrade_blocked.txt";

struct Latch {
  std::mutex load_mu;
  bool looked = false;  // under load_mu
  // The file the keys were read from, from the first look on (none without a data directory). A guard:
  // while it cannot be read, or its last write did not land, every character's upgrades are latched off;
  // it is read again at the next look, and the keys set meanwhile are written then. Its "cannot be read
  // now" state changes under `mu`, with the keys it gives.
  std::optional<store::StoreFile> file;
  std::mutex mu;
  std::set<std::string, std::less<>> keys;
  // Held across a read and the write that follows it, so concurrent updates never lose a line.
  std::mutex file_mu;
};
Latch& latch() {
  static Latch l;
  return l;
}

// The file's text with each key of `keys` it lacks appended (a missing last line feed added first).
std::string with_keys(std::string text, const std::set<std::string, std::less<>>& keys) {
  const auto in_file = parse(text);
  for (const auto& key : keys) {
    if (in_file.contains(key)) continue;
    if (!text.empty() && !text.ends_with('\n')) text += '\n';
    text.append(key).push_back('\n');
  }
  return text;
}

}  // namespace

std::optional<std::filesystem::path> path() {
  return store::data_path(kFileName);
}

std::set<std::string, std::less<>> parse(std::string_view text) {
  std::set<std::string, std::less<>> keys;
  for (std::string_view line : split_lines(text))
    if (!trim_spaces(line).empty()) keys.emplace(line);
  return keys;
}

void load() {
  auto& l = latch();
  {
    std::lock_guard mark(l.load_mu);
    if (!l.looked) {
      l.looked = true;
      auto file = path();
      if (!file) return;
      l.file.emplace(store::Kind::Guard, std::move(*file));
      // Every look at the keys but a set's waits for this one; a set only adds a key.
      store::ReadResult text = l.file->look_bytes();
      std::lock_guard lock(l.mu);
      if (text.status == store::ReadStatus::Ok) l.keys.merge(parse(text.bytes));
      return;
    }
  }
  if (!l.file || l.file->readable_now()) return;
  // Read again; the keys set while it could not be read are written now.
  std::lock_guard file_lock(l.file_mu);
  if (l.file->readable_now()) return;
  store::ReadResult text = l.file->read_again_bytes();
  std::string joined;
  {
    std::lock_guard lock(l.mu);
    if (!l.file->take_up(text)) return;
    if (text.status == store::ReadStatus::Ok) l.keys.merge(parse(text.bytes));
    const std::string before = text.status == store::ReadStatus::Ok ? text.bytes : std::string();
    joined = with_keys(before, l.keys);
    if (joined == before) return;
  }
  l.file->write(joined);
}

bool is_set(std::string_view character_key) {
  load();
  auto& l = latch();
  std::lock_guard lock(l.mu);
  return (l.file && l.file->refuses()) || l.keys.contains(character_key);
}

std::optional<std::string> cannot_read_now() {
  load();
  auto& l = latch();
  std::lock_guard lock(l.mu);
  if (!l.file || l.file->readable_now()) return std::nullopt;
  return l.file->cannot_read_now(l.file->path().string());
}

void set(std::string_view character_key) {
  load();
  auto& l = latch();
  {
    std::lock_guard lock(l.mu);
    l.keys.emplace(character_key);
  }
  if (!l.file) return;
  std::lock_guard file_lock(l.file_mu);
  store::ReadResult read = l.file->look_bytes();
  // The other characters' lines are in there: a file that cannot be read now is not written over; the key
  // is written once it reads (the next look).
  if (read.status == store::ReadStatus::Failed) return;
  std::string text = read.status == store::ReadStatus::Ok ? std::move(read.bytes) : std::string();
  std::string joined;
  {
    std::lock_guard lock(l.mu);
    l.keys.merge(parse(text));
    // With every key of memory the file lacks: set while it could not be read, or by a write that did
    // not land.
    joined = with_keys(text, l.keys);
  }
  if (joined != text) l.file->write(joined);
}

store::Written clear(std::string_view character_key) {
  load();
  auto& l = latch();
  // The table lets the key go only once the file did, so that a clear that failed did not happen.
  auto forget = [&] {
    std::lock_guard lock(l.mu);
    if (auto it = l.keys.find(character_key); it != l.keys.end()) l.keys.erase(it);
  };
  if (!l.file) {
    forget();
    return {};
  }
  std::lock_guard file_lock(l.file_mu);
  store::ReadResult read = l.file->look_bytes();
  if (read.status == store::ReadStatus::Failed)
    return tl::unexpected(store::FileError{"read", l.file->path(), std::move(read.reason)});
  // Keys of this process that are not on disk (their write did not land) stay in the file.
  std::string kept;
  {
    std::lock_guard lock(l.mu);
    if (read.status == store::ReadStatus::Ok) l.keys.merge(parse(read.bytes));
    auto others = l.keys;
    others.erase(std::string(character_key));
    if (read.status != store::ReadStatus::Ok && others.empty()) {
      l.keys.clear();
      return {};
    }
    for (std::string_view line : split_lines(read.bytes)) {
      if (trim_spaces(line).empty() || line == character_key) continue;
      kept.append(line);
      kept += '\n';
    }
    kept = with_keys(std::move(kept), others);
  }
  store::Written written = l.file->write(kept);
  if (written) forget();
  return written;
}

void reset_for_tests() {
  auto& l = latch();
  std::lock_guard mark(l.load_mu);
  std::lock_guard lock(l.mu);
  l.looked = false;
  l.file.reset();
  l.keys.clear();
}

}  // namespace korva_sf_lib::bot::world_boss_latch
