/*
 * Takes, lists, rotates and restores copies of an SQLite database kept as files in one folder. The
 * file name is the only record of a copy's time and reason, so listing, rotation and restore all
 * go through parse_backup_name. Taking a backup and restoring into an open database run on the
 * connection that SqlBridge hands over, while restore_file swaps the file on disk and needs the
 * database closed. A new copy is written under a ".part" name, checked, and then renamed.
 * changes_at_backup_, guarded by mutex_, remembers each handle's change count so that an unchanged
 * database can be skipped.
 */
#include "backups.h"

#include <sqlite3.h>

#include <ctime>
#include <iostream>
#include <regex>
#include <system_error>

namespace vl {

namespace fs = std::filesystem;

namespace {

// The reasons a listed backup may carry. "damaged" is left out on purpose: files set aside under
// it fit the name pattern but are neither listed, rotated nor restorable by name.
constexpr const char* kReasons[] = {"start", "heat", "timer", "restore"};

bool known_reason(const std::string& reason) {
  for (const char* r : kReasons)
    if (reason == r) return true;
  return false;
}

// Compiled once, on first use. The pattern has no room for a slash, so a name that matches stays
// inside the backup folder when joined to it.
const std::regex& name_pattern() {
  static const std::regex pattern(R"(^vantlap-(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})-(\d{3})-([a-z]+)\.db$)");
  return pattern;
}

// Closes a connection opened here on every path out.
struct Connection {
  // SQLite can hand out a handle even when opening fails, and that one needs closing too. Closing
  // null does nothing, so code that closes early sets this to null to avoid a second close.
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close(db); }
};

std::string sqlite_text(sqlite3* db, int rc) { return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc); }

// Copies `from` into `to` page by page in one pass; the text of a failure.
std::optional<std::string> copy_pages(sqlite3* to, sqlite3* from) {
  // The source is read through its own connection, so committed pages still in its WAL are part of
  // the copy.
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
  if (!backup) return std::string(sqlite3_errmsg(to));
  // -1 asks for all remaining pages in one step. Anything but SQLITE_DONE, a busy or locked
  // database included, is a failure and is not retried.
  int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return std::string(sqlite3_errstr(rc));
  // sqlite3_backup_finish leaves a late error on the destination connection, so it is looked up
  // there.
  if (sqlite3_errcode(to) != SQLITE_OK) return std::string(sqlite3_errmsg(to));
  return std::nullopt;
}

// PRAGMA quick_check of an open connection: "ok" or the first problem.
std::string quick_check(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);
  std::string first;
  // A sound database yields the single row "ok"; otherwise the first row describes the first
  // problem. Unlike integrity_check, quick_check does not compare indexes with their tables, which
  // makes it quicker.
  if (sqlite3_step(stmt) == SQLITE_ROW) first = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  else first = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  return first;
}

// PRAGMA integrity_check of a backup file opened read-only: "ok" or the
// first problem.
std::string check_file(const fs::path& file) {
  Connection c;
  int rc = sqlite3_open_v2(file.string().c_str(), &c.db, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) return sqlite_text(c.db, rc);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(c.db, "PRAGMA integrity_check", -1, &stmt, nullptr) != SQLITE_OK)
    return sqlite3_errmsg(c.db);
  std::string first = "无结果";
  if (sqlite3_step(stmt) == SQLITE_ROW) first = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  else first = sqlite3_errmsg(c.db);
  sqlite3_finalize(stmt);
  return first;
}

json entry_json(const BackupEntry& e) {
  return json{{"name", e.name}, {"reason", e.reason}, {"size", e.size}, {"takenAt", e.taken_at_ms}};
}

}  // namespace

// Builds the name from local time plus milliseconds: 1700000000007 ms splits into second
// 1700000000 and "007". The zero-padded, fixed-width fields let a plain text comparison order
// names by their clock time.
std::string backup_file_name(std::chrono::system_clock::time_point at, const std::string& reason) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  char millis[8];
  std::snprintf(millis, sizeof millis, "%03d", static_cast<int>(ms % 1000));
  return std::string("vantlap-") + stamp + "-" + millis + "-" + reason + ".db";
}

