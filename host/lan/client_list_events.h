#pragma once
// "lan://clients" without a flood: every session start and end asks for the
// list to go out, but the desk gets at most one list per interval, always the
// newest (read when it is sent). A request after a quiet interval goes out
// at once; requests within the interval are merged into one sent when it ends.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace vl::lan {

class ClientListEvents : public std::enable_shared_from_this<ClientListEvents> {
 public:
  static constexpr std::chrono::milliseconds kInterval{50};

  // `send` reads the current list and emits it; it runs on the caller's
  // thread or on `executor`, never twice at the same time for one request.
  ClientListEvents(boost::asio::any_io_executor executor, std::function<void()> send,
                   std::chrono::milliseconds interval = kInterval);

  // From any thread.
  void request();

 private:
  void fire();

  std::function<void()> send_;
  std::chrono::milliseconds interval_;
  std::mutex mutex_;
  boost::asio::steady_timer timer_;
  std::chrono::steady_clock::time_point last_{};
  bool scheduled_ = false;
};

}  // namespace vl::lan
