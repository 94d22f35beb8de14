// Feeds arbitrary datagrams to the reply reader and the probe check: a
// reply read from the network must come out as valid UTF-8 with the reply
// tag, and what this desk would send for it must read back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "interconnect/discovery_wire.h"
#include "lan/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view datagram(reinterpret_cast<const char*>(data), size);
  vl::interconnect::is_probe(datagram);
  auto reply = vl::interconnect::read_reply(datagram);
  if (!reply) return 0;
  if (reply->t != vl::interconnect::kReplyTag) __builtin_trap();
  for (const auto* text : {&reply->t, &reply->id, &reply->host, &reply->race})
    if (!vl::lan::is_valid_utf8(*text)) __builtin_trap();
  auto again = vl::interconnect::read_reply(vl::interconnect::reply_datagram(reply->host, reply->port, reply->race));
  if (!again || again->host != reply->host || again->race != reply->race || again->port != reply->port) __builtin_trap();
  return 0;
}
