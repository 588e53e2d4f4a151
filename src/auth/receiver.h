#pragma once
// One running loopback receiver: its listener, its sessions and its shutdown. Created by
// auth_loopback_start; ends when stopped, replaced, or its lifetime runs out.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

namespace vlq {
class App;
}

namespace vlq::auth {

class Receiver : public std::enable_shared_from_this<Receiver> {
 public:
  // `acceptor` is bound and listening. Call start() once.
  Receiver(App& app, boost::asio::ip::tcp::acceptor acceptor, std::chrono::milliseconds lifetime);

  std::uint16_t port() const { return port_; }

  // Starts accepting and the lifetime timer. Any thread.
  void start();

  // Stops accepting; open connections finish their current request. Idempotent; any thread.
  void stop();

  // True until stop() or the end of the lifetime: only a live receiver passes a callback to
  // the page.
  bool live() const { return !stopped_.load(); }

  App& app() { return app_; }

 private:
  void accept();
  void shutdown();  // on the strand

  App& app_;
  const std::uint16_t port_;
  const std::chrono::milliseconds lifetime_;
  std::atomic<bool> stopped_{false};
  // on strand_ only:
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer timer_;
};

}  // namespace vlq::auth
