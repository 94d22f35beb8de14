#pragma once
// "Come back later" for connections the caps leave no place: status 503 with
// Retry-After, so a crowd's browsers and scripts are told instead of cut off.
// The wait is drawn from a few seconds per answer, so a refused crowd does
// not come back all at once.
#include <functional>
#include <memory>
#include <string>

#include "lan/net.h"

namespace vl::lan {

// The session places are taken.
inline constexpr const char* kTooManyConnections = "连接数已满，请稍后再试";
// The peer's address holds its allowance of sessions without a role.
inline constexpr const char* kTooManyFromAddress = "连接数已满：本设备打开的页面过多，请关闭多余的页面后再试";

inline constexpr unsigned kRetryAfterMin = 2;
inline constexpr unsigned kRetryAfterMax = 5;
unsigned retry_after_seconds();

// The 503 answer to a request that was read (Connection: close).
http::response<http::string_body> busy_response(unsigned version, std::string body);

// Answers a connection that was never read: writes the 503 at once (it does
// not depend on the request), reads the request's head meanwhile so that the
// close is a clean end rather than a reset that could eat the answer, then
// closes. A peer that sends no head is closed after a short linger, or
// earlier by cut() when the listener needs the place.
class BusyReply : public std::enable_shared_from_this<BusyReply> {
 public:
  BusyReply(tcp::socket&& socket, std::function<void()> done);
  void run();
  // Closes now (from any thread).
  void cut();

 private:
  void on_written(beast::error_code ec, std::size_t);
  void read_head();
  void end_if_done();
  void close();

  beast::tcp_stream stream_;
  std::string text_;
  std::string head_;  // the tail of what the peer sent, to find the head's end
  char chunk_[1024];
  bool written_ = false;
  bool read_ = false;
  bool closed_ = false;
  std::function<void()> done_;
};

}  // namespace vl::lan
