#include "app/records/store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "app/records/record_thread.h"
#include "core/base/append_file.h"
#include "core/base/log.h"

namespace korva_sf_lib::store {
namespace {

namespace fs = std::filesystem;

constexpr korva_sf_core::log::Target kLog("korva_sf_lib::store");

std::atomic<WriteHook> g_write_hook{nullptr};
std::atomic<FaultHook> g_fault_hook{nullptr};
std::atomic<CallFaultHook> g_call_fault_hook{nullptr};
std::atomic<std::uint64_t> g_last_order{0};

// Each file the process writes: the turn of its writers (the temporary name is fixed per target), the order
// stamp of the snapshot it holds, and whether its failure has been told. Kept for the process, so that a
// late older snapshot still meets the stamp of the newer one.
struct FileSlot {
  std::mutex turn;
  std::atomic<std::uint64_t> holds{0};  // changed under `turn`; read without it by a held-back write
  std::atomic<bool> failing{false};
  std::atomic<bool> read_failing{false};
};
std::mutex g_slots_mu;
std::unordered_map<std::string, std::unique_ptr<FileSlot>> g_slots;

FileSlot& slot_of(const fs::path& path) {
  std::lock_guard lock(g_slots_mu);
  auto& slot = g_slots[path.string()];
  if (!slot) slot = std::make_unique<FileSlot>();
  return *slot;
}

int injected_fault(const fs::path& path) {
  FaultHook hook = g_fault_hook.load();
  return hook != nullptr ? hook(path) : 0;
}

// The error number a test injects into this call on the target's file; 0 when none.
int call_fault(Call call, const fs::path& target) {
  CallFaultHook hook = g_call_fault_hook.load();
  return hook != nullptr ? hook(call, target) : 0;
}

// The failure as a value, told once until the file is written again.
Written failed(FileSlot& slot, std::string_view step, const fs::path& path, std::string reason) {
  FileError e{step, path, std::move(reason)};
  if (!slot.failing.exchange(true)) kLog.warn("Store: {}", e.to_string());
  return tl::unexpected(std::move(e));
}
Written failed(FileSlot& slot, std::string_view step, const fs::path& path, int err) {
  return failed(slot, step, path, std::generic_category().message(err));
}

void sync_dir(const fs::path& path) {
  if (int dfd = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

std::optional<fs::path> config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') {
    home = h;
  } else {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0')
      home = found->pw_dir;
  }
  if (home.empty()) return std::nullopt;
  return fs::path(home) / ".config";
}

// Writes held back by a `WriteBehind`, by target: what every reader of the process sees until they land.
struct Held {
  bool removed = false;
  // `bytes` are records for the end of the file as it is when they land (a journal's), in chunks, oldest
  // first; else the file's whole content.
  bool appends = false;
  // Shared and never changed in place (a change makes a new one), so that a flush's look at it copies no
  // file content.
  std::shared_ptr<const std::string> bytes;
  std::uint64_t order = 0;    // the stamp of the newest content
  std::uint64_t version = 0;  // changes with each append joined, so a flush knows what it has written
  const void* owner = nullptr;
  // The stores waiting for the outcome: of this content, or of the older one it replaced.
  std::vector<Landed> landed;
  struct Chunk {
    std::uint64_t order = 0;
    std::size_t size = 0;
    std::uint64_t id = 0;
    Landed landed;
  };
  std::vector<Chunk> chunks;
};
std::mutex g_held_mu;
std::unordered_map<std::string, Held> g_held;
std::atomic<bool> g_any_held{false};  // lets the common case pass without the lock
std::uint64_t g_held_versions = 0;    // under g_held_mu
thread_local std::vector<std::string>* t_behind = nullptr;

void tell(const std::vector<Landed>& landed, const Written& outcome) {
  for (const auto& l : landed)
    if (l) l(outcome);
}

const std::string& text_of(const Held& h) {
  static const std::string kNone;
  return h.bytes ? *h.bytes : kNone;
}
std::shared_ptr<const std::string> shared_text(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// A held write's content. A whole file's is copied on the record thread: it is freed after the flush, and
// the bot's own heap would keep its high-water mark.
constexpr std::size_t kWholeCopy = 16 * 1024;
std::string copy_of(std::string_view bytes) {
  if (bytes.size() < kWholeCopy) return std::string(bytes);
  return on_record_thread([&] { return std::string(bytes); });
}

// Under a WriteBehind: keeps the write for its flush and says so. `landed` hears the outcome then.
bool hold_back(const fs::path& path, bool removed, std::string_view bytes, std::uint64_t order,
               Landed& landed) {
  std::vector<std::string>* paths = t_behind;
  if (paths == nullptr) return false;
  std::string key = path.string();
  const std::uint64_t stamp = order != 0 ? order : next_write_order();
  if (order != 0 && order < slot_of(path).holds.load()) {  // older than the file: done
    if (landed) landed({});
    return true;
  }
  auto held = shared_text(removed ? std::string() : copy_of(bytes));
  {
    std::lock_guard lock(g_held_mu);
    auto [it, fresh] = g_held.try_emplace(key);
    // Appends held after this content's stamp go after it, as they would have gone after the file.
    if (!fresh && it->second.appends && it->second.order > stamp) {
      Held& h = it->second;
      std::string content = *held;
      if (!content.empty() && content.back() != '\n') content += '\n';
      content += text_of(h);
      for (auto& chunk : h.chunks)
        if (chunk.landed) h.landed.push_back(std::move(chunk.landed));
      if (landed) h.landed.push_back(std::move(landed));
      h.chunks.clear();
      h.appends = false;
      h.removed = false;
      h.bytes = shared_text(std::move(content));
      h.version = ++g_held_versions;
      return true;
    }
    // A newer one waits already: what it makes of the file is this write's outcome too.
    if (!fresh && it->second.order > stamp) {
      if (landed) it->second.landed.push_back(std::move(landed));
      return true;
    }
    std::vector<Landed> waiting = std::move(it->second.landed);
    // Appends held before this whole content belong to the content it replaces.
    for (auto& chunk : it->second.chunks)
      if (chunk.landed) waiting.push_back(std::move(chunk.landed));
    if (landed) waiting.push_back(std::move(landed));
    it->second = {removed, false, std::move(held), stamp, ++g_held_versions, paths, std::move(waiting), {}};
    g_any_held.store(true);
  }
  paths->push_back(std::move(key));
  return true;
}

// Appends records to a held entry (under g_held_mu): to a held whole content as they would have joined
// the file, or as a new chunk of held appends.
void join_locked(Held& h, std::string_view bytes, std::uint64_t stamp, Landed landed) {
  std::string joined = h.removed ? std::string() : text_of(h);
  if (h.appends) {
    h.chunks.push_back({stamp, bytes.size(), ++g_held_versions, std::move(landed)});
    h.order = stamp;
  } else {
    h.removed = false;
    // As an append to the file does, a cut last line gets its end first.
    if (!joined.empty() && joined.back() != '\n') joined += '\n';
    if (landed) h.landed.push_back(std::move(landed));
  }
  joined.append(bytes);
  h.bytes = shared_text(std::move(joined));
  h.version = ++g_held_versions;
}

// A write or removal that landed: a held-back one older than it is not made any more (its stores hear that
// the newer content landed), nor are appends held before it.
void drop_older_held(const fs::path& path, std::uint64_t stamp) {
  if (!g_any_held.load()) return;
  std::vector<Landed> landed;
  {
    std::lock_guard lock(g_held_mu);
    if (auto it = g_held.find(path.string()); it != g_held.end()) {
      Held& h = it->second;
      if (h.appends) {
        std::size_t cut = 0, chunks = 0;
        for (; chunks < h.chunks.size() && h.chunks[chunks].order < stamp; ++chunks) {
          cut += h.chunks[chunks].size;
          if (h.chunks[chunks].landed) landed.push_back(std::move(h.chunks[chunks].landed));
        }
        h.chunks.erase(h.chunks.begin(), h.chunks.begin() + static_cast<std::ptrdiff_t>(chunks));
        h.bytes = shared_text(text_of(h).substr(cut));
        if (h.chunks.empty()) g_held.erase(it);
      } else if (h.order < stamp) {
        landed = std::move(h.landed);
        g_held.erase(it);
      }
    }
    g_any_held.store(!g_held.empty());
  }
  tell(landed, {});
}

struct HeldContent {
  bool appends = false;
  ReadResult read;
};
std::optional<HeldContent> held_content(const fs::path& path) {
  if (!g_any_held.load()) return std::nullopt;
  std::lock_guard lock(g_held_mu);
  auto it = g_held.find(path.string());
  if (it == g_held.end()) return std::nullopt;
  HeldContent r;
  r.appends = it->second.appends;
  if (!it->second.removed) {
    r.read.status = ReadStatus::Ok;
    r.read.bytes = text_of(it->second);
  }
  return r;
}

// An append to a file whose write is held back joins that write, as it would have joined the file.
bool join_held(const fs::path& path, std::string_view bytes) {
  if (!g_any_held.load()) return false;
  std::lock_guard lock(g_held_mu);
  auto it = g_held.find(path.string());
  if (it == g_held.end()) return false;
  join_locked(it->second, bytes, next_write_order(), {});
  return true;
}

bool write_all(int fd, std::string_view bytes, const fs::path& target) {
  if (int err = call_fault(Call::Write, target)) {
    (void)!::write(fd, bytes.data(), bytes.size() / 2);
    errno = err;
    return false;
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<fs::path> data_dir() {
  auto dir = config_dir();
  if (!dir) return std::nullopt;
  return *dir / "korva-sf";
}

std::optional<std::string> character_file_name(std::string_view server_url, std::string_view character,
                                               std::string_view suffix) {
  if (character == "." || character == ".." || character.find('/') != std::string_view::npos ||
      character.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::string name(server_url);
  for (char& c : name)
    if (c == '/' || c == ':' || c == '.') c = '_';
  if (name.find('\0') != std::string::npos) return std::nullopt;
  name += '_';
  name += character;
  name += suffix;
  return name;
}

std::string account_file_name(std::string_view character_key) {
  std::string out;
  out.reserve(character_key.size());
  for (char ch : character_key) {
    auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) == 0x80) continue;  // one '_' per character, not per byte
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    out += keep ? static_cast<char>(c) : '_';
  }
  return out;
}

std::optional<fs::path> data_path(std::string_view name) {
  auto dir = data_dir();
  if (!dir) return std::nullopt;
  return *dir / name;
}

std::optional<fs::path> character_path(std::string_view dir, std::string_view server_url,
                                       std::string_view character, std::string_view suffix) {
  auto file = character_file_name(server_url, character, suffix);
  if (!file) return std::nullopt;
  auto in = data_path(dir);
  if (!in) return std::nullopt;
  return *in / *file;
}

bool ensure_dir(const fs::path& dir) {
  if (dir.empty()) return false;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (dir.has_parent_path() && dir.parent_path() != dir) ensure_dir(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  return errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// A file that could not be read now, told once until it was read again.
ReadResult read_failed(const fs::path& path, int err) {
  ReadResult r;
  r.status = ReadStatus::Failed;
  r.reason = std::generic_category().message(err);
  if (!slot_of(path).read_failing.exchange(true))
    kLog.warn("Store: could not read {}: {}", path.string(), r.reason);
  return r;
}

ReadResult read_done(const fs::path& path, ReadResult r) {
  if (slot_of(path).read_failing.load()) slot_of(path).read_failing.store(false);
  return r;
}

}  // namespace

ReadResult read_file(const fs::path& path) {
  return read_file(path, kLargestFile);
}

namespace {

ReadResult read_disk(const fs::path& path, std::uint64_t largest);

}  // namespace

ReadResult read_file(const fs::path& path, std::uint64_t largest) {
  auto held = held_content(path);
  if (!held) return read_disk(path, largest);
  if (!held->appends) return std::move(held->read);
  // Held-back appends: the file and they are read between two of the file's appends, so that records
  // landing meanwhile are neither missed nor seen twice.
  std::lock_guard turn(slot_of(path).turn);
  ReadResult r = read_disk(path, largest);
  held = held_content(path);
  if (held && held->appends && (r.status == ReadStatus::Ok || r.status == ReadStatus::Missing)) {
    if (!r.bytes.empty() && r.bytes.back() != '\n') r.bytes += '\n';
    r.bytes += held->read.bytes;
    r.status = ReadStatus::Ok;
  }
  return r;
}

namespace {

ReadResult read_disk(const fs::path& path, std::uint64_t largest) {
  ReadResult r;
  int fd = -1;
  if (int err = call_fault(Call::Open, path)) {
    errno = err;
  } else {
    // Not blocking: a FIFO at the path would wait for a writer here, before its type is known.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  }
  if (fd < 0) {
    if (errno == ENOENT) return read_done(path, r);
    // A link at the path (O_NOFOLLOW) is not the store's file: its content cannot be used.
    if (errno == ELOOP) {
      r.status = ReadStatus::Unreadable;
      return read_done(path, std::move(r));
    }
    return read_failed(path, errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return read_failed(path, err);
  }
  // Judged by its type and its size before a byte is read.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > largest) {
    ::close(fd);
    r.status = ReadStatus::Unreadable;
    return read_done(path, std::move(r));
  }
  r.bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = -1;
    if (int err = call_fault(Call::Read, path))
      errno = err;
    else
      n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return read_failed(path, err);
    }
    if (n == 0) break;
    r.bytes.append(buf, static_cast<std::size_t>(n));
    // Grown past the bound while it was read: no store wrote that.
    if (r.bytes.size() > largest) {
      ::close(fd);
      ReadResult unusable;
      unusable.status = ReadStatus::Unreadable;
      return read_done(path, std::move(unusable));
    }
  }
  ::close(fd);
  r.status = ReadStatus::Ok;
  return read_done(path, std::move(r));
}

}  // namespace

std::string FileError::to_string() const {
  std::string out = "could not ";
  out.append(step).append(" ").append(file.string()).append(": ").append(reason);
  return out;
}

std::uint64_t next_write_order() {
  return g_last_order.fetch_add(1) + 1;
}

namespace {

Written write_now(const fs::path& path, std::string_view bytes, std::uint64_t order);
Written remove_now(const fs::path& path, std::uint64_t order);

Written write_landed(const fs::path& path, std::string_view bytes, std::uint64_t order, Landed landed) {
  if (path.filename().empty()) {
    Written failed = tl::unexpected(FileError{"write", path, "no file name"});
    if (landed) landed(failed);
    return failed;
  }
  if (hold_back(path, false, bytes, order, landed)) return {};
  Written written = write_now(path, bytes, order);
  if (landed) landed(written);
  return written;
}

Written remove_landed(const fs::path& path, std::uint64_t order, Landed landed) {
  if (hold_back(path, true, {}, order, landed)) return {};
  Written removed = remove_now(path, order);
  if (landed) landed(removed);
  return removed;
}

}  // namespace

Written write_atomic(const fs::path& path, std::string_view bytes, std::uint64_t order) {
  return write_landed(path, bytes, order, {});
}

Written write_atomic(const fs::path& path, std::string_view bytes, std::uint64_t order, Landed landed) {
  return write_landed(path, bytes, order, std::move(landed));
}

Written remove_file(const fs::path& path, std::uint64_t order) {
  return remove_landed(path, order, {});
}

Written remove_file(const fs::path& path, std::uint64_t order, Landed landed) {
  return remove_landed(path, order, std::move(landed));
}

namespace {

Written write_now(const fs::path& path, std::string_view bytes, std::uint64_t order) {
  // An unstamped write is as new as the moment it was asked for: later held-back ones still land after it.
  const std::uint64_t stamp = order != 0 ? order : next_write_order();
  FileSlot& slot = slot_of(path);
  std::lock_guard turn(slot.turn);
  if (order != 0 && order < slot.holds) return {};
  if (int err = injected_fault(path)) return failed(slot, "write", path, err);
  ensure_dir(path.parent_path());
  fs::path temp = path;
  temp += ".tmp";
  ::unlink(temp.c_str());
  if (int err = call_fault(Call::Open, temp)) return failed(slot, "write", path, err);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failed(slot, "write", path, errno);
  int err = 0;
  if (!write_all(fd, bytes, path)) err = errno;
  if (err == 0) err = call_fault(Call::Fsync, path);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) {
    if (WriteHook hook = g_write_hook.load()) hook(temp);
    err = call_fault(Call::Rename, path);
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  }
  if (err != 0) {
    ::unlink(temp.c_str());
    return failed(slot, "write", path, err);
  }
  // Make the rename itself durable.
  sync_dir(path);
  slot.holds = std::max(slot.holds.load(), stamp);
  slot.failing.store(false);
  drop_older_held(path, stamp);
  return {};
}

}  // namespace

Snapshot::Snapshot(fs::path p, std::string b)
    : path(std::move(p)), bytes(std::move(b)), order(next_write_order()) {}

Written write_atomic(const Snapshot& snapshot) {
  return write_atomic(snapshot.path, snapshot.bytes, snapshot.order);
}

namespace {

Written remove_now(const fs::path& path, std::uint64_t order) {
  const std::uint64_t stamp = order != 0 ? order : next_write_order();
  FileSlot& slot = slot_of(path);
  std::lock_guard turn(slot.turn);
  if (order != 0 && order < slot.holds) return {};
  if (int err = injected_fault(path)) return failed(slot, "remove", path, err);
  if (::unlink(path.c_str()) != 0) {
    if (errno != ENOENT) return failed(slot, "remove", path, errno);
  } else {
    sync_dir(path);
  }
  slot.holds = std::max(slot.holds.load(), stamp);
  slot.failing.store(false);
  drop_older_held(path, stamp);
  return {};
}

}  // namespace

WriteBehind::WriteBehind() : outer_(t_behind == nullptr) {
  if (outer_) t_behind = &paths_;
}

WriteBehind::~WriteBehind() {
  try {
    flush();
  } catch (...) {
    // Out of memory while a thread unwinds: the held writes are lost, the old files stay whole.
  }
  if (!outer_) return;
  t_behind = nullptr;
  // Only after a flush that ran out of memory: their stores hear that these writes did not land.
  std::vector<Landed> lost;
  std::unique_lock lock(g_held_mu);
  std::erase_if(g_held, [&](auto& entry) {
    if (entry.second.owner != &paths_) return false;
    try {
      for (auto& l : entry.second.landed)
        lost.push_back(std::move(l));
      for (auto& chunk : entry.second.chunks)
        if (chunk.landed) lost.push_back(std::move(chunk.landed));
    } catch (...) {
      // Out of memory still: that store goes on waiting for an outcome.
    }
    return true;
  });
  g_any_held.store(!g_held.empty());
  lock.unlock();
  try {
    tell(lost, tl::unexpected(FileError{"write", {}, "not written: out of memory"}));
  } catch (...) {
  }
}

namespace {

Written append_locked(FileSlot& slot, const fs::path& path, std::string_view bytes);

// Makes the held-back write of `key` now (only one of `owner`'s scope, when given) and gives its outcome;
// none when there is none. Held appends are made under the file's turn, taken off the held bytes in the
// same turn, so that two flushers (the owner and the stop) never append them twice.
std::optional<Written> land_held(const std::string& key, const void* owner) {
  const fs::path path(key);
  for (;;) {
    Held h;
    {
      std::lock_guard lock(g_held_mu);
      auto it = g_held.find(key);
      if (it == g_held.end() || (owner != nullptr && it->second.owner != owner)) return std::nullopt;
      if (it->second.appends) {
        h.appends = true;
      } else {
        h = it->second;
        h.landed.clear();
      }
    }
    if (h.appends) {
      FileSlot& slot = slot_of(path);
      std::lock_guard turn(slot.turn);
      std::uint64_t first = 0;
      std::size_t chunks = 0;
      {
        std::lock_guard lock(g_held_mu);
        auto it = g_held.find(key);
        if (it == g_held.end() || (owner != nullptr && it->second.owner != owner)) return std::nullopt;
        if (!it->second.appends) continue;  // replaced by whole content meanwhile
        h.bytes = it->second.bytes;
        chunks = it->second.chunks.size();
        first = it->second.chunks.front().id;
      }
      const Written outcome = append_locked(slot, path, text_of(h));
      std::vector<Landed> landed;
      {
        std::lock_guard lock(g_held_mu);
        auto it = g_held.find(key);
        // What was made is taken off, unless newer content took the place of all of it meanwhile.
        if (it != g_held.end() && it->second.appends && !it->second.chunks.empty() &&
            it->second.chunks.front().id == first) {
          Held& held = it->second;
          std::size_t cut = 0;
          for (std::size_t i = 0; i < chunks; ++i) {
            cut += held.chunks[i].size;
            if (held.chunks[i].landed) landed.push_back(std::move(held.chunks[i].landed));
          }
          held.chunks.erase(held.chunks.begin(), held.chunks.begin() + static_cast<std::ptrdiff_t>(chunks));
          held.bytes = shared_text(text_of(held).substr(cut));
          if (held.chunks.empty()) g_held.erase(it);
          g_any_held.store(!g_held.empty());
        }
      }
      tell(landed, outcome);
      return outcome;
    }
    const Written outcome = h.removed ? remove_now(path, h.order) : write_now(path, text_of(h), h.order);
    std::vector<Landed> landed;
    {
      std::lock_guard lock(g_held_mu);
      auto it = g_held.find(key);
      if (it == g_held.end()) return outcome;
      // An append joined it meanwhile: that content is written again.
      if (it->second.version != h.version) continue;
      landed = std::move(it->second.landed);
      g_held.erase(it);
      g_any_held.store(!g_held.empty());
    }
    // What happened on disk goes back to the stores that asked for the write.
    tell(landed, outcome);
    return outcome;
  }
}

// The keys in the order of their newest content: a fold's file before the journal started after it.
std::vector<std::string> in_order(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::pair<std::uint64_t, std::string>> stamped;
  {
    std::lock_guard lock(g_held_mu);
    for (auto& key : keys)
      if (auto it = g_held.find(key); it != g_held.end())
        stamped.emplace_back(it->second.order, std::move(key));
  }
  std::sort(stamped.begin(), stamped.end());
  std::vector<std::string> out;
  out.reserve(stamped.size());
  for (auto& [order, key] : stamped)
    out.push_back(std::move(key));
  return out;
}

}  // namespace

void WriteBehind::flush() {
  if (!outer_) return;
  std::vector<std::string> paths;
  paths.swap(paths_);
  // The writes below are made now, not held back again.
  t_behind = nullptr;
  for (const std::string& key : in_order(std::move(paths)))
    land_held(key, &paths_);
  t_behind = &paths_;
}

std::vector<fs::path> write_held_now() {
  std::vector<std::string> keys;
  {
    std::lock_guard lock(g_held_mu);
    for (const auto& [key, held] : g_held)
      keys.push_back(key);
  }
  std::vector<std::string>* behind = std::exchange(t_behind, nullptr);
  std::vector<fs::path> failed;
  for (const std::string& key : in_order(std::move(keys)))
    if (auto outcome = land_held(key, nullptr); outcome && !*outcome) failed.emplace_back(key);
  t_behind = behind;
  return failed;
}

std::vector<fs::path> held_paths() {
  std::lock_guard lock(g_held_mu);
  std::vector<fs::path> out;
  out.reserve(g_held.size());
  for (const auto& [key, held] : g_held)
    out.emplace_back(key);
  return out;
}

bool move_aside(const fs::path& path) {
  for (int n = 0; n < 1000; ++n) {
    fs::path bad = path;
    bad += n == 0 ? std::string(".bad") : ".bad." + std::to_string(n);
    // Never over an earlier one: it may hold what a person still wants to recover.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, bad.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A filesystem without the no-replace rename: a hard link never replaces either.
    if (::link(path.c_str(), bad.c_str()) == 0) return ::unlink(path.c_str()) == 0;
    if (errno != EEXIST) return false;
  }
  return false;
}

Written append(const fs::path& path, std::string_view bytes) {
  if (join_held(path, bytes)) return {};
  FileSlot& slot = slot_of(path);
  std::lock_guard turn(slot.turn);
  return append_locked(slot, path, bytes);
}

Written append_held(const fs::path& path, std::string_view bytes, Landed landed) {
  std::vector<std::string>* paths = t_behind;
  if (paths == nullptr) {
    Written appended = append(path, bytes);
    if (landed) landed(appended);
    return appended;
  }
  std::string key = path.string();
  bool fresh = false;
  {
    std::lock_guard lock(g_held_mu);
    auto [it, made] = g_held.try_emplace(key);
    fresh = made;
    if (made) {
      it->second.appends = true;
      it->second.owner = paths;
    }
    join_locked(it->second, bytes, next_write_order(), std::move(landed));
    g_any_held.store(true);
  }
  if (fresh) paths->push_back(std::move(key));
  return {};
}

namespace {

Written append_locked(FileSlot& slot, const fs::path& path, std::string_view bytes) {
  // Also the turn of the appends made outside the stores: one turn per file.
  std::lock_guard appends(korva_sf_core::append_file::turn_of(path));
  if (int err = injected_fault(path)) return failed(slot, "append to", path, err);
  int fd = -1;
  if (int err = call_fault(Call::Open, path))
    errno = err;
  else
    fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return failed(slot, "append to", path, errno);
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0;
  // A FIFO or a device is no record file: nothing is written to it (a full FIFO would wait).
  if (!sized || !S_ISREG(st.st_mode)) {
    const int err = errno;
    ::close(fd);
    return sized ? failed(slot, "append to", path, std::string("not a regular file"))
                 : failed(slot, "append to", path, err);
  }
  int err = 0;
  if (int fault = call_fault(Call::Write, path)) {
    (void)korva_sf_core::append_file::append_lines(fd, bytes.substr(0, bytes.size() / 2));
    err = fault;
  } else if (!korva_sf_core::append_file::append_lines(fd, bytes)) {
    // A last line cut short by a crash gets its end first (above), so that the new line does not join it.
    err = errno;
  }
  // What a full disk took of the record goes again, so that the next one does not start inside it.
  if (err != 0 && sized) (void)!::ftruncate(fd, st.st_size);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return failed(slot, "append to", path, err);
  slot.failing.store(false);
  return {};
}

}  // namespace

WriteTurns::Turn::Turn(Turn&& other) noexcept
    : turns_(std::exchange(other.turns_, nullptr)), line_(std::exchange(other.line_, nullptr)) {}

WriteTurns::Turn& WriteTurns::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    Turn gone(std::move(*this));
    turns_ = std::exchange(other.turns_, nullptr);
    line_ = std::exchange(other.line_, nullptr);
  }
  return *this;
}

WriteTurns::Turn::~Turn() {
  if (line_ == nullptr) return;
  {
    std::lock_guard lock(turns_->mu_);
    *line_ = false;
  }
  turns_->free_.notify_all();
}

WriteTurns::Turn WriteTurns::take(const std::string& key) {
  return take_until(key, std::chrono::steady_clock::time_point::max());
}

WriteTurns::Turn WriteTurns::take_until(const std::string& key,
                                        std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  auto& taken = taken_[key];
  if (!taken) taken = std::make_unique<bool>(false);
  bool* line = taken.get();
  const auto free = [line] { return !*line; };
  if (deadline == std::chrono::steady_clock::time_point::max())
    free_.wait(lock, free);
  else if (!free_.wait_until(lock, deadline, free))
    return {};
  *line = true;
  Turn turn;
  turn.turns_ = this;
  turn.line_ = line;
  return turn;
}

std::unique_lock<std::mutex> KeyedMutex::lock(const std::string& key) {
  std::mutex* m = nullptr;
  {
    std::lock_guard guard(mu_);
    auto& entry = locks_[key];
    if (!entry) entry = std::make_unique<std::mutex>();
    m = entry.get();
  }
  return std::unique_lock(*m);
}

std::optional<std::size_t> invalid_utf8_at(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return i;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += len;
  }
  return std::nullopt;
}

