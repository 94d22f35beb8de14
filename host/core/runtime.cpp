/*
 * Runs network threads on an io_context that a work guard keeps from returning while idle, beside
 * a separate pool for blocking tasks.
 */
#include "core/runtime.h"

#include <boost/asio/post.hpp>

namespace vl {

Runtime::Runtime(unsigned network_threads, unsigned blocking_threads)
    : guard_(boost::asio::make_work_guard(io_)), blocking_(blocking_threads) {
  for (unsigned i = 0; i < network_threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::post_blocking(std::function<void()> task) { boost::asio::post(blocking_, std::move(task)); }

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  // Handlers still queued here are abandoned, whereas joining the blocking pool waits for its
  // posted tasks.
  io_.stop();
  for (auto& t : threads_) t.join();
  blocking_.join();
}

}  // namespace vl
