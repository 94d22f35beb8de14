// The connection table on the accept path: one connection's way in (enter,
// take a session place, leave) with the table already holding N connections
// from N / 8 addresses, and a newcomer when the pending allowance is full
// (the busiest host's oldest pending connection makes room, or, once every
// host holds its fair share, the newcomer is refused).
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <variant>
#include <vector>

#include "lan/connections.h"

namespace {

using vl::lan::ConnectionLimits;
using vl::lan::Connections;
using vl::lan::ConnectionTicket;

std::string address(std::size_t i) {
  return "10.0." + std::to_string(i / 250 % 250) + "." + std::to_string(1 + i % 250);
}

std::shared_ptr<Connections> table(ConnectionLimits limits) {
  return std::make_shared<Connections>([limits] { return limits; });
}

void BM_EnterSessionLeave(benchmark::State& state) {
  auto held_count = static_cast<std::size_t>(state.range(0));
  ConnectionLimits limits{.sessions = held_count + 16, .pending = held_count + 16, .per_peer = 64,
                          .reserved = 0, .kept = 0, .idle_per_peer = 64};
  auto t = table(limits);
  std::vector<ConnectionTicket> held;
  for (std::size_t i = 0; i < held_count; ++i) {
    held.push_back(std::get<ConnectionTicket>(t->enter(address(i / 8))));
    held.back().become_session();
  }
  std::size_t n = 0;
  for (auto _ : state) {
    auto ticket = std::get<ConnectionTicket>(t->enter(address(n++ % 1000 + 5000)));
    benchmark::DoNotOptimize(ticket.become_session());
  }
}
BENCHMARK(BM_EnterSessionLeave)->Arg(0)->Arg(512)->Arg(4096)->Arg(32768);

void BM_EvictWhenPendingIsFull(benchmark::State& state) {
  auto pending = static_cast<std::size_t>(state.range(0));
  ConnectionLimits limits{.sessions = 16, .pending = pending, .per_peer = pending};
  auto t = table(limits);
  boost::asio::io_context io;
  std::vector<ConnectionTicket> held;
  // Every host holds two pending connections, one holds many: each newcomer
  // evicts one of the busy host's and takes its place.
  for (std::size_t i = 0; i < pending; ++i) {
    held.push_back(std::get<ConnectionTicket>(t->enter(i < pending / 2 ? std::string("10.9.9.9") : address(i / 2))));
    held.back().on_close(io.get_executor(), [] {});
  }
  std::size_t n = 0;
  for (auto _ : state) {
    auto entered = t->enter(address(100000 + n++));
    if (auto* ticket = std::get_if<ConnectionTicket>(&entered)) {
      ticket->on_close(io.get_executor(), [] {});
      held.push_back(std::move(*ticket));
    }
    state.PauseTiming();
    if (held.size() > 4 * pending) held.erase(held.begin() + pending, held.end());
    io.poll();
    io.restart();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EvictWhenPendingIsFull)->Arg(128)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
