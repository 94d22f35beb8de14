#pragma once
// SQL bridge: lets the UI document open SQLite databases by connection text
// ("sqlite:" + path) and run statements with positional values. Each open
// database has its own worker thread, so statements of one database run in
// the order they were sent and the window never waits for the disk.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/command_registry.h"

namespace vl {

class SqlBridge {
 public:
  // `default_folder` is where bare (relative) database names are placed.
  explicit SqlBridge(std::function<std::optional<std::filesystem::path>()> default_folder);
  ~SqlBridge();
  SqlBridge(const SqlBridge&) = delete;
  SqlBridge& operator=(const SqlBridge&) = delete;

  // sql_load {connection} → handle; sql_execute / sql_select {handle,
  // statement, values}; sql_transaction {handle, statements}; sql_close {handle}.
  void register_commands(CommandRegistry& commands);

  void load(const std::string& connection, Reply reply);
  void execute(const std::string& handle, std::string statement, json values, Reply reply);
  void select(const std::string& handle, std::string statement, json values, Reply reply);
  void transaction(const std::string& handle, json statements, Reply reply);
  void close(const std::string& handle, Reply reply);

 private:
  class Database;
  std::shared_ptr<Database> find(const std::string& handle);

  std::function<std::optional<std::filesystem::path>()> default_folder_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Database>> databases_;
  std::vector<std::shared_ptr<Database>> retired_;  // closed; joined at the end
};

}  // namespace vl
