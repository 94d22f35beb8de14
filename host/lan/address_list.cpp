/*
 * Chooses the IPv4 addresses to offer for this machine. Adapter addresses are filtered and
 * deduplicated, and only when none is left is the route probe asked for a single one. The rule
 * takes both sources as arguments; system_lan_addresses() passes in the real ones.
 */
#include "lan/address_list.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace vl::lan {
namespace {

// Any routable public address works: connecting a UDP socket only asks the
// routing table, no datagram leaves the machine.
constexpr const char* kProbeAddress = "8.8.8.8";

// In the third block the second byte runs from 16 to 31, so 172.31.x.x counts as private and
// 172.32.x.x does not.
bool is_private(const boost::asio::ip::address_v4& a) {
  auto b = a.to_bytes();
  return b[0] == 10 || (b[0] == 192 && b[1] == 168) || (b[0] == 172 && b[1] >= 16 && b[1] <= 31);
}

}  // namespace

std::vector<std::string> lan_addresses(const std::optional<std::vector<platform::Adapter>>& adapters,
                                       const RouteProbe& probe) {
  std::vector<boost::asio::ip::address_v4> found;
  if (adapters) {
    for (const auto& adapter : *adapters) {
      for (const auto& text : adapter.ipv4) {
        boost::system::error_code ec;
        auto a = boost::asio::ip::make_address_v4(text, ec);
        if (ec) continue;
        auto b = a.to_bytes();
        // Loopback reaches only this machine, and 169.254.x.x is the link-local range.
        if (b[0] == 127 || (b[0] == 169 && b[1] == 254)) continue;
        if (std::find(found.begin(), found.end(), a) == found.end()) found.push_back(a);
      }
    }
  }
  // An unreadable adapter list and one without a usable address both end up here. An empty probe
  // function is skipped, since calling it would throw.
  if (found.empty() && probe) {
    if (auto text = probe()) {
      boost::system::error_code ec;
      auto a = boost::asio::ip::make_address_v4(*text, ec);
      if (!ec && !a.is_loopback()) found.push_back(a);
    }
  }
  // Stable, so the order found is kept within the private group and within the rest.
  std::stable_partition(found.begin(), found.end(), is_private);
  std::vector<std::string> out;
  for (const auto& a : found) out.push_back(a.to_string());
  return out;
}

std::optional<std::string> route_probe_address() {
  namespace net = boost::asio;
  net::io_context io;
  net::ip::udp::socket socket(io);
  boost::system::error_code ec;
  socket.open(net::ip::udp::v4(), ec);
  if (ec) return std::nullopt;
  socket.bind({net::ip::address_v4::any(), 0}, ec);
  if (ec) return std::nullopt;
  socket.connect({net::ip::make_address_v4(kProbeAddress), 80}, ec);
  if (ec) return std::nullopt;
  // Connecting made the system choose a source address for the route, which replaces the any
  // address bound above.
  auto local = socket.local_endpoint(ec);
  if (ec || local.address().is_loopback()) return std::nullopt;
  return local.address().to_string();
}

std::vector<std::string> system_lan_addresses() { return lan_addresses(platform::adapters(), route_probe_address); }

}  // namespace vl::lan
