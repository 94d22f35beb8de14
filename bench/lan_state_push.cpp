// LAN service under load: N WebSocket terminals receiving the 10 Hz race
// state push (server CPU per push, push-to-receipt latency), and a master
// terminal's press until "lan://press" reaches the desk.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <future>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/command_registry.h"
#include "core/events.h"
#include "core/state_slot.h"
#include "lan/service_api.h"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using clock_type = std::chrono::steady_clock;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch()).count();
}

// The race state the desk pushes mid-race: four lanes 12–17 laps into a
// 20-lap final, lap times as the page's clock gives them (doubles printed in
// full), names in Chinese. `t` is the benchmark's send stamp for latency.
std::string state_payload(std::int64_t stamp) {
  static const std::string body = [] {
    vl::json lanes = vl::json::array();
    const char* statuses[] = {"running", "running", "running", "finished"};
    for (int i = 1; i <= 4; ++i) {
      vl::json laps = vl::json::array();
      double best = 1e9, total = 0;
      for (int k = 0; k < 11 + i + (i == 4 ? 4 : 0); ++k) {
        double lap = 28000.0 + (k * 7919 + i * 104729) % 4000 + (k * 31 + i) % 1000 / 1000.0 + 1.0 / 3.0;
        laps.push_back(lap);
        best = std::min(best, lap);
        total += lap;
      }
      lanes.push_back({{"index", i},
                       {"status", statuses[i - 1]},
                       {"laps", laps},
                       {"currentLapMs", i == 4 ? 0.0 : 12345.678901234},
                       {"totalMs", total},
                       {"bestLapMs", best},
                       {"targetLapCount", 20},
                       {"mode", "same-gate"}});
    }
    vl::json data = {{"laneCount", 4},
                     {"serverNow", 1766291234567},
                     {"hostName", "主计时台"},
                     {"raceName", "2026 冬季穿越机联赛 · 第三站"},
                     {"laneNames", {"一道", "二道", "三道", "四道"}},
                     {"lanePilots", {"张子涵", "李浩然", "王思远", "陈一鸣"}},
                     {"laneBibs", {"07", "12", "23", "31"}},
                     {"eventText", "公开组 · 决赛 · 第 2 轮 · 正式"},
                     {"official", true},
                     {"lanes", lanes}};
    std::string text = data.dump();
    return text.substr(1);  // without the opening brace; `t` goes first
  }();
  return R"({"t":)" + std::to_string(stamp) + "," + body;
}

std::int64_t stamp_of(const std::string& text) {
  auto p = text.find("\"t\":");
  return p == std::string::npos ? 0 : std::strtoll(text.c_str() + p + 4, nullptr, 10);
}

class PressSink final : public vl::EventSink {
 public:
  void emit(const std::string& name, const vl::json&) override {
    if (name != "lan://press") return;
    std::int64_t t = now_ns();
    {
      std::lock_guard lock(mutex);
      last = t;
      ++presses;
    }
    cv.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::int64_t last = 0;
  std::uint64_t presses = 0;
};

// The service on its own worker threads, so their CPU time can be read.
struct Desk {
  explicit Desk(unsigned threads = 3) : guard(net::make_work_guard(io)) {
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
    vl::lan::ServiceOptions options;
    options.events = &sink;
    options.results_file = [] { return std::filesystem::path("/dev/null"); };
    service = vl::lan::start(io, std::move(acceptor), std::move(options));
    vl::lan::register_commands(commands, slot);
    slot.set(service);
    for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this] { io.run(); });
  }
  ~Desk() {
    slot.set(nullptr);
    vl::lan::stop(*service);
    service.reset();
    guard.reset();
    io.stop();
    for (auto& t : workers) t.join();
  }
  std::uint16_t port() const { return vl::lan::port(*service); }

  net::io_context io;
  net::executor_work_guard<net::io_context::executor_type> guard;
  PressSink sink;
  vl::CommandRegistry commands;
  vl::StateSlot<vl::lan::Service> slot;
  std::shared_ptr<vl::lan::Service> service;
  std::vector<std::thread> workers;
};

// A terminal that reads every message and notes its delay.
// Messages received by all terminals; the pushing thread sleeps on it, so
// waiting costs the process no CPU worth counting.
struct Arrivals {
  void add() {
    std::lock_guard lock(mutex);
    if (++count >= target) cv.notify_one();
  }
  void wait_for(std::uint64_t n) {
    std::unique_lock lock(mutex);
    target = n;
    cv.wait(lock, [&] { return count >= target; });
  }
  void reset() {
    std::lock_guard lock(mutex);
    count = 0;
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::uint64_t count = 0;
  std::uint64_t target = ~0ull;
};

struct Client : std::enable_shared_from_this<Client> {
  Client(net::io_context& io, Arrivals& arrivals) : ws(net::make_strand(io)), arrivals(arrivals) {}
  void read() {
    ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      std::string text = beast::buffers_to_string(self->buffer.data());
      self->buffer.consume(self->buffer.size());
      if (auto t = stamp_of(text)) {
        self->delays.push_back(now_ns() - t);
        self->arrivals.add();
      }
      self->read();
    });
  }
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buffer;
  std::vector<std::int64_t> delays;
  Arrivals& arrivals;
};

