#include "app/records/store_file.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace korva_sf_lib::store {

namespace fs = std::filesystem;

struct StoreFile::State {
  Kind kind;
  fs::path path;
  std::mutex mu;
  bool not_now = false;
  std::string reason;
  bool aside_due = false;
  // Taken by each write while it moves an unusable file aside, so that no other write of this file
  // lands before that move (and goes aside in its place).
  std::mutex aside_mu;

  // The writes asked for (numbered in the order they were asked), the newest whose outcome came back, and
  // how many are still on their way.
  std::uint64_t asked = 0;
  std::uint64_t heard = 0;
  int in_flight = 0;
  bool failed = false;  // the newest outcome heard did not land
  std::string failure;  // its system text
  bool told = false;    // the refusal of this stretch was told
  bool listed = false;  // in the list of files whose write did not land

  // A guard's newest content asked for, made again while its write did not land.
  enum class Op { None, Write, Remove };
  Op op = Op::None;
  std::string bytes;
  std::uint64_t order = 0;
  // A guard's appends that did not land, in their order.
  std::string unappended;

  bool refusing() const { return not_now || (kind == Kind::Guard && failed); }
  void settle() {
    if (!refusing()) told = false;
  }
};

std::mutex& StoreFile::listed_mu() {
  static std::mutex mu;
  return mu;
}

std::vector<std::weak_ptr<StoreFile::State>>& StoreFile::listed() {
  static auto& files = *new std::vector<std::weak_ptr<State>>;
  return files;
}

StoreFile::StoreFile(Kind kind, fs::path path) : kind_(kind), path_(path), state_(std::make_shared<State>()) {
  state_->kind = kind;
  state_->path = std::move(path);
}

StoreFile::Landed StoreFile::asked(const std::shared_ptr<State>& state, Landed landed) {
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(state->mu);
    seq = ++state->asked;
    ++state->in_flight;
  }
  return [weak = std::weak_ptr<State>(state), seq, landed = std::move(landed)](const Written& written) {
    if (auto s = weak.lock()) {
      bool list = false;
      {
        std::lock_guard lock(s->mu);
        --s->in_flight;
        // An older write's outcome that comes back after a newer one's says nothing of the file.
        if (seq > s->heard) {
          s->heard = seq;
          s->failed = !written;
          s->failure = written ? std::string() : written.error().reason;
          if (!written && !s->listed) list = s->listed = true;
          // The newest content landed: nothing is kept to make again.
          if (written && seq == s->asked && s->op == State::Op::Write) {
            s->bytes.clear();
            s->bytes.shrink_to_fit();
          }
          s->settle();
        }
      }
      if (list) {
        std::lock_guard lock(listed_mu());
        listed().push_back(s);
      }
    }
    if (landed) landed(written);
  };
}

ReadResult StoreFile::take(bool first) {
  ReadResult read = read_file(path_, largest_);
  const bool failed = read.status == ReadStatus::Failed;
  std::lock_guard lock(state_->mu);
  if (failed) state_->reason = read.reason;
  if (!first) return read;
  state_->not_now = failed;
  if (!failed) state_->reason.clear();
  // A look that found usable content (or none) leaves nothing to move aside; `look` says otherwise.
  if (!failed) state_->aside_due = false;
  state_->settle();
  return read;
}

bool StoreFile::clear_not_now() {
  std::lock_guard lock(state_->mu);
  if (!state_->not_now) return false;
  state_->not_now = false;
  state_->reason.clear();
  state_->settle();
  return true;
}

void StoreFile::mark_unusable(bool first) {
  std::lock_guard lock(state_->mu);
  if (first || state_->not_now) state_->aside_due = true;
}

bool StoreFile::readable_now() const {
  std::lock_guard lock(state_->mu);
  return !state_->not_now;
}

bool StoreFile::refuses() const {
  std::lock_guard lock(state_->mu);
  return state_->refusing();
}

bool StoreFile::refusal_untold() const {
  std::lock_guard lock(state_->mu);
  return state_->refusing() && !std::exchange(state_->told, true);
}

std::string StoreFile::reason() const {
  std::lock_guard lock(state_->mu);
  return state_->reason;
}

std::string StoreFile::cannot_read_now(std::string_view what) const {
  std::string out(what);
  out.append(" cannot be read now: ").append(reason());
  return out;
}

std::string StoreFile::refusal(std::string_view what) const {
  std::lock_guard lock(state_->mu);
  std::string out(what);
  if (state_->not_now || !state_->failed)
    out.append(" cannot be read now: ").append(state_->reason);
  else
    out.append(" could not be written: ").append(state_->failure);
  return out;
}

