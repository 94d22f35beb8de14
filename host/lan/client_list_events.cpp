/*
 * Limits how often the client list is sent. With a 50 ms interval, requests at 0, 10 and 30 ms
 * after a quiet spell give one list at 0 and one at 50.
 */
#include "lan/client_list_events.h"

namespace vl::lan {

ClientListEvents::ClientListEvents(boost::asio::any_io_executor executor, std::function<void()> send,
                                   std::chrono::milliseconds interval)
    : send_(std::move(send)), interval_(interval), timer_(std::move(executor)) {}

void ClientListEvents::request() {
  {
    std::lock_guard lock(mutex_);
    if (scheduled_) return;  // the pending list will be read when it goes out
    auto now = std::chrono::steady_clock::now();
    if (now - last_ < interval_) {
      scheduled_ = true;
      timer_.expires_at(last_ + interval_);
      // The weak pointer lets the object go while a timer is pending.
      timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
        if (auto self = weak.lock(); self && !ec) self->fire();
      });
      return;
    }
    last_ = now;
  }
  send_();
}

void ClientListEvents::fire() {
  {
    std::lock_guard lock(mutex_);
    // Cleared before sending, so a request arriving during send_() schedules another list.
    scheduled_ = false;
    last_ = std::chrono::steady_clock::now();
  }
  send_();
}

}  // namespace vl::lan