double thread_cpu_seconds(std::vector<std::thread>& threads) {
  double total = 0;
  for (auto& t : threads) {
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(t.native_handle(), &id) == 0 && clock_gettime(id, &ts) == 0)
      total += ts.tv_sec + ts.tv_nsec / 1e9;
  }
  return total;
}

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Ten pushes a second, as the desk does; VANTLAP_BENCH_PUSH_GAP_MS shortens
// the run (the work per push does not depend on the gap).
int push_gap_ms() {
  const char* v = std::getenv("VANTLAP_BENCH_PUSH_GAP_MS");
  return v ? std::max(1, std::atoi(v)) : 100;
}

double percentile(std::vector<std::int64_t>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return static_cast<double>(v[static_cast<std::size_t>(p * (v.size() - 1))]) / 1000.0;
}

void BM_StatePush(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Desk desk;
  net::io_context client_io;
  auto client_guard = net::make_work_guard(client_io);
  Arrivals arrivals;
  std::vector<std::shared_ptr<Client>> clients;
  for (std::size_t i = 0; i < n; ++i) {
    auto c = std::make_shared<Client>(client_io, arrivals);
    beast::get_lowest_layer(c->ws).connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), desk.port()));
    beast::get_lowest_layer(c->ws).socket().set_option(tcp::no_delay(true));
    c->ws.handshake("127.0.0.1", "/ws?lane=" + std::to_string(i % 4 + 1));
    clients.push_back(c);
  }
  for (auto& c : clients) c->read();
  std::vector<std::thread> client_threads;
  for (int i = 0; i < 2; ++i) client_threads.emplace_back([&] { client_io.run(); });
  // Wait for the welcomes to be out of the way.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (auto& c : clients) net::post(c->ws.get_executor(), [c] { c->delays.clear(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  arrivals.reset();

  // The desk's whole process (the pushing thread's lan_broadcast and the io
  // threads), less the terminals' own threads, which live here only to
  // receive.
  const auto gap = std::chrono::milliseconds(push_gap_ms());
  const double payload_bytes = static_cast<double>(state_payload(now_ns()).size());
  double cpu_total = 0;
  std::uint64_t pushes = 0;
  auto next = clock_type::now();
  for (auto _ : state) {
    std::this_thread::sleep_until(next);  // ten pushes a second, as the desk does
    next += gap;
    double cpu0 = process_cpu_seconds() - thread_cpu_seconds(client_threads);
    auto start = clock_type::now();
    auto answer = desk.commands.call("lan_broadcast", {{"payload", state_payload(now_ns())}});
    if (!answer.ok) state.SkipWithError(answer.error.c_str());
    ++pushes;
    arrivals.wait_for(pushes * n);
    auto end = clock_type::now();
    cpu_total += process_cpu_seconds() - thread_cpu_seconds(client_threads) - cpu0;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  std::vector<std::int64_t> all;
  std::promise<void> gathered;
  net::post(client_io, [&] {
    for (auto& c : clients) all.insert(all.end(), c->delays.begin(), c->delays.end());
    gathered.set_value();
  });
  gathered.get_future().wait();
  state.counters["clients"] = static_cast<double>(n);
  state.counters["payload_bytes"] = payload_bytes;
  state.counters["server_cpu_us_per_push"] = cpu_total * 1e6 / static_cast<double>(pushes);
  state.counters["latency_p50_us"] = percentile(all, 0.50);
  state.counters["latency_p99_us"] = percentile(all, 0.99);
  // A push must fit its 100 ms cycle: at most a tenth of one core, and every
  // terminal has it before the next one.
  state.SetLabel("goal: cpu/push <= 10000 us, latency p99 <= 100000 us");

  for (auto& c : clients) {
    net::post(c->ws.get_executor(), [c] {
      beast::error_code ec;
      beast::get_lowest_layer(c->ws).socket().close(ec);
    });
  }
  client_guard.reset();
  for (auto& t : client_threads) t.join();
}
BENCHMARK(BM_StatePush)->Arg(100)->Arg(500)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PressToEvent(benchmark::State& state) {
  Desk desk;
  net::io_context io;
  websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), desk.port()));
  beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
  ws.handshake("127.0.0.1", "/ws?lane=1");
  beast::flat_buffer buffer;
  ws.read(buffer);
  auto welcome = vl::json::parse(beast::buffers_to_string(buffer.data()));
  buffer.consume(buffer.size());
  desk.commands.call("lan_set_master", {{"clientId", welcome["clientId"]}, {"master", true}});
  ws.read(buffer);  // role
  ws.text(true);
  std::vector<std::int64_t> delays;
  std::uint64_t sent = 0;
  for (auto _ : state) {
    std::int64_t t0 = now_ns();
    ws.write(net::buffer(std::string(R"({"type":"press","clientMs":1})")));
    ++sent;
    std::unique_lock lock(desk.sink.mutex);
    desk.sink.cv.wait(lock, [&] { return desk.sink.presses >= sent; });
    std::int64_t d = desk.sink.last - t0;
    lock.unlock();
    delays.push_back(d);
    state.SetIterationTime(static_cast<double>(d) / 1e9);
  }
  state.counters["latency_p50_us"] = percentile(delays, 0.50);
  state.counters["latency_p99_us"] = percentile(delays, 0.99);
}
BENCHMARK(BM_PressToEvent)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