bool StoreFile::write_failed() const {
  std::lock_guard lock(state_->mu);
  return state_->failed;
}

bool StoreFile::write_pending() const {
  std::lock_guard lock(state_->mu);
  return state_->in_flight > 0;
}

Written StoreFile::write(std::string_view bytes, std::uint64_t order, Landed landed) {
  {
    std::lock_guard turn(state_->aside_mu);
    bool aside = false;
    {
      std::lock_guard lock(state_->mu);
      aside = std::exchange(state_->aside_due, false);
      // What a guard makes again if this does not land: the newest content asked for.
      if (kind_ == Kind::Guard && (order == 0 || order >= state_->order)) {
        state_->op = State::Op::Write;
        state_->bytes.assign(bytes);
        state_->order = order;
      }
    }
    // What could not be used is kept for a person to recover, not written over.
    if (aside) move_aside(path_);
  }
  return write_atomic(path_, bytes, order, asked(state_, std::move(landed)));
}

Written StoreFile::write(const Snapshot& snapshot, Landed landed) {
  return write(snapshot.bytes, snapshot.order, std::move(landed));
}

Written StoreFile::remove(std::uint64_t order, Landed landed) {
  if (kind_ == Kind::Guard) {
    std::lock_guard lock(state_->mu);
    if (order == 0 || order >= state_->order) {
      state_->op = State::Op::Remove;
      state_->bytes.clear();
      state_->order = order;
    }
  }
  Written removed = remove_file(path_, order, asked(state_, std::move(landed)));
  // Gone, nothing is left to move aside; a removal that failed leaves the unusable file to go aside still.
  if (removed) {
    std::lock_guard lock(state_->mu);
    state_->aside_due = false;
  }
  return removed;
}

Written StoreFile::append(std::string_view bytes) {
  std::string records;
  {
    std::lock_guard lock(state_->mu);
    if (kind_ == Kind::Guard) {
      // What did not land before goes first, so the records keep their order.
      state_->unappended.append(bytes);
      records = state_->unappended;
    } else {
      records.assign(bytes);
    }
  }
  Landed landed = asked(state_, [state = state_, records, guard = kind_ == Kind::Guard](const Written& w) {
    if (!w || !guard) return;
    std::lock_guard lock(state->mu);
    if (state->unappended.starts_with(records)) state->unappended.erase(0, records.size());
  });
  Written appended = store::append(path_, records);
  landed(appended);
  return appended;
}

Written StoreFile::append_held(std::string_view bytes) {
  return store::append_held(path_, bytes, asked(state_, {}));
}

void StoreFile::again(const std::shared_ptr<State>& state) {
  State::Op op = State::Op::None;
  std::string bytes;
  std::uint64_t order = 0;
  bool append = false;
  {
    std::lock_guard lock(state->mu);
    if (state->kind != Kind::Guard || !state->failed || state->in_flight > 0 || state->not_now) return;
    append = !state->unappended.empty();
    op = state->op;
    bytes = append ? state->unappended : state->bytes;
    order = state->order;
  }
  if (append) {
    // As `append` makes it: a new record of none, after those that did not land.
    StoreFile file(Kind::Guard, state->path);
    file.state_ = state;
    file.append({});
  } else if (op == State::Op::Write) {
    write_atomic(state->path, bytes, order, asked(state, {}));
  } else if (op == State::Op::Remove) {
    remove_file(state->path, order, asked(state, {}));
  }
}

void write_again_due() {
  std::vector<std::shared_ptr<StoreFile::State>> due;
  {
    std::lock_guard lock(StoreFile::listed_mu());
    std::erase_if(StoreFile::listed(), [&](const std::weak_ptr<StoreFile::State>& weak) {
      auto s = weak.lock();
      if (!s) return true;
      std::lock_guard state_lock(s->mu);
      if (!s->failed) {
        s->listed = false;
        return true;
      }
      if (s->kind == Kind::Guard) due.push_back(std::move(s));
      return false;
    });
  }
  for (const auto& s : due)
    StoreFile::again(s);
}

std::vector<fs::path> files_not_written() {
  std::vector<fs::path> out;
  std::lock_guard lock(StoreFile::listed_mu());
  for (const auto& weak : StoreFile::listed())
    if (auto s = weak.lock()) {
      std::lock_guard state_lock(s->mu);
      if (s->failed) out.push_back(s->path);
    }
  return out;
}

}  // namespace korva_sf_lib::store
