#include "sql_bridge.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <system_error>
#include <thread>

#include "sql_rows.h"

namespace vl {

namespace {

constexpr std::string_view kScheme = "sqlite:";

// One prepared statement, finalized on every path out.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

std::string message(sqlite3* db) { return sqlite3_errmsg(db); }

void bind_values(sqlite3* db, sqlite3_stmt* stmt, const json& values) {
  if (values.is_null()) return;
  if (!values.is_array()) throw CommandError("参数 values 必须是数组");
  int wanted = sqlite3_bind_parameter_count(stmt);
  if (static_cast<int>(values.size()) > wanted)
    throw CommandError("参数个数不符：语句需要 " + std::to_string(wanted) + " 个，收到 " +
                       std::to_string(values.size()) + " 个");
  int i = 1;
  for (const json& v : values) {
    int rc = SQLITE_OK;
    switch (v.type()) {
      case json::value_t::null: rc = sqlite3_bind_null(stmt, i); break;
      case json::value_t::boolean: rc = sqlite3_bind_int(stmt, i, v.get<bool>() ? 1 : 0); break;
      case json::value_t::number_integer: rc = sqlite3_bind_int64(stmt, i, v.get<std::int64_t>()); break;
      case json::value_t::number_unsigned:
        rc = sqlite3_bind_int64(stmt, i, static_cast<sqlite3_int64>(v.get<std::uint64_t>()));
        break;
      case json::value_t::number_float: {
        double d = v.get<double>();
        // Whole numbers from JavaScript arrive as floats; keep them integers.
        if (d == static_cast<double>(static_cast<sqlite3_int64>(d)) && d > -9.0e15 && d < 9.0e15)
          rc = sqlite3_bind_int64(stmt, i, static_cast<sqlite3_int64>(d));
        else
          rc = sqlite3_bind_double(stmt, i, d);
        break;
      }
      case json::value_t::string: {
        const auto& s = v.get_ref<const std::string&>();
        rc = sqlite3_bind_text(stmt, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        break;
      }
      default: throw CommandError("不支持的参数类型（第 " + std::to_string(i) + " 个）");
    }
    if (rc != SQLITE_OK) throw CommandError(message(db));
    ++i;
  }
}

json column_value(sqlite3_stmt* stmt, int c) {
  switch (sqlite3_column_type(stmt, c)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(stmt, c);
    case SQLITE_FLOAT: return sqlite3_column_double(stmt, c);
    case SQLITE_TEXT: {
      auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
      return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
    }
    case SQLITE_BLOB: {
      auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, c));
      return json(std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(stmt, c)));
    }
    default: return nullptr;
  }
}

// Runs every statement of `text`; the values bind to the first one. Rows of a
// select are collected into `rows` (or `compact`) when given.
json run(sqlite3* db, const std::string& text, const json& values, json* rows, sql_rows::CompactText* compact = nullptr) {
  const char* tail = text.c_str();
  const char* end = tail + text.size();
  bool first = true;
  const sqlite3_int64 before = sqlite3_total_changes64(db);
  while (tail < end) {
    Statement s;
    if (sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &s.stmt, &tail) != SQLITE_OK)
      throw CommandError(message(db));
    if (!s.stmt) continue;  // only white space or comments were left
    if (first) bind_values(db, s.stmt, values);
    first = false;
    int rc;
    bool started = false;
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
      if (compact) {
        if (!started) compact->start(s.stmt);
        started = true;
        compact->add(s.stmt);
        continue;
      }
      if (!rows) continue;
      json row = json::object();
      int n = sqlite3_column_count(s.stmt);
      for (int c = 0; c < n; ++c) row[sqlite3_column_name(s.stmt, c)] = column_value(s.stmt, c);
      rows->push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) throw CommandError(message(db));
  }
  return json{{"rowsAffected", sqlite3_total_changes64(db) - before}, {"lastInsertId", sqlite3_last_insert_rowid(db)}};
}

}  // namespace

