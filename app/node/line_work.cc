#include "app/node/line_work.h"

#include <system_error>
#include <utility>

namespace korva_sf_lib::node {

struct LineWork::Worker {
  std::thread thread;
  std::list<Worker>::iterator self;
  std::condition_variable cv;
  // Set while it is in `idle_`, at `idle_at`, since `idle_since`; whoever takes it out clears it.
  bool idle = false;
  std::list<Worker*>::iterator idle_at;
  korva_sf_core::clock::Instant idle_since{};
  bool leave = false;    // told to end: it outstayed the idle limit
  bool running = false;  // in a job
};

LineWork::LineWork(const korva_sf_core::clock::Clock& clock) : clock_(clock) {}

LineWork::~LineWork() {
  // Also waits for the jobs an earlier stop let go: they use this work.
  stop();
}

std::size_t LineWork::threads() {
  std::lock_guard lock(mu_);
  return workers_.size();
}

void LineWork::hand_over_locked(Ready r) {
  runnable_.push_back(std::move(r));
  // Every runnable job has a thread coming for it: one already looking, the idle one idle the least, or a
  // new one.
  if (runnable_.size() <= looking_) return;
  if (!idle_.empty()) {
    Worker* w = idle_.back();
    idle_.pop_back();
    w->idle = false;
    ++looking_;
    w->cv.notify_one();
    return;
  }
  auto it = workers_.emplace(workers_.end());
  it->self = it;
  try {
    it->thread = std::thread([this, &w = *it] { worker(w); });
    ++looking_;
  } catch (const std::system_error&) {
    // No thread to be had now: the job waits for one of the running ones.
    workers_.erase(it);
  }
}

void LineWork::make_ready_locked(const std::string& lane, const std::string& account_id,
                                 std::optional<std::string> char_id) {
  Lane& l = lanes_[lane];
  Ready r{lane, account_id, std::move(char_id)};
  if (l.running >= kPerLane) {
    l.waiting.push_back(std::move(r));
    return;
  }
  ++l.running;
  hand_over_locked(std::move(r));
}

void LineWork::end_outstayed_locked() {
  // The idle limit is the clock's: a thread's own timed wait may not have seen it pass yet.
  const auto now = clock_.monotonic();
  while (!idle_.empty() && now - idle_.front()->idle_since >= kIdleLimit) {
    Worker* w = idle_.front();
    idle_.pop_front();
    w->idle = false;
    w->leave = true;
    w->cv.notify_one();
  }
}

void LineWork::open_front_locked(const std::string& account_id, Account& account) {
  Group& front = account.groups.front();
  if (front.is_wide) return make_ready_locked(front.wide->lane, account_id, std::nullopt);
  for (auto& [char_id, character] : front.characters) {
    if (character.busy || character.queued.empty()) continue;
    character.busy = true;
    make_ready_locked(character.queued.front().lane, account_id, char_id);
  }
}

void LineWork::post(Key key, Job job) {
  {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      end_outstayed_locked();
      ++pending_;
      auto [at, fresh] = accounts_.try_emplace(key.account_id);
      Account& account = at->second;
      if (fresh || key.new_record) account.lane = std::move(key.lane).value_or("");
      Queued queued{account.lane, std::move(job)};
      if (!key.char_id) {
        Group& group = account.groups.emplace_back();
        group.is_wide = true;
        group.wide.emplace(std::move(queued));
        group.left = 1;
        if (account.groups.size() == 1) open_front_locked(key.account_id, account);
        return;
      }
      if (account.groups.empty() || account.groups.back().is_wide) account.groups.emplace_back();
      Group& group = account.groups.back();
      ++group.left;
      Character& character = group.characters[*key.char_id];
      character.queued.push_back(std::move(queued));
      if (&group == &account.groups.front() && !character.busy) {
        character.busy = true;
        make_ready_locked(character.queued.front().lane, key.account_id, std::move(key.char_id));
      }
      return;
    }
  }
  job.refuse();
}

void LineWork::ended_locked(const Ready& r) {
  --pending_;
  if (pending_ == 0) done_cv_.notify_all();
  // After a stop the tables are gone: nothing follows the job.
  if (stopping_) return;
  {
    auto lane = lanes_.find(r.lane);
    Lane& l = lane->second;
    if (!l.waiting.empty()) {
      Ready next = std::move(l.waiting.front());
      l.waiting.pop_front();
      hand_over_locked(std::move(next));
    } else if (--l.running == 0) {
      lanes_.erase(lane);
    }
  }
  auto it = accounts_.find(r.account_id);
  Account& account = it->second;
  Group& group = account.groups.front();
  --group.left;
  if (r.char_id) {
    Character& character = group.characters.at(*r.char_id);
    character.busy = !character.queued.empty();
    if (character.busy) make_ready_locked(character.queued.front().lane, r.account_id, r.char_id);
  }
  if (group.left > 0) return;
  account.groups.pop_front();
  if (account.groups.empty()) {
    accounts_.erase(it);
    return;
  }
  open_front_locked(r.account_id, account);
}

