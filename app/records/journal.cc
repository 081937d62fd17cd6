#include "app/records/journal.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace korva_sf_lib::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFollows = "journal follows ";

// FNV-1a: a 64-bit one names the file's content, a 32-bit one checks a record line.
template <class U>
U fnv1a(std::string_view bytes, U basis, U prime) {
  U h = basis;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= prime;
  }
  return h;
}

// Over 8-byte words, so that naming a large file costs a fraction of reading it.
std::uint64_t journal_hash64(std::string_view bytes) {
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  std::uint64_t h = 0xcbf29ce484222325ULL;
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    for (int i = 7; i >= 0; --i)  // little-endian, whatever the machine
      word = (word << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    h = (h ^ word) * kPrime;
    h ^= h >> 29;
  }
  return fnv1a<std::uint64_t>(bytes.substr(at), h, kPrime);
}

std::uint32_t journal_check32(std::string_view bytes) {
  return fnv1a<std::uint32_t>(bytes, 0x811c9dc5U, 0x01000193U);
}

// The first line of a journal that follows the file's content `bytes`.
std::string follows_bytes(std::string_view bytes) {
  std::string line(kFollows);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%zu %016llx\n", bytes.size(),
                static_cast<unsigned long long>(journal_hash64(bytes)));
  return line.append(buf);
}

// The first line of a journal that follows this look at the file.
std::string follows_line(const ReadResult& file) {
  if (file.status != ReadStatus::Ok) return std::string(kFollows).append("none\n");
  return follows_bytes(file.bytes);
}

// The check of a record line's first 8 characters; none when they are not 8 lowercase hex digits.
std::optional<std::uint32_t> hex_check(std::string_view text) {
  std::uint32_t v = 0;
  for (char c : text) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  return v;
}

void append_record_line(std::string& out, std::string_view record) {
  char check[16];
  std::snprintf(check, sizeof check, "%08x ", journal_check32(record));
  out.append(check).append(record).push_back('\n');
}

// What the journal's bytes hold for the file they are read with.
struct JournalText {
  bool usable = true;   // its first line is a journal's
  bool follows = true;  // it follows the file read with it
  std::vector<std::string> records;
  std::size_t dropped = 0;
};

JournalText parse_journal(std::string_view bytes, std::string_view follows) {
  JournalText out;
  const std::size_t first_end = bytes.find('\n');
  if (first_end == std::string_view::npos || bytes.substr(0, kFollows.size()) != kFollows) {
    out.usable = false;
    return out;
  }
  if (bytes.substr(0, first_end + 1) != follows) {
    out.follows = false;
    return out;
  }
  std::size_t at = first_end + 1;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find('\n', at);
    // A last line without its end: an append that a crash cut short.
    if (end == std::string_view::npos) {
      ++out.dropped;
      break;
    }
    std::string_view line = bytes.substr(at, end - at);
    at = end + 1;
    if (line.size() >= 9 && line[8] == ' ' && hex_check(line.substr(0, 8)) == journal_check32(line.substr(9)))
      out.records.emplace_back(line.substr(9));
    else
      ++out.dropped;  // cut short by a crash and ended by the next append
  }
  return out;
}

// "<file>: <reason>" of the first of the two that could not be read.
std::string failed_reason(const ReadResult& journal, const ReadResult& file, const fs::path& journal_path,
                          const fs::path& file_path) {
  if (file.status == ReadStatus::Failed) return file_path.string() + ": " + file.reason;
  return journal_path.string() + ": " + journal.reason;
}

}  // namespace

struct Journal::Shared {
  Shared(Kind kind, const fs::path& path) : file(kind, path), journal(kind, journal_of(path)) {}
  // The writers' turn: appends, folds, replaces and the owner's reads of this file take it in turn.
  std::mutex turn;
  // The fields below; taken briefly, inside `turn` where both are.
  mutable std::mutex mu;
  StoreFile file;
  StoreFile journal;
  bool known = false;  // read once in the process
  std::uint64_t file_size = 0;
  std::uint64_t journal_size = 0;
  std::string follows;      // the first line of a journal that follows the file as it is now
  bool restart_due = true;  // the next append writes the journal whole, its first line first
  std::uint64_t replaced_at = 0;
  bool not_now = false;
  std::string reason;

  // Under `turn`: reads both and takes up what they hold. The records go to `out` when given.
  void load(Journal::Read* out);
  // Under `turn`, once the file holds `size` bytes named by `first_line`: whether the journal started over
  // after it (else the next append starts it).
  void written(std::uint64_t size, std::string first_line, bool started) {
    std::lock_guard lock(mu);
    file_size = size;
    follows = std::move(first_line);
    restart_due = !started;
    journal_size = started ? follows.size() : 0;
  }
};

