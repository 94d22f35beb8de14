/*
 * Keeps a race's timing operations as JSON lines in one file and hands them back after a restart.
 * Calls from the command registry become jobs in one queue, which a writer thread empties in
 * order, answering each job as it goes. Reading parses the file, rewrites it when lines had to be
 * left out, and tests whether the next append can land. With Sync::Behind, the writer passes the
 * file's path to a second thread, which does the slow disk sync. The two threads share just that
 * one path slot, under a mutex separate from the queue's.
 */
#include "race_journal.h"

#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "platform/platform.h"

namespace vl {
namespace {

constexpr const char* kFolderInTheWay = "该位置已被同名文件夹占用";

std::string in_parens(const std::filesystem::path& p) { return "（" + p.string() + "）："; }

// Local time as it reads in a file name: 20261221-062501.
std::string stamp_now() {
  // localtime_r fills the caller's own tm, so other threads using the C library's shared time
  // buffer cannot disturb it.
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// 4096 bytes pass and 4097 do not. A line feed inside the text would make parse() see two lines,
// so it is refused before the JSON is looked at.
void check_line(const std::string& line) {
  if (line.empty() || line.size() > RaceJournal::kMaxLine || line.find_first_of("\r\n") != std::string::npos)
    throw CommandError("比赛记录行无效：须为一行、不超过 4096 字节");
  json v = json::parse(line, nullptr, false);
  if (v.is_discarded() || !v.is_object()) throw CommandError("比赛记录行无效：不是 JSON 对象");
}

// A free name beside `path` with the local time in it.
std::filesystem::path archive_name(const std::filesystem::path& path, const std::string& tag) {
  // Renaming replaces an existing file without asking, so the name must be free. A second archive
  // within the same second gets "-2" before the extension, as in
  // race-journal-20261221-062501-2.jsonl, the next one "-3".
  std::error_code ec;
  std::string base = "race-journal-" + stamp_now() + tag;
  auto target = path.parent_path() / (base + ".jsonl");
  for (int n = 2; std::filesystem::exists(target, ec); ++n)
    target = path.parent_path() / (base + "-" + std::to_string(n) + ".jsonl");
  return target;
}

// A journal with lines left out would glue the next append to its torn tail
// (or hide it behind a damaged line): the file as found is kept aside and
// the journal goes on with the lines that read. Failures only cost the copy.
void repair(const std::filesystem::path& path, const json& entries) {
  // The rename has to come first, since replace_file() puts the new content over this same path.
  // Blank lines do not count as skipped, so they alone bring no repair.
  std::error_code ec;
  std::filesystem::rename(path, archive_name(path, "-damaged"), ec);
  if (ec) std::cerr << "保留损坏的比赛记录失败" << in_parens(path) << ec.message() << std::endl;
  std::string text;
  for (const auto& e : entries) text.append(e.dump()).push_back('\n');
  if (auto error = platform::replace_file(path, text))
    std::cerr << "修复比赛记录失败" << in_parens(path) << *error << std::endl;
}

// Whether the next append can land: the journal itself opened for
// appending (nothing written), or a probe beside it when there is none yet.
// A desk that cannot journal must say so before the race, not after a crash.
json with_probe(json answer, const std::filesystem::path& path) {
  std::error_code ec;
  std::optional<std::string> error;
  if (std::filesystem::exists(path, ec)) {
    if (std::filesystem::is_directory(path, ec)) error = kFolderInTheWay;
    else error = platform::append_file(path, "", false);
  } else {
    // Probing the journal's own name would create it, and a mere read would leave an empty journal
    // behind. The probe is race-journal.jsonl.probe and is removed at once.
    auto probe = path;
    probe += ".probe";
    error = platform::append_file(probe, "", false);
    std::filesystem::remove(probe, ec);
  }
  if (error) answer["unwritable"] = "写入比赛记录失败" + in_parens(path) + *error;
  return answer;
}

}  // namespace

RaceJournal::RaceJournal(std::function<std::filesystem::path()> folder, Sync sync)
    : folder_(std::move(folder)), sync_(sync) {}

// The writer is joined before the syncer is told to stop, because its last appends may still fill
// sync_due_. In the other order the syncer could be gone before the final sync.
RaceJournal::~RaceJournal() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (writer_.joinable()) writer_.join();
  {
    std::lock_guard lock(sync_mutex_);
    sync_stopping_ = true;
  }
  sync_cv_.notify_all();
  if (syncer_.joinable()) syncer_.join();
}

void RaceJournal::sync_loop() {
  std::unique_lock lock(sync_mutex_);
  for (;;) {
    sync_cv_.wait(lock, [this] { return sync_stopping_ || sync_due_; });
    // The slot is tested rather than the stop flag, so a path left at shutdown still gets its
    // sync.
    if (!sync_due_) return;  // stopping, and everything synced
    auto path = std::move(*sync_due_);
    // Emptied before syncing: a write that lands during the sync fills the slot again and brings
    // another round. The lock is released meanwhile, so the writer can fill it without waiting for
    // the disk.
    sync_due_.reset();
    lock.unlock();
    if (auto error = platform::sync_file(path)) std::cerr << "同步比赛记录失败" << in_parens(path) << *error << std::endl;
    lock.lock();
  }
}

// The folder is asked for anew by each batch of appends and each other job, on the writer thread,
// so the callback must be callable from there.
std::filesystem::path RaceJournal::file() const { return folder_() / kFileName; }

void RaceJournal::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    // Tested under the queue's lock, so two first callers cannot both start the threads.
    if (!writer_.joinable()) {
      writer_ = std::thread([this] { write_loop(); });
      if (sync_ == Sync::Behind) syncer_ = std::thread([this] { sync_loop(); });
    }
  }
  cv_.notify_all();
}

