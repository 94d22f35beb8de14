#pragma once
// The reference results file: JSON Lines of result records. Every access
// holds one lock, so a result appended while a lane is being cleared is never
// lost by the rewrite. The file is opened per use and never held open.
//
// Terminals' results are handed to post(): a writer thread of its own appends
// them, so a slow disk never stalls a network thread (and with it other
// sessions' pushes). Commands read and clear on the command pool.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/json.h"

namespace vl::lan {

class ResultsFile {
 public:
  explicit ResultsFile(std::function<std::filesystem::path()> locate);
  // Writes what was posted, then stops the writer.
  ~ResultsFile();
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;

  // One source (a terminal session) may post at most this many results per
  // window; a phone sends one per finished run, so more is a fault or abuse.
  static constexpr int kBurst = 3;
  static constexpr std::chrono::milliseconds kWindow{1000};

  // Queues `record` for appending and answers at once; `then` runs on the
  // writer thread after the append (also when it failed). False, and nothing
  // queued, when `source` passed its rate.
  bool post(std::uint64_t source, json record, std::function<void(const json&)> then);
  // Waits until everything posted so far was written (tests, shutdown).
  void flush();

  std::filesystem::path path() const;
  // Appends one record and a line feed; a failure is written to stderr.
  void append(const json& record);
  // The last `keep` records that parse, in file order; [] when unreadable.
  json read_last(std::size_t keep = 200);
  // Removes the records of `lane`; answers how many were removed.
  std::int64_t clear_lane(std::int64_t lane);

 private:
  void write_loop();

  std::function<std::filesystem::path()> locate_;
  std::mutex mutex_;  // every file access

  struct Job {
    json record;
    std::function<void(const json&)> then;
  };
  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<Job> queue_;
  std::size_t busy_ = 0;  // jobs taken but not finished
  bool stopping_ = false;
  std::map<std::uint64_t, std::deque<std::chrono::steady_clock::time_point>> recent_;
  std::thread writer_;  // started by the first post
};

}  // namespace vl::lan
