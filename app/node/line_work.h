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
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/node/outgoing.h"
#include "core/base/clock.h"

namespace korva_sf_lib::node {

// Runs jobs keyed by account and character. The jobs of one character run one at a time in the order they
// came; an account-wide job (no character) waits for every earlier job of the account and every later job
// of the account waits for it. Each job also names its lane, the game server and proxy its requests go to:
// at most `kPerLane` jobs of a lane run at a time and its other ready jobs wait in their order, so lines
// waiting on one hung server hold that server's threads only and never another lane's job. Each running
// job has a thread, an idle one or a new one; a thread idle for `kIdleLimit` ends. Posting a job and
// starting the next cost the same however many jobs wait elsewhere.
class LineWork {
 public:
  struct Job {
    std::function<void()> run;
    // Instead of `run`, for a job that had not started when the work stopped.
    std::function<void()> refuse;
  };
  struct Key {
    std::string account_id;
    std::optional<std::string> char_id;  // none: account-wide
    // The lane of the account's record as the table knows it (none: no known server), or the one of the
    // record the job brings (`new_record`, an account being added). While the account has jobs not
    // ended, its later jobs keep the lane of the last record posted: the table may not know it yet.
    std::optional<std::string> lane;
    bool new_record = false;
  };
  // Enough for a controller that asks about one server's characters fifty times a second, each line
  // waiting up to its second for a session the character's bot holds; few enough that the lines waiting
  // on a hung server hold a few threads and descriptors, not one each.
  static constexpr std::size_t kPerLane = 64;
  static constexpr std::chrono::seconds kIdleLimit{60};

  // Idle time is measured on `clock`.
  explicit LineWork(const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());
  ~LineWork();
  LineWork(const LineWork&) = delete;
  LineWork& operator=(const LineWork&) = delete;

  // After `stop`, the job is refused at once.
  void post(Key key, Job job);
  // Waits until every job posted so far has ended, or until `deadline`; true when they all ended.
  bool finish(std::chrono::steady_clock::time_point deadline);
  // Refuses every job that has not started, and every later post; waits until `deadline` for those under
  // way and ends the threads. Gives the number of jobs still under way then: their threads are left to end
  // on their own, and what they use, this work included, has to stay until the process exits (destroying
  // the work waits for them).
  std::size_t stop(
      std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
  // The threads that run jobs or wait for one.
  std::size_t threads();

 private:
  struct Queued {
    std::string lane;
    Job job;
  };
  struct Character {
    std::deque<Queued> queued;
    bool busy = false;  // its front job is ready or running
  };
  // The jobs of an account between two account-wide ones, or one account-wide job. Only an account's
  // front group runs.
  struct Group {
    std::optional<Queued> wide;  // the account-wide job until it starts
    bool is_wide = false;
    std::unordered_map<std::string, Character> characters;
    std::size_t left = 0;  // jobs not ended yet
  };
  struct Account {
    std::deque<Group> groups;
    std::string lane;  // of its jobs' account record
  };
  // A job whose turn has come: its character's front job, or its account's front account-wide job.
  struct Ready {
    std::string lane;
    std::string account_id;
    std::optional<std::string> char_id;
  };
  struct Lane {
    std::size_t running = 0;  // given to a thread, at most `kPerLane`
    std::deque<Ready> waiting;
  };
  struct Worker;
  // `mu_` is held for each of these.
  void make_ready_locked(const std::string& lane, const std::string& account_id,
                         std::optional<std::string> char_id);
  void open_front_locked(const std::string& account_id, Account& account);
  void ended_locked(const Ready& r);
  void hand_over_locked(Ready r);
  void end_outstayed_locked();
  void worker(Worker& self);

  const korva_sf_core::clock::Clock& clock_;
  std::mutex mu_;
  std::condition_variable done_cv_;                    // `finish` waits on it
  std::unordered_map<std::string, Account> accounts_;  // only accounts with jobs not ended
  std::unordered_map<std::string, Lane> lanes_;        // only lanes with jobs ready or running
  std::deque<Ready> runnable_;                         // given a lane's turn, not yet taken by a thread
  std::size_t looking_ = 0;  // threads that look at `runnable_` before they wait: woken, new or just done
  std::size_t pending_ = 0;  // jobs posted and not ended
  bool stopping_ = false;
  std::list<Worker> workers_;
  std::list<Worker*> idle_;         // the longest idle first; a job wakes the one idle the least
  std::vector<std::thread> ended_;  // threads that left, to be joined by the next one that does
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
