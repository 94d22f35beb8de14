#pragma once
// Test helpers: a desk's interconnect with a chosen service port and address
// list, its commands answered on the calling thread, and a plain UDP peer.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/command_registry.h"
#include "core/state_slot.h"
#include "interconnect/interconnect_state.h"

namespace vl::interconnect::testing {

namespace net = boost::asio;
using udp = net::ip::udp;
using namespace std::chrono_literals;

// One desk's interconnect. Commands run on the calling thread, so a test
// thread inside a network namespace keeps every socket there.
struct Desk {
  explicit Desk(std::uint16_t service_port = 8765, std::vector<std::string> addresses = {},
                std::string default_name = "测试主机")
      : Desk(service_port, [addresses] { return addresses; }, std::move(default_name)) {}
  // `addresses` is asked on the thread of each command.
  Desk(std::uint16_t service_port, std::function<std::vector<std::string>()> addresses,
       std::string default_name = "测试主机") {
    Environment env;
    env.service_port = [service_port] { return service_port; };
    env.addresses = std::move(addresses);
    env.default_host_name = [default_name] { return default_name; };
    slot.set(std::make_shared<State>(std::move(env)));
    register_commands(commands, slot);
  }
  ~Desk() {
    if (auto s = slot.get()) s->shutdown();
  }

  Answer call(const std::string& name, const json& args = json::object()) { return commands.call(name, args); }
  // The answer's exact text; fails the test on an error.
  std::string ok(const std::string& name, const json& args = json::object()) {
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.error;
    return a.json_text();
  }
  json ok_json(const std::string& name, const json& args = json::object()) { return json::parse(ok(name, args)); }
  std::uint16_t discovery_port() { return ok_json("interconnect_status").at("discoveryPort").get<std::uint16_t>(); }

  CommandRegistry commands;
  StateSlot<State> slot;
};

// A UDP socket of its own, bound to `address`:0.
class UdpPeer {
 public:
  explicit UdpPeer(const std::string& address = "127.0.0.1") : socket_(io_) {
    socket_.open(udp::v4());
    socket_.bind({net::ip::make_address_v4(address), 0});
  }
  void send(const std::string& text, const udp::endpoint& to) { socket_.send_to(net::buffer(text), to); }
  void send(const std::string& text, std::uint16_t port, const std::string& to = "127.0.0.1") {
    send(text, udp::endpoint(net::ip::make_address_v4(to), port));
  }
  std::uint16_t port() const { return socket_.local_endpoint().port(); }
  // The next datagram and its source, or nullopt after `timeout`.
  std::optional<std::pair<std::string, udp::endpoint>> receive(std::chrono::milliseconds timeout = 3s) {
    std::array<char, 4096> buffer;
    udp::endpoint from;
    std::optional<std::size_t> got;
    socket_.async_receive_from(net::buffer(buffer), from, [&](const boost::system::error_code& ec, std::size_t n) {
      if (!ec) got = n;
    });
    io_.restart();
    io_.run_for(timeout);
    if (!io_.stopped()) {
      socket_.cancel();
      io_.restart();
      io_.run();
    }
    if (!got) return std::nullopt;
    return std::pair{std::string(buffer.data(), *got), from};
  }
  // Whether a datagram is waiting, without waiting for one.
  bool pending() { return socket_.available() > 0; }

 private:
  net::io_context io_;
  udp::socket socket_;
};

// Whether this process still has a UDP socket bound to `port`. Other
// processes on the machine (desks, parallel tests) may take a freed
// discovery port at any moment, so binding it again proves nothing; the
// process's own descriptors do.
inline bool process_holds_udp_port(std::uint16_t port) {
  std::set<std::string> inodes;
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    auto colon = local.find(':');
    if (colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port)
      inodes.insert("socket:[" + inode + "]");
  }
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    auto target = std::filesystem::read_symlink(fd.path(), link_ec);
    if (!link_ec && inodes.count(target.string())) return true;
  }
  return false;
}

}  // namespace vl::interconnect::testing
