// One file of a store and its whole life: the only reader of its content, what a look found (the content,
// no file, content that cannot be used, or a file that cannot be read now and why), the move aside of an
// unusable file before the next write, the read again before each write over a file that could not be read,
// and the real outcome of each write, also of one that a write-behind scope makes later.
//
// A store says what it is, and so what a file that cannot be read now, or a write that did not land, means
// to it:
// - a guard (a spend limit, a latch, a day count, redeemed codes, locks) refuses what it guards until its
//   file reads, and while its last write came back failed: the store file keeps that write and makes it
//   again at the next cycle (`write_again_due`) until one lands. A write still on its way (held by a
//   `WriteBehind`, or waiting on a slow disk) refuses nothing;
// - a record keeps the file, works from memory and joins what it gathered into the file once it reads; its
//   view answers that it cannot be read now rather than an empty record; a write that did not land is made
//   again at its next save (`write_failed`);
// - a cache that can be rebuilt starts empty (and, as a record, does not write over the file it could not
//   read).
// A store holds the `StoreFile` of each file it keeps in memory, for as long as it keeps it: its state is
// what that memory knows of the file. A store that reads and writes in one step may make one for the step.
// The looks are made only through a held one (they are `&`-qualified): a look through a temporary would
// throw away what it found, and its store would have to keep a flag of its own beside it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/records/store.h"

namespace korva_sf_lib::store {

enum class Kind { Guard, Record, Cache };

// What a look at the file found, its content decoded by the store.
template <class T>
struct Found {
  std::optional<T> value;  // the decoded content; none when there is no file, or none that can be used now
  bool not_now = false;    // the file could not be read now (`reason` says why): it is kept
  std::string reason;
  bool missing = false;   // no file at all
  bool unusable = false;  // there, but not content the store can use: it goes aside before the next write
  // A guard refuses what it guards while this holds.
  bool refuses() const { return not_now; }
};

class StoreFile {
 public:
  StoreFile(Kind kind, std::filesystem::path path);
  StoreFile(StoreFile&&) noexcept = default;
  StoreFile& operator=(StoreFile&&) noexcept = default;

  Kind kind() const { return kind_; }
  const std::filesystem::path& path() const { return path_; }
  // The largest content a look reads (`kLargestFile` unless set): a larger file is unusable content. For
  // a store whose own bound is a setting.
  void set_largest(std::uint64_t bytes) { largest_ = bytes; }

  // Reads the file. `decode(bytes)` gives something that tests true and dereferences to the content when
  // the bytes can be used (an optional, an expected), false when they cannot.
  template <class Decode>
  auto look(Decode&& decode) & -> Found<std::remove_cvref_t<decltype(*decode(std::string_view{}))>> {
    return found_in(take(true), decode, true);
  }
  // A look at a file that could not be read, for memory to take up: it leaves the "cannot be read now"
  // state to `take_up`, which the store calls under its own lock, so that what memory holds and the state
  // change together. May be made without the store's lock.
  template <class Decode>
  auto read_again(Decode&& decode) & -> Found<std::remove_cvref_t<decltype(*decode(std::string_view{}))>> {
    return found_in(take(false), decode, false);
  }
  // Under the store's lock, after `read_again`: true when memory is to join what the look found (the file
  // read, and memory had not taken it up yet); from then on the file may be written.
  template <class T>
  bool take_up(const Found<T>& found) {
    return !found.not_now && clear_not_now();
  }

 private:
  // Content that cannot be used goes aside before the next write; found by a look again, only while memory
  // has not taken up the file yet (once it has, the look that took it up decided, and a write may already
  // have put new content in its place).
  template <class Decode>
  auto found_in(ReadResult read, Decode& decode, bool first)
      -> Found<std::remove_cvref_t<decltype(*decode(std::string_view{}))>> {
    Found<std::remove_cvref_t<decltype(*decode(std::string_view{}))>> found;
    switch (read.status) {
      case ReadStatus::Missing:
        found.missing = true;
        break;
      case ReadStatus::Failed:
        found.not_now = true;
        found.reason = std::move(read.reason);
        break;
      case ReadStatus::Unreadable:
        found.unusable = true;
        mark_unusable(first);
        break;
      case ReadStatus::Ok:
        if (auto decoded = decode(std::string_view(read.bytes)))
          found.value.emplace(std::move(*decoded));
        else {
          found.unusable = true;
          mark_unusable(first);
        }
        break;
    }
    return found;
  }

