#pragma once
// The async runtime: one io_context served by a few worker threads for the
// network services, and a separate pool for commands that may block, so a slow
// file or process call never stalls a socket.
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace vl {

class Runtime {
 public:
  explicit Runtime(unsigned network_threads = 3, unsigned blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  // Runs `task` on the blocking pool.
  void post_blocking(std::function<void()> task);
  // Stops both and joins every thread; safe to call twice.
  void stop();

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;
  boost::asio::thread_pool blocking_;
  bool stopped_ = false;
};

}  // namespace vl
