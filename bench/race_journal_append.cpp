// Race journal appends as the desk makes them: one line handed in, waited for
// until answered (the desk shows a lap only then). sync 0: the desk's way
// (answered once written, the disk synced behind), 1: synced before the
// answer, 2: never synced (the floor). On the folder given by
// VANTLAP_BENCH_JOURNAL_DIR (default: a fresh folder under the current one,
// i.e. the disk the build lives on), one line at a time and in bursts of 16
// (a judge reporting passes close together: they share one write). Goal: p99
// of a single append under 5 ms, so the screen and the phones never wait
// noticeably.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "race_journal.h"

namespace {

std::filesystem::path bench_folder() {
  const char* given = std::getenv("VANTLAP_BENCH_JOURNAL_DIR");
  std::filesystem::path base = given && *given ? given : std::filesystem::current_path();
  auto dir = base / ("vantlap-journal-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  return dir;
}

const std::string kLine = R"({"op":"gate","lane":2,"at":123456.789,"gate":"both"})";

// The floor's p99 by burst size: the never-synced case runs first of each
// burst size, and the others are printed as a ratio of it.
std::map<std::int64_t, double> floor_p99_ms;

void append_and_wait(benchmark::State& state) {
  auto sync = state.range(0) == 0 ? vl::RaceJournal::Sync::Behind
              : state.range(0) == 1 ? vl::RaceJournal::Sync::BeforeAnswer : vl::RaceJournal::Sync::None;
  int burst = static_cast<int>(state.range(1));
  auto dir = bench_folder();
  std::vector<double> ms;
  {
    vl::RaceJournal journal([dir] { return dir; }, sync);
    for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      std::vector<std::promise<void>> done(burst);
      for (int i = 0; i < burst; ++i) journal.append(kLine, [&done, i](vl::Answer) { done[i].set_value(); });
      for (auto& d : done) d.get_future().wait();
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::sort(ms.begin(), ms.end());
  auto pct = [&](double p) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))]; };
  state.counters["p50_ms"] = pct(0.50);
  state.counters["p99_ms"] = pct(0.99);
  state.counters["max_ms"] = ms.empty() ? 0.0 : ms.back();
  state.counters["goal_p99_ms"] = 5;
  if (sync == vl::RaceJournal::Sync::None) floor_p99_ms[burst] = pct(0.99);
  if (auto f = floor_p99_ms.find(burst); f != floor_p99_ms.end() && f->second > 0) {
    state.counters["floor_p99_ms"] = f->second;
    state.counters["p99_x_floor"] = pct(0.99) / f->second;
  }
  state.counters["samples"] = static_cast<double>(ms.size());
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

// The floor (sync 2) first in each burst size; Google Benchmark prints the load average in its header.
BENCHMARK(append_and_wait)->ArgNames({"sync", "burst"})->Args({2, 1})->Args({0, 1})->Args({1, 1})->Args({2, 16})->Args({0, 16})->Args({1, 16})
    ->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
