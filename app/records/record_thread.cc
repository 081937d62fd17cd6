/*
 * Runs tasks on two detached threads, one for each `Work` kind, while the caller blocks. `run`
 * picks the slot, `record_thread` fills it on first use, and `RecordThread::run` queues an entry
 * that `work` completes. `mu_` guards the queue, the started flag and the entries' outcomes.
 */
#include "app/records/record_thread.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace korva_sf_lib::store {

namespace {

class RecordThread {
 public:
  void run(const std::function<void()>& task) {
    // If queued, a nested task would wait for the very thread that is waiting on it.
    if (on_this_ == this) {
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
  // Lives on the caller's stack: once `done` is set and `mu_` released, the caller may return, so
  // the worker must not touch it again.
  struct Waiting {
    const std::function<void()>* task;
    bool done = false;
    std::exception_ptr error;
  };

  void work() {
    on_this_ = this;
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
      // Callers share this condition, so waking just one could pick a caller whose task is still
      // queued.
      done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable done_;
  std::deque<Waiting*> tasks_;
  bool started_ = false;
  // The thread's own record thread, none on every other thread.
  static thread_local const RecordThread* on_this_;
};

thread_local const RecordThread* RecordThread::on_this_ = nullptr;

// Kept for the process: their threads run until the process ends. A child of a fork has none of its
// parent's threads: it starts threads of its own.
std::atomic<RecordThread*> g_threads[2] = {nullptr, nullptr};

RecordThread& record_thread(std::size_t at) {
  // In a forked child the old objects may still have `started_` set, and a task queued there would
  // wait for a thread that does not exist.
  static const bool forks_start_over = [] {
    return ::pthread_atfork(nullptr, nullptr, [] {
             for (auto& t : g_threads)
               t.store(new RecordThread);
           }) == 0;
  }();
  (void)forks_start_over;
  RecordThread* thread = g_threads[at].load();
  if (thread == nullptr) {
    auto* fresh = new RecordThread;
    // On a lost race `thread` receives the winner's pointer; `fresh` has started no thread yet, so
    // it can be deleted.
    if (g_threads[at].compare_exchange_strong(thread, fresh))
      thread = fresh;
    else
      delete fresh;
  }
  return *thread;
}

}  // namespace

namespace record_thread_detail {

void run(Work work, const std::function<void()>& task) {
  record_thread(work == Work::Copy ? 0 : 1).run(task);
}

}  // namespace record_thread_detail

}  // namespace korva_sf_lib::store
