#include "interconnect/responder.h"

#include <fcntl.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>

#include "interconnect/discovery_wire.h"

namespace vl::interconnect {

namespace net = boost::asio;
using udp = net::ip::udp;

std::unique_ptr<Responder> Responder::start(std::string reply, std::uint16_t first, std::uint16_t last) {
  auto io = std::make_unique<net::io_context>(1);
  for (unsigned port = first; port <= last; ++port) {
    udp::socket socket(*io);
    boost::system::error_code ec;
    socket.open(udp::v4(), ec);
    if (ec) continue;
    // Programs the desk starts must not keep the port after it ends.
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    // No address reuse: a port another desk holds must stay refused.
    socket.bind({net::ip::address_v4::any(), static_cast<std::uint16_t>(port)}, ec);
    if (ec) continue;
    return std::unique_ptr<Responder>(new Responder(std::move(io), std::move(socket), std::move(reply)));
  }
  return nullptr;
}

Responder::Responder(std::unique_ptr<net::io_context> io, udp::socket socket, std::string reply)
    : io_(std::move(io)), socket_(std::move(socket)), reply_(std::move(reply)) {
  boost::system::error_code ec;
  port_ = socket_.local_endpoint(ec).port();
  thread_ = std::thread([this] { serve(); });
}

Responder::~Responder() { stop(); }

void Responder::stop() {
  stop_ = true;
  // Closing the socket on the responder's own context ends the waiting
  // receive at once: no need to sit out the rest of the time-out.
  if (thread_.joinable())
    net::post(*io_, [this] {
      boost::system::error_code ec;
      socket_.close(ec);
    });
  if (thread_.joinable()) thread_.join();
}

// One receive at a time; the context runs for at most one receive time-out
// before the stop flag is looked at again.
void Responder::serve() {
  std::array<char, kResponderBuffer> buffer;
  udp::endpoint from;
  bool waiting = false;
  while (!stop_) {
    if (!waiting) {
      waiting = true;
      socket_.async_receive_from(net::buffer(buffer), from, [&](const boost::system::error_code& ec, std::size_t n) {
        waiting = false;
        if (ec || !is_probe(std::string_view(buffer.data(), n))) return;
        boost::system::error_code send_error;  // an unreachable asker is its own problem
        socket_.send_to(net::buffer(reply_), from, 0, send_error);
      });
    }
    io_->restart();
    io_->run_for(kResponderReceiveTimeout);
  }
  boost::system::error_code ec;
  socket_.close(ec);
  io_->restart();
  io_->run();  // lets the cancelled receive finish while its buffer lives
}

}  // namespace vl::interconnect
