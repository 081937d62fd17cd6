// An unbounded multi-producer, single-consumer FIFO queue. Sending never waits. The queue closes when the
// last strong sender is gone; the receiver then drains what is left and sees the end. A weak sender can
// be turned into a sender only while a strong one still exists, so it never keeps the queue open.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace korva_sf_lib::node {

template <class T>
class Channel {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver_alive = true;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(const Sender& o) : s_(o.s_) { retain(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
      std::swap(s_, o.s_);
      return *this;
    }
    ~Sender() { release(); }

    // Drops the value silently when the receiver is gone. The receiver is woken after the lock is let go,
    // so that it does not wake only to wait for the lock the sender still holds.
    void send(T value) const {
      if (!s_) return;
      {
        std::lock_guard lock(s_->mu);
        if (!s_->receiver_alive) return;
        s_->items.push_back(std::move(value));
      }
      s_->cv.notify_one();
    }
    explicit operator bool() const { return s_ != nullptr; }

   private:
    friend class Channel;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) { retain(); }
    void retain() {
      if (!s_) return;
      std::lock_guard lock(s_->mu);
      ++s_->senders;
    }
    // The state is let go only after its lock: the last owner's reference frees the mutex with it.
    void release() {
      if (!s_) return;
      const std::shared_ptr<State> s = std::move(s_);
      std::lock_guard lock(s->mu);
      if (--s->senders == 0) s->cv.notify_all();
    }
    std::shared_ptr<State> s_;
  };

  class WeakSender {
   public:
    WeakSender() = default;
    explicit WeakSender(const Sender& s) : s_(s.s_) {}
    std::optional<Sender> upgrade() const {
      auto s = s_.lock();
      if (!s) return std::nullopt;
      std::lock_guard lock(s->mu);
      if (s->senders == 0) return std::nullopt;
      Sender out;
      ++s->senders;
      out.s_ = std::move(s);
      return out;
    }

   private:
    std::weak_ptr<State> s_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!s_) return;
      std::lock_guard lock(s_->mu);
      s_->receiver_alive = false;
      s_->items.clear();
    }
    // The next value, or nothing once every sender is gone and the queue is drained.
    std::optional<T> recv() {
      std::unique_lock lock(s_->mu);
      s_->cv.wait(lock, [&] { return !s_->items.empty() || s_->senders == 0; });
      if (s_->items.empty()) return std::nullopt;
      T v = std::move(s_->items.front());
      s_->items.pop_front();
      return v;
    }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace korva_sf_lib::node
