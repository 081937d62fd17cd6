// What the journaled stores write over a stretch of a node's run, file by file, against what changed in
// them: the restart form of the scale run measures a start with it.
//
// `WriteWatch` keeps the bytes of every file of the data directory as they were at its start and follows
// them with inotify: at each event on a file (and once more at the end, and after an overflowed queue) it
// compares the file with what it held before. A file that only grew was appended to (its new bytes kept,
// so that the journal's new lines can be told apart); anything else (a new inode, as a rename over it
// makes, a cut, other bytes in place) was written whole. Several writes between two looks count as one, so
// the counts are a floor; the journaled stores write at most once a bot cycle each.
//
// `Content` is what a store's own reader makes of a file and its journal, so that a fold (the file written
// whole, its journal started over) can be told from a change: one that leaves the stored content as it was
// is a write no change asked for.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korva_bench {

// One file as a look found it.
struct FileLook {
  bool exists = false;
  ino_t inode = 0;
  std::string bytes;
};

inline FileLook look_at(const std::filesystem::path& path) {
  FileLook out;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  out.exists = true;
  out.inode = st.st_ino;
  out.bytes = std::move(text).str();
  return out;
}

// What one file went through in the watched stretch.
struct FileWrites {
  std::uint64_t appended = 0;  // bytes added at the end of the file it was
  std::uint64_t whole = 0;     // bytes of whole writes (a rename over it, a cut, a rewrite in place)
  std::uint64_t whole_writes = 0;
  std::string appended_text;  // the bytes appended, in order (a whole write starts it over)
  bool removed = false;
};

class WriteWatch {
 public:
  explicit WriteWatch(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~WriteWatch() { stop(); }
  WriteWatch(const WriteWatch&) = delete;
  WriteWatch& operator=(const WriteWatch&) = delete;

  // Takes the first look at every file (what is there now is not counted) and follows them until `stop`.
  void start() {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    watch_tree(dir_);
    {
      std::lock_guard lock(mu_);
      for (const auto& path : files_now())
        seen_[path] = look_at(path);
      before_ = seen_;
    }
    thread_ = std::thread([this] { follow(); });
  }
  // The last look at every file, then the watch ends.
  void stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true);
    thread_.join();
    rescan();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // By the file's path: what it went through.
  std::map<std::string, FileWrites> writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }
  // The files as the first look found them.
  const std::map<std::string, FileLook>& before() const { return before_; }
  std::uint64_t overflows() const { return overflows_.load(); }

 private:
  std::vector<std::string> files_now() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file(ec) && it->path().extension() != ".tmp") out.push_back(it->path().string());
    return out;
  }

  void watch_tree(const std::filesystem::path& top) {
    add_watch(top);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec)) add_watch(it->path());
  }
  void add_watch(const std::filesystem::path& d) {
    if (fd_ < 0) return;
    const int wd = ::inotify_add_watch(
        fd_, d.c_str(),
        IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR);
    if (wd >= 0) dirs_[wd] = d;
  }

  // Under mu_: the file against its last look.
  void compare(const std::string& path) {
    if (path.ends_with(".tmp")) return;
    FileLook now = look_at(path);
    FileLook& last = seen_[path];
    if (!now.exists) {
      if (last.exists) writes_[path].removed = true;
      last = FileLook{};
      return;
    }
    if (last.exists && now.inode == last.inode && now.bytes == last.bytes) return;
    FileWrites& w = writes_[path];
    if (last.exists && now.inode == last.inode && now.bytes.size() > last.bytes.size() &&
        now.bytes.compare(0, last.bytes.size(), last.bytes) == 0) {
      w.appended += now.bytes.size() - last.bytes.size();
      w.appended_text.append(now.bytes, last.bytes.size());
    } else {
      w.whole += now.bytes.size();
      ++w.whole_writes;
      w.appended_text.clear();
    }
    last = std::move(now);
  }

  void rescan() {
    std::lock_guard lock(mu_);
    std::set<std::string> paths;
    for (const auto& [path, look] : seen_)
      paths.insert(path);
    for (auto& path : files_now())
      paths.insert(std::move(path));
    for (const auto& path : paths)
      compare(path);
  }

  void follow() {
    alignas(inotify_event) char buf[64 * 1024];
    while (!stopping_.load()) {
      pollfd p{fd_, POLLIN, 0};
      if (fd_ < 0 || ::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) continue;
      std::set<std::string> touched;
      bool overflow = false;
      for (char* at = buf; at < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(at);
        at += sizeof(inotify_event) + e->len;
        if (e->mask & IN_Q_OVERFLOW) {
          overflow = true;
          continue;
        }
        auto d = dirs_.find(e->wd);
        if (d == dirs_.end() || e->len == 0) continue;
        const std::filesystem::path path = d->second / e->name;
        if (e->mask & IN_ISDIR) {
          if (e->mask & (IN_CREATE | IN_MOVED_TO)) watch_tree(path);
          continue;
        }
        touched.insert(path.string());
      }
      if (overflow) {
        ++overflows_;
        rescan();
        continue;
      }
      std::lock_guard lock(mu_);
      for (const auto& path : touched)
        compare(path);
    }
  }

  std::filesystem::path dir_;
  int fd_ = -1;
  std::map<int, std::filesystem::path> dirs_;  // the follower's own once it runs
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> overflows_{0};
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, FileLook> seen_;
  std::map<std::string, FileLook> before_;
  std::map<std::string, FileWrites> writes_;
};

