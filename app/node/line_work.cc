#include "app/node/line_work.h"

#include <utility>

namespace korva_sf_lib::node {

LineWork::LineWork(std::size_t max_workers) : max_workers_(max_workers == 0 ? 1 : max_workers) {}

LineWork::~LineWork() {
  stop();
}

template <class Fn>
void LineWork::visit_ready_locked(Fn fn) {
  for (auto& [id, account] : accounts_) {
    if (account.running.count(std::nullopt) > 0) continue;
    std::set<std::string> behind;  // characters with an earlier job still queued
    for (std::size_t i = 0; i < account.queued.size(); ++i) {
      const auto& char_id = account.queued[i].char_id;
      if (!char_id) {
        if (i == 0 && account.running.empty() && fn(id, account, i)) return;
        break;  // nothing after an account-wide job may pass it
      }
      if (behind.count(*char_id) > 0 || account.running.count(char_id) > 0) {
        behind.insert(*char_id);
        continue;
      }
      if (fn(id, account, i)) return;
      behind.insert(*char_id);
    }
  }
}

void LineWork::post(const std::string& account_id, std::optional<std::string> char_id, Job job) {
  {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      accounts_[account_id].queued.push_back(Queued{std::move(char_id), std::move(job)});
      std::size_t ready = 0;
      visit_ready_locked([&](const std::string&, Account&, std::size_t) {
        ++ready;
        return false;
      });
      // Each job that may start has a thread free for it, up to the bound.
      if (running_ + ready > threads_.size() && threads_.size() < max_workers_)
        threads_.emplace_back([this] { worker(); });
      cv_.notify_all();
      return;
    }
  }
  job.refuse();
}

void LineWork::worker() {
  std::unique_lock lock(mu_);
  while (true) {
    std::optional<std::pair<std::string, Queued>> next;
    visit_ready_locked([&](const std::string& id, Account& account, std::size_t i) {
      next.emplace(id, std::move(account.queued[i]));
      account.queued.erase(account.queued.begin() + static_cast<std::ptrdiff_t>(i));
      account.running.insert(next->second.char_id);
      return true;
    });
    if (!next) {
      if (stopping_) return;
      cv_.wait(lock);
      continue;
    }
    ++running_;
    lock.unlock();
    next->second.job.run();
    std::function<void()>().swap(next->second.job.run);  // let go of what the job held, outside the lock
    lock.lock();
    --running_;
    auto account = accounts_.find(next->first);
    account->second.running.erase(account->second.running.find(next->second.char_id));
    if (account->second.running.empty() && account->second.queued.empty()) accounts_.erase(account);
    // An account-wide job ending may let several wait no longer.
    cv_.notify_all();
  }
}

void LineWork::stop() {
  std::vector<Job> refused;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // A job that may start now counts as begun: whether a worker took it already is chance.
    std::map<const Account*, std::set<std::size_t>> ready;
    visit_ready_locked([&](const std::string&, Account& account, std::size_t i) {
      ready[&account].insert(i);
      return false;
    });
    for (auto& [id, account] : accounts_) {
      std::deque<Queued> kept;
      const auto& starting = ready[&account];
      for (std::size_t i = 0; i < account.queued.size(); ++i) {
        if (starting.count(i) > 0)
          kept.push_back(std::move(account.queued[i]));
        else
          refused.push_back(std::move(account.queued[i].job));
      }
      account.queued = std::move(kept);
    }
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
