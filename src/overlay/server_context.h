#pragma once
// What the server's sessions share: the route state, the port actually bound (for the Host and
// Origin checks) and the WebSocket fan-out. Immutable after the listener starts.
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

struct ServerContext {
  OverlayServerState state;
  std::uint16_t port = 0;
  std::shared_ptr<FeedFanout> fanout;
  std::shared_ptr<StateBodyCache> state_cache = std::make_shared<StateBodyCache>();
};

// Limits of the HTTP and WebSocket layers.
inline constexpr std::size_t kMaxRequestHeadBytes = 8 * 1024;
inline constexpr std::size_t kMaxRequestBodyBytes = 64 * 1024;
inline constexpr std::size_t kMaxWsMessageBytes = 64 * 1024;
inline constexpr int kHttpIdleSeconds = 60;

}  // namespace vlq::overlay
