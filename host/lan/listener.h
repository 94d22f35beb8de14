#pragma once
// Accepts connections on the bound listener; each becomes an HTTP session on
// its own strand.
#include <memory>

#include "lan/net.h"
#include "lan/shared_state.h"

namespace vl::lan {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& io, tcp::acceptor acceptor, std::shared_ptr<SharedState> state);
  void run();
  // Stops accepting; safe from any thread.
  void stop();

 private:
  void accept();
  void on_accept(beast::error_code ec, tcp::socket socket);

  net::io_context& io_;
  net::strand<net::io_context::executor_type> strand_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  std::shared_ptr<SharedState> state_;
};

}  // namespace vl::lan
