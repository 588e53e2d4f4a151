#pragma once
// What the server's sessions share: the route state, the port actually bound (for the Host and
// Origin checks) and the WebSocket fan-out. Immutable after the listener starts.
#include <cstdint>
#include <memory>

#include "overlay/server_state.h"

namespace vlq::overlay {

class FeedFanout;

struct ServerContext {
  OverlayServerState state;
  std::uint16_t port = 0;
  std::shared_ptr<FeedFanout> fanout;
};

// Limits of the HTTP and WebSocket layers.
inline constexpr std::size_t kMaxRequestHeadBytes = 8 * 1024;
inline constexpr std::size_t kMaxRequestBodyBytes = 64 * 1024;
inline constexpr std::size_t kMaxWsMessageBytes = 64 * 1024;
inline constexpr int kHttpIdleSeconds = 60;

}  // namespace vlq::overlay
