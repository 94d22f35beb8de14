#pragma once
// The LAN address list: the IPv4 addresses under which phones on the same
// network can reach this desk, private networks first.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vl::lan {

// Answers this host's address on the default route, or nullopt.
using RouteProbe = std::function<std::optional<std::string>()>;

// The rule over an adapter list (nullopt: the list could not be read).
std::vector<std::string> lan_addresses(const std::optional<std::vector<platform::Adapter>>& adapters,
                                       const RouteProbe& probe);

// Connects a UDP socket towards a public address (nothing is sent) and reads
// the local address the system picked; nullopt on failure or loopback.
std::optional<std::string> route_probe_address();

// The list for this machine.
std::vector<std::string> system_lan_addresses();

}  // namespace vl::lan
