/*
 * Runs the accept loop: accept() waits for one connection, on_accept() hands it to a session,
 * refuses it or closes it, then calls accept() again. All of this runs on strand_, so the
 * acceptor, the timer and the two refusal maps need no lock. Refused peers are tracked twice, by
 * id in refusing_ and as a count per address in refusing_of_, and forget() keeps the two in step.
 */
#include "lan/listener.h"

#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <chrono>

#include "lan/busy_reply.h"
#include "lan/http_session.h"

namespace vl::lan {
namespace {

// Answers one address gets at a time; a flood beyond that is closed.
constexpr std::size_t kRefusingPerPeer = 4;

// Errors that concern one connection or a passing shortage, not the listener.
bool transient(const beast::error_code& ec) {
  return ec == net::error::connection_aborted || ec == net::error::connection_reset ||
         ec == net::error::no_descriptors || ec == net::error::no_buffer_space || ec == net::error::no_memory ||
         ec == net::error::try_again || ec == net::error::interrupted ||
         ec == beast::error_code(ENFILE, boost::system::generic_category()) ||
         ec == beast::error_code(EPROTO, boost::system::generic_category());
}

}  // namespace

Listener::Listener(net::io_context& io, tcp::acceptor acceptor, std::shared_ptr<SharedState> state)
    : io_(io), strand_(net::make_strand(io)), acceptor_(std::move(acceptor)), retry_(strand_), state_(std::move(state)) {}

void Listener::run() {
  net::dispatch(strand_, beast::bind_front_handler(&Listener::accept, shared_from_this()));
}

// Closing makes a pending accept complete with operation_aborted, and cancelling the timer hands
// its wait an error; either way accept() is not called again and the loop ends.
void Listener::stop() {
  net::post(strand_, [self = shared_from_this()] {
    beast::error_code ignored;
    self->retry_.cancel();
    self->acceptor_.close(ignored);
  });
}

void Listener::accept() {
  acceptor_.async_accept(net::make_strand(io_),
                         net::bind_executor(strand_, beast::bind_front_handler(&Listener::on_accept, shared_from_this())));
}

void Listener::on_accept(beast::error_code ec, tcp::socket socket) {
  // The is_open() test catches an accept that had already completed when stop() closed the
  // acceptor, so it arrives here without an error.
  if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
  if (ec && transient(ec)) {
    // Out of descriptors or a connection that died in the backlog: wait a
    // moment and keep serving instead of giving the listener up.
    retry_.expires_after(std::chrono::milliseconds(100));
    retry_.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
      if (!wait_ec) self->accept();
    });
    return;
  }
  if (ec) {
    std::cerr << "局域网服务已停止：" << ec.message() << std::endl;
    return;
  }
  // Read before the socket is moved away, since both the entry check and refuse() need the
  // address.
  auto peer = peer_address(socket);
  auto entered = state_->connections().enter(peer);
  if (auto* ticket = std::get_if<ConnectionTicket>(&entered)) {
    std::make_shared<HttpSession>(std::move(socket), state_, std::move(*ticket))->run();
  } else if (std::get<EntryRefusal>(entered) == EntryRefusal::Full) {
    refuse(std::move(socket), peer);
  } else {
    beast::error_code ignored;
    socket.close(ignored);  // the service is stopping, or the operator dropped the address
  }
  accept();
}

void Listener::refuse(tcp::socket socket, const std::string& peer) {
  auto& theirs = refusing_of_[peer];
  if (theirs >= kRefusingPerPeer) {
    beast::error_code ignored;
    socket.close(ignored);
    return;
  }
  // Counted before the oldest answer is evicted. If that one belongs to the same peer, a count of
  // 1 goes to 2 and back to 1; counting afterwards would let forget() erase the entry `theirs`
  // refers to.
  ++theirs;
  // The floor of 1 also guarantees that begin() below is never taken from an empty map when the
  // limit is 0.
  if (refusing_.size() >= std::max<std::size_t>(1, state_->connections().limits().refusing)) {
    auto oldest = refusing_.begin();
    if (auto reply = oldest->second.reply.lock()) reply->cut();
    forget(oldest);
  }
  std::uint64_t id = ++last_refusal_;
  // The callback holds the listener weakly, so an answer under way doesn't keep it alive, and
  // posts to the strand because the maps may only be touched there.
  auto reply = std::make_shared<BusyReply>(std::move(socket), [weak = weak_from_this(), id] {
    if (auto self = weak.lock()) net::post(self->strand_, [self, id] { self->refused(id); });
  });
  refusing_.emplace(id, Answer{reply, peer});
  reply->run();
}

void Listener::refused(std::uint64_t id) {
  // The id may be gone already when refuse() evicted this answer to make room.
  if (auto it = refusing_.find(id); it != refusing_.end()) forget(it);
}

void Listener::forget(std::map<std::uint64_t, Answer>::iterator it) {
  if (auto p = refusing_of_.find(it->second.peer); p != refusing_of_.end() && --p->second == 0) refusing_of_.erase(p);
  refusing_.erase(it);
}

}  // namespace vl::lan