void LineWork::worker(Worker& self) {
  std::unique_lock lock(mu_);
  // Counted in `looking_` from here until it takes a job or finds none.
  while (true) {
    if (!runnable_.empty()) {
      --looking_;
      Ready r = std::move(runnable_.front());
      runnable_.pop_front();
      Group& group = accounts_.at(r.account_id).groups.front();
      Job job;
      if (r.char_id) {
        Character& character = group.characters.at(*r.char_id);
        job = std::move(character.queued.front().job);
        character.queued.pop_front();
      } else {
        job = std::move(group.wide->job);
        group.wide.reset();
      }
      self.running = true;
      lock.unlock();
      job.run();
      job = Job();  // let go of what the job held, outside the lock
      lock.lock();
      self.running = false;
      ++looking_;  // it looks for the next runnable job itself
      ended_locked(r);
      continue;
    }
    --looking_;
    if (stopping_ || self.leave) break;
    self.idle = true;
    self.idle_since = clock_.monotonic();
    self.idle_at = idle_.insert(idle_.end(), &self);
    while (self.idle && !stopping_) {
      const auto left = self.idle_since + kIdleLimit - clock_.monotonic();
      if (left <= korva_sf_core::clock::Nanos::zero()) {
        idle_.erase(self.idle_at);
        self.idle = false;
        self.leave = true;
        break;
      }
      self.cv.wait_for(lock, left);
    }
    // Taken out of `idle_` for a job (and counted as looking), to leave, or by the stop.
    if (stopping_ || self.leave) break;
  }
  // At the stop, the stop joins every thread but one it let go, which leaves on its own.
  if (stopping_) {
    if (!self.thread.joinable()) workers_.erase(self.self);
    return;
  }
  // The thread that left before this one is joined now; this one is joined by the next, or by the stop.
  std::vector<std::thread> left = std::move(ended_);
  ended_.clear();
  ended_.push_back(std::move(self.thread));
  workers_.erase(self.self);
  lock.unlock();
  for (auto& t : left)
    t.join();
}

bool LineWork::finish(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return done_cv_.wait_until(lock, deadline, [this] { return pending_ == 0; });
}

std::size_t LineWork::stop(std::chrono::steady_clock::time_point deadline) {
  std::vector<Job> refused;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // A ready job not taken yet has not started: it is refused with the rest.
    for (auto& [id, account] : accounts_)
      for (Group& group : account.groups) {
        if (group.wide) refused.push_back(std::move(group.wide->job));
        for (auto& [char_id, character] : group.characters)
          for (Queued& queued : character.queued)
            refused.push_back(std::move(queued.job));
      }
    accounts_.clear();
    lanes_.clear();
    runnable_.clear();
    pending_ -= refused.size();
    if (pending_ == 0) done_cv_.notify_all();
    for (Worker* w : idle_) {
      w->idle = false;
      w->cv.notify_one();
    }
    idle_.clear();
  }
  for (auto& job : refused)
    job.refuse();
  refused.clear();
  std::vector<std::thread> threads;
  std::size_t left = 0;
  {
    std::unique_lock lock(mu_);
    if (deadline == std::chrono::steady_clock::time_point::max())
      done_cv_.wait(lock, [this] { return pending_ == 0; });
    else
      done_cv_.wait_until(lock, deadline, [this] { return pending_ == 0; });
    left = pending_;
    // A thread in a job past the deadline is let go; every other one is leaving and is joined.
    for (Worker& w : workers_) {
      if (!w.thread.joinable()) continue;
      if (w.running)
        w.thread.detach();
      else
        threads.push_back(std::move(w.thread));
    }
    for (auto& t : ended_)
      threads.push_back(std::move(t));
    ended_.clear();
  }
  for (auto& t : threads)
    t.join();
  // A thread let go keeps its entry until its job ends.
  std::lock_guard lock(mu_);
  std::erase_if(workers_, [](const Worker& w) { return !w.running; });
  return left;
}

std::uint64_t AnswerOrder::take() {
  std::lock_guard lock(mu_);
  return next_ticket_++;
}

void AnswerOrder::deliver(std::uint64_t ticket, std::vector<Outgoing> lines) {
  std::lock_guard lock(mu_);
  waiting_.emplace(ticket, std::move(lines));
  // Sent under the lock, so that two deliveries cannot pass each other on the queue; sending never waits.
  for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next_to_send_;
       it = waiting_.erase(it)) {
    for (auto& line : it->second)
      out_.send(std::move(line));
    ++next_to_send_;
  }
}

}  // namespace korva_sf_lib::node