// The records of a journal's text ("<check> <record>" lines after its first line), and its first line.
struct JournalLines {
  std::vector<std::string> records;
  std::vector<std::string> starts;  // "journal follows ..." lines (a journal started over)
};
inline JournalLines journal_lines(std::string_view text) {
  JournalLines out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) break;  // cut short: the next append ends it
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.starts_with("journal follows "))
      out.starts.emplace_back(line);
    else if (line.size() > 9 && line[8] == ' ')
      out.records.emplace_back(line.substr(9));
  }
  return out;
}

// One store's share of a watched stretch.
struct StoreShare {
  std::uint64_t files_written = 0;  // files or journals with any write
  std::uint64_t written = 0;        // every byte written
  std::uint64_t new_records = 0;    // journal records that were not there before
  std::uint64_t new_record_bytes = 0;
  std::uint64_t again = 0;  // records appended that the file or its journal held already
  std::uint64_t whole_writes = 0;
  std::uint64_t whole_bytes = 0;
  std::uint64_t changed = 0;  // files whose stored content changed
  std::uint64_t unasked = 0;  // bytes written that no change asked for
};

// The stores' shares: each file and its journal as one pair, `store_of` naming the pair's store (empty:
// not one of the measured stores) and `content` giving what the store's reader makes of the pair then.
// Of a pair whose stored content did not change, every byte written is unasked; of one that changed, the
// records appended again. Where a record is an event (a fight counted in the odds book, a calibration
// sample), two alike are two events: `events` gives how many the content gained, and records beyond them
// were appended again. Elsewhere a record names its own item (a habit key's counts, a battle by its id, a
// sample of the analytics by its time), and one that the file or its journal held before was appended
// again; but one that `adds` says adds to a total (the analytics' totals) is a change of its own.
inline std::map<std::string, StoreShare> shares(
    const WriteWatch& watch, const std::map<std::string, std::string>& content_before,
    const std::function<std::string(const std::string& file)>& store_of,
    const std::function<std::string(const std::string& file)>& content,
    const std::function<std::optional<std::uint64_t>(const std::string& file)>& events,
    const std::function<bool(const std::string& record)>& adds) {
  std::map<std::string, StoreShare> out;
  const auto writes = watch.writes();
  std::set<std::string> pairs;
  for (const auto& [path, w] : writes) {
    std::string file = path;
    if (file.ends_with(".journal")) file.resize(file.size() - 8);
    if (!store_of(file).empty()) pairs.insert(file);
  }
  for (const auto& file : pairs) {
    StoreShare& s = out[store_of(file)];
    const std::string journal = file + ".journal";
    auto before_content = content_before.find(file);
    const bool changed = before_content == content_before.end() || before_content->second != content(file);
    std::uint64_t pair_written = 0, again_bytes = 0;
    const std::optional<std::uint64_t> gained = events(file);
    std::uint64_t counted = 0;
    for (const std::string* path : {&file, &journal}) {
      auto w = writes.find(*path);
      if (w == writes.end()) continue;
      ++s.files_written;
      pair_written += w->second.appended + w->second.whole;
      s.whole_writes += w->second.whole_writes;
      s.whole_bytes += w->second.whole;
      if (path != &journal) continue;
      // What the pair held before: a record found again in it was appended again.
      std::string held;
      if (auto b = watch.before().find(file); b != watch.before().end()) held += b->second.bytes;
      if (auto b = watch.before().find(journal); b != watch.before().end()) held += b->second.bytes;
      for (const auto& record : journal_lines(w->second.appended_text).records) {
        const bool again =
            gained ? ++counted > *gained : !adds(record) && held.find(record) != std::string::npos;
        if (again) {
          ++s.again;
          again_bytes += record.size() + 10;
        } else {
          ++s.new_records;
          s.new_record_bytes += record.size() + 10;
        }
      }
    }
    s.written += pair_written;
    if (changed) ++s.changed;
    s.unasked += changed ? again_bytes : pair_written;
  }
  return out;
}

}  // namespace korva_bench
