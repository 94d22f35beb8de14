#pragma once
// One WebSocket connection. It alone reads and writes its socket: a read
// loop and a write loop run side by side on the session's strand, so neither
// the socket nor the outgoing queue can starve the other, and queued texts go
// out whole and in queue order.
//
// Dead peers are found by pings (a departure from "no idle time-out"): after
// half the idle time without any frame from the peer the session pings, and
// only when the other half passes without an answer does it end. Browsers
// answer pings by themselves, so a phone whose screen sleeps stays connected
// as long as its browser lives; a phone that left the WiFi is dropped within
// the idle time instead of keeping its queue forever.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lan/connections.h"
#include "lan/net.h"
#include "lan/outbox.h"
#include "lan/session_handler.h"

namespace vl::lan {

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
 public:
  static constexpr std::chrono::milliseconds kDefaultIdle{60000};

  WebSocketSession(tcp::socket&& socket, std::unique_ptr<SessionHandler> handler, ConnectionTicket ticket,
                   std::chrono::milliseconds idle = kDefaultIdle);
  // A session dropped without an end (its tasks were discarded) still ends
  // its handler, so the registry never keeps a record of a dead session.
  ~WebSocketSession();

  // Accepts the upgrade carried by `request`, then serves the session.
  void run(http::request<http::string_body> request);

 private:
  void on_accept(beast::error_code ec);
  void write_opening();
  void on_opening_written(beast::error_code ec, std::size_t);
  void read();
  void on_read(beast::error_code ec, std::size_t);
  void pump();
  void on_write(beast::error_code ec, std::size_t);
  void close_after_last();
  void end();
  void shut();
  void send_close();
  void drop();

  websocket::stream<beast::tcp_stream> ws_;
  std::unique_ptr<SessionHandler> handler_;
  std::shared_ptr<Outbox> outbox_;
  ConnectionTicket ticket_;
  beast::flat_buffer buffer_;
  std::vector<std::string> opening_;
  std::size_t opening_sent_ = 0;
  Text writing_;
  std::chrono::milliseconds idle_;
  bool serving_ = false;
  bool ended_ = false;
  bool closing_ = false;      // a close handshake is under way (or the socket is gone)
  bool close_pending_ = false;  // a close frame is due once the current write is out
};

}  // namespace vl::lan
