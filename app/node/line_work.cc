#include "app/node/line_work.h"

#include <system_error>
#include <utility>

namespace korva_sf_lib::node {

LineWork::~LineWork() {
  stop();
}

void LineWork::make_ready_locked(const std::string& account_id, std::optional<std::string> char_id) {
  ready_.push_back(Ready{account_id, std::move(char_id)});
  // Every ready job has a thread: a waiting one takes it, or a new one is started for it.
  if (ready_.size() <= idle_) {
    cv_.notify_one();
    return;
  }
  try {
    threads_.emplace_back([this] { worker(); });
  } catch (const std::system_error&) {
    // No thread to be had now: the job waits for one of the running ones.
    cv_.notify_one();
  }
}

void LineWork::open_front_locked(const std::string& account_id, Account& account) {
  Group& front = account.groups.front();
  if (front.is_wide) return make_ready_locked(account_id, std::nullopt);
  for (auto& [char_id, character] : front.characters) {
    if (character.busy || character.queued.empty()) continue;
    character.busy = true;
    make_ready_locked(account_id, char_id);
  }
}

void LineWork::post(const std::string& account_id, std::optional<std::string> char_id, Job job) {
  {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      ++pending_;
      Account& account = accounts_[account_id];
      if (!char_id) {
        Group& group = account.groups.emplace_back();
        group.is_wide = true;
        group.wide.emplace(std::move(job));
        group.left = 1;
        if (account.groups.size() == 1) open_front_locked(account_id, account);
        return;
      }
      if (account.groups.empty() || account.groups.back().is_wide) account.groups.emplace_back();
      Group& group = account.groups.back();
      ++group.left;
      Character& character = group.characters[*char_id];
      character.queued.push_back(std::move(job));
      if (&group == &account.groups.front() && !character.busy) {
        character.busy = true;
        make_ready_locked(account_id, std::move(char_id));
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
  auto it = accounts_.find(r.account_id);
  Account& account = it->second;
  Group& group = account.groups.front();
  --group.left;
  if (r.char_id) {
    Character& character = group.characters.at(*r.char_id);
    character.busy = !character.queued.empty();
    if (character.busy) make_ready_locked(r.account_id, r.char_id);
  }
  if (group.left > 0) return;
  account.groups.pop_front();
  if (account.groups.empty()) {
    accounts_.erase(it);
    return;
  }
  open_front_locked(r.account_id, account);
}

void LineWork::worker() {
  std::unique_lock lock(mu_);
  while (true) {
    if (ready_.empty()) {
      if (stopping_) return;
      ++idle_;
      cv_.wait(lock);
      --idle_;
      continue;
    }
    Ready r = std::move(ready_.front());
    ready_.pop_front();
    Group& group = accounts_.at(r.account_id).groups.front();
    Job job;
    if (r.char_id) {
      Character& character = group.characters.at(*r.char_id);
      job = std::move(character.queued.front());
      character.queued.pop_front();
    } else {
      job = std::move(*group.wide);
      group.wide.reset();
    }
    lock.unlock();
    job.run();
    job = Job();  // let go of what the job held, outside the lock
    lock.lock();
    ended_locked(r);
  }
}

bool LineWork::finish(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return done_cv_.wait_until(lock, deadline, [this] { return pending_ == 0; });
}

void LineWork::stop() {
  std::vector<Job> refused;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // A ready job not taken yet has not started: it is refused with the rest.
    for (auto& [id, account] : accounts_)
      for (Group& group : account.groups) {
        if (group.wide) refused.push_back(std::move(*group.wide));
        for (auto& [char_id, character] : group.characters)
          for (Job& job : character.queued)
            refused.push_back(std::move(job));
      }
    accounts_.clear();
    ready_.clear();
    pending_ -= refused.size();
    if (pending_ == 0) done_cv_.notify_all();
    threads = std::move(threads_);
    threads_.clear();
    cv_.notify_all();
  }
  for (auto& job : refused)
    job.refuse();
  for (auto& t : threads)
    t.join();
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
