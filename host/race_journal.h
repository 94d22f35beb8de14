#pragma once
// The race journal: one JSON line per timing operation of the UI, so that a
// race survives the desk being killed. Appends run in the order they were
// handed in, on a writer thread of its own (the window's thread never waits
// on the disk); appends queued together share one write. Reading, clearing
// and archiving go through the same queue, so they see every append handed
// in before them. The file is opened per use.
//
// An append is answered once its line is written to the system (it then
// survives the desk being killed); a sync thread of its own then puts it on
// the disk (power loss), so the screen never waits for the disk. Measured
// with bench/race_journal_append.cpp on a shared build machine, an append
// synced before its answer took 0.3–1.6 ms at the median and 3.6–26 ms at
// p99 (more under load, 103 ms at worst); answered after the write, 0.02–0.04
// ms and 1.2 ms.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/command_registry.h"

namespace vl {

class RaceJournal {
 public:
  static constexpr const char* kFileName = "race-journal.jsonl";
  static constexpr std::size_t kMaxLine = 4096;           // bytes of one line
  static constexpr std::size_t kMaxRead = 16 * 1024 * 1024;  // a bigger file is not a journal of ours

  // When the disk gets the lines: after the answer (the desk), before it,
  // or never (benchmarks only).
  enum class Sync { Behind, BeforeAnswer, None };
  // `folder` answers the data folder (it may throw CommandError).
  explicit RaceJournal(std::function<std::filesystem::path()> folder, Sync sync = Sync::Behind);
  // Finishes what was queued, then stops the writer.
  ~RaceJournal();
  RaceJournal(const RaceJournal&) = delete;
  RaceJournal& operator=(const RaceJournal&) = delete;

  // Each answers through `reply` exactly once, on the writer thread.
  // append: `line` must be one JSON object without line breaks; answers null.
  void append(std::string line, Reply reply);
  // read: {"entries": [objects in file order], "skipped": lines left out,
  // "unwritable": why the next append would fail (only then)}. A torn last
  // line (no line feed) and each line that is not a JSON object are left
  // out; a missing file reads as empty.
  void read(Reply reply);
  // clear: removes the journal; answers null.
  void clear(Reply reply);
  // archive: renames the journal beside itself with the local time in the
  // name; answers the new path, or null when there was no journal.
  void archive(Reply reply);

  // Waits until everything queued so far has been done (tests, shutdown).
  void flush();

  // The parsing of read(), on text (for tests and the benchmark).
  static json parse(std::string_view text);

 private:
  enum class Kind { Append, Read, Clear, Archive };
  struct Job {
    Kind kind;
    std::string line;
    Reply reply;
  };
  void submit(Job job);
  void write_loop();
  void run_appends(std::deque<Job>& batch);
  void run_one(Job& job);
  std::filesystem::path file() const;

  void sync_loop();

  std::function<std::filesystem::path()> folder_;
  Sync sync_;
  std::mutex sync_mutex_;
  std::condition_variable sync_cv_;
  std::optional<std::filesystem::path> sync_due_;  // a file written since its last sync
  bool sync_stopping_ = false;
  std::thread syncer_;  // started with the writer
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  std::thread writer_;  // started by the first job
};

// race_journal_append, race_journal_read, race_journal_clear, race_journal_archive.
void register_journal_commands(CommandRegistry& commands, RaceJournal& journal);

}  // namespace vl
