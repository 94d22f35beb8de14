// Rolling backups of a large race database through the real SQL bridge: how
// long one online backup takes, and how long a settlement sent right behind
// it waits (the bridge's worker does both, so the backup is a write stall).
// The database holds 50 000 runs with 200 000 laps under random guids and
// their indexes, several seasons of a busy club (about 40 MB).
//
// Goals: backup p95 < 500 ms; settlement behind a backup p95 < 600 ms.
// Beside them: the same file copied (the floor of a backup) and the same
// settlement with no backup in front; Google Benchmark's header carries the
// load average.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "backups.h"
#include "sql_bridge.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

vl::Answer wait(const std::function<void(vl::Reply)>& start) {
  std::promise<vl::Answer> done;
  start([&](vl::Answer a) { done.set_value(std::move(a)); });
  return done.get_future().get();
}

std::string guid(std::mt19937_64& rng) {
  static const char* hex = "0123456789abcdef";
  std::string g(36, '-');
  for (int i = 0; i < 36; ++i)
    if (i != 8 && i != 13 && i != 18 && i != 23) g[i] = hex[rng() % 16];
  return g;
}

struct Desk {
  fs::path root = fs::temp_directory_path() / ("vantlap-bench-backup-" + std::to_string(::getpid()));
  vl::SqlBridge sql{[this] { return std::optional(root); }, [this] { return std::optional(root); }};
  vl::Backups backups{sql, [this] { return root / "backups"; }, [](const fs::path&) { return std::nullopt; }};
  std::string handle;

  Desk() {
    fs::create_directories(root);
    handle = wait([&](vl::Reply r) { sql.load("sqlite:" + (root / "vantlap.db").string(), std::move(r)); })
                 .value.get<std::string>();
    exec("CREATE TABLE race_runs (id INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE,"
         " heat_guid TEXT, pilot_guid TEXT, status TEXT, total_ms INTEGER, created_at INTEGER, updated_at INTEGER);"
         "CREATE INDEX runs_by_heat ON race_runs(heat_guid);"
         "CREATE TABLE run_laps (id INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE,"
         " run_guid TEXT NOT NULL, lap_no INTEGER, lap_ms INTEGER, created_at INTEGER);"
         "CREATE INDEX laps_by_run ON run_laps(run_guid)");
    std::mt19937_64 rng(7);
    for (int batch = 0; batch < 50; ++batch) {
      vl::json statements = vl::json::array();
      for (int k = 0; k < 1000; ++k) {
        std::string run = guid(rng);
        statements.push_back({{"statement", "INSERT INTO race_runs (guid, heat_guid, pilot_guid, status, total_ms,"
                                            " created_at, updated_at) VALUES (?, ?, ?, 'finished', ?, 1, 1)"},
                              {"values", {run, guid(rng), guid(rng), 30000 + k}}});
        for (int lap = 1; lap <= 4; ++lap)
          statements.push_back({{"statement", "INSERT INTO run_laps (guid, run_guid, lap_no, lap_ms, created_at)"
                                              " VALUES (?, ?, ?, ?, 1)"},
                                {"values", {guid(rng), run, lap, 7000 + k}}});
      }
      wait([&](vl::Reply r) { sql.transaction(handle, std::move(statements), std::move(r)); });
    }
  }
  ~Desk() {
    wait([&](vl::Reply r) { sql.close(handle, std::move(r)); });
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void exec(const std::string& statement) {
    wait([&](vl::Reply r) { sql.execute(handle, statement, vl::json::array(), std::move(r)); });
  }
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void BM_BackupWithSettlementBehind(benchmark::State& state) {
  Desk desk;
  std::vector<double> backup_ms;
  std::vector<double> settle_ms;
  std::uintmax_t size = 0;
  int n = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::promise<vl::Answer> backup_done;
    desk.backups.take(desk.handle, "timer", false, [&](vl::Answer a) { backup_done.set_value(std::move(a)); });
    // The lap settled just after the backup was asked for.
    vl::json settle = vl::json::array({{{"statement", "UPDATE race_runs SET total_ms = total_ms + 1 WHERE id = ?"},
                                        {"values", {1 + n % 50000}}}});
    auto settled = std::async(std::launch::async, [&] {
      wait([&](vl::Reply r) { desk.sql.transaction(desk.handle, settle, std::move(r)); });
      return Clock::now();
    });
    vl::Answer a = backup_done.get_future().get();
    auto t1 = Clock::now();
    auto t2 = settled.get();
    if (!a.ok) {
      state.SkipWithError(a.error.c_str());
      break;
    }
    size = a.value["size"].get<std::uintmax_t>();
    backup_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    settle_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
    ++n;
  }
  if (backup_ms.empty()) return;
  // The floors: the same file copied (the least a backup of these bytes
  // costs) and the same settlement with no backup in front of it.
  std::vector<double> copy_ms;
  std::vector<double> alone_ms;
  auto copy = desk.root / "floor-copy.db";
  for (int i = 0; i < 10; ++i) {
    auto c0 = Clock::now();
    fs::copy_file(desk.root / "vantlap.db", copy, fs::copy_options::overwrite_existing);
    copy_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - c0).count());
  }
  for (int i = 0; i < n; ++i) {
    vl::json settle = vl::json::array({{{"statement", "UPDATE race_runs SET total_ms = total_ms + 1 WHERE id = ?"},
                                        {"values", {1 + i % 50000}}}});
    auto c0 = Clock::now();
    wait([&](vl::Reply r) { desk.sql.transaction(desk.handle, settle, std::move(r)); });
    alone_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - c0).count());
  }
  state.counters["floor_copy_p50_ms"] = percentile(copy_ms, 0.50);
  state.counters["backup_x_copy"] = percentile(backup_ms, 0.50) / std::max(1e-9, percentile(copy_ms, 0.50));
  state.counters["settle_alone_p95_ms"] = percentile(alone_ms, 0.95);
  state.counters["samples"] = static_cast<double>(backup_ms.size());
  state.counters["backup_p50_ms"] = percentile(backup_ms, 0.50);
  state.counters["backup_p95_ms"] = percentile(backup_ms, 0.95);
  state.counters["settle_p95_ms"] = percentile(settle_ms, 0.95);
  state.counters["db_MiB"] = static_cast<double>(size) / (1024.0 * 1024.0);
  state.SetLabel("goal: backup p95 < 500 ms, settlement behind it p95 < 600 ms");
}
// 40 samples: enough for a p95 that is not just the worst one.
BENCHMARK(BM_BackupWithSettlementBehind)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