 public:
  // The raw bytes as a look at them: Ok with the content, Missing, Unreadable, or Failed with the reason.
  // For a store whose content is never unusable as a whole (a text of lines).
  ReadResult look_bytes() & { return take(true); }
  // The raw bytes of a file that could not be read, as `read_again` looks at them: memory takes them up
  // with `take_up` under the store's lock.
  ReadResult read_again_bytes() & { return take(false); }
  bool take_up(const ReadResult& read) { return read.status != ReadStatus::Failed && clear_not_now(); }
  // After a look whose content the store could use only in part (records cut short): memory keeps what
  // was used, and the file goes aside before the next write as an unusable one does.
  void keep_aside() { mark_unusable(true); }

  // False while the file could not be read at its last look.
  bool readable_now() const;
  // Whether the store refuses what it keeps now: while the file could not be read at its last look, and
  // for a guard also while its last write came back failed (until a later one lands).
  bool refuses() const;
  // True once per stretch of refusal, for the store to tell it: the first time it is asked while the file
  // refuses, again only after a time in which it did not.
  bool refusal_untold() const;
  // The text of the refusal: "<what> cannot be read now: <reason>", or "<what> could not be written:
  // <reason>" while a guard's last write did not land.
  std::string refusal(std::string_view what) const;
  // The last write whose outcome came back did not land, and none has landed since.
  bool write_failed() const;
  // A write was asked for whose outcome has not come back yet (held back, or on its way to the disk).
  bool write_pending() const;
  // The system's text of the last look that could not read the file.
  std::string reason() const;
  // "<what> cannot be read now: <reason>", the answer of a view or a guard while the file does not read.
  std::string cannot_read_now(std::string_view what) const;

  // Before a write from memory: true when the file may be written. A file whose last look could not read it
  // is read again: while it still cannot be read, false (nothing may be written over it); once it reads,
  // `join(found)` merges its content (or its absence) into memory first.
  // Made under the store's lock.
  template <class Decode, class Join>
  bool ready(Decode&& decode, Join&& join) {
    if (readable_now()) return true;
    auto found = read_again(std::forward<Decode>(decode));
    if (take_up(found)) join(std::move(found));
    return readable_now();
  }

  // The outcome of a write as it happened on disk: at once for a write made now, when the scope flushes for
  // a write a `WriteBehind` holds back.
  using Landed = store::Landed;
  // Replaces the file's content (see `write_atomic`); an unusable file goes aside first.
  Written write(std::string_view bytes, std::uint64_t order = 0, Landed landed = {});
  Written write(const Snapshot& snapshot, Landed landed = {});
  // Removes the file (see `remove_file`).
  Written remove(std::uint64_t order = 0, Landed landed = {});
  // Appends records (see `store::append`). A guard keeps what did not land and appends it again, before
  // anything newer, at the next cycle or the next append.
  Written append(std::string_view bytes);
  // Appends a record's or a cache's records as `append` does, held back while a `WriteBehind` lives on the
  // thread as a whole write is (a journal's records, appended by a thread that holds a session).
  Written append_held(std::string_view bytes);

 private:
  // Reads the file; a first look sets the "cannot be read now" state either way, a look again only keeps
  // its reason.
  ReadResult take(bool first);
  void mark_unusable(bool first);
  bool clear_not_now();

  struct State;
  friend void write_again_due();
  friend std::vector<std::filesystem::path> files_not_written();
  // Counts a write asked for and gives what hears its outcome, then `landed`.
  static Landed asked(const std::shared_ptr<State>& state, Landed landed);
  // A guard's write that did not land, made again.
  static void again(const std::shared_ptr<State>& state);
  // The store files whose last write did not land (under `listed_mu`); those gone or written since leave
  // at the next look.
  static std::mutex& listed_mu();
  static std::vector<std::weak_ptr<State>>& listed();

  Kind kind_;
  std::filesystem::path path_;
  std::uint64_t largest_ = kLargestFile;
  // Shared with the outcomes still to come back, and with the list of guards to write again.
  std::shared_ptr<State> state_;
};

// Once a cycle: every guard whose last write did not land writes it again (the newest content asked for,
// or what it could not append). A write still on its way is left to come back.
void write_again_due();
// The files of the stores whose last write did not land (for the stop to count).
std::vector<std::filesystem::path> files_not_written();

}  // namespace korva_sf_lib::store
