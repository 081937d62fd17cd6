// Carrying out the controller's lines off the main loop. A line about a character may wait for its game
// server, its session or its bot's stop; the loop hands it to `LineWork` and goes on reading input and
// keeping the report ticks. `AnswerOrder` keeps the answers of the lines without an id in the order of
// their lines, whichever ends first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/node/outgoing.h"

namespace korva_sf_lib::node {

// A small pool that runs jobs keyed by account and character. The jobs of one character run one at a
// time in the order they came; an account-wide job (no character) waits for every earlier job of the
// account and every later job of the account waits for it. Jobs of different characters run side by side,
// on at most `max_workers` threads, started as they are needed.
class LineWork {
 public:
  struct Job {
    std::function<void()> run;
    // Instead of `run`, for a job that had not started when the work stopped.
    std::function<void()> refuse;
  };

  explicit LineWork(std::size_t max_workers);
  ~LineWork();
  LineWork(const LineWork&) = delete;
  LineWork& operator=(const LineWork&) = delete;

  // After `stop`, the job is refused at once.
  void post(const std::string& account_id, std::optional<std::string> char_id, Job job);
  // Refuses every job that waits for another, runs those that may start, waits for those running and ends
  // the threads.
  void stop();

 private:
  struct Queued {
    std::optional<std::string> char_id;
    Job job;
  };
  struct Account {
    std::deque<Queued> queued;
    std::multiset<std::optional<std::string>> running;  // nullopt: the account-wide job
  };
  // Calls `fn(account id, account, index)` for each queued job that may start now, in queue order, until
  // it returns true; `mu_` is held.
  template <class Fn>
  void visit_ready_locked(Fn fn);
  void worker();

  const std::size_t max_workers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Account> accounts_;  // only accounts with jobs queued or running
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Tickets for the answers of the lines without an id: a ticket's lines are sent once every earlier
// ticket's have been.
class AnswerOrder {
 public:
  explicit AnswerOrder(const OutgoingChannel::Sender& out) : out_(out) {}
  std::uint64_t take();
  void deliver(std::uint64_t ticket, std::vector<Outgoing> lines);

 private:
  const OutgoingChannel::Sender& out_;
  std::mutex mu_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t next_to_send_ = 0;
  std::map<std::uint64_t, std::vector<Outgoing>> waiting_;
};

}  // namespace korva_sf_lib::node
