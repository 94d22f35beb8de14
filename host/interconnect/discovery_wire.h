#pragma once
// What desks say to each other on the discovery ports: the probe, the reply a
// desk answers it with, and the reading of replies, which come from the
// network and are taken as untrusted bytes. Pure functions, no sockets.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl::interconnect {

inline constexpr std::uint16_t kFirstDiscoveryPort = 8755;
inline constexpr std::uint16_t kLastDiscoveryPort = 8764;
inline constexpr std::string_view kProbeText = "vantlap/discover/1";
inline constexpr std::string_view kReplyTag = "vantlap/host/1";
inline constexpr const char* kDefaultRaceName = "FPV 竞速比赛";

inline constexpr std::size_t kResponderBuffer = 512;
inline constexpr std::chrono::milliseconds kResponderReceiveTimeout{300};
inline constexpr std::size_t kScanBuffer = 2048;
inline constexpr std::chrono::milliseconds kScanReceiveTimeout{150};

// A reply as a scanner reads it; every member was present with its type.
struct HostReply {
  std::string t;
  std::string id;
  std::string host;
  std::string race;
  std::uint16_t port = 0;
};

// Whether a received datagram is the probe: decoded as UTF-8 (invalid
// sequences replaced) and trimmed, it must equal the probe text exactly.
bool is_probe(std::string_view datagram);

// The compact reply datagram, members in the order host, id, port, race, t
// (id = "{host}-{port}"), non-ASCII characters written as they are.
std::string reply_datagram(const std::string& host, std::uint16_t service_port, const std::string& race);

// Reads a datagram as a desk's reply: valid JSON object (after UTF-8
// replacement and trimming) with text members t, id, host, race, an integer
// port in 0…65535 and t equal to the reply tag. Anything else: nullopt.
std::optional<HostReply> read_reply(std::string_view datagram);

// The scan window for a requested time-out: 1200 ms when absent, clamped to
// 300…5000 ms.
std::chrono::milliseconds scan_window(std::optional<double> timeout_ms);

}  // namespace vl::interconnect