void RaceJournal::append(std::string line, Reply reply) {
  try {
    // Checked on the caller's thread: a refused line is answered right here and does not enter the
    // queue.
    check_line(line);
  } catch (...) {
    reply(Answer::failure(error_text(std::current_exception(), "比赛记录行无效：")));
    return;
  }
  submit(Job{Kind::Append, std::move(line), std::move(reply)});
}
void RaceJournal::read(Reply reply) { submit(Job{Kind::Read, {}, std::move(reply)}); }
void RaceJournal::clear(Reply reply) { submit(Job{Kind::Clear, {}, std::move(reply)}); }
void RaceJournal::archive(Reply reply) { submit(Job{Kind::Archive, {}, std::move(reply)}); }

// Must not be called from a reply on the writer thread: busy_ stays above zero until the whole
// batch is done, so the wait would not end.
void RaceJournal::flush() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
}

void RaceJournal::write_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything done
    // Everything queued so far, in order; a run of appends is one write.
    std::deque<Job> jobs;
    jobs.swap(queue_);
    // Set under the same lock as the swap, so flush() cannot see an empty queue while the taken
    // jobs are still to run.
    busy_ = jobs.size();
    lock.unlock();
    // Queued as append, append, read, append, the jobs become one write of two lines, the read,
    // then a write of one line. The read thus sees exactly the first two.
    while (!jobs.empty()) {
      std::deque<Job> appends;
      while (!jobs.empty() && jobs.front().kind == Kind::Append) {
        appends.push_back(std::move(jobs.front()));
        jobs.pop_front();
      }
      if (!appends.empty()) {
        run_appends(appends);
        continue;
      }
      Job job = std::move(jobs.front());
      jobs.pop_front();
      run_one(job);
    }
    lock.lock();
    busy_ = 0;
    cv_.notify_all();
  }
}