// A database and the one thread that talks to it.
class SqlBridge::Database {
 public:
  using Job = std::function<void(sqlite3*)>;
  explicit Database(std::filesystem::path path) : path_(std::move(path)), thread_([this] { loop(); }) {}
  ~Database() {
    retire();
    thread_.join();
  }
  // The worker finishes the queued jobs, closes the connection and ends.
  void retire() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_one();
  }
  // A job always runs exactly once: with nullptr when the connection is not
  // open (failed to open, or closed before the job came). A job `within` a
  // held transaction runs ahead of the others while it is held.
  void post(Job job, std::string within = {}) {
    {
      std::lock_guard lock(mutex_);
      if (!ended_) {
        jobs_.push_back({std::move(job), std::move(within)});
        cv_.notify_one();
        return;
      }
    }
    job(nullptr);
  }

  // On the worker, after BEGIN: the transaction `token` is held from now.
  void hold(std::string token, std::chrono::milliseconds idle_limit) {
    std::lock_guard lock(mutex_);
    held_ = std::move(token);
    idle_limit_ = idle_limit;
    held_until_ = std::chrono::steady_clock::now() + idle_limit_;
  }
  // On the worker: whether `token` is the held transaction; its idle time
  // starts again.
  bool holds(const std::string& token) {
    std::lock_guard lock(mutex_);
    if (token.empty() || held_ != token) return false;
    held_until_ = std::chrono::steady_clock::now() + idle_limit_;
    return true;
  }
  // On the worker, after COMMIT or ROLLBACK: the other jobs may run again.
  void release() {
    std::lock_guard lock(mutex_);
    held_.clear();
  }
  std::string next_token() { return "tx-" + std::to_string(++tokens_); }
  // Opened on the worker thread; later jobs see the outcome.
  std::optional<std::string> open_error;
  // The read statements kept prepared; used on the worker only.
  sql_rows::StatementCache reads;
  const std::filesystem::path& path() const { return path_; }

 private:
  void loop() {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path_.string().c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      open_error = db ? message(db) : std::string(sqlite3_errstr(rc));
      sqlite3_close(db);
      db = nullptr;
    } else {
      sqlite3_busy_timeout(db, 5000);
      sqlite3_extended_result_codes(db, 1);
      // Stated, not left to how SQLite was built: every settlement the desk
      // acknowledges must survive a power cut. WAL lets the ranking read
      // beside a write; synchronous=FULL syncs the log at every commit, so a
      // commit is on disk before it is answered (NORMAL could lose the last
      // acknowledged ones).
      sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
      // Up to 16 MB of pages kept between statements (the default keeps 2):
      // the result reads of a large race database jump from run to heat to
      // pilot, and with the small cache every read fetched most pages again.
      // The cache only grows as pages are read.
      sqlite3_exec(db, "PRAGMA cache_size=-16384;", nullptr, nullptr, nullptr);
    }
    for (;;) {
      Job job;
      bool abandon = false;
      {
        std::unique_lock lock(mutex_);
        for (;;) {
          auto it = held_.empty() ? jobs_.begin()
                                  : std::find_if(jobs_.begin(), jobs_.end(), [this](const Queued& q) { return q.within == held_; });
          if (it != jobs_.end()) {
            job = std::move(it->job);
            jobs_.erase(it);
            break;
          }
          if (!held_.empty() && (stopping_ || std::chrono::steady_clock::now() >= held_until_)) {
            held_.clear();
            abandon = true;
            break;
          }
          if (held_.empty() && stopping_) {
            ended_ = true;
            break;
          }
          if (held_.empty())
            cv_.wait(lock);
          else
            cv_.wait_until(lock, held_until_);
        }
        if (ended_) break;
      }
      // A held transaction nobody finished (its page is gone): undone.
      if (abandon) {
        if (db) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        continue;
      }
      job(db);
      // The idle time of a held transaction counts from its last call's end.
      std::lock_guard lock(mutex_);
      if (!held_.empty()) held_until_ = std::chrono::steady_clock::now() + idle_limit_;
    }
    reads.clear();
    sqlite3_close(db);
    std::function<void()> closed;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      closed.swap(after_close_);
    }
    if (closed) closed();
  }

 public:
  // Runs once the connection is closed and the file is free (after retire()).
  void after_close(std::function<void()> fn) {
    std::unique_lock lock(mutex_);
    if (ended_ && closed_) {
      lock.unlock();
      fn();
      return;
    }
    after_close_ = std::move(fn);
  }

 private:

  std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable cv_;
  struct Queued {
    Job job;
    std::string within;
  };
  std::deque<Queued> jobs_;
  std::string held_;  // token of the held transaction, empty when none
  std::chrono::milliseconds idle_limit_{0};
  std::chrono::steady_clock::time_point held_until_;
  std::uint64_t tokens_ = 0;
  std::function<void()> after_close_;
  bool stopping_ = false;
  bool ended_ = false;
  bool closed_ = false;
  std::thread thread_;  // last: starts after the members above exist
};

