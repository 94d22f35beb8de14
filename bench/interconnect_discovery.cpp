// Desk discovery on one machine: a probe answered by the responder over
// loopback (round trip), starting and stopping the announcement (the stop
// joins the responder's thread), and the process CPU of an idle responder.
// The probe's floor is a bare UDP echo on loopback in the same run; Google
// Benchmark's header carries the load average.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/command_registry.h"
#include "core/state_slot.h"
#include "interconnect/discovery_wire.h"
#include "interconnect/interconnect_state.h"

namespace {

namespace net = boost::asio;
using udp = net::ip::udp;
using clock_type = std::chrono::steady_clock;

struct Desk {
  Desk() {
    vl::interconnect::Environment env;
    env.service_port = [] { return std::uint16_t{8765}; };
    env.addresses = [] { return std::vector<std::string>{}; };
    env.default_host_name = [] { return std::string("基准主机"); };
    slot.set(std::make_shared<vl::interconnect::State>(std::move(env)));
    vl::interconnect::register_commands(commands, slot);
  }
  ~Desk() { slot.get()->shutdown(); }
  vl::json call(const char* name, const vl::json& args = vl::json::object()) {
    auto a = commands.call(name, args);
    if (!a.ok) throw std::runtime_error(a.error);
    return a.value;
  }
  vl::CommandRegistry commands;
  vl::StateSlot<vl::interconnect::State> slot;
};

void percentiles(benchmark::State& state, std::vector<double>& us, const char* goal) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us.empty() ? 0 : us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["samples"] = static_cast<double>(us.size());
  state.SetLabel(goal);
}

// The floor of a probe's round trip: a bare UDP echo thread on loopback
// answering the same datagram (no discovery code at all).
double echo_p99_us = 0;

void EchoFloor(benchmark::State& state) {
  net::io_context io;
  udp::socket echo(io, udp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
  auto echo_at = echo.local_endpoint();
  std::thread answer([&] {
    std::array<char, 2048> b;
    udp::endpoint peer;
    boost::system::error_code ec;
    for (;;) {
      auto n = echo.receive_from(net::buffer(b), peer, 0, ec);
      if (ec || n == 0) return;
      echo.send_to(net::buffer(b.data(), n), peer, 0, ec);
    }
  });
  udp::socket socket(io, udp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
  udp::endpoint from;
  std::array<char, 2048> buffer;
  const std::string probe(vl::interconnect::kProbeText);
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = clock_type::now();
    socket.send_to(net::buffer(probe), echo_at);
    socket.receive_from(net::buffer(buffer), from);
    us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
  }
  socket.send_to(net::buffer(std::string()), echo_at);  // an empty datagram ends the echo
  answer.join();
  percentiles(state, us, "floor: a bare UDP echo on loopback");
  echo_p99_us = state.counters["p99_us"];
}
BENCHMARK(EchoFloor)->Iterations(2000)->UseRealTime();

// Probe → reply over loopback, one at a time.
void ProbeRoundTrip(benchmark::State& state) {
  Desk desk;
  auto port = desk.call("interconnect_start", {{"hostName", "甲"}, {"raceName", "积分赛"}}).at("discoveryPort").get<std::uint16_t>();
  net::io_context io;
  udp::socket socket(io, udp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
  udp::endpoint to(net::ip::make_address_v4("127.0.0.1"), port), from;
  std::array<char, 2048> buffer;
  const std::string probe(vl::interconnect::kProbeText);
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = clock_type::now();
    socket.send_to(net::buffer(probe), to);
    socket.receive_from(net::buffer(buffer), from);
    us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
  }
  percentiles(state, us, "goal: p99 well under the scan's 150 ms receive time-out");
  if (echo_p99_us > 0) state.counters["p99_x_echo"] = state.counters["p99_us"] / echo_p99_us;
}
BENCHMARK(ProbeRoundTrip)->Iterations(2000)->UseRealTime();

// interconnect_start then interconnect_stop (binding, thread start, join).
void StartStop(benchmark::State& state) {
  Desk desk;
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = clock_type::now();
    desk.call("interconnect_start", {{"hostName", "甲"}, {"raceName", "积分赛"}});
    auto t1 = clock_type::now();
    desk.call("interconnect_stop");
    us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t1).count());
    benchmark::DoNotOptimize(t0);
  }
  percentiles(state, us, "stop (join) goal: at most one receive time-out, 300 ms");
}
BENCHMARK(StartStop)->Iterations(200)->UseRealTime();

// An announcing desk with nobody asking: process CPU over 3 s.
void IdleResponderCpu(benchmark::State& state) {
  Desk desk;
  desk.call("interconnect_start", {{"hostName", "甲"}, {"raceName", "积分赛"}});
  auto cpu = [] {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
  };
  double used = 0;
  for (auto _ : state) {
    double c0 = cpu();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    used = cpu() - c0;
  }
  state.counters["cpu_ms_per_s"] = used / 3;
  state.SetLabel("goal: < 1 ms CPU per second while idle");
}
BENCHMARK(IdleResponderCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
