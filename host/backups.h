#pragma once
// Rolling backups of the race database: consistent copies taken with SQLite's
// online backup on the SQL bridge's worker (a file copy of a live WAL
// database can miss committed pages), kept as the newest ones in the data
// folder's "backups", and restored into the open connection the same way.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/command_registry.h"
#include "sql_bridge.h"

namespace vl {

struct BackupEntry {
  std::string name;
  std::int64_t taken_at_ms = 0;  // Unix ms, from the local time in the name
  std::uintmax_t size = 0;
  std::string reason;  // "start", "heat", "timer", "restore"
};

inline constexpr std::size_t kBackupsKept = 20;

// "vantlap-YYYYMMDD-HHMMSS-mmm-{reason}.db" in local time: names sort in the
// order they were taken.
std::string backup_file_name(std::chrono::system_clock::time_point at, const std::string& reason);
// The entry a file name stands for; nullopt for anything else in the folder.
std::optional<BackupEntry> parse_backup_name(const std::string& name);
// The backups in `folder`, newest first (missing folder: none).
std::vector<BackupEntry> list_backups(const std::filesystem::path& folder);
// Removes all but the newest `keep` backups of `folder`, except that the
// newest backup passing the integrity check always stays. `newest_good`
// names one known to pass (just taken and checked), so it is not read again.
void rotate_backups(const std::filesystem::path& folder, std::size_t keep = kBackupsKept,
                    const std::string& newest_good = {});
// PRAGMA integrity_check of a database file opened read-only: "ok" or the first problem.
std::string check_backup_file(const std::filesystem::path& file);

// The copy failed its check: the source database is damaged.
struct DamagedDatabase : std::runtime_error {
  explicit DamagedDatabase(std::string p) : std::runtime_error(p), problem(std::move(p)) {}
  std::string problem;
};
inline constexpr const char* kDamagedText = "数据库文件已损坏，未做自动备份：";

// Copies the database `main` of `source` into a new file `target`, written
// beside it first and renamed into place once complete; the copy must pass
// PRAGMA quick_check (else DamagedDatabase, and no file). Throws CommandError.
void backup_database(sqlite3* source, const std::filesystem::path& target);

class Backups {
 public:
  using Folder = std::function<std::filesystem::path()>;  // throws CommandError
  using OpenFolder = std::function<std::optional<std::string>(const std::filesystem::path&)>;
  // `database` answers the desk's database file (default: "vantlap.db"
  // beside the backups folder).
  Backups(SqlBridge& sql, Folder folder, OpenFolder open_folder, Folder database = nullptr);

  // backup_take {handle, reason, ifChanged} → entry or null (nothing changed);
  // backup_list → entries, newest first; backup_restore {handle, name} →
  // {restored, safety} (safety null when the replaced database was damaged
  // and kept aside instead); backup_restore_file {name} → {restored, kept}:
  // the database file replaced while no connection has it open (a damaged
  // or missing database), the file found there kept aside; backup_open_folder → null.
  void register_commands(CommandRegistry& commands);

  void take(const std::string& handle, const std::string& reason, bool if_changed, Reply reply);
  void restore(const std::string& handle, const std::string& name, Reply reply);
  // The work of backup_restore_file; throws CommandError.
  json restore_file(const std::string& name);

 private:
  // The folder, created; throws CommandError.
  std::filesystem::path ready_folder() const;
  // A fresh backup of `db` in `folder` (a unique name), recorded as taken.
  BackupEntry take_now(sqlite3* db, const std::string& handle, const std::filesystem::path& folder,
                       const std::string& reason);

  // A damaged database kept aside in `folder` under a name the list and the
  // rotation pass over; answers its name ("" when even that failed).
  std::string keep_damaged(sqlite3* db, const std::filesystem::path& folder);

  SqlBridge& sql_;
  Folder folder_;
  OpenFolder open_folder_;
  Folder database_;
  std::mutex mutex_;
  // Changes of each connection at its last backup (sqlite3_total_changes64).
  std::map<std::string, std::int64_t> changes_at_backup_;
};

}  // namespace vl