SqlBridge::SqlBridge(Folder default_folder, Folder data_folder)
    : default_folder_(std::move(default_folder)), data_folder_(std::move(data_folder)) {}

namespace {
bool same_folder(const std::filesystem::path& a, const std::optional<std::filesystem::path>& b) {
  if (!b) return false;
  std::error_code ec1, ec2;
  auto ca = std::filesystem::weakly_canonical(a, ec1);
  auto cb = std::filesystem::weakly_canonical(*b, ec2);
  return !ec1 && !ec2 && ca == cb;
}
}  // namespace

// The page may open only the desk's own databases: a bare name in the
// bridge's folder, or a file directly in that folder or the data folder.
std::variant<std::filesystem::path, std::string> SqlBridge::resolve(const std::string& connection) const {
  const std::string refused = "只能打开本机数据目录中的数据库：" + connection;
  std::filesystem::path path = connection.substr(kScheme.size());
  if (path == ":memory:") return path;
  if (path.is_relative()) {
    if (path != path.filename() || path == "." || path == "..") return refused;
    auto folder = default_folder_ ? default_folder_() : std::nullopt;
    if (!folder) return std::string("无法确定数据库默认目录");
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec) return "创建数据库目录失败（" + folder->string() + "）：" + ec.message();
    return *folder / path;
  }
  auto parent = path.parent_path();
  if (path.filename().empty() || path.filename() == "." || path.filename() == "..") return refused;
  if (same_folder(parent, data_folder_ ? data_folder_() : std::nullopt) ||
      same_folder(parent, default_folder_ ? default_folder_() : std::nullopt))
    return path;
  return refused;
}

SqlBridge::~SqlBridge() { finish(); }

void SqlBridge::finish() {
  std::map<std::string, std::shared_ptr<Database>> all;
  std::vector<std::shared_ptr<Database>> retired;
  {
    std::lock_guard lock(mutex_);
    all.swap(databases_);
    retired.swap(retired_);
  }
  // Each Database finishes its queued jobs and joins its thread here.
}

std::shared_ptr<SqlBridge::Database> SqlBridge::find(const std::string& handle) {
  std::lock_guard lock(mutex_);
  auto it = databases_.find(handle);
  return it == databases_.end() ? nullptr : it->second;
}

namespace {
// SQLite's errors already read as sentences; they reach the page unprefixed.
template <class Body>
Answer sql_answer(Body&& body) {
  return guarded(std::forward<Body>(body), "");
}
constexpr const char* kNotLoaded = "数据库未打开：";
constexpr const char* kClosed = "数据库连接已关闭";
}  // namespace

void SqlBridge::load(const std::string& connection, Reply reply) {
  if (connection.rfind(kScheme, 0) != 0 || connection.size() == kScheme.size())
    return reply(Answer::failure("数据库连接文本无效：" + connection));
  std::shared_ptr<Database> db;
  {
    std::lock_guard lock(mutex_);
    auto it = databases_.find(connection);
    if (it != databases_.end()) db = it->second;
  }
  if (!db) {
    auto resolved = resolve(connection);
    if (auto* refusal = std::get_if<std::string>(&resolved)) return reply(Answer::failure(*refusal));
    auto path = std::get<std::filesystem::path>(resolved);
    std::lock_guard lock(mutex_);
    auto [it, inserted] = databases_.try_emplace(connection, nullptr);
    if (inserted) it->second = std::make_shared<Database>(path);
    db = it->second;
  }
  // Jobs never own their Database: it outlives its queue (see ~Database).
  db->post([this, raw = db.get(), connection, reply = std::move(reply)](sqlite3* c) {
    if (raw->open_error) {
      std::string err = *raw->open_error;
      std::shared_ptr<Database> failed;
      {
        std::lock_guard lock(mutex_);
        auto it = databases_.find(connection);
        if (it != databases_.end() && it->second.get() == raw) {
          failed = std::move(it->second);
          databases_.erase(it);
          failed->retire();
          retired_.push_back(failed);
        }
      }
      return reply(Answer::failure(err));
    }
    if (!c) return reply(Answer::failure(kClosed));
    reply(Answer::success(connection));
  });
}


void SqlBridge::execute(const std::string& handle, std::string statement, json values, Reply reply) {
  auto db = find(handle);
  if (!db) return reply(Answer::failure(kNotLoaded + handle));
  db->post([statement = std::move(statement), values = std::move(values), reply = std::move(reply)](sqlite3* c) {
    if (!c) return reply(Answer::failure(kClosed));
    reply(sql_answer([&] { return run(c, statement, values, nullptr); }));
  });
}

