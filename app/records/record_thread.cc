#include "app/records/record_thread.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace korva_sf_lib::store {

namespace {

thread_local bool t_on_record_thread = false;

class RecordThread {
 public:
  void run(const std::function<void()>& task) {
    if (t_on_record_thread) {
      task();
      return;
    }
    Waiting waiting{&task};
    {
      std::lock_guard lock(mu_);
      if (!started_) {
        std::thread([this] { work(); }).detach();
        started_ = true;
      }
      tasks_.push_back(&waiting);
    }
    ready_.notify_one();
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return waiting.done; });
    if (waiting.error) std::rethrow_exception(waiting.error);
  }

 private:
  struct Waiting {
    const std::function<void()>* task;
    bool done = false;
    std::exception_ptr error;
  };

  void work() {
    t_on_record_thread = true;
    for (;;) {
      Waiting* next = nullptr;
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [this] { return !tasks_.empty(); });
        next = tasks_.front();
        tasks_.pop_front();
      }
      std::exception_ptr error;
      try {
        (*next->task)();
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(mu_);
        next->error = error;
        next->done = true;
      }
      done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable done_;
  std::deque<Waiting*> tasks_;
  bool started_ = false;
};

// Kept for the process: its thread runs until the process ends. A child of a fork has none of its parent's
// threads: it starts a thread of its own.
std::atomic<RecordThread*> g_thread{nullptr};

RecordThread& record_thread() {
  static const bool forks_start_over = [] {
    return ::pthread_atfork(nullptr, nullptr, [] { g_thread.store(new RecordThread); }) == 0;
  }();
  (void)forks_start_over;
  RecordThread* thread = g_thread.load();
  if (thread == nullptr) {
    auto* fresh = new RecordThread;
    if (g_thread.compare_exchange_strong(thread, fresh))
      thread = fresh;
    else
      delete fresh;
  }
  return *thread;
}

}  // namespace

namespace record_thread_detail {

void run(const std::function<void()>& task) {
  record_thread().run(task);
}

}  // namespace record_thread_detail

}  // namespace korva_sf_lib::store