void RaceJournal::run_appends(std::deque<Job>& batch) {
  Answer answer = guarded([&]() -> json {
    auto path = file();
    std::string text;
    for (const auto& job : batch) text.append(job.line).push_back('\n');
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw CommandError("写入比赛记录失败" + in_parens(path) + kFolderInTheWay);
    if (auto error = platform::append_file(path, text, sync_ == Sync::BeforeAnswer))
      throw CommandError("写入比赛记录失败" + in_parens(path) + *error);
    if (sync_ == Sync::Behind) {
      {
        std::lock_guard lock(sync_mutex_);
        // Several writes before the syncer wakes leave one path here, and a single sync covers
        // them.
        sync_due_ = path;
      }
      sync_cv_.notify_all();
    }
    return nullptr;
  }, "写入比赛记录失败：");
  // One write has one result, so the whole batch shares its success or failure.
  for (auto& job : batch) job.reply(answer);
}

void RaceJournal::run_one(Job& job) {
  job.reply(guarded([&]() -> json {
    auto path = file();
    std::error_code ec;
    switch (job.kind) {
      case Kind::Read: {
        if (!std::filesystem::exists(path, ec)) return with_probe(parse({}), path);
        if (!std::filesystem::is_regular_file(path, ec))
          return with_probe(parse({}), path);  // a folder in its place: nothing to read, nothing can be written
        auto size = std::filesystem::file_size(path, ec);
        if (ec) throw CommandError("读取比赛记录失败" + in_parens(path) + ec.message());
        if (size > kMaxRead) throw CommandError("读取比赛记录失败" + in_parens(path) + "文件过大");
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) throw CommandError("读取比赛记录失败" + in_parens(path) + "读取出错");
        json answer = parse(text);
        // Repaired before the probe, so the probe tests the file that the next append will use.
        if (answer["skipped"].get<std::size_t>() > 0) repair(path, answer["entries"]);
        return with_probe(std::move(answer), path);
      }
      case Kind::Clear:
        // Removing a missing file sets no error, so clearing twice also answers null.
        std::filesystem::remove(path, ec);
        if (ec) throw CommandError("清除比赛记录失败" + in_parens(path) + ec.message());
        return nullptr;
      case Kind::Archive: {
        if (!std::filesystem::exists(path, ec)) return nullptr;
        auto target = archive_name(path, "");
        std::filesystem::rename(path, target, ec);
        if (ec) throw CommandError("归档比赛记录失败" + in_parens(path) + ec.message());
        return target.string();
      }
      // Not reached from write_loop(), which hands appends to run_appends().
      case Kind::Append:
        break;
    }
    return nullptr;
  }, "比赛记录操作失败："));
}

// For {"a":1}, xx and {"b":2}, with no line feed after the last, the result is one entry and
// skipped 2: xx is no JSON, and the last line is torn although it would parse.
json RaceJournal::parse(std::string_view text) {
  json entries = json::array();
  std::size_t skipped = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    bool torn = lf == std::string_view::npos;
    std::string_view line = text.substr(pos, torn ? std::string_view::npos : lf - pos);
    pos = torn ? text.size() : lf + 1;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    // Each line stands on its own (its times are absolute), so a damaged
    // one costs only itself; a torn last line is one the desk never saw
    // written.
    if (!torn) {
      json v = json::parse(line, nullptr, false);
      if (!v.is_discarded() && v.is_object()) {
        entries.push_back(std::move(v));
        continue;
      }
    }
    ++skipped;
  }
  return json{{"entries", std::move(entries)}, {"skipped", skipped}};
}

// The handlers hold the journal by reference, so it must outlive their use.
void register_journal_commands(CommandRegistry& commands, RaceJournal& journal) {
  commands.add_async("race_journal_append", [&journal](const json& args, Reply reply) {
    std::string line;
    try {
      line = arg::text(args, "line");
    } catch (...) {
      // The reply is moved into append() only after the argument was read, so it is still usable
      // here.
      return reply(Answer::failure(error_text(std::current_exception(), "写入比赛记录失败：")));
    }
    journal.append(std::move(line), std::move(reply));
  });
  commands.add_async("race_journal_read", [&journal](const json&, Reply reply) { journal.read(std::move(reply)); });
  commands.add_async("race_journal_clear", [&journal](const json&, Reply reply) { journal.clear(std::move(reply)); });
  commands.add_async("race_journal_archive", [&journal](const json&, Reply reply) { journal.archive(std::move(reply)); });
}

}  // namespace vl
