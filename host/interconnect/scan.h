#pragma once
// The one-shot discovery scan: probes every discovery port on the limited
// broadcast address and on this desk's own LAN addresses, then collects
// replies for the scan window. Blocking; run it on a worker thread. Each
// scan owns its socket, so scans may overlap.
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"

namespace vl::interconnect {

struct DiscoveredHost {
  std::string id;
  std::string host_name;
  std::string race_name;
  std::uint16_t service_port = 0;
  std::string address;  // the reply's IPv4 source, dotted
};

// This desk as a scan must recognise it in the replies.
struct SelfIdentity {
  std::uint16_t service_port = 0;
  std::vector<std::string> addresses;  // the LAN address list
};

// For each port of first…last in ascending order: 255.255.255.255, then
// every IPv4 entry of `addresses`.
std::vector<boost::asio::ip::udp::endpoint> probe_targets(const std::vector<std::string>& addresses,
                                                          std::uint16_t first, std::uint16_t last);

// Sends the probe to each target and reads replies until `window` has passed.
// Drops unreadable and foreign replies, those from 127.x and this desk's own
// (its service port from one of its addresses); keeps one host per id (the
// last reply wins), sorted by host name in UTF-8 byte order. Throws a
// CommandError "扫描局域网主机失败：{error}" when the socket cannot be set up.
std::vector<DiscoveredHost> scan(const std::vector<boost::asio::ip::udp::endpoint>& targets,
                                 std::chrono::milliseconds window, const SelfIdentity& self);

// A discovered host as the command answers it: id, hostName, raceName,
// servicePort, address in that order.
ordered_json to_json(const DiscoveredHost& host);

}  // namespace vl::interconnect
