// Small helpers shared by the node's stores in the data directory: where the directory is, safe per-character
// file names, whole-file reads, and writes that never leave a half-written file behind (temporary file beside
// the target, flushed, renamed over it). Files are created 0600, directories 0700.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <unordered_map>
#include <vector>

#include "core/base/clock.h"

namespace korva_sf_lib::store {

// "korva-sf" under the configuration directory; none when there is no configuration directory.
std::optional<std::filesystem::path> data_dir();

// The per-character file name: the server URL with '/', ':' and '.' replaced by '_', '_', the character name
// unchanged, then `suffix`. None when the character name could leave its directory ('/' or NUL in it, or
// "." or "..").
std::optional<std::string> character_file_name(std::string_view server_url, std::string_view character,
                                               std::string_view suffix = ".json");

// The file name of a character key that the arena book, the arena samples and the mushroom budget share:
// every character but an ASCII letter or digit becomes '_' (one per character, not per byte).
std::string account_file_name(std::string_view character_key);

// `name` (a file or directory, possibly "dir/file") in the data directory; none without a configuration
// directory.
std::optional<std::filesystem::path> data_path(std::string_view name);

// The per-character file `character_file_name(server_url, character, suffix)` in the directory `dir` of the
// data directory: the one path rule of every per-character store. None where either gives none.
std::optional<std::filesystem::path> character_path(std::string_view dir, std::string_view server_url,
                                                    std::string_view character,
                                                    std::string_view suffix = ".json");

// Creates the directory and its missing parents (new ones 0700). True when it exists afterwards.
bool ensure_dir(const std::filesystem::path& dir);

// Unreadable: what is at the path is not a regular file (a link, a directory, a FIFO, a socket, a device) or
// is larger than any store's content (`kLargestFile`), so its content cannot be used, as content that does
// not decode. Failed: the file could not be read now (EIO, EACCES, EMFILE, ...); it may
// well hold good records, so it is kept: the store works from memory, reads again before each write it would
// make and merges what it gathered meanwhile once the read succeeds.
enum class ReadStatus { Ok, Missing, Unreadable, Failed };
struct ReadResult {
  ReadStatus status = ReadStatus::Missing;
  std::string bytes;
  std::string reason;  // the system's text when Failed
};
// Reads a whole regular file; a symbolic link at the path is not followed (reads as unreadable). A failed
// read is logged once per file (WARN, the file and the system's text), again only after it was read in
// between.
// Nothing at the path is opened in a way that can wait: a FIFO or a device is judged by its type before any
// read, and a file by its size: one larger than `largest` is unreadable, and is not read into memory.
ReadResult read_file(const std::filesystem::path& path);
ReadResult read_file(const std::filesystem::path& path, std::uint64_t largest);

// The largest content a store file may have unless its store says otherwise: every store keeps far less (a
// few megabytes at most after years), so a larger file is not one the node wrote.
inline constexpr std::uint64_t kLargestFile = std::uint64_t{64} << 20;

// What a file step of a store failed on: the step ("write", "append to", "remove"), the file and the
// system's error text. `to_string()` is "could not <step> <file>: <reason>".
struct FileError {
  std::string_view step;
  std::filesystem::path file;
  std::string reason;
  std::string to_string() const;
};
using Written = tl::expected<void, FileError>;

// Stamps that order the snapshots of a file: take one under the lock of the table the content comes from,
// together with the content, and pass it to the write made after that lock is let go. Increasing for the
// whole process.
std::uint64_t next_write_order();

// Replaces the file's content in one step: writes `<name>.tmp` beside it (0600), flushes it to disk and
// renames it over the target. On failure the previous file is left as it was. Creates missing parents.
// Writers of one file take turns; writers of different files do not wait for each other. With an order
// stamp, a snapshot older than the one the file already holds is not written (the newer content stays and
// the write counts as done); without one (0), every write lands in the order the writers come.
// A failure is logged once per file (WARN, the file and the system's text), again only after the file was
// written in between.
Written write_atomic(const std::filesystem::path& path, std::string_view bytes, std::uint64_t order = 0);

// The outcome of a write as it happened on disk: at once for a write made now, when the scope flushes for
// a write a `WriteBehind` holds back (with the outcome of the newer write that replaced it, if one did).
using Landed = std::function<void(const Written&)>;
// `write_atomic` and `remove_file` that tell `landed` the outcome as it happened on disk.
Written write_atomic(const std::filesystem::path& path, std::string_view bytes, std::uint64_t order,
                     Landed landed);
Written remove_file(const std::filesystem::path& path, std::uint64_t order, Landed landed);

// A whole file's content taken under the lock of the table it comes from, stamped there, and written after
// that lock is let go.
struct Snapshot {
  Snapshot() = default;
  // Takes the order stamp: construct under the table's lock.
  Snapshot(std::filesystem::path path, std::string bytes);
  std::filesystem::path path;
  std::string bytes;
  std::uint64_t order = 0;
};
Written write_atomic(const Snapshot& snapshot);

// Removes the file, taking its turn among the file's writers as `write_atomic` does; a missing file counts as
// removed. Failures are logged as those of `write_atomic`.
Written remove_file(const std::filesystem::path& path, std::uint64_t order = 0);

// While one is alive on a thread, the whole-file writes and removals made on that thread are held back and
// made when it flushes (at the latest when it goes), so that a thread holding a character's session does no
// durable write; so are the records it appends through `append_held` (a journal's). A held-back write is
// answered as done; it fails, if it does, in the log, as every failed write is told. Until it lands, every
// reader of the process (`read_file`) sees its content and later appends join it; a write of the file made
// meanwhile with a newer stamp (or without one) replaces it, so a clear is never undone by an older
// held-back write. A kill before the flush leaves the whole old file (and loses the held-back appends, never
// a record the file held). An inner one inside another on the same thread leaves the work to the outer one.
// What a scope of a thread that never flushes holds (a bot given up at the stop) is written by the stop
// (`write_held_now`).
class WriteBehind {
 public:
  WriteBehind();
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  // Makes the held-back writes now, in the order of their newest content (so a fold's file lands before
  // the journal that follows it); the scope goes on holding later ones back.
  void flush();