void SqlBridge::select(const std::string& handle, std::string statement, json values, Reply reply) {
  auto db = find(handle);
  if (!db) return reply(Answer::failure(kNotLoaded + handle));
  db->post([statement = std::move(statement), values = std::move(values), reply = std::move(reply)](sqlite3* c) {
    if (!c) return reply(Answer::failure(kClosed));
    reply(sql_answer([&] {
      json rows = json::array();
      run(c, statement, values, &rows);
      return rows;
    }));
  });
}

void SqlBridge::select_columns(const std::string& handle, std::string statement, json values, Reply reply) {
  auto db = find(handle);
  if (!db) return reply(Answer::failure(kNotLoaded + handle));
  db->post([raw = db.get(), statement = std::move(statement), values = std::move(values), reply = std::move(reply)](sqlite3* c) {
    if (!c) return reply(Answer::failure(kClosed));
    // The answer leaves as its text, written here: the main thread, which
    // hands it to the page, only passes it on.
    std::string text;
    Answer a = sql_answer([&] {
      sql_rows::CompactText rows;
      if (sqlite3_stmt* stmt = raw->reads.get(c, statement)) {
        // Reset on every way out, so the kept statement holds no read open.
        struct Reset {
          sqlite3_stmt* s;
          ~Reset() {
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
          }
        } reset{stmt};
        bind_values(c, stmt, values);
        int rc;
        bool started = false;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
          if (!started) rows.start(stmt);
          started = true;
          rows.add(stmt);
        }
        if (rc != SQLITE_DONE) throw CommandError(message(c));
      } else {
        run(c, statement, values, nullptr, &rows);
      }
      text = rows.finish();
      return json(nullptr);
    });
    if (a.ok) a.text = std::move(text);
    reply(std::move(a));
  });
}

namespace {
// One statement prepared once and run for each value list of `rows` (many
// rows of one insert without compiling it again for each).
json run_rows(sqlite3* db, const std::string& text, const json& rows) {
  if (!rows.is_array()) throw CommandError("事务中的语句格式错误");
  const sqlite3_int64 before = sqlite3_total_changes64(db);
  Statement s;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &s.stmt, &tail) != SQLITE_OK)
    throw CommandError(message(db));
  if (!s.stmt) throw CommandError("事务中的语句格式错误");
  for (const json& values : rows) {
    sqlite3_reset(s.stmt);
    sqlite3_clear_bindings(s.stmt);
    bind_values(db, s.stmt, values);
    int rc;
    do rc = sqlite3_step(s.stmt);
    while (rc == SQLITE_ROW);
    if (rc != SQLITE_DONE) throw CommandError(message(db));
  }
  return json{{"rowsAffected", sqlite3_total_changes64(db) - before}, {"lastInsertId", sqlite3_last_insert_rowid(db)}};
}

json run_all(sqlite3* c, const json& statements) {
  json results = json::array();
  for (const json& s : statements) {
    if (!s.is_object() || !s.contains("statement") || !s["statement"].is_string())
      throw CommandError("事务中的语句格式错误");
    const std::string& text = s["statement"].get_ref<const std::string&>();
    auto rows = s.find("rows");
    results.push_back(rows != s.end() ? run_rows(c, text, *rows) : run(c, text, s.value("values", json()), nullptr));
  }
  return results;
}
constexpr const char* kNotHeld = "事务已结束或不存在";
}  // namespace

