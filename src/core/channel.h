#pragma once
// An unbounded multi-producer, single-consumer channel. Sending never blocks and fails only when
// the receiver is gone; the receiver learns when every sender is gone.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <condition_variable>
#include <chrono>

namespace vlq {

template <class T>
class ChannelState {
 public:
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;      // guarded by mutex
  int senders = 0;          // guarded by mutex
  bool receiver_alive = true;  // guarded by mutex
  bool woken = false;          // guarded by mutex: a waker ended the receiver's wait
};

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    --s_->senders;
    s_->ready.notify_all();
  }
  // False when the receiver is gone (the message is dropped).
  bool send(T value) {
    std::lock_guard lock(s_->mutex);
    if (!s_->receiver_alive) return false;
    s_->queue.push_back(std::move(value));
    s_->ready.notify_one();
    return true;
  }

 private:
  void attach() {
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  std::shared_ptr<ChannelState<T>> s_;
};

enum class RecvStatus { Value, Empty, Disconnected };

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    s_->receiver_alive = false;
    s_->queue.clear();
  }
  // Takes one waiting message without blocking.
  RecvStatus try_recv(T& out) {
    std::lock_guard lock(s_->mutex);
    if (!s_->queue.empty()) {
      out = std::move(s_->queue.front());
      s_->queue.pop_front();
      return RecvStatus::Value;
    }
    return s_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Empty;
  }
  // Waits at most `timeout` for a message to be waiting (does not take it) or a waker's call.
  void wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(s_->mutex);
    s_->ready.wait_for(lock, timeout, [&] { return !s_->queue.empty() || s_->senders == 0 || s_->woken; });
    s_->woken = false;
  }
  // Ends the receiver's current or next wait without a message, from any thread: for work that
  // finishes elsewhere and is collected by the receiving thread (it keeps no sender alive).
  std::function<void()> waker() const {
    return [weak = std::weak_ptr<ChannelState<T>>(s_)] {
      auto s = weak.lock();
      if (!s) return;
      std::lock_guard lock(s->mutex);
      s->woken = true;
      s->ready.notify_one();
    };
  }

 private:
  std::shared_ptr<ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto s = std::make_shared<ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace vlq