namespace {

std::mutex g_journals_mu;
std::map<std::string, std::weak_ptr<Journal::Shared>> g_journals;

}  // namespace

void Journal::Shared::load(Journal::Read* out) {
  ReadResult jr = journal.look_bytes();
  ReadResult fr = file.look_bytes();
  std::lock_guard lock(mu);
  known = true;
  if (jr.status == ReadStatus::Failed || fr.status == ReadStatus::Failed) {
    not_now = true;
    reason = failed_reason(jr, fr, journal.path(), file.path());
    if (out != nullptr) {
      out->not_now = true;
      out->reason = reason;
      out->file = std::move(fr);
    }
    return;
  }
  not_now = false;
  reason.clear();
  follows = follows_line(fr);
  file_size = fr.status == ReadStatus::Ok ? fr.bytes.size() : 0;
  journal_size = 0;
  restart_due = true;
  // A link or a directory at the file's path goes aside before the next fold writes the file.
  if (fr.status == ReadStatus::Unreadable) file.keep_aside();
  if (jr.status == ReadStatus::Unreadable) {
    journal.keep_aside();
  } else if (jr.status == ReadStatus::Ok) {
    JournalText text = parse_journal(jr.bytes, follows);
    if (!text.usable) {
      journal.keep_aside();
    } else if (text.follows) {
      restart_due = false;
      journal_size = jr.bytes.size();
      if (out != nullptr) {
        out->records = std::move(text.records);
        out->dropped = text.dropped;
      }
    }
    // One that follows other content: its records are in the file already, or were replaced.
  }
  if (out != nullptr) out->file = std::move(fr);
}

