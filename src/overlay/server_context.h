#pragma once
// What the server's sessions share: the route state, the port actually bound (for the Host and
// Origin checks) and the WebSocket fan-out. Immutable after the listener starts.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "overlay/server_state.h"

namespace vlq::overlay {

class FeedFanout;

// The last /api/state body and the hub version it was built from. Polled often, changed rarely.
struct StateBodyCache {
  std::mutex mutex;
  std::uint64_t version = 0;                // guarded by mutex
  std::shared_ptr<const std::string> body;  // guarded by mutex; null until first built
};

// A fixed number of places for connections of one kind. A place is held by its session object
// and given back when that object goes. Any thread.
class SessionSlots : public std::enable_shared_from_this<SessionSlots> {
 public:
  explicit SessionSlots(std::size_t capacity) : capacity_(capacity) {}

  class Slot {
   public:
    Slot() = default;
    explicit Slot(std::shared_ptr<SessionSlots> pool) : pool_(std::move(pool)) {}
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&& other) noexcept {
      release();
      pool_ = std::move(other.pool_);
      return *this;
    }
    ~Slot() { release(); }
    explicit operator bool() const { return pool_ != nullptr; }

   private:
    void release() {
      if (pool_) pool_->used_.fetch_sub(1);
      pool_.reset();
    }
    std::shared_ptr<SessionSlots> pool_;
  };

  // A place, or an empty Slot when all are taken.
  Slot try_take() {
    auto used = used_.load();
    do {
      if (used >= capacity_) return Slot();
    } while (!used_.compare_exchange_weak(used, used + 1));
    return Slot(shared_from_this());
  }
  std::size_t in_use() const { return used_.load(); }

 private:
  const std::size_t capacity_;
  std::atomic<std::size_t> used_{0};
};

// Limits on connections. Every connection costs a file descriptor of the process that also
// plays the music, so a local client holding thousands of idle connections must not be able
// to take them all: beyond the HTTP places a few more connections are told "busy" (503) and
// closed once the answer is out, and anything beyond those is told so and closed at once.
inline constexpr std::size_t kMaxHttpSessions = 256;
inline constexpr std::size_t kMaxBusySessions = 32;
inline constexpr std::size_t kMaxFeeds = 128;

struct ServerContext {
  OverlayServerState state;
  std::uint16_t port = 0;
  std::shared_ptr<FeedFanout> fanout;
  std::shared_ptr<StateBodyCache> state_cache = std::make_shared<StateBodyCache>();
  std::shared_ptr<SessionSlots> http_slots = std::make_shared<SessionSlots>(kMaxHttpSessions);
  std::shared_ptr<SessionSlots> busy_slots = std::make_shared<SessionSlots>(kMaxBusySessions);
  std::shared_ptr<SessionSlots> feed_slots = std::make_shared<SessionSlots>(kMaxFeeds);
};

// Limits of the HTTP and WebSocket layers.
inline constexpr std::size_t kMaxRequestHeadBytes = 8 * 1024;
inline constexpr std::size_t kMaxRequestBodyBytes = 64 * 1024;
inline constexpr std::size_t kMaxWsMessageBytes = 64 * 1024;
// A new connection must send its first request head within kHeadSeconds; a request, and the
// wait for the next one on a kept-alive connection, may take kHttpIdleSeconds.
inline constexpr int kHeadSeconds = 10;
inline constexpr int kHttpIdleSeconds = 60;

}  // namespace vlq::overlay
