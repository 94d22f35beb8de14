#pragma once
// SQL bridge: lets the UI document open SQLite databases by connection text
// ("sqlite:" + path) and run statements with positional values. Each open
// database has its own worker thread, so statements of one database run in
// the order they were sent and the window never waits for the disk.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/command_registry.h"

struct sqlite3;

namespace vl {

class SqlBridge {
 public:
  using Folder = std::function<std::optional<std::filesystem::path>()>;
  // `default_folder` is where bare database names are placed; absolute paths
  // are opened only in it or in `data_folder` (the desk's own databases),
  // anything else is refused.
  SqlBridge(Folder default_folder, Folder data_folder);
  ~SqlBridge();
  // Runs the work already queued on every database, closes them and joins
  // their threads; later calls find no database. Safe to call twice.
  void finish();
  SqlBridge(const SqlBridge&) = delete;
  SqlBridge& operator=(const SqlBridge&) = delete;

  // sql_load {connection} → handle; sql_execute / sql_select /
  // sql_select_columns {handle, statement, values}; sql_transaction {handle, statements[, within]};
  // sql_begin {handle} → token; sql_commit / sql_rollback {handle, within}; sql_close {handle}.
  void register_commands(CommandRegistry& commands);

  void load(const std::string& connection, Reply reply);
  void execute(const std::string& handle, std::string statement, json values, Reply reply);
  void select(const std::string& handle, std::string statement, json values, Reply reply);
  // The same rows in blocks of column names once and value lists (sql_select_columns).
  void select_columns(const std::string& handle, std::string statement, json values, Reply reply);
  // A statement with "rows" (a list of value lists) instead of "values" is
  // prepared once and run for each of them.
  // With `within` (a token of begin()) the statements run inside that held
  // transaction instead of one of their own; a failure rolls it back.
  void transaction(const std::string& handle, json statements, Reply reply, std::string within = {});

  // A transaction held open over several calls, for writes too large for one
  // message (a whole-database import): begin() answers its token; until
  // commit or rollback only calls naming it run on that database, the others
  // wait. Left without a call for the idle limit (the page died), it is
  // rolled back and the waiting calls go on.
  void begin(const std::string& handle, Reply reply);
  void end(const std::string& handle, const std::string& within, bool commit, Reply reply);
  void set_held_idle_limit(std::chrono::milliseconds limit) { held_idle_limit_ = limit; }
  void close(const std::string& handle, Reply reply);

  // Runs `body` on the worker of the open database `handle`, between the
  // statements sent before and after it, and answers its value (a thrown
  // CommandError becomes the error text). For host work on a live database,
  // such as its backups, that must see it as the page's statements leave it.
  // Whether a connection to the database file `path` is open.
  bool is_open(const std::filesystem::path& path);

  void with_connection(const std::string& handle, std::function<json(sqlite3*)> body, Reply reply);

 private:
  class Database;
  std::shared_ptr<Database> find(const std::string& handle);

  // The file `connection` names, or the refusal text.
  std::variant<std::filesystem::path, std::string> resolve(const std::string& connection) const;

  std::chrono::milliseconds held_idle_limit_{20000};
  Folder default_folder_;
  Folder data_folder_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Database>> databases_;
  std::vector<std::shared_ptr<Database>> retired_;  // closed; joined at the end
};

}  // namespace vl
