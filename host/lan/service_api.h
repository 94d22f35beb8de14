#pragma once
// The LAN service as the rest of the host sees it (its public face; the
// implementation is lan/service_impl.h): started once by the setup
// step on a listener that is already bound, then reached by the LAN commands
// through the registered state slot.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/command_registry.h"
#include "core/events.h"
#include "core/state_slot.h"
#include "lan/connections.h"

namespace vl::lan {

class Service;

struct ServiceOptions {
  EventSink* events = nullptr;
  // Where the reference results file lives (resolved on every use).
  std::function<std::filesystem::path()> results_file;
  // A WebSocket peer silent this long is pinged at half of it and dropped
  // when it does not answer by the end.
  std::chrono::milliseconds idle_timeout{60000};
  // A judge that says no hello within this time is refused and closed.
  std::chrono::milliseconds hello_timeout{10000};
  // Fixed connection caps, for tests only; the desk derives them from its
  // descriptor limit.
  std::function<ConnectionLimits()> limits;
  // The monotonic clock of the judges' grace period (steady_clock when empty).
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// Starts serving `acceptor` as tasks of `io`.
std::shared_ptr<Service> start(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor acceptor,
                               ServiceOptions options);

std::uint16_t port(const Service& service);

// Stops accepting and ends every connection, sessions and those still in
// their request or handshake alike (their sockets close); the commands
// keep working on the state. Also done when the service is destroyed.
void stop(Service& service);

// Registers every LAN command; each fails with a text while `slot` is empty.
void register_commands(CommandRegistry& commands, StateSlot<Service>& slot);

}  // namespace vl::lan