void SqlBridge::transaction(const std::string& handle, json statements, Reply reply, std::string within) {
  auto db = find(handle);
  if (!db) return reply(Answer::failure(kNotLoaded + handle));
  if (!statements.is_array()) return reply(Answer::failure("参数 statements 必须是数组"));
  if (!within.empty()) {
    db->post([raw = db.get(), within, statements = std::move(statements), reply = std::move(reply)](sqlite3* c) {
      if (!c) return reply(Answer::failure(kClosed));
      if (!raw->holds(within)) return reply(Answer::failure(kNotHeld));
      reply(sql_answer([&] {
        try {
          return run_all(c, statements);
        } catch (...) {
          sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
          raw->release();
          throw;
        }
      }));
    }, within);
    return;
  }
  db->post([statements = std::move(statements), reply = std::move(reply)](sqlite3* c) {
    if (!c) return reply(Answer::failure(kClosed));
    reply(sql_answer([&] {
      run(c, "BEGIN IMMEDIATE", nullptr, nullptr);
      try {
        json results = run_all(c, statements);
        run(c, "COMMIT", nullptr, nullptr);
        return results;
      } catch (...) {
        sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
    }));
  });
}

void SqlBridge::begin(const std::string& handle, Reply reply) {
  auto db = find(handle);
  if (!db) return reply(Answer::failure(kNotLoaded + handle));
  db->post([raw = db.get(), limit = held_idle_limit_, reply = std::move(reply)](sqlite3* c) {
    if (!c) return reply(Answer::failure(kClosed));
    reply(sql_answer([&] {
      run(c, "BEGIN IMMEDIATE", nullptr, nullptr);
      std::string token = raw->next_token();
      raw->hold(token, limit);
      return json(token);
    }));
  });
}

void SqlBridge::end(const std::string& handle, const std::string& within, bool commit, Reply reply) {
  auto db = find(handle);
  if (!db) return reply(Answer::failure(kNotLoaded + handle));
  db->post([raw = db.get(), within, commit, reply = std::move(reply)](sqlite3* c) {
    if (!c) return reply(Answer::failure(kClosed));
    if (!raw->holds(within)) return reply(Answer::failure(kNotHeld));
    reply(sql_answer([&] {
      if (!commit) {
        sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
        raw->release();
        return json(nullptr);
      }
      try {
        run(c, "COMMIT", nullptr, nullptr);
      } catch (...) {
        sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
        raw->release();
        throw;
      }
      raw->release();
      return json(nullptr);
    }));
  }, within);
}

bool SqlBridge::is_open(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  for (const auto& [connection, db] : databases_)
    if (db && same_folder(db->path(), path)) return true;
  return false;
}

void SqlBridge::with_connection(const std::string& handle, std::function<json(sqlite3*)> body, Reply reply) {
  auto db = find(handle);
  if (!db) return reply(Answer::failure(kNotLoaded + handle));
  db->post([body = std::move(body), reply = std::move(reply)](sqlite3* c) {
    if (!c) return reply(Answer::failure(kClosed));
    reply(sql_answer([&] { return body(c); }));
  });
}

void SqlBridge::close(const std::string& handle, Reply reply) {
  std::shared_ptr<Database> db;
  {
    std::lock_guard lock(mutex_);
    auto it = databases_.find(handle);
    if (it != databases_.end()) {
      db = std::move(it->second);
      databases_.erase(it);
      retired_.push_back(db);
    }
  }
  if (!db) return reply(Answer::success(nullptr));
  // Answered after the queued work and the close itself, so that the file
  // is free when the page hears it (a restore may replace it next); the
  // thread is joined when the bridge ends.
  db->after_close([reply = std::move(reply)] { reply(Answer::success(nullptr)); });
  db->retire();
}

void SqlBridge::register_commands(CommandRegistry& commands) {
  commands.add_async("sql_load", [this](const json& a, Reply r) { load(arg::text(a, "connection"), std::move(r)); });
  commands.add_async("sql_execute", [this](const json& a, Reply r) {
    execute(arg::text(a, "handle"), arg::text(a, "statement"), a.value("values", json::array()), std::move(r));
  });
  commands.add_async("sql_select", [this](const json& a, Reply r) {
    select(arg::text(a, "handle"), arg::text(a, "statement"), a.value("values", json::array()), std::move(r));
  });
  commands.add_async("sql_select_columns", [this](const json& a, Reply r) {
    select_columns(arg::text(a, "handle"), arg::text(a, "statement"), a.value("values", json::array()), std::move(r));
  });
  commands.add_async("sql_transaction", [this](const json& a, Reply r) {
    transaction(arg::text(a, "handle"), arg::array(a, "statements"), std::move(r), arg::optional_text(a, "within").value_or(""));
  });
  commands.add_async("sql_begin", [this](const json& a, Reply r) { begin(arg::text(a, "handle"), std::move(r)); });
  commands.add_async("sql_commit", [this](const json& a, Reply r) {
    end(arg::text(a, "handle"), arg::text(a, "within"), true, std::move(r));
  });
  commands.add_async("sql_rollback", [this](const json& a, Reply r) {
    end(arg::text(a, "handle"), arg::text(a, "within"), false, std::move(r));
  });
  commands.add_async("sql_close", [this](const json& a, Reply r) { close(arg::text(a, "handle"), std::move(r)); });
}

}  // namespace vl