std::string format_rfc3339(korva_sf_core::clock::UtcTime t) {
  using namespace std::chrono;
  auto day = floor<days>(t);
  year_month_day ymd(day);
  hh_mm_ss<nanoseconds> tod(t - day);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                        static_cast<int>(tod.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  long long ns = tod.subseconds().count();
  if (ns != 0) {
    char frac[32];
    if (ns % 1'000'000 == 0)
      std::snprintf(frac, sizeof frac, ".%03lld", ns / 1'000'000);
    else if (ns % 1000 == 0)
      std::snprintf(frac, sizeof frac, ".%06lld", ns / 1000);
    else
      std::snprintf(frac, sizeof frac, ".%09lld", ns);
    out += frac;
  }
  out += 'Z';
  return out;
}

std::optional<korva_sf_core::clock::UtcTime> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  auto digits = [&](std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, sec;
  if (!digits(0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' ||
      !digits(8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(11, 2, h) ||
      s[13] != ':' || !digits(14, 2, mi) || s[16] != ':' || !digits(17, 2, sec))
    return std::nullopt;
  std::size_t i = 19;
  long long ns = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    int scale = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (scale < 9) {
        ns = ns * 10 + (s[i] - '0');
        ++scale;
      }
      ++i;
    }
    if (i == start) return std::nullopt;
    for (; scale < 9; ++scale)
      ns *= 10;
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(i + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  auto t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) - seconds(offset);
  // Only instants that a nanosecond clock value holds (years 1678 to 2261).
  if (t < sys_days(year(1678) / 1 / 1) || t >= sys_days(year(2262) / 1 / 1)) return std::nullopt;
  return korva_sf_core::clock::UtcTime(duration_cast<nanoseconds>(t.time_since_epoch()) + nanoseconds(ns));
}

void set_write_hook_for_tests(WriteHook hook) {
  g_write_hook.store(hook);
}

void set_fault_hook_for_tests(FaultHook hook) {
  g_fault_hook.store(hook);
}

void set_call_fault_hook_for_tests(CallFaultHook hook) {
  g_call_fault_hook.store(hook);
}

}  // namespace korva_sf_lib::store
