/*
 * Turns standard input, stop signals and four periodic timers into one stream of events for a
 * single consumer. A reader thread cuts the input into lines and a listener thread waits for
 * signals; both put what they get into an Inbox, whose mutex guards the queue, the byte count and
 * the signal flags. EventSource takes from that inbox under the same mutex and keeps the timers
 * itself, with no thread for them. A full queue holds the reader back, while raising a signal only
 * sets a flag and never waits for room.
 */
#include "app/node/events.h"

#include <pthread.h>
#include <signal.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace korva_sf_lib::node {

// Parsing stops at the first bad entry and keeps the defaults from there on: "100,200" sets status
// and game_state only, and "100,x,300" sets status only.
Intervals Intervals::from_env() {
  Intervals iv;
  const char* v = std::getenv("KORVA_NODE_TEST_INTERVALS_MS");
  if (v == nullptr) return iv;
  std::array<std::chrono::milliseconds*, 4> slots{&iv.status, &iv.game_state, &iv.observation, &iv.overview};
  const char* p = v;
  for (auto* slot : slots) {
    char* end = nullptr;
    long ms = std::strtol(p, &end, 10);
    // A period of zero would leave its timer due for ever, as adding it never moves the due time
    // past now.
    if (end == p || ms <= 0) break;
    *slot = std::chrono::milliseconds(ms);
    if (*end != ',') break;
    p = end + 1;
  }
  return iv;
}

// An empty queue admits an input of any size, otherwise one too long for the bound would wait for
// ever. With a bound of 100 and 60 + 40 bytes queued, a 10-byte line waits until the 60 are taken.
void Inbox::push_input(Input in) {
  std::unique_lock lock(mu_);
  const auto room = [&] {
    return inputs_.empty() || (inputs_.size() < kMaxQueued && queued_bytes_ + in.text.size() <= max_bytes_);
  };
  if (!room()) {
    ++waits_;
    space_cv_.wait(lock, room);
  }
  // Looked at after the wait, since the lock was released during it.
  if (input_finished_) return;
  const bool line = in.kind == InputKind::Line || in.kind == InputKind::TooLong;
  if (!line) input_finished_ = true;
  queued_bytes_ += in.text.size();
  inputs_.push_back(std::move(in));
  // A line wakes the loop after the lock is let go, so that the loop does not wake only to wait for it.
  // The last input wakes it under the lock: once the loop has taken that one, the inbox may be gone.
  if (!line) {
    cv_.notify_all();
    return;
  }
  lock.unlock();
  cv_.notify_all();
}

namespace {

// Both tables share the index order of `signals_`, which the raise functions below use as well.
constexpr std::array<std::string_view, 3> kSignalNames{"SIGINT", "SIGTERM", "SIGHUP"};
constexpr std::array<EventKind, 3> kSignalEvents{EventKind::Sigint, EventKind::Sigterm, EventKind::Sighup};

}  // namespace

// A flag, not a count: the same signal raised twice before it is taken gives one event.
void Inbox::raise_signal(std::size_t signal) {
  std::lock_guard lock(mu_);
  signals_[signal] = true;
  cv_.notify_all();
}

void Inbox::raise_sigint() {
  raise_signal(0);
}
void Inbox::raise_sigterm() {
  raise_signal(1);
}
void Inbox::raise_sighup() {
  raise_signal(2);
}

// A raised signal wins even over queued inputs, and its flag is left set for EventSource to
// deliver.
std::optional<Inbox::Input> Inbox::take_input() {
  std::unique_lock lock(mu_);
  const auto raised = [&] { return signals_[0] || signals_[1] || signals_[2]; };
  cv_.wait(lock, [&] { return !inputs_.empty() || raised(); });
  if (raised()) return std::nullopt;
  return pop_front_locked();
}

std::string_view Inbox::raised_signal() {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < signals_.size(); ++i)
    if (signals_[i]) return kSignalNames[i];
  return "";
}

Inbox::Input Inbox::pop_front_locked() {
  Input in = std::move(inputs_.front());
  inputs_.pop_front();
  // The size is read from the moved-out input, because the string left in the queue no longer has
  // a dependable length.
  queued_bytes_ -= in.text.size();
  space_cv_.notify_all();
  return in;
}

std::size_t Inbox::waits_for_room() {
  std::lock_guard lock(mu_);
  return waits_;
}

EventSource::EventSource(Inbox& inbox, Intervals iv, const korva_sf_core::clock::Clock& clock,
                         korva_sf_core::random::RandomSource& random)
    : inbox_(inbox), clock_(clock), random_(random) {
  const auto now = clock_.monotonic();
  timers_ = {Timer{iv.status, now}, Timer{iv.game_state, now}, Timer{iv.observation, now},
             Timer{iv.overview, now}};
}