// The inverse of backup_file_name, refusing any other name. The size is not known from the name;
// list_backups and take_now fill it in from the disk.
std::optional<BackupEntry> parse_backup_name(const std::string& name) {
  std::smatch m;
  if (!std::regex_match(name, m, name_pattern())) return std::nullopt;
  if (!known_reason(m[8].str())) return std::nullopt;
  std::tm local{};
  // std::tm counts years from 1900 and months from 0.
  local.tm_year = std::stoi(m[1].str()) - 1900;
  local.tm_mon = std::stoi(m[2].str()) - 1;
  local.tm_mday = std::stoi(m[3].str());
  local.tm_hour = std::stoi(m[4].str());
  local.tm_min = std::stoi(m[5].str());
  local.tm_sec = std::stoi(m[6].str());
  // -1 lets mktime work out whether daylight saving time applied, since the name does not say.
  local.tm_isdst = -1;
  std::time_t t = std::mktime(&local);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  BackupEntry e;
  e.name = name;
  e.taken_at_ms = static_cast<std::int64_t>(t) * 1000 + std::stoi(m[7].str());
  e.reason = m[8].str();
  return e;
}

std::vector<BackupEntry> list_backups(const fs::path& folder) {
  std::vector<BackupEntry> out;
  std::error_code ec;
  // A folder that is missing or unreadable sets ec and gives an empty list, not an exception.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    auto entry = parse_backup_name(it->path().filename().string());
    if (!entry) continue;
    entry->size = it->file_size(ec);
    out.push_back(std::move(*entry));
  }
  // Descending names mean newest first; rotate_backups relies on this order.
  std::sort(out.begin(), out.end(), [](const BackupEntry& a, const BackupEntry& b) { return a.name > b.name; });
  return out;
}

std::string check_backup_file(const fs::path& file) { return check_file(file); }

// Deletes what lies beyond the newest `keep` copies, except the newest one that passes its check.
// With keep 3 and five files of which only the oldest is sound, index 3 goes and index 4 stays,
// leaving four. newest_good names a copy already checked by the caller, which spares reading it
// again.
void rotate_backups(const fs::path& folder, std::size_t keep, const std::string& newest_good) {
  auto all = list_backups(folder);
  if (all.size() <= keep) return;
  // The newest copy that passes the check stays whatever its age: a run of
  // damaged copies must never push the last good one out.
  std::size_t good = all.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if ((!newest_good.empty() && all[i].name == newest_good) || check_file(folder / all[i].name) == "ok") {
      good = i;
      break;
    }
  }
  for (std::size_t i = keep; i < all.size(); ++i) {
    if (i == good) continue;
    std::error_code ec;
    // A failed removal is ignored: the file is still listed and comes up again at the next
    // rotation.
    fs::remove(folder / all[i].name, ec);
  }
}

