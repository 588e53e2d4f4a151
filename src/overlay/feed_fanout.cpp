#include "overlay/feed_fanout.h"

#include <boost/asio/post.hpp>

#include "overlay/broadcast.h"
#include "overlay/ws_session.h"

namespace vlq::overlay {

void FeedFanout::attach(BroadcastChannel& channel) {
  channel.add_waker([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->wake();
  });
}

void FeedFanout::add(std::weak_ptr<WsSession> session) {
  std::lock_guard lock(mutex_);
  sessions_.push_back(std::move(session));
}

void FeedFanout::wake() {
  if (scheduled_.exchange(true)) return;  // a fan-out is already on its way
  boost::asio::post(executor_, [self = shared_from_this()] { self->fan_out(); });
}

void FeedFanout::fan_out() {
  // Cleared first: a send after this point schedules another fan-out, so nothing is missed.
  scheduled_.store(false);
  std::vector<std::shared_ptr<WsSession>> live;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(sessions_, [&](const std::weak_ptr<WsSession>& weak) {
      auto session = weak.lock();
      if (!session) return true;
      live.push_back(std::move(session));
      return false;
    });
  }
  for (auto& session : live) {
    auto ex = session->executor();
    boost::asio::post(ex, [session = std::move(session)] { session->pump(); });
  }
}

}  // namespace vlq::overlay
