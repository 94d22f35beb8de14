#pragma once
// Accepts connections on the bound listener; each becomes an HTTP session on
// its own strand, or, when the caps leave it no place, gets a 503 answer.
// At most `refusing` answers are under way: a newcomer past that cuts the
// oldest one short (its answer is long written; only a peer that sends no
// request lingers), so silent peers cannot stop the answers nor the accepting.
// One address gets only a few answers at a time; the rest of its flood is
// closed at once.
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "lan/busy_reply.h"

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
  void refused(std::uint64_t id);

  net::io_context& io_;
  net::strand<net::io_context::executor_type> strand_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  std::shared_ptr<SharedState> state_;
  // On the strand, like the rest: answers under way, oldest first.
  struct Answer {
    std::weak_ptr<BusyReply> reply;
    std::string peer;
  };
  std::map<std::uint64_t, Answer> refusing_;
  std::unordered_map<std::string, std::size_t> refusing_of_;
  std::uint64_t last_refusal_ = 0;
  void forget(std::map<std::uint64_t, Answer>::iterator it);
};

}  // namespace vl::lan
