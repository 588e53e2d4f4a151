#pragma once
// Accepts connections on 127.0.0.1 and gives each its own strand and HttpSession, within the
// server's connection limits.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "overlay/server_context.h"

namespace vlq::overlay {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor&& acceptor,
           std::shared_ptr<const ServerContext> context);
  void run();

 private:
  void accept_next();
  void take(boost::asio::ip::tcp::socket socket);

  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  std::shared_ptr<const ServerContext> context_;
};

}  // namespace vlq::overlay
