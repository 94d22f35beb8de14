#include "lan/listener.h"

#include <boost/asio/steady_timer.hpp>
#include <chrono>

#include "lan/http_session.h"

namespace vl::lan {
namespace {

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
  if (auto ticket = state_->connections().enter(peer_address(socket))) {
    std::make_shared<HttpSession>(std::move(socket), state_, std::move(*ticket))->run();
  } else {
    beast::error_code ignored;
    socket.close(ignored);  // over a cap, or the service is stopping
  }
  accept();
}

}  // namespace vl::lan
