#pragma once
// Wakes every WebSocket feed when the hub broadcasts. The hub's channel calls wake() on the
// writer's thread (the audio thread among them): it only flips a flag and, when no fan-out is
// pending yet, posts one to the server's executor, which then asks each live feed to pump.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <mutex>
#include <vector>

namespace vlq::overlay {

class WsSession;
class BroadcastChannel;

class FeedFanout : public std::enable_shared_from_this<FeedFanout> {
 public:
  explicit FeedFanout(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // Registers this fan-out as a waker of `channel` for as long as the fan-out lives.
  void attach(BroadcastChannel& channel);
  void add(std::weak_ptr<WsSession> session);
  // Any thread; O(1), never blocks.
  void wake();

 private:
  void fan_out();

  boost::asio::any_io_executor executor_;
  std::atomic<bool> scheduled_{false};
  std::mutex mutex_;
  std::vector<std::weak_ptr<WsSession>> sessions_;  // guarded by mutex_
};

}  // namespace vlq::overlay