std::optional<Event> EventSource::take_ready_locked(korva_sf_core::clock::Instant now) {
  // Sources in their fixed order: the stop signals, the four timers, input.
  constexpr std::size_t kSources = 6;
  // Starting at 5, the order is input, signals, then the timers 1 to 4.
  const std::size_t start = static_cast<std::size_t>(random_.below(kSources));
  for (std::size_t k = 0; k < kSources; ++k) {
    const std::size_t i = (start + k) % kSources;
    if (i == 0) {
      for (std::size_t s = 0; s < inbox_.signals_.size(); ++s)
        if (inbox_.signals_[s]) {
          inbox_.signals_[s] = false;
          return Event{kSignalEvents[s], {}};
        }
    } else if (i <= 4) {
      Timer& t = timers_[i - 1];
      if (t.due <= now) {
        // Counted from the old due time, not from now, to keep the schedule: with a 5 s period and
        // a due time of 5 s, a call at 16 s finds ticks for 5, 10 and 15 s, then waits for 20 s.
        t.due += t.period;
        static constexpr EventKind kKinds[] = {EventKind::StatusTick, EventKind::GameStateTick,
                                               EventKind::ObservationTick, EventKind::OverviewTick};
        return Event{kKinds[i - 1], {}};
      }
    } else if (!inbox_.inputs_.empty()) {
      Inbox::Input in = inbox_.pop_front_locked();
      switch (in.kind) {
        case Inbox::InputKind::Line:
          return Event{EventKind::Line, std::move(in.text)};
        case Inbox::InputKind::TooLong:
          return Event{EventKind::LineTooLong, {}};
        case Inbox::InputKind::End:
          return Event{EventKind::InputEnd, {}};
        case Inbox::InputKind::Error:
          return Event{EventKind::InputError, std::move(in.text)};
      }
    }
  }
  return std::nullopt;
}

std::optional<Event> EventSource::try_next() {
  std::lock_guard lock(inbox_.mu_);
  return take_ready_locked(clock_.monotonic());
}

// The lock is held from the check until the wait begins, so an input or signal arriving in between
// cannot be missed.
Event EventSource::next() {
  std::unique_lock lock(inbox_.mu_);
  while (true) {
    const auto now = clock_.monotonic();
    if (auto e = take_ready_locked(now)) return std::move(*e);
    auto due = timers_[0].due;
    for (const auto& t : timers_)
      due = std::min(due, t.due);
    // Nothing was ready, so the earliest due time lies after `now` and the timeout is positive. An
    // early wake just repeats the check.
    inbox_.cv_.wait_for(lock, due - now);
  }
}

bool is_valid_utf8(std::string_view s) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::int32_t len = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < len) {
    UChar32 c;
    // Moves `i` past one code point and makes `c` negative when the bytes are malformed or cut
    // short.
    U8_NEXT(b, i, len, c);
    if (c < 0) return false;
  }
  return true;
}

void start_reader_thread(int fd, Inbox& inbox, std::size_t max_line) {
  // The thread is detached and holds the inbox by reference, so the inbox has to live until End or
  // Error has been taken.
  std::thread([fd, &inbox, max_line] {
    std::string line;       // the current line so far
    bool dropping = false;  // the current line passed the cap
    auto end_line = [&] {
      if (dropping) {
        inbox.push_input({Inbox::InputKind::TooLong, {}});
        dropping = false;
        return;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      inbox.push_input({Inbox::InputKind::Line, std::move(line)});
      line = std::string();
    };
    std::vector<char> buf(std::size_t{1} << 16);
    while (true) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // An unfinished line is discarded here, and no End follows the Error.
        inbox.push_input({Inbox::InputKind::Error, std::strerror(errno)});
        return;
      }
      if (n == 0) break;
      // Each byte is looked at once: the search starts in what was just read.
      std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
      while (!chunk.empty()) {
        const std::size_t nl = chunk.find('\n');
        const std::string_view piece = chunk.substr(0, nl);
        // Checked before appending, so `line` never grows past the cap. A "\r" counts too, as it
        // is only removed at the line end: with a cap of 100, 100 characters and "\r\n" are too
        // long.
        if (!dropping && line.size() + piece.size() > max_line) {
          dropping = true;
          // Assigning a new string gives the buffer back, which clear() would usually keep.
          line = std::string();
        }
        if (!dropping) line.append(piece);
        if (nl == std::string_view::npos) break;
        chunk.remove_prefix(nl + 1);
        end_line();
      }
    }
    // A last line without a line end still counts as a line.
    if (dropping || !line.empty()) end_line();
    inbox.push_input({Inbox::InputKind::End, {}});
  }).detach();
}

void start_signal_listener(Inbox& inbox) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // A blocked signal is still queued for sigwait, so an ignored SIGHUP is left out of the set, not blocked.
  struct sigaction hangup {};
  if (sigaction(SIGHUP, nullptr, &hangup) != 0 || hangup.sa_handler != SIG_IGN) sigaddset(&set, SIGHUP);
  // Blocked before the thread starts, because the listener inherits this mask and sigwait needs
  // its signals blocked.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, &inbox] {
    while (true) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == SIGINT) inbox.raise_sigint();
      if (sig == SIGTERM) inbox.raise_sigterm();
      if (sig == SIGHUP) inbox.raise_sighup();
    }
  }).detach();
}

}  // namespace korva_sf_lib::node
