/*
 * Runs posted tasks on threads that share one io_context; the work guard keeps run() from
 * returning while the queue is empty.
 */
#include "core/runtime.h"

#include <pthread.h>

#include <boost/asio/post.hpp>

namespace vlq {

Runtime::Runtime(unsigned threads) : work_(boost::asio::make_work_guard(context_)) {
  for (unsigned i = 0; i < threads; ++i)
    workers_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "vlq-runtime");  // as process monitors and profilers show it
      context_.run();
    });
}

Runtime::~Runtime() { stop(); }

void Runtime::spawn(std::function<void()> task) { boost::asio::post(context_, std::move(task)); }

void Runtime::stop() {
  work_.reset();
  // Makes run() return even with tasks still queued; those are not run.
  context_.stop();
  for (auto& t : workers_) {
    if (!t.joinable()) continue;
    // A thread cannot join itself, so stop() called from a task detaches that worker.
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
  workers_.clear();
}

}  // namespace vlq
