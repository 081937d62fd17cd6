// The main loop's event sources: standard input lines, SIGINT, SIGTERM and SIGHUP, and the four report
// timers. The loop takes one event at a time; among the sources that are ready it starts at a random one and
// takes the first ready in turn, so no source starves another. Timers fire at once on start, then at start
// plus whole periods; ticks missed during a long event are delivered back to back until the schedule has
// caught up.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/random.h"

namespace korva_sf_lib::node {

struct Intervals {
  std::chrono::milliseconds status{5'000};
  std::chrono::milliseconds game_state{30'000};
  std::chrono::milliseconds observation{900'000};
  std::chrono::milliseconds overview{15'000};

  // The production periods, or, for black-box tests only, the four periods in milliseconds from
  // KORVA_NODE_TEST_INTERVALS_MS ("status,game_state,observation,overview").
  static Intervals from_env();
};

enum class EventKind {
  Sigint,
  Sigterm,
  Sighup,
  StatusTick,
  GameStateTick,
  ObservationTick,
  OverviewTick,
  Line,         // text: the line without its line end
  LineTooLong,  // a line past kMaxLineBytes was dropped unread
  InputEnd,     // standard input ended
  InputError,   // text: what failed
};

struct Event {
  EventKind kind;
  std::string text;
};

// What the reader thread and the signal listener hand to the main loop.
class Inbox {
 public:
  enum class InputKind { Line, TooLong, End, Error };
  struct Input {
    InputKind kind;
    std::string text;
  };

  // At most this many bytes of lines wait (one longer line waits alone); a bound on the memory of
  // standard input beside the one on each line.
  static constexpr std::size_t kMaxQueuedBytes = std::size_t{64} << 20;
  explicit Inbox(std::size_t max_queued_bytes = kMaxQueuedBytes) : max_bytes_(max_queued_bytes) {}

  // Called by the reader thread; waits while `kMaxQueued` lines are queued or the line would take the
  // queued bytes past the bound. Nothing is lost: the reader stops reading, so the controller's writes
  // wait on the full pipe until the loop has caught up.
  void push_input(Input in);
  // How often push_input has waited for room so far.
  std::size_t waits_for_room();
  void raise_sigint();
  void raise_sigterm();
  void raise_sighup();

  // Blocks until an input (line, end or error) is there and takes it; for the boot line. None when a stop
  // signal came first: it stays raised, and `raised_signal` names it.
  std::optional<Input> take_input();
  // "SIGINT", "SIGTERM" or "SIGHUP" while one is raised and not yet taken, else empty.
  std::string_view raised_signal();

 private:
  friend class EventSource;
  static constexpr std::size_t kMaxQueued = 256;
  // Takes the first input and lets a waiting reader on; `mu_` is held.
  Input pop_front_locked();
  std::mutex mu_;
  std::condition_variable cv_;        // the loop waits on it
  std::condition_variable space_cv_;  // the reader waits on it
  std::deque<Input> inputs_;
  const std::size_t max_bytes_;
  std::size_t queued_bytes_ = 0;  // of the texts in `inputs_`
  std::size_t waits_ = 0;
  bool input_finished_ = false;  // End or Error was queued; nothing follows it
  // Raised and not yet taken, in the order SIGINT, SIGTERM, SIGHUP.
  std::array<bool, 3> signals_{};
  void raise_signal(std::size_t signal);
};

class EventSource {
 public:
  EventSource(Inbox& inbox, Intervals intervals, const korva_sf_core::clock::Clock& clock,
              korva_sf_core::random::RandomSource& random);

  // The next event; blocks until one is ready.
  Event next();
  // The next event if one is ready now.
  std::optional<Event> try_next();

 private:
  struct Timer {
    std::chrono::steady_clock::duration period;
    korva_sf_core::clock::Instant due;
  };
  std::optional<Event> take_ready_locked(korva_sf_core::clock::Instant now);

  Inbox& inbox_;
  const korva_sf_core::clock::Clock& clock_;
  korva_sf_core::random::RandomSource& random_;
  std::array<Timer, 4> timers_;
};

// Far above any line a controller sends.
inline constexpr std::size_t kMaxLineBytes = std::size_t{128} << 20;

// Starts the thread that reads `fd` line by line into `inbox` (a line is its text without "\n" or "\r\n";
// lines are handed on as read, the loop checks their encoding), in time linear in the input. A line
// longer than `max_line` bytes is not kept: its bytes are dropped as they come and one TooLong stands
// for it. The thread ends at the end of input or at a read failure.
void start_reader_thread(int fd, Inbox& inbox, std::size_t max_line = kMaxLineBytes);

// Blocks SIGINT, SIGTERM and SIGHUP for the calling thread and every thread started after it, and starts
// the one listener that lives for the whole process and raises them in `inbox`: a stop asked by `kill`, a
// service manager, a container runtime or a closed terminal ends the node in order, as an interrupt does.
// A SIGHUP ignored when the node started (`nohup`) stays ignored. Call before starting any other thread.
void start_signal_listener(Inbox& inbox);

bool is_valid_utf8(std::string_view s);

}  // namespace korva_sf_lib::node
