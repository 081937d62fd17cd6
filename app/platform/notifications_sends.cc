#include "app/platform/notifications_sends.h"

#include <fmt/format.h>
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/log.h"
#include "core/session/http_client.h"

namespace korva_sf_lib::notifications {
namespace {

constexpr korva_sf_core::log::Target kLog("korva_sf_lib::notifications");

std::string notices(std::uint64_t n) {
  return n == 1 ? "1 notification" : fmt::format("{} notifications", n);
}

// The stop of the pool whose thread this is; none off a pool's threads.
thread_local const std::stop_token* t_pool_stop = nullptr;

}  // namespace

struct SendPool::State {
  Limits limits;
  std::mutex mu;
  std::condition_variable work_cv;   // a send queued, or the stop
  std::condition_variable ended_cv;  // a thread ended
  std::deque<std::function<void()>> queue;
  std::vector<std::thread> started;  // joined at the stop
  std::size_t running = 0;           // threads started and not ended
  std::size_t idle = 0;              // threads waiting for a send
  bool stopping = false;
  std::stop_source stop;
  std::uint64_t not_sent = 0;
  std::uint64_t behind = 0;  // sends refused since the queue last had room
};

SendPool::SendPool() : SendPool(Limits{}) {}

SendPool::SendPool(Limits limits) : state_(std::make_shared<State>()) {
  state_->limits = limits;
}

SendPool::~SendPool() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopping) return;
  }
  stop(kStopBound);
}

bool SendPool::post(std::function<void()> send) {
  State& s = *state_;
  std::uint64_t caught_up = 0;
  {
    std::unique_lock lock(s.mu);
    if (s.stopping) {
      ++s.not_sent;
      lock.unlock();
      kLog.warn("notification not sent: the node is stopping");
      return false;
    }
    if (s.queue.size() >= s.limits.queued) {
      ++s.not_sent;
      // Told once a spell: with a dead service every notice would say the same.
      if (s.behind++ > 0) return false;
      const std::size_t waiting = s.queue.size();
      lock.unlock();
      kLog.warn(
          "the chat services are behind: {} wait to be sent, so this one and those after it are not sent until "
          "one is",
          notices(waiting));
      return false;
    }
    caught_up = std::exchange(s.behind, 0);
    s.queue.push_back(std::move(send));
    if (s.idle > 0 || s.running >= s.limits.threads) {
      s.work_cv.notify_one();
    } else {
      try {
        s.started.emplace_back([state = state_] { work(state); });
        ++s.running;
      } catch (const std::system_error&) {
        // No thread to be had now: a running one takes it, or with none it is not made.
        if (s.running == 0) {
          s.queue.pop_back();
          ++s.not_sent;
          lock.unlock();
          kLog.warn("notification not sent: no thread could be started for it");
          return false;
        }
      }
    }
  }
  if (caught_up > 0) kLog.warn("{} not sent while the chat services were behind", notices(caught_up));
  return true;
}

std::size_t SendPool::stop(std::chrono::milliseconds bound) {
  State& s = *state_;
  std::size_t refused = 0;
  std::uint64_t behind = 0;
  std::vector<std::thread> threads;
  std::size_t left = 0;
  {
    std::unique_lock lock(s.mu);
    s.stopping = true;
    refused = s.queue.size();
    s.not_sent += refused;
    behind = std::exchange(s.behind, 0);
    s.queue.clear();
    // Ends the requests under way and the pauses between attempts.
    s.stop.request_stop();
    s.work_cv.notify_all();
    s.ended_cv.wait_for(lock, bound, [&] { return s.running == 0; });
    left = s.running;
    threads = std::move(s.started);
    s.started.clear();
  }
  if (behind > 0) kLog.warn("{} not sent while the chat services were behind", notices(behind));
  if (refused > 0) kLog.warn("{} not sent: the node is stopping", notices(refused));
  for (auto& t : threads) {
    // Those that ended are only leaving their function; one still sending holds the state it uses.
    if (left == 0)
      t.join();
    else
      t.detach();
  }
  if (left > 0)
    kLog.warn("{} of the notification sends did not end within {}ms of the stop; they end on their own", left,
              bound.count());
  return left;
}

std::size_t SendPool::threads() const {
  std::lock_guard lock(state_->mu);
  return state_->running;
}

std::uint64_t SendPool::not_sent() const {
  std::lock_guard lock(state_->mu);
  return state_->not_sent;
}

void SendPool::work(const std::shared_ptr<State>& state) {
  State& s = *state;
  pthread_setname_np(pthread_self(), "korva-notify");
  const std::stop_token stop = s.stop.get_token();
  t_pool_stop = &stop;
  // The pool's stop ends this thread's requests as the node's does.
  const korva_sf_core::http_client::CancelScope cancelled(stop);
  std::unique_lock lock(s.mu);
  while (true) {
    ++s.idle;
    s.work_cv.wait(lock, [&] { return s.stopping || !s.queue.empty(); });
    --s.idle;
    if (s.stopping) break;
    std::function<void()> send = std::move(s.queue.front());
    s.queue.pop_front();
    lock.unlock();
    try {
      send();
    } catch (const std::exception& e) {
      kLog.warn("notification send failed: {}", e.what());
    } catch (...) {
      kLog.warn("notification send failed");
    }
    send = nullptr;  // what it held goes outside the lock
    lock.lock();
  }
  t_pool_stop = nullptr;
  --s.running;
  s.ended_cv.notify_all();
}

void pause_send(std::chrono::duration<double> length) {
  if (t_pool_stop == nullptr) return std::this_thread::sleep_for(length);
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, *t_pool_stop, std::chrono::duration_cast<std::chrono::nanoseconds>(length),
              [] { return false; });
}

SendPool& process_sends() {
  // Stopped by the node's stop; at the process's exit it stops again, which finds nothing left.
  static SendPool pool;
  return pool;
}

}  // namespace korva_sf_lib::notifications
