/*
 * Brings files from older places into a folder when nothing has their name there yet.
 * data_file_in() walks the candidates and copy_into_place() does one copy: it writes a temporary
 * file beside the target, through SQLite for a database and plainly for the rest, then renames it.
 * Failures travel as optional error texts, where nullopt means success. prepare_database_in() adds
 * the bridge's database as a last source.
 */
#include "file_takeover.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <random>
#include <system_error>

#include "app_identity.h"
#include "platform/platform.h"

namespace vl {
namespace fs = std::filesystem;

namespace {

// Follows links, and answers false instead of throwing when the path is missing or cannot be
// examined.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Unique per process (random start) and per call (counter), so two desks or
// two overlapping commands never share one temporary file.
fs::path temporary_beside(const fs::path& target) {
  static const unsigned run = std::random_device{}();
  static std::atomic<unsigned> counter{0};
  return target.parent_path() /
         ("." + target.filename().string() + "." + std::to_string(run) + "-" +
          std::to_string(counter.fetch_add(1)) + ".part");
}

// True when the file starts with SQLite's header text.
bool sqlite_file(const fs::path& p) {
  static const char header[] = "SQLite format 3";  // with its NUL: 16 bytes
  char head[sizeof header] = {};
  std::ifstream in(p, std::ios::binary);
  // A file shorter than 16 bytes fails the read and is treated as an ordinary file.
  return in.read(head, sizeof head) && std::equal(head, head + sizeof head, header);
}

// Copies a database with SQLite's online backup, reading the source without
// writing to it, so committed rows still in its write-ahead log come along
// and no checkpoint touches the old installation's files.
std::optional<std::string> backup_database(const fs::path& source, const fs::path& destination) {
  sqlite3* src = nullptr;
  sqlite3* dst = nullptr;
  std::optional<std::string> error;
  // Keeps the first error, so later failures do not hide the cause. The handle is null when SQLite
  // could not allocate one.
  auto fail = [&](sqlite3* db) {
    if (!error) error = db ? sqlite3_errmsg(db) : "out of memory";
  };
  if (sqlite3_open_v2(source.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) fail(src);
  if (!error && sqlite3_open_v2(destination.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    fail(dst);
  if (!error) {
    sqlite3_busy_timeout(src, 2000);
    sqlite3_backup* backup = sqlite3_backup_init(dst, "main", src, "main");
    if (!backup) {
      // SQLite records a failed start of the backup on the destination connection, so the message
      // is read from there.
      fail(dst);
    } else {
      // -1 copies all remaining pages in a single step, so the copy shows one state of the source.
      int rc = sqlite3_backup_step(backup, -1);
      // Finishing comes first because it must release the backup whatever the step answered. It
      // can report success after a busy step, hence the second test for SQLITE_DONE.
      if (sqlite3_backup_finish(backup) != SQLITE_OK || rc != SQLITE_DONE) fail(dst);
    }
  }
  // Handles are closed on failure too, since a failed open can still leave one allocated; closing
  // null does nothing.
  sqlite3_close_v2(src);
  if (sqlite3_close_v2(dst) != SQLITE_OK && !error) error = "closing the copy failed";
  return error;
}

}  // namespace

bool something_at(const fs::path& p) {
  std::error_code ec;
  // The link itself is examined, so a dangling link counts as present and is not replaced by a
  // take-over.
  return fs::exists(fs::symlink_status(p, ec));
}

std::optional<std::string> copy_into_place(const fs::path& source, const fs::path& target) {
  fs::path part = temporary_beside(target);
  std::error_code ec;
  std::optional<std::string> error;
  if (sqlite_file(source)) {
    error = backup_database(source, part);
  } else {
    fs::copy_file(source, part, fs::copy_options::overwrite_existing, ec);
    if (ec) error = ec.message();
  }
  if (!error) {
    // Both names are in one folder, so the rename swaps in the finished file whole. It replaces a
    // file already at the target; callers check for that beforehand.
    fs::rename(part, target, ec);
    if (ec) error = ec.message();
  }
  if (error) {
    std::error_code ignored;
    fs::remove(part, ignored);
    // A broken-off backup can leave SQLite's rollback journal beside the temporary file.
    fs::remove(fs::path(part.string() + "-journal"), ignored);
  }
  return error;
}

fs::path data_file_in(const fs::path& folder, const std::string& name, const std::vector<fs::path>& candidates) {
  fs::path target = folder / name;
  if (something_at(target)) return target;
  for (const auto& candidate : candidates) {
    if (!regular_file(candidate)) continue;
    auto error = copy_into_place(candidate, target);
    if (!error) break;
    std::cerr << "迁移旧数据失败（" << candidate.string() << "）：" << *error << std::endl;
  }
  // The path is returned even when no candidate could be copied, so a file need not exist there.
  return target;
}

// A folder the platform cannot name is left out, so the list may be empty.
std::vector<fs::path> legacy_candidates(const std::string& name) {
  std::vector<fs::path> out;
  if (auto program = platform::program_folder()) out.push_back(*program / name);
  if (auto local = platform::local_app_data()) {
    out.push_back(*local / app::kProductName / name);
    out.push_back(*local / "Programs" / app::kProductName / name);
  }
  return out;
}

std::optional<fs::path> bridge_database_file() {
  auto roaming = platform::roaming_app_data();
  if (!roaming) return std::nullopt;
  return *roaming / app::kIdentifier / "vantlap.db";
}

fs::path prepare_database_in(const fs::path& folder, const std::vector<fs::path>& candidates,
                             const std::optional<fs::path>& bridge_file) {
  fs::path target = data_file_in(folder, "vantlap.db", candidates);
  // Checked again because data_file_in() answers the same path whether or not it copied anything.
  if (!something_at(target) && bridge_file && regular_file(*bridge_file)) {
    if (auto error = copy_into_place(*bridge_file, target))
      std::cerr << "迁移旧数据库失败：" << *error << std::endl;
  }
  return target;
}

}  // namespace vl
