/*
 * Finds other hosts on the local network by sending one UDP probe to each target and gathering
 * answers until a deadline. The endpoints from probe_targets() are what scan() takes as its
 * targets. scan() drives its own event loop on the calling thread, so the receive handler and the
 * loop share local variables without a lock. Answers are keyed by host id while they arrive and
 * are sorted only at the end.
 */
#include "interconnect/scan.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <map>

#include "core/command_registry.h"
#include "interconnect/discovery_wire.h"

namespace vl::interconnect {

namespace net = boost::asio;
using udp = net::ip::udp;

// Text that is not a dotted IPv4 address is left out without an error. Two ports and one readable
// address give four endpoints.
std::vector<udp::endpoint> probe_targets(const std::vector<std::string>& addresses, std::uint16_t first,
                                         std::uint16_t last) {
  std::vector<net::ip::address_v4> own;
  for (const auto& text : addresses) {
    boost::system::error_code ec;
    auto a = net::ip::make_address_v4(text, ec);
    if (!ec) own.push_back(a);
  }
  std::vector<udp::endpoint> out;
  // The counter is wider than a port: with last = 65535 a 16-bit one would wrap to 0 and the loop
  // would not end.
  for (unsigned port = first; port <= last; ++port) {
    auto p = static_cast<std::uint16_t>(port);
    out.emplace_back(net::ip::address_v4::broadcast(), p);
    for (const auto& a : own) out.emplace_back(a, p);
  }
  return out;
}

std::vector<DiscoveredHost> scan(const std::vector<udp::endpoint>& targets, std::chrono::milliseconds window,
                                 const SelfIdentity& self) {
  net::io_context io(1);
  udp::socket socket(io);
  auto fail = [](const boost::system::error_code& ec) {
    return CommandError("扫描局域网主机失败：" + ec.message());
  };
  boost::system::error_code ec;
  socket.open(udp::v4(), ec);
  if (ec) throw fail(ec);
  ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
  socket.bind({net::ip::address_v4::any(), 0}, ec);
  if (ec) throw fail(ec);
  // Without this option the system refuses sends to the broadcast address.
  socket.set_option(net::socket_base::broadcast(true), ec);
  if (ec) throw fail(ec);

  const net::const_buffer probe(kProbeText.data(), kProbeText.size());
  for (const auto& target : targets) socket.send_to(probe, target, 0, ec);  // an unreachable target is skipped
  const auto deadline = std::chrono::steady_clock::now() + window;

  auto is_self = [&](const HostReply& r, const std::string& from) {
    return r.port == self.service_port &&
           std::find(self.addresses.begin(), self.addresses.end(), from) != self.addresses.end();
  };
  std::map<std::string, DiscoveredHost> found;
  std::array<char, kScanBuffer> buffer;
  udp::endpoint from;
  bool waiting = false;
  // At most one receive is outstanding: a turn that times out leaves it pending for the next turn,
  // while a finished one clears `waiting`, so the next turn starts another.
  for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
    if (!waiting) {
      waiting = true;
      socket.async_receive_from(net::buffer(buffer), from, [&](const boost::system::error_code& e, std::size_t n) {
        waiting = false;
        if (e || !from.address().is_v4()) return;
        auto reply = read_reply(std::string_view(buffer.data(), n));
        if (!reply) return;
        auto source = from.address().to_v4();
        if (source.to_bytes()[0] == 127) return;
        std::string address = source.to_string();
        if (is_self(*reply, address)) return;
        found[reply->id] = DiscoveredHost{reply->id, reply->host, reply->race, reply->port, address};
      });
    }
    // After a completed receive the loop has run out of work and counts as stopped; without
    // restart() the next run_for() would return at once.
    io.restart();
    io.run_for(std::min<std::chrono::steady_clock::duration>(kScanReceiveTimeout, deadline - now));
  }
  socket.close(ec);
  io.restart();
  io.run();  // lets the cancelled receive finish while its buffer lives

  std::vector<DiscoveredHost> out;
  for (auto& [id, host] : found) out.push_back(std::move(host));
  // The map yields hosts in id order, and the stable sort keeps that order between equal host
  // names.
  std::stable_sort(out.begin(), out.end(),
                   [](const DiscoveredHost& a, const DiscoveredHost& b) { return a.host_name < b.host_name; });
  return out;
}

ordered_json to_json(const DiscoveredHost& host) {
  return ordered_json{{"id", host.id},
                      {"hostName", host.host_name},
                      {"raceName", host.race_name},
                      {"servicePort", host.service_port},
                      {"address", host.address}};
}

}  // namespace vl::interconnect
