// A store file with a journal of records beside it: what changes is appended to "<file>.journal" as lines,
// and now and then folded into the file's own form, so that a store writes what was added, not its whole
// past, and a fold costs at most twice what was appended since the last one.
//
// The journal is a text of lines. Its first line names the file content it follows:
//   "journal follows <size> <hash>"   (the file's size in bytes and a 64-bit hash of its bytes, 16 hex:
//                                      FNV-1a over its 8-byte little-endian words, each step folded by
//                                      a shift of 29, then over the last bytes one by one)
//   "journal follows none"            (no file)
// and each record after it is "<check> <bytes>", the check being 8 hex digits of a 32-bit FNV-1a of the
// record's bytes. The records are the store's own (one line of bytes each, without a line feed): the store
// encodes them, decodes them and folds them into its content; the journal only keeps them whole and in order.
//
// What holds after a kill -9 at any moment:
// - an append cut short leaves a line that fails its check (the next append ends it first); it is dropped
//   and nothing before it is lost;
// - a fold writes the file first, then starts the journal over; a journal found naming other file content
//   than the file's is one whose records the file already holds (or a replace dropped), so its records are
//   not read again. A fold whose bytes happen to equal the file's leaves a journal that still names it;
//   folding its records onto the file again gives the same bytes, so nothing is doubled either;
// - a replace (a clear) drops every record appended before it, whichever of its two writes lands first.
//
// The store file's rules hold for both files: content that cannot be used (a journal whose first line is
// not a journal's, a link at either path) goes aside before the next whole write; a file or journal that
// cannot be read now is kept and not written over, and appends are refused until a read takes it up; each
// write's outcome is returned. The journals of one file share their state in the process, and their
// writers (append, fold, replace) take turns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/store.h"
#include "app/records/store_file.h"

namespace korva_sf_lib::store {

class Journal {
 public:
  // The journal of `file` ("<file>.journal"). The file is what its store says it is (`kind`).
  Journal(Kind kind, std::filesystem::path file);

  const std::filesystem::path& file_path() const;
  const std::filesystem::path& journal_path() const;
  // "<file>.journal"
  static std::filesystem::path journal_of(const std::filesystem::path& file);

  // A look at the file and its journal together.
  struct Read {
    // The file as a store file look finds it: Ok with its bytes, Missing, Unreadable (it goes aside before
    // the next fold), or Failed.
    ReadResult file;
    // The records that follow the file's content, in the order they were appended.
    std::vector<std::string> records;
    // The file or the journal could not be read now (`reason` says which and why): both are kept.
    bool not_now = false;
    std::string reason;
    // Lines dropped: cut short by a crash, or not whole.
    std::size_t dropped = 0;
  };

  // The owner's read, at its start and again while `readable_now()` is false: the file and the journal as
  // they are now; from it on, appends go after these records. Takes the writers' turn.
  Read read() &;
  // After a read whose file content the store cannot use: the file goes aside before the next fold or
  // replace writes it (the records that follow it are the store's to use or not).
  void keep_file_aside();
  // A reader's look (a view) that changes nothing the owner knows. Consistent with any fold or append made
  // meanwhile: it reads the journal first, and a journal that no longer follows the file it reads then is
  // one whose records that file holds.
  Read peek() const;

  // Appends records as one write, through the store's append rules. With an order stamp older than the
  // last replace, nothing is appended and it counts as done (the records belong to what was replaced).
  // Refused while the file or the journal could not be read at the last read (nothing is written over
  // them); the owner reads again first. A record holding a line feed is refused.
  Written append(const std::vector<std::string>& records, std::uint64_t order = 0);
  Written append(std::string_view record, std::uint64_t order = 0);

  // True once the journal has grown to the file's own size (and at least to `kMinFold`).
  static constexpr std::uint64_t kMinFold = 4096;
  bool fold_due() const;
  // True when appending `records` would bring the journal to its fold: the owner then folds instead (the
  // fold holds them too, and costs no more than appending them and folding).
  bool fold_due_with(const std::vector<std::string>& records) const;
  std::uint64_t journal_bytes() const;
  std::uint64_t file_bytes() const;

  // Writes `bytes` as the file's content, which holds every record appended so far, and starts the journal
  // over after it. The file's write outcome is the answer: when only the journal's new start fails, the
  // file holds everything and the old journal no longer follows it; the next append starts it over. With an
  // order stamp older than the last replace, nothing is written (done). Refused while not readable now.
  Written fold(std::string_view bytes, std::uint64_t order = 0);
  // Replaces the file's content and drops every record appended before (a clear). Answered done only once
  // no record appended before it can be read again.
  Written replace(std::string_view bytes, std::uint64_t order = 0);
  // Removes the file and its journal (a clear that leaves no file), in the order that a kill or a failure
  // between the two leaves no record to read again: the file first (the journal left behind follows content
  // that is gone), the journal first when there is no file or it could not be read. Answered done once
  // both are gone (a missing one counts as removed); appends or folds stamped before it are not written.
  Written remove(std::uint64_t order = 0);

  // False while the file or the journal could not be read at the owner's last read.
  bool readable_now() const;
  // What a guard refuses on: while either file could not be read at its last look, or the last write of
  // either came back failed (until a later one lands, or `write_again_due` lands it).
  bool refuses() const;
  // "<what> cannot be read now: <reason>"
  std::string cannot_read_now(std::string_view what) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace korva_sf_lib::store
