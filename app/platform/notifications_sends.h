// The threads of the chat deliveries: a few threads take the sends in turn from a bounded queue, so that a
// slow or dead chat service holds those threads and that queue, never a thread per notice. A send that
// finds the queue full is not made (its notice is in the log and "notifications.log" already) and counted,
// with a warning when the sends fall behind and one with the count when they catch up or stop. The node's
// stop refuses the sends that wait and ends the ones under way, their requests and their pauses, in bounded
// time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace korva_sf_lib::notifications {

class SendPool {
 public:
  struct Limits {
    // A dead chat service holds each send for its three attempts' time-outs: this many at once.
    std::size_t threads = 4;
    // Room for every character of a large node announcing one event at once to a working service.
    std::size_t queued = 512;
  };

  SendPool();
  explicit SendPool(Limits limits);
  // Stops as `stop` does, with `kStopBound`, unless it was stopped already.
  ~SendPool();
  SendPool(const SendPool&) = delete;
  SendPool& operator=(const SendPool&) = delete;

  // Queues the send for the next free thread (started when none is free and there are fewer than
  // `threads`); false when it is not made: the queue is full, no thread can be had, or the pool stopped.
  bool post(std::function<void()> send);
  // Refuses the sends that wait, ends the ones under way and waits up to `bound` for their threads; gives
  // the number of threads still running then, which end on their own.
  std::size_t stop(std::chrono::milliseconds bound);

  std::size_t threads() const;     // started and not ended
  std::uint64_t not_sent() const;  // refused by `post` or at the stop

  // A cancelled request ends within a fraction of a second; this is the wait for its thread to see it.
  static constexpr std::chrono::milliseconds kStopBound{2000};

 private:
  struct State;
  static void work(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

// A pause between two attempts of a send: on a pool's thread it ends early at the pool's stop.
void pause_send(std::chrono::duration<double> length);

// The pool the process's notifier sends through unless told otherwise.
SendPool& process_sends();

}  // namespace korva_sf_lib::notifications
