#pragma once
// A broadcast channel of texts with a fixed capacity. Every receiver sees every text sent after
// it subscribed, in sending order; a receiver that falls more than `kCapacity` texts behind loses
// the oldest ones and is told how many. Sending never waits for receivers: it stores the text in
// a ring and then calls the registered wakers (outside the lock), which must not block.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vlq::overlay {

using SharedText = std::shared_ptr<const std::string>;

class BroadcastChannel {
 public:
  static constexpr std::size_t kCapacity = 64;

  enum class RecvStatus { Value, Empty, Lagged };

  class Receiver {
   public:
    Receiver() = default;
    // Takes the next text. Lagged: `lost` texts were overwritten; the receiver now stands at the
    // oldest text still held. Any thread, but one receiver is used by one task at a time.
    RecvStatus try_recv(SharedText& out, std::uint64_t& lost);
    // Moves past everything sent so far.
    void skip_to_end();
    explicit operator bool() const { return state_ != nullptr; }

   private:
    friend class BroadcastChannel;
    struct State;
    Receiver(std::shared_ptr<State> state, std::uint64_t next) : state_(std::move(state)), next_(next) {}
    std::shared_ptr<State> state_;
    std::uint64_t next_ = 0;  // sequence number of the next text to take
  };

  BroadcastChannel();

  // Stores the text and wakes the wakers. Any thread; O(1) under the lock.
  void send(SharedText text) {
    push(std::move(text));
    wake();
  }
  // The two halves of send, for a caller that queues under its own lock and wakes after it.
  void push(SharedText text);
  void wake();
  // A receiver that sees texts sent from now on.
  Receiver subscribe();

  using Waker = std::function<void()>;
  // Registers a waker called after every send, on the sending thread, with no lock held.
  std::uint64_t add_waker(Waker waker);
  void remove_waker(std::uint64_t id);

 private:
  std::shared_ptr<Receiver::State> state_;
};

struct BroadcastChannel::Receiver::State {
  std::mutex mutex;
  std::array<SharedText, kCapacity> ring;  // guarded by mutex
  std::uint64_t tail = 0;                  // guarded by mutex: sequence number of the next send
  // Copy-on-write list, so a send copies one pointer under the lock.
  std::shared_ptr<const std::vector<std::pair<std::uint64_t, Waker>>> wakers;  // guarded by mutex
  std::uint64_t next_waker_id = 1;                                               // guarded by mutex
};

}  // namespace vlq::overlay