 private:
  bool outer_;
  std::vector<std::string> paths_;
};

// Moves a file whose content could not be used to `<name>.bad`, so that the next write does not destroy what
// a person may still want to recover. An earlier one is never replaced: the next free of `<name>.bad.1`,
// `<name>.bad.2`, ... is taken instead.
bool move_aside(const std::filesystem::path& path);

// Appends bytes with one write call (0600 when created); fails when the file cannot be opened or written, or
// is not a regular file (a FIFO is never written to, so an append cannot wait on one).
// Appends to one file take turns; one that fails part way (a full disk takes what fits) is cut back to the
// file's length before it, so that every record stays whole. Failures are logged as those of `write_atomic`.
Written append(const std::filesystem::path& path, std::string_view bytes);

// One mutex per key, made on first use and kept for the process: serialises the read-modify-write of one
// store file without making the writers of other files wait.
class KeyedMutex {
 public:
  std::unique_lock<std::mutex> lock(const std::string& key);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<std::mutex>> locks_;
};

// The writers of one store file take turns, one key per file: a writer takes its turn, takes what is to be
// written from its table under the table's lock, lets that lock go, writes and hands the turn on. No lock
// is held across the write: readers and the table's changes go on while it waits on the disk, and only the
// next writer of the same file waits for the turn. A turn is taken before the table's lock, never inside
// it, and a thread never takes a second turn of the same key.
class WriteTurns {
 public:
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&& other) noexcept;
    ~Turn();
    explicit operator bool() const { return line_ != nullptr; }

   private:
    friend class WriteTurns;
    WriteTurns* turns_ = nullptr;
    bool* line_ = nullptr;  // the key's "taken", under turns_->mu_
  };
  Turn take(const std::string& key);
  // None when the turn is not free by `deadline` (a writer stuck on a slow disk).
  Turn take_until(const std::string& key, std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;
  std::condition_variable free_;
  std::unordered_map<std::string, std::unique_ptr<bool>> taken_;  // kept for the process
};

// `append`, held back as a whole write is while a `WriteBehind` lives on the thread: the records of a
// journal, which a thread holding a character's session may append. `landed` hears the outcome as it
// happened on disk.
Written append_held(const std::filesystem::path& path, std::string_view bytes, Landed landed = {});

// For the stop: every write still held back by any thread's scope (those of threads it gave up), made now
// on the calling thread; the files whose write did not land.
std::vector<std::filesystem::path> write_held_now();
// The files whose writes are held back now.
std::vector<std::filesystem::path> held_paths();

// The offset of the first byte that is not part of valid UTF-8 (overlong forms and surrogates included);
// none when the text is valid.
std::optional<std::size_t> invalid_utf8_at(std::string_view text);

// Time stamps of stored records: RFC 3339 in UTC with "Z" and a fraction of 0, 3, 6 or 9 digits, the fewest
// that hold the value ("2026-12-13T23:20:24Z", "...24.500Z", "...24.000000001Z").
std::string format_rfc3339(korva_sf_core::clock::UtcTime t);
// Any offset ("Z", "+02:00", "-0130" is refused); fractions of up to 9 digits. None when it does not read.
std::optional<korva_sf_core::clock::UtcTime> parse_rfc3339(std::string_view text);

// Test seam: called after the temporary file is written and flushed, before the rename.
using WriteHook = void (*)(const std::filesystem::path& temp);
void set_write_hook_for_tests(WriteHook hook);
// Test seam: asked before each write, removal and append with the target; a non-zero answer fails the step
// with that error number, as a full or read-only disk would.
using FaultHook = int (*)(const std::filesystem::path& target);
void set_fault_hook_for_tests(FaultHook hook);
// Test seam: asked before each system call the store makes on a file, with the file's path: the file opened
// for an open (for a whole-file write its temporary "<name>.tmp"), else the target; a non-zero answer fails
// that call with that error number. A failing write first writes half of its bytes, as a full disk does.
enum class Call { Open, Read, Write, Fsync, Rename };
using CallFaultHook = int (*)(Call call, const std::filesystem::path& target);
void set_call_fault_hook_for_tests(CallFaultHook hook);

}  // namespace korva_sf_lib::store
