#pragma once
// One WebSocket connection. It alone reads and writes its socket: a read
// loop and a write loop run side by side on the session's strand, so neither
// the socket nor the outgoing queue can starve the other, and queued texts go
// out whole and in queue order.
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
  WebSocketSession(tcp::socket&& socket, std::unique_ptr<SessionHandler> handler, ConnectionTicket ticket);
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

  websocket::stream<beast::tcp_stream> ws_;
  std::unique_ptr<SessionHandler> handler_;
  std::shared_ptr<Outbox> outbox_;
  ConnectionTicket ticket_;
  beast::flat_buffer buffer_;
  std::vector<std::string> opening_;
  std::size_t opening_sent_ = 0;
  Text writing_;
  bool serving_ = false;
  bool ended_ = false;
  bool closing_ = false;  // a close handshake is under way
};

}  // namespace vl::lan