Journal::Journal(Kind kind, fs::path file) {
  std::string key = file.string();
  std::lock_guard lock(g_journals_mu);
  std::erase_if(g_journals, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = g_journals[key];
  shared_ = slot.lock();
  if (!shared_) {
    shared_ = std::make_shared<Shared>(kind, file);
    slot = shared_;
  }
}

const fs::path& Journal::file_path() const {
  return shared_->file.path();
}

const fs::path& Journal::journal_path() const {
  return shared_->journal.path();
}

fs::path Journal::journal_of(const fs::path& file) {
  fs::path journal = file;
  journal += ".journal";
  return journal;
}

Journal::Read Journal::read() & {
  std::lock_guard turn(shared_->turn);
  Read out;
  shared_->load(&out);
  return out;
}

Journal::Read Journal::peek() const {
  // Looks of their own, so that the owner's state of the files stays as its reads left it.
  StoreFile journal(shared_->journal.kind(), journal_path());
  StoreFile file(shared_->file.kind(), file_path());
  ReadResult jr = journal.look_bytes();
  ReadResult fr = file.look_bytes();
  Read out;
  if (jr.status == ReadStatus::Failed || fr.status == ReadStatus::Failed) {
    out.not_now = true;
    out.reason = failed_reason(jr, fr, journal.path(), file.path());
    out.file = std::move(fr);
    return out;
  }
  if (jr.status == ReadStatus::Ok) {
    JournalText text = parse_journal(jr.bytes, follows_line(fr));
    if (text.usable && text.follows) {
      out.records = std::move(text.records);
      out.dropped = text.dropped;
    }
  }
  out.file = std::move(fr);
  return out;
}

Written Journal::append(std::string_view record, std::uint64_t order) {
  return append(std::vector<std::string>{std::string(record)}, order);
}

Written Journal::append(const std::vector<std::string>& records, std::uint64_t order) {
  std::string lines;
  for (const auto& r : records) {
    if (r.find('\n') != std::string::npos)
      return tl::unexpected(FileError{"append to", journal_path(), "a record holds a line feed"});
    append_record_line(lines, r);
  }
  if (lines.empty()) return {};
  Shared& s = *shared_;
  std::lock_guard turn(s.turn);
  if (!s.known) s.load(nullptr);
  std::string start;
  {
    std::lock_guard lock(s.mu);
    if (order != 0 && order < s.replaced_at) return {};
    if (s.not_now)
      return tl::unexpected(FileError{"append to", journal_path(), "cannot be read now: " + s.reason});
    if (s.restart_due) start = s.follows;
  }
  Written written;
  if (!start.empty()) {
    // A journal that is missing, follows other content or is not one is started over, the unusable one
    // going aside first.
    written = s.journal.write(start + lines);
  } else {
    // Held back with the thread's other writes while it holds a session; what it asked for lands in order.
    written = s.journal.append_held(lines);
  }
  if (!written) return written;
  std::lock_guard lock(s.mu);
  if (!start.empty()) {
    s.restart_due = false;
    s.journal_size = start.size() + lines.size();
  } else {
    s.journal_size += lines.size();
  }
  return written;
}

bool Journal::fold_due() const {
  std::lock_guard lock(shared_->mu);
  return shared_->journal_size >= std::max(shared_->file_size, kMinFold);
}

bool Journal::fold_due_with(const std::vector<std::string>& records) const {
  std::uint64_t bytes = 0;
  for (const auto& r : records)
    bytes += r.size() + 10;  // with the check, its space and the line end
  std::lock_guard lock(shared_->mu);
  return shared_->journal_size + bytes >= std::max(shared_->file_size, kMinFold);
}

std::uint64_t Journal::journal_bytes() const {
  std::lock_guard lock(shared_->mu);
  return shared_->journal_size;
}

std::uint64_t Journal::file_bytes() const {
  std::lock_guard lock(shared_->mu);
  return shared_->file_size;
}

Written Journal::fold(std::string_view bytes, std::uint64_t order) {
  Shared& s = *shared_;
  std::lock_guard turn(s.turn);
  if (!s.known) s.load(nullptr);
  {
    std::lock_guard lock(s.mu);
    if (order != 0 && order < s.replaced_at) return {};
    if (s.not_now) return tl::unexpected(FileError{"write", file_path(), "cannot be read now: " + s.reason});
  }
  std::string follows = follows_bytes(bytes);
  if (Written written = s.file.write(bytes); !written) return written;
  // The file holds every record now: a journal left naming the old content is not read again.
  Written started = s.journal.write(follows);
  s.written(bytes.size(), std::move(follows), bool(started));
  return {};
}

Written Journal::replace(std::string_view bytes, std::uint64_t order) {
  Shared& s = *shared_;
  std::lock_guard turn(s.turn);
  if (!s.known) s.load(nullptr);
  std::string follows = follows_bytes(bytes);
  bool journal_first = false;
  {
    std::lock_guard lock(s.mu);
    s.replaced_at = std::max(s.replaced_at, order != 0 ? order : next_write_order());
    // A journal naming the new content would still follow the file once it is written: its records go
    // first. So does one whose file could not be read (what it names is not known).
    journal_first = s.not_now || s.follows == follows;
  }
  if (journal_first)
    if (Written dropped = s.journal.write(follows); !dropped) return dropped;
  if (Written written = s.file.write(bytes); !written) return written;
  Written started = journal_first ? Written{} : s.journal.write(follows);
  s.written(bytes.size(), std::move(follows), bool(started));
  // Both files now hold what the owner knows: one that could not be read before has nothing left to join.
  std::lock_guard lock(s.mu);
  s.known = true;
  s.not_now = false;
  s.reason.clear();
  return {};
}

Written Journal::remove(std::uint64_t order) {
  Shared& s = *shared_;
  std::lock_guard turn(s.turn);
  if (!s.known) s.load(nullptr);
  const std::string none = follows_line(ReadResult{});
  bool journal_first = false;
  {
    std::lock_guard lock(s.mu);
    s.replaced_at = std::max(s.replaced_at, order != 0 ? order : next_write_order());
    // The file first, so that a journal left behind follows content that is gone; but a journal that
    // follows no file would still follow none, and one whose file could not be read follows what is not
    // known: those go first.
    journal_first = s.not_now || s.follows == none;
  }
  if (journal_first)
    if (Written removed = s.journal.remove(); !removed) return removed;
  if (Written removed = s.file.remove(); !removed) {
    if (journal_first) {
      // The file stays as it was, without a journal: the next append starts one after it.
      std::lock_guard lock(s.mu);
      s.restart_due = true;
      s.journal_size = 0;
    }
    return removed;
  }
  s.written(0, none, false);
  if (!journal_first)
    if (Written removed = s.journal.remove(); !removed) return removed;
  std::lock_guard lock(s.mu);
  s.not_now = false;
  s.reason.clear();
  return {};
}

void Journal::keep_file_aside() {
  shared_->file.keep_aside();
}

bool Journal::readable_now() const {
  std::lock_guard lock(shared_->mu);
  return !shared_->not_now;
}

bool Journal::refuses() const {
  return shared_->file.refuses() || shared_->journal.refuses();
}

std::string Journal::cannot_read_now(std::string_view what) const {
  std::lock_guard lock(shared_->mu);
  std::string out(what);
  out.append(" cannot be read now: ").append(shared_->reason);
  return out;
}

}  // namespace korva_sf_lib::store
