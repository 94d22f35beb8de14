#pragma once
// One HTTP connection: reads requests (keep-alive), answers the routes and
// hands "/ws" upgrades to a WebSocket session after admission.
#include <memory>
#include <optional>

#include "lan/busy_reply.h"
#include "lan/connections.h"
#include "lan/net.h"
#include "lan/session_handler.h"
#include "lan/shared_state.h"

namespace vl::lan {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, std::shared_ptr<SharedState> state, ConnectionTicket ticket);
  void run();

 private:
  void read();
  void on_read(beast::error_code ec, std::size_t);
  void upgrade(http::request<http::string_body> request);
  void watch(http::request<http::string_body> request);
  void serve(http::request<http::string_body> request, std::unique_ptr<SessionHandler> handler);
  void respond(http::response<http::string_body> response);
  void busy(unsigned version, SessionRefusal why);
  void on_write(bool keep_alive, beast::error_code ec, std::size_t);

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<SharedState> state_;
  ConnectionTicket ticket_;
  std::shared_ptr<void> response_;  // keeps the response alive while it is written
};

}  // namespace vl::lan
