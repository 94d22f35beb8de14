// The updater's download and check of an installer: 64 MiB streamed from a
// loopback server into the updates folder, hashed, then handed to a launcher
// that records it. Reports throughput, CPU per MiB and how much the process
// grew, since the file must stream through 64 KiB blocks and never sit in
// memory whole.
//
// Goals: ≥ 200 MiB/s download + SHA-256 on loopback; resident growth of the
// whole process under 8 MiB during a download. Beside it, the floor: the same
// bytes written to a file and hashed without a download.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <boost/asio.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "core/events.h"
#include "platform/platform.h"
#include "updater/updater.h"
#include "updater/verify.h"

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::size_t kSize = 64u << 20;

// Serves GET requests with kSize bytes of one repeating 64 KiB block, made
// on the fly so the server holds no copy of the file.
class StreamServer {
 public:
  StreamServer() : acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}), block_(64 * 1024, '\0') {
    for (std::size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<char>(i * 31 + 5);
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket s(io_);
        boost::system::error_code ec;
        acceptor_.accept(s, ec);
        if (ec || stop_) return;
        net::streambuf buf;
        net::read_until(s, buf, "\r\n\r\n", ec);
        std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n";
        net::write(s, net::buffer(head), ec);
        for (std::size_t sent = 0; sent < kSize && !ec; sent += block_.size()) net::write(s, net::buffer(block_), ec);
        s.shutdown(tcp::socket::shutdown_both, ec);
      }
    });
  }
  ~StreamServer() {
    stop_ = true;
    tcp::socket poke(io_);
    boost::system::error_code ec;
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v.deb"; }
  const std::string& block() const { return block_; }

 private:
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::string block_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 10, '\n');
  }
  return 0;
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The digest the manifest would carry, worked out once from the file itself.
std::string digest_of(const StreamServer& server, const std::filesystem::path& folder);

// The floor: the same bytes written to a file of the same folder's disk and
// hashed, with no socket and no updater in between (seconds per installer).
double floor_seconds = 0;

void BM_FloorWriteAndHash(benchmark::State& state) {
  StreamServer server;
  std::filesystem::path home = std::filesystem::temp_directory_path() / ("vantlap-bench-floor-" + std::to_string(::getpid()));
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(digest_of(server, home));
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  floor_seconds = total / static_cast<double>(state.iterations());
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
  state.SetLabel("floor: the same bytes written and hashed, no download");
}

void BM_InstallerDownloadAndCheck(benchmark::State& state) {
  StreamServer server;
  std::filesystem::path home = std::filesystem::temp_directory_path() / ("vantlap-bench-" + std::to_string(::getpid()));
  vl::NullEventSink events;
  int launched = 0;
  vl::updater::Context ctx;
  ctx.app_version = "0.1.1";
  ctx.data_folder = [&] { return home; };
  ctx.installer_name = vl::platform::installer_file_name;
  ctx.launch = [&](const std::filesystem::path&) -> vl::platform::StartError {
    ++launched;
    return std::nullopt;
  };
  ctx.end_program = [](int) {};
  ctx.events = &events;
  std::string digest = digest_of(server, home);
  // As if a check over a trusted connection had offered it.
  ctx.session->remember({"0.1.2", server.url(), digest});

  long peak_growth = 0;
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    auto w0 = std::chrono::steady_clock::now();
    long before = rss_kib();
    double c0 = cpu_seconds();
    std::atomic<bool> done{false};
    std::atomic<long> peak{before};
    std::thread watch([&] {
      while (!done) {
        peak = std::max(peak.load(), rss_kib());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    vl::updater::install_update(ctx, {"0.1.2", server.url(), digest, ""});
    done = true;
    watch.join();
    cpu += cpu_seconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    peak_growth = std::max(peak_growth, peak.load() - before);
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  if (launched != static_cast<int>(state.iterations())) state.SkipWithError("an installer was not handed over");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
  state.counters["cpu_ms_per_MiB"] = cpu * 1000.0 / (static_cast<double>(state.iterations()) * 64.0);
  state.counters["rss_growth_MiB"] = static_cast<double>(peak_growth) / 1024.0;
  if (floor_seconds > 0) state.counters["x_floor"] = wall / static_cast<double>(state.iterations()) / floor_seconds;
  state.counters["samples"] = static_cast<double>(state.iterations());
  state.SetLabel("goal: >= 200 MiB/s, rss_growth < 8 MiB");
}

std::string digest_of(const StreamServer& server, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  auto file = folder / "reference.bin";
  {
    std::ofstream out(file, std::ios::binary);
    for (std::size_t n = 0; n < kSize; n += server.block().size()) out << server.block();
  }
  std::string d = vl::updater::sha256_file(file);
  std::filesystem::remove(file);
  return d;
}

}  // namespace

// The floor first, so the download is printed as a ratio of it; the header carries the load average.
BENCHMARK(BM_FloorWriteAndHash)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_InstallerDownloadAndCheck)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)->UseRealTime();
BENCHMARK_MAIN();
