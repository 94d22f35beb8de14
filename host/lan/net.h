#pragma once
// Names shared by the server files.
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <iostream>
#include <string>

namespace vl::lan {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Limits of what a client may send; nothing in the protocols comes near them.
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;

// The peer's IP address as text (IPv4-mapped addresses as plain IPv4);
// empty when the socket has no peer any more.
inline std::string peer_address(const tcp::socket& socket) {
  beast::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return {};
  auto a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

// Reports a failed network step. Ordinary ends of a connection are silent.
inline void fail(beast::error_code ec, const char* what) {
  if (ec == net::error::operation_aborted || ec == websocket::error::closed || ec == http::error::end_of_stream ||
      ec == net::error::eof || ec == net::error::connection_reset || ec == beast::error::timeout ||
      ec == net::error::broken_pipe || ec == net::error::bad_descriptor)
    return;
  std::cerr << "局域网连接（" << what << "）：" << ec.message() << std::endl;
}

}  // namespace vl::lan
