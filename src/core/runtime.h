#pragma once
// The asynchronous runtime: one Boost.Asio io_context served by a few worker threads. The
// overlay server, the sign-in receiver and the asynchronous commands run on it.
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <functional>
#include <thread>
#include <vector>

namespace vlq {

class Runtime {
 public:
  explicit Runtime(unsigned threads = 2);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& context() { return context_; }
  // Runs `task` on a worker thread. Any thread; returns at once.
  void spawn(std::function<void()> task);
  // Stops the workers and joins them (tests; the program never stops its runtime).
  void stop();

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
};

}  // namespace vlq
