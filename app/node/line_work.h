// Carrying out the controller's lines off the main loop. A line about a character may wait for its game
// server, its session or its bot's stop; the loop hands it to `LineWork` and goes on reading input and
// keeping the report ticks. `AnswerOrder` keeps the answers of the lines without an id in the order of
// their lines, whichever ends first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/node/outgoing.h"

namespace korva_sf_lib::node {

// Runs jobs keyed by account and character. The jobs of one character run one at a time in the order they
// came; an account-wide job (no character) waits for every earlier job of the account and every later job
// of the account waits for it. Jobs of different characters run side by side: each job that may start has
// a thread, an idle one or a new one, so that no number of jobs waiting on one server holds up another.
// Posting a job and starting the next cost the same however many jobs wait elsewhere.
class LineWork {
 public:
  struct Job {
    std::function<void()> run;
    // Instead of `run`, for a job that had not started when the work stopped.
    std::function<void()> refuse;
  };

  LineWork() = default;
  ~LineWork();
  LineWork(const LineWork&) = delete;
  LineWork& operator=(const LineWork&) = delete;

  // After `stop`, the job is refused at once.
  void post(const std::string& account_id, std::optional<std::string> char_id, Job job);
  // Waits until every job posted so far has ended, or until `deadline`; true when they all ended.
  bool finish(std::chrono::steady_clock::time_point deadline);
  // Refuses every job that has not started, and every later post; waits for those under way and ends the
  // threads.
  void stop();

 private:
  struct Character {
    std::deque<Job> queued;
    bool busy = false;  // its front job is ready or running
  };
  // The jobs of an account between two account-wide ones, or one account-wide job. Only an account's
  // front group runs.
  struct Group {
    std::optional<Job> wide;  // the account-wide job until it starts
    bool is_wide = false;
    std::unordered_map<std::string, Character> characters;
    std::size_t left = 0;  // jobs not ended yet
  };
  struct Account {
    std::deque<Group> groups;
  };
  struct Ready {
    std::string account_id;
    std::optional<std::string> char_id;
  };
  // `mu_` is held for each of these.
  void make_ready_locked(const std::string& account_id, std::optional<std::string> char_id);
  void open_front_locked(const std::string& account_id, Account& account);
  void ended_locked(const Ready& r);
  void worker();

  std::mutex mu_;
  std::condition_variable cv_;                         // workers wait on it for a ready job
  std::condition_variable done_cv_;                    // `finish` waits on it
  std::unordered_map<std::string, Account> accounts_;  // only accounts with jobs not ended
  std::deque<Ready> ready_;
  std::size_t idle_ = 0;     // workers waiting for a ready job
  std::size_t pending_ = 0;  // jobs posted and not ended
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
