#pragma once
// Accepts connections on the bound listener; each becomes an HTTP session on
// its own strand, or, when the caps leave it no place, gets a 503 answer.
// While `refusing` answers are under way, accepting waits (the system keeps
// newcomers in its backlog) rather than cutting anyone off unanswered; one
// address gets only a few answers at a time, the rest of its flood is closed.
#include <memory>
#include <string>
#include <unordered_map>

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
  void refuse(tcp::socket socket, const std::string& peer);
  void refused(const std::string& peer);

  net::io_context& io_;
  net::strand<net::io_context::executor_type> strand_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  std::shared_ptr<SharedState> state_;
  std::size_t refusing_ = 0;  // on the strand, like the rest
  std::unordered_map<std::string, std::size_t> refusing_of_;
  bool waiting_ = false;  // accepting waits for a refusal to end
};

}  // namespace vl::lan
