/*
 * Stores result records one JSON text per line. post() checks the source's rate and queues a job,
 * write_loop() takes the jobs in order on its own thread and appends them, while read_last() and
 * clear_lane() work on the file directly. queue_mutex_ guards the queue, the rate table and the
 * flags, mutex_ guards the file, and the two are never held together here.
 */
#include "lan/results_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "lan/text.h"

namespace vl::lan {
namespace {

constexpr const char* kFileName = "_terminal-results.json.tmp";

std::string path_text(const std::filesystem::path& p) { return p.string(); }

// One invalid UTF-8 sequence makes the whole file count as unreadable, just like a file that can't
// be opened.
std::optional<std::string> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = ss.str();
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  // The `<=` yields the piece after the last line feed too: "a\n" gives "a" and an empty line,
  // which callers skip as blank.
  while (pos <= text.size()) {
    std::size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) lf = text.size();
    lines.push_back(text.substr(pos, lf - pos));
    pos = lf + 1;
  }
  return lines;
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

ResultsFile::ResultsFile(std::function<std::filesystem::path()> locate) : locate_(std::move(locate)) {}

ResultsFile::~ResultsFile() {
  {
    // Set under the lock, so the writer can't miss the notification between testing its condition
    // and going to sleep.
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  queue_cv_.notify_all();
  if (writer_.joinable()) writer_.join();
}

bool ResultsFile::post(std::uint64_t source, json record, std::function<void(const json&)> then) {
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(queue_mutex_);
    // Forget sources that were quiet for a whole window, so ended sessions
    // leave nothing behind.
    for (auto it = recent_.begin(); it != recent_.end();) {
      while (!it->second.empty() && now - it->second.front() >= kWindow) it->second.pop_front();
      it = it->second.empty() ? recent_.erase(it) : std::next(it);
    }
    auto& times = recent_[source];
    // With results at 0, 100 and 200 ms, one at 900 ms is refused and one at 1000 ms passes, as
    // the first has aged out. A refused post isn't recorded, so it doesn't prolong the wait.
    if (times.size() >= static_cast<std::size_t>(kBurst)) return false;
    times.push_back(now);
    queue_.push_back(Job{std::move(record), std::move(then)});
    // Started under the lock, so two first posts can't both create the thread.
    if (!writer_.joinable()) writer_ = std::thread([this] { write_loop(); });
  }
  // Wakes all waiters, because flush() sleeps on the same condition variable and a single wake-up
  // could go to it instead of the writer.
  queue_cv_.notify_all();
  return true;
}

void ResultsFile::flush() {
  std::unique_lock lock(queue_mutex_);
  // busy_ covers the job that has left the queue but isn't finished. A `then` callback must not
  // call flush(), as its own job would keep the count above zero.
  queue_cv_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
}

void ResultsFile::write_loop() {
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    queue_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Tested instead of stopping_, so jobs still queued at shutdown are written first.
    if (queue_.empty()) return;  // stopping, and everything written
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    // Released during the disk write and the callback, so post() isn't held up by either.
    lock.unlock();
    append(job.record);
    if (job.then) job.then(job.record);
    lock.lock();
    --busy_;
    queue_cv_.notify_all();
  }
}

// Asks locate_ on each access, from whichever thread is at work; an empty answer falls back to a
// name relative to the working directory.
std::filesystem::path ResultsFile::path() const {
  if (locate_) {
    auto p = locate_();
    if (!p.empty()) return p;
  }
  return kFileName;
}

void ResultsFile::append(const json& record) {
  std::lock_guard lock(mutex_);
  auto p = path();
  std::string line = record.dump() + "\n";
  std::ofstream out(p, std::ios::binary | std::ios::app);
  if (out) out.write(line.data(), static_cast<std::streamsize>(line.size()));
  // Flushed so that a write error shows in the stream state before the check below.
  if (out) out.flush();
  if (!out) {
    std::cerr << "终端参考成绩写入失败（" << path_text(p) << "）：" << std::strerror(errno) << std::endl;
  }
}

json ResultsFile::read_last(std::size_t keep) {
  std::lock_guard lock(mutex_);
  auto text = read_all(path());
  json out = json::array();
  if (!text) return out;
  std::vector<json> values;
  for (auto line : split_lines(*text)) {
    if (blank(line)) continue;
    json v = json::parse(line, nullptr, false);
    if (!v.is_discarded()) values.push_back(std::move(v));
  }
  // Counts only lines that parsed: 205 values with a keep of 200 start at index 5.
  std::size_t from = values.size() > keep ? values.size() - keep : 0;
  for (std::size_t i = from; i < values.size(); ++i) out.push_back(std::move(values[i]));
  return out;
}

std::int64_t ResultsFile::clear_lane(std::int64_t lane) {
  std::lock_guard lock(mutex_);
  auto p = path();
  auto text = read_all(p);
  if (!text) return 0;
  std::string kept;
  std::int64_t removed = 0;
  for (auto line : split_lines(*text)) {
    if (blank(line)) continue;
    json v = json::parse(line, nullptr, false);
    if (!v.is_discarded() && v.is_object()) {
      auto it = v.find("lane");
      // Compared as JSON numbers, so 2.0 matches lane 2 while the string "2" doesn't.
      if (it != v.end() && it->is_number() && *it == json(lane)) {
        ++removed;
        continue;
      }
    }
    // Lines that don't parse or aren't objects are kept unchanged; only blank ones vanish.
    kept.append(line).push_back('\n');
  }
  if (removed == 0) return 0;
  // Write beside the file and rename over it, so a failure never leaves a
  // half-written results file behind.
  auto temp = p;
  temp += ".part";
  std::error_code ec;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (out) out.write(kept.data(), static_cast<std::streamsize>(kept.size()));
    if (out) out.flush();
    if (!out) ec = std::error_code(errno ? errno : EIO, std::generic_category());
  }
  // Runs after the inner block has closed the stream, so the complete file is what takes the old
  // one's place.
  if (!ec) std::filesystem::rename(temp, p, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    std::cerr << "清空终端参考成绩失败（" << path_text(p) << "）：" << ec.message() << std::endl;
  }
  return removed;
}

}  // namespace vl::lan