void backup_database(sqlite3* source, const fs::path& target) {
  fs::path part = target;
  // Same folder as the target, so the final rename stays on one file system. The suffix does not
  // fit the name pattern, which hides an unfinished copy from the list; one left by a crash is
  // removed first.
  part += ".part";
  std::error_code ec;
  fs::remove(part, ec);
  {
    Connection dest;
    int rc = sqlite3_open_v2(part.string().c_str(), &dest.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::optional<std::string> failed;
    if (rc != SQLITE_OK) failed = sqlite_text(dest.db, rc);
    else failed = copy_pages(dest.db, source);
    // The copy takes the live file's WAL mark with its pages; as a plain
    // rollback-journal file it stays one self-contained file that any tool
    // can open, even read-only, without side files.
    if (!failed && sqlite3_exec(dest.db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
      failed = std::string(sqlite3_errmsg(dest.db));
    // A copy of a damaged database is no backup: it would only push a good
    // one out of the rotation.
    if (!failed) {
      std::string check = quick_check(dest.db);
      if (check != "ok") {
        sqlite3_close(dest.db);
        dest.db = nullptr;
        fs::remove(part, ec);
        // A type of its own lets take and restore tell a damaged source from a copy that could not
        // be written.
        throw DamagedDatabase(check);
      }
    }
    if (failed) {
      // Closed by hand because the file is removed before the destructor runs.
      sqlite3_close(dest.db);
      dest.db = nullptr;
      fs::remove(part, ec);
      throw CommandError("备份数据库失败（" + target.string() + "）：" + *failed);
    }
  }
  // Complete and closed (the copy is synced at its commit): only now does it
  // get a name the list and the rotation look at.
  fs::rename(part, target, ec);
  if (ec) {
    fs::remove(part, ec);
    throw CommandError("备份数据库失败（" + target.string() + "）：" + ec.message());
  }
}

Backups::Backups(SqlBridge& sql, Folder folder, OpenFolder open_folder, Folder database)
    : sql_(sql), folder_(std::move(folder)), open_folder_(std::move(open_folder)), database_(std::move(database)) {
  // By default the database sits beside the backup folder: /data/backups gives /data/vantlap.db.
  // It copies folder_, since the parameter has been moved from, and asks it anew at each call.
  if (!database_) database_ = [f = folder_] { return f().parent_path() / "vantlap.db"; };
}

// Copies the database without checking it, as damage is expected here. A failure is only logged
// and gives an empty name, so a restore can still go on.
std::string Backups::keep_damaged(sqlite3* db, const fs::path& folder) {
  std::string name = backup_file_name(std::chrono::system_clock::now(), "damaged");
  Connection dest;
  int rc = sqlite3_open_v2((folder / name).string().c_str(), &dest.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::optional<std::string> failed = rc != SQLITE_OK ? std::optional<std::string>(sqlite_text(dest.db, rc)) : copy_pages(dest.db, db);
  if (failed) {
    std::cerr << "保留损坏的数据库失败（" << (folder / name).string() << "）：" << *failed << std::endl;
    return {};
  }
  return name;
}

// Puts a backup in place of a database file that is not open, for instance one too damaged to
// open. The source is checked and copied in full before the existing file is touched, so a failure
// up to then leaves the database as it was.
json Backups::restore_file(const std::string& name) {
  if (!parse_backup_name(name)) throw CommandError("不是自动备份文件：" + name);
  auto folder = ready_folder();
  fs::path source = folder / name;
  fs::path target = database_();
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) throw CommandError("备份文件不存在（" + source.string() + "）");
  // An open connection would go on using the moved file, not the restored one.
  if (sql_.is_open(target)) throw CommandError("数据库仍在使用中，无法替换（" + target.string() + "）");
  std::string check = check_file(source);
  if (check != "ok") throw CommandError("备份文件已损坏（" + source.string() + "）：" + check);
  // The copy is made complete beside the target first; only then does the
  // file found there (damaged, or left by a crash) move aside.
  fs::path part = target;
  part += ".restore-part";
  fs::remove(part, ec);
  {
    Connection from, to;
    int rc = sqlite3_open_v2(source.string().c_str(), &from.db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) throw CommandError("恢复备份失败（" + source.string() + "）：" + sqlite_text(from.db, rc));
    rc = sqlite3_open_v2(part.string().c_str(), &to.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::optional<std::string> failed = rc != SQLITE_OK ? std::optional<std::string>(sqlite_text(to.db, rc)) : copy_pages(to.db, from.db);
    if (failed) {
      sqlite3_close(to.db);
      to.db = nullptr;
      fs::remove(part, ec);
      throw CommandError("恢复备份失败（" + target.string() + "）：" + *failed);
    }
  }
  json kept = nullptr;
  // With no database there, nothing is moved aside and "kept" is returned as null.
  if (fs::exists(target, ec)) {
    std::string aside = backup_file_name(std::chrono::system_clock::now(), "damaged");
    fs::rename(target, folder / aside, ec);
    if (ec) {
      fs::remove(part, ec);
      throw CommandError("恢复备份失败：无法移开原数据库（" + target.string() + "）：" + ec.message());
    }
    // Its log holds committed pages of it: they go with it.
    fs::rename(fs::path(target.string() + "-wal"), folder / (aside + "-wal"), ec);
    kept = aside;
  }
  // A log left beside the target belongs to the old database; SQLite could otherwise apply it to
  // the restored file. Missing files are no error here.
  fs::remove(fs::path(target.string() + "-wal"), ec);
  fs::remove(fs::path(target.string() + "-shm"), ec);
  fs::rename(part, target, ec);
  if (ec) throw CommandError("恢复备份失败（" + target.string() + "）：" + ec.message());
  return json{{"restored", name}, {"kept", kept}};
}

// Asks for the folder afresh at each call and creates it if needed; an existing folder is fine.
fs::path Backups::ready_folder() const {
  fs::path folder = folder_();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw CommandError("创建备份目录失败（" + folder.string() + "）：" + ec.message());
  return folder;
}

BackupEntry Backups::take_now(sqlite3* db, const std::string& handle, const fs::path& folder,
                              const std::string& reason) {
  auto at = std::chrono::system_clock::now();
  std::string name = backup_file_name(at, reason);
  // Two backups within one millisecond (a heat closed at start): the next
  // free millisecond keeps the names apart and in order.
  for (int i = 0; fs::exists(folder / name) && i < 1000; ++i) {
    at += std::chrono::milliseconds(1);
    name = backup_file_name(at, reason);
  }
  // Read before copying and stored only after success: a failed backup leaves the old count, so
  // the next ifChanged request is not skipped on its account.
  const std::int64_t changes = sqlite3_total_changes64(db);
  backup_database(db, folder / name);
  {
    std::lock_guard lock(mutex_);
    changes_at_backup_[handle] = changes;
  }
  auto entry = parse_backup_name(name);
  if (!entry) throw CommandError("备份文件名无效：" + name);
  std::error_code ec;
  entry->size = fs::file_size(folder / name, ec);
  return *entry;
}

// Replies with the new entry, or with null when if_changed is set and nothing changed. "restore"
// is refused as a reason because it marks the copies that restore makes itself. The lambda holds
// this object by pointer, so it must outlive the call.
void Backups::take(const std::string& handle, const std::string& reason, bool if_changed, Reply reply) {
  if (!known_reason(reason) || reason == "restore") return reply(Answer::failure("备份原因无效：" + reason));
  sql_.with_connection(handle, [this, handle, reason, if_changed](sqlite3* db) -> json {
    if (if_changed) {
      // The lock ends with this block, because take_now locks mutex_ itself.
      std::lock_guard lock(mutex_);
      auto it = changes_at_backup_.find(handle);
      // With 42 recorded, a count of 42 skips the backup and 43 takes one. A handle with no record
      // yet gets a backup.
      if (it != changes_at_backup_.end() && it->second == sqlite3_total_changes64(db)) return nullptr;
    }
    auto folder = ready_folder();
    try {
      auto entry = take_now(db, handle, folder, reason);
      rotate_backups(folder, kBackupsKept, entry.name);
      return entry_json(entry);
    } catch (const DamagedDatabase& damaged) {
      throw CommandError(std::string(kDamagedText) + damaged.problem);
    }
  }, std::move(reply));
}

// Overwrites the open database through its own connection, so the handle stays in use. The source
// is checked first, then the current state is saved, and only then are pages replaced.
void Backups::restore(const std::string& handle, const std::string& name, Reply reply) {
  // Only a backup of the folder, by its own name: nothing outside it.
  if (!parse_backup_name(name)) return reply(Answer::failure("不是自动备份文件：" + name));
  sql_.with_connection(handle, [this, handle, name](sqlite3* db) -> json {
    auto folder = ready_folder();
    fs::path source = folder / name;
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) throw CommandError("备份文件不存在（" + source.string() + "）");
    std::string check = check_file(source);
    if (check != "ok") throw CommandError("备份文件已损坏（" + source.string() + "）：" + check);
    // The state being replaced is itself kept first: a restore can be undone.
    // A damaged one is kept aside instead, out of the rotation.
    json safety = nullptr;
    try {
      safety = entry_json(take_now(db, handle, folder, "restore"));
    } catch (const DamagedDatabase&) {
      keep_damaged(db, folder);
    }
    Connection from;
    int rc = sqlite3_open_v2(source.string().c_str(), &from.db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) throw CommandError("恢复备份失败（" + source.string() + "）：" + sqlite_text(from.db, rc));
    if (auto failed = copy_pages(db, from.db))
      throw CommandError("恢复备份失败（" + source.string() + "）：" + *failed);
    {
      std::lock_guard lock(mutex_);
      // The content now equals an existing backup, so an ifChanged request straight after this is
      // skipped.
      changes_at_backup_[handle] = sqlite3_total_changes64(db);
    }
    // Without a safety copy, the backup just restored is the one known to have passed its check.
    rotate_backups(folder, kBackupsKept, safety.is_null() ? name : safety["name"].get<std::string>());
    return json{{"restored", name}, {"safety", safety}};
  }, std::move(reply));
}

void Backups::register_commands(CommandRegistry& commands) {
  commands.add_async("backup_take", [this](const json& a, Reply r) {
    // A missing ifChanged counts as false.
    take(arg::text(a, "handle"), arg::text(a, "reason"), a.contains("ifChanged") && arg::boolean(a, "ifChanged"), std::move(r));
  });
  commands.add_async("backup_restore", [this](const json& a, Reply r) {
    restore(arg::text(a, "handle"), arg::text(a, "name"), std::move(r));
  });
  commands.add(
      "backup_list",
      [this](const json&) -> json {
        json out = json::array();
        // ready_folder creates a missing folder, so the first listing gives an empty array.
        for (const auto& e : list_backups(ready_folder())) out.push_back(entry_json(e));
        return out;
      },
      RunOn::Worker);
  commands.add(
      "backup_restore_file", [this](const json& a) -> json { return restore_file(arg::text(a, "name")); }, RunOn::Worker);
  commands.add(
      "backup_open_folder",
      [this](const json&) -> json {
        auto folder = ready_folder();
        if (auto failed = open_folder_(folder)) throw CommandError("打开文件夹失败：" + *failed);
        return nullptr;
      },
      RunOn::Worker);
}

}  // namespace vl
