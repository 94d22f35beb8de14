/*
 * Builds and reads the small text messages desks exchange to find each other. Incoming bytes pass
 * through one decoding step, then are either compared with the probe text or parsed as a JSON
 * reply whose members are checked before a HostReply is built. Malformed input gives false or
 * nullopt, not an exception.
 */
#include "interconnect/discovery_wire.h"

#include <cmath>

#include "core/json.h"
#include "lan/text.h"

namespace vl::interconnect {
namespace {

std::string decoded(std::string_view datagram) { return lan::trim_unicode(lan::replace_invalid_utf8(datagram)); }

const std::string* text_member(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

bool is_probe(std::string_view datagram) { return decoded(datagram) == kProbeText; }

std::string reply_datagram(const std::string& host, std::uint16_t service_port, const std::string& race) {
  ordered_json reply{{"host", host},
                     {"id", host + "-" + std::to_string(service_port)},
                     {"port", service_port},
                     {"race", race},
                     {"t", kReplyTag}};
  // With the replace handler, invalid UTF-8 in a name becomes a replacement character; the default
  // handler would throw.
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<HostReply> read_reply(std::string_view datagram) {
  // The false argument turns parse exceptions off; bad JSON comes back as a discarded value.
  json j = json::parse(decoded(datagram), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  const auto* t = text_member(j, "t");
  const auto* id = text_member(j, "id");
  const auto* host = text_member(j, "host");
  const auto* race = text_member(j, "race");
  if (!t || !id || !host || !race || *t != kReplyTag) return std::nullopt;
  // Only a plain non-negative integer: no text, fraction or sign.
  auto port = j.find("port");
  // The range is checked at 64 bits before narrowing, since 65536 would otherwise turn into port
  // 0.
  if (port == j.end() || !port->is_number_unsigned() || port->get<std::uint64_t>() > 65535) return std::nullopt;
  auto value = port->get<std::uint64_t>();
  return HostReply{*t, *id, *host, *race, static_cast<std::uint16_t>(value)};
}

std::chrono::milliseconds scan_window(std::optional<double> timeout_ms) {
  constexpr double kMin = 300, kMax = 5000;
  double v = timeout_ms.value_or(1200);
  // NaN fails every comparison and would slip through both limits into the integer cast, so it is
  // tested by name. 299 gives 300, 1200.7 gives 1200 and infinity gives 5000.
  if (std::isnan(v) || v <= kMin) v = kMin;
  if (v >= kMax) v = kMax;
  return std::chrono::milliseconds(static_cast<long long>(std::floor(v)));
}

}  // namespace vl::interconnect
