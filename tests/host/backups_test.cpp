// Rolling backups through the real SQL bridge on real files: a backup taken
// while settlements are being written, the rotation, and a restore round trip
// with the copy of the replaced state it leaves behind.
#include "backups.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "temp_folder.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

Answer wait(const std::function<void(Reply)>& start) {
  std::promise<Answer> done;
  start([&](Answer a) { done.set_value(std::move(a)); });
  return done.get_future().get();
}

// Rows of `query` on a file opened on its own, as text.
std::vector<std::vector<std::string>> file_rows(const fs::path& file, const std::string& query) {
  sqlite3* db = nullptr;
  std::vector<std::vector<std::string>> rows;
  EXPECT_EQ(sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      auto t = sqlite3_column_text(stmt, c);
      row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

struct Desk {
  TempFolder root;
  fs::path data = root / "data";
  fs::path folder = data / "backups";
  std::vector<fs::path> opened_folders;
  SqlBridge sql{[this] { return std::optional(data); }, [this] { return std::optional(data); }};
  Backups backups{sql, [this] { return folder; }, [this](const fs::path& f) -> std::optional<std::string> {
                    opened_folders.push_back(f);
                    return std::nullopt;
                  }};
  CommandRegistry commands;
  std::string handle;

  Desk() {
    fs::create_directories(data);
    backups.register_commands(commands);
    Answer a = wait([&](Reply r) { sql.load("sqlite:" + (data / "vantlap.db").string(), std::move(r)); });
    EXPECT_TRUE(a.ok) << a.error;
    handle = a.value.get<std::string>();
    exec("CREATE TABLE race_runs (id INTEGER PRIMARY KEY, guid TEXT NOT NULL UNIQUE, total_ms INTEGER);"
         "CREATE TABLE run_laps (id INTEGER PRIMARY KEY, run_guid TEXT NOT NULL REFERENCES race_runs(guid),"
         " lap_no INTEGER, lap_ms INTEGER)");
  }
  Answer call(const std::string& name, json args) {
    return wait([&](Reply r) { commands.dispatch(name, std::move(args), std::move(r), [](auto f) { f(); }); });
  }
  void exec(const std::string& statement) {
    Answer a = wait([&](Reply r) { sql.execute(handle, statement, json::array(), std::move(r)); });
    ASSERT_TRUE(a.ok) << a.error;
  }
  json select(const std::string& statement) {
    Answer a = wait([&](Reply r) { sql.select(handle, statement, json::array(), std::move(r)); });
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  }
  // A settlement as the race flow writes it: the run and its laps at once.
  void settle(int n, Reply reply) {
    std::string guid = "run-" + std::to_string(n);
    json statements = json::array({{{"statement", "INSERT INTO race_runs (guid, total_ms) VALUES (?, ?)"},
                                    {"values", {guid, 3000 + n}}}});
    for (int lap = 1; lap <= 3; ++lap)
      statements.push_back({{"statement", "INSERT INTO run_laps (run_guid, lap_no, lap_ms) VALUES (?, ?, ?)"},
                            {"values", {guid, lap, 1000 + n}}});
    sql.transaction(handle, std::move(statements), std::move(reply));
  }
  Answer take(const std::string& reason = "timer", bool if_changed = false) {
    return call("backup_take", {{"handle", handle}, {"reason", reason}, {"ifChanged", if_changed}});
  }
  json list() {
    Answer a = call("backup_list", json::object());
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  }
};

TEST(Backups, TakenWhileSettlementsAreWrittenHoldsEveryAcknowledgedOne) {
  Desk d;
  std::mutex m;
  std::set<std::string> acknowledged;
  std::atomic<int> sent{0};
  std::atomic<bool> stop{false};
  // Settlements sent back to back, a few in flight at any time, while the
  // backups are taken between them.
  std::thread writer([&] {
    std::vector<std::future<void>> inflight;
    for (int n = 0; n < 400 && !stop; ++n) {
      auto done = std::make_shared<std::promise<void>>();
      inflight.push_back(done->get_future());
      d.settle(n, [&, n, done](Answer a) {
        EXPECT_TRUE(a.ok) << a.error;
        std::lock_guard lock(m);
        acknowledged.insert("run-" + std::to_string(n));
        done->set_value();
      });
      ++sent;
      if (inflight.size() >= 4) {
        inflight.front().wait();
        inflight.erase(inflight.begin());
      }
    }
    for (auto& f : inflight) f.wait();
  });
  std::vector<std::pair<std::string, std::set<std::string>>> taken;
  for (int k = 0; k < 5; ++k) {
    while (sent < 60 * (k + 1)) std::this_thread::yield();
    std::set<std::string> before;
    {
      std::lock_guard lock(m);
      before = acknowledged;
    }
    Answer a = d.take();
    ASSERT_TRUE(a.ok) << a.error;
    taken.emplace_back(a.value["name"].get<std::string>(), std::move(before));
  }
  stop = true;
  writer.join();

  for (const auto& [name, before] : taken) {
    fs::path file = d.folder / name;
    EXPECT_EQ(file_rows(file, "PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}})) << name;
    std::set<std::string> present;
    for (const auto& row : file_rows(file, "SELECT guid FROM race_runs")) present.insert(row[0]);
    for (const auto& guid : before) EXPECT_TRUE(present.count(guid)) << name << " lacks " << guid;
    // Never half a settlement: every run has all three laps.
    EXPECT_TRUE(file_rows(file, "SELECT r.guid FROM race_runs r LEFT JOIN run_laps l ON l.run_guid = r.guid "
                                "GROUP BY r.guid HAVING COUNT(l.id) <> 3")
                    .empty())
        << name;
    EXPECT_FALSE(fs::exists(file.string() + ".part"));
    EXPECT_EQ(file_rows(file, "PRAGMA journal_mode"), (std::vector<std::vector<std::string>>{{"delete"}})) << name;
  }
}

TEST(Backups, KeepsTheNewestTwentyAndSkipsAnUnchangedDatabaseWhenAsked) {
  Desk d;
  std::vector<std::string> names;
  for (int k = 0; k < 25; ++k) {
    d.exec("INSERT INTO race_runs (guid) VALUES ('r" + std::to_string(k) + "')");
    Answer a = d.take(k % 2 ? "heat" : "timer");
    ASSERT_TRUE(a.ok) << a.error;
    names.push_back(a.value["name"]);
  }
  // A stray file of another kind in the folder is neither listed nor removed.
  std::ofstream(d.folder / "notes.txt") << "keep me";
  json list = d.list();
  ASSERT_EQ(list.size(), kBackupsKept);
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]["name"], names[names.size() - 1 - i]);
  EXPECT_EQ(list[0]["reason"], "timer");
  EXPECT_GT(list[0]["size"].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(fs::exists(d.folder / "notes.txt"));
  EXPECT_FALSE(fs::exists(d.folder / names[4]));

  Answer unchanged = d.take("timer", true);
  ASSERT_TRUE(unchanged.ok) << unchanged.error;
  EXPECT_TRUE(unchanged.value.is_null());
  d.exec("UPDATE race_runs SET total_ms = 1");
  Answer changed = d.take("timer", true);
  ASSERT_TRUE(changed.ok) << changed.error;
  EXPECT_TRUE(changed.value.is_object());
  EXPECT_EQ(d.list()[0]["name"], changed.value["name"]);

  ASSERT_TRUE(d.call("backup_open_folder", json::object()).ok);
  EXPECT_EQ(d.opened_folders, std::vector<fs::path>{d.folder});
}

TEST(Backups, RestoreRoundTripKeepsTheReplacedStateAsABackup) {
  Desk d;
  d.exec("INSERT INTO race_runs (guid, total_ms) VALUES ('a', 1), ('b', 2)");
  Answer first = d.take("heat");
  ASSERT_TRUE(first.ok) << first.error;
  d.exec("INSERT INTO race_runs (guid, total_ms) VALUES ('c', 3)");
  d.exec("DELETE FROM race_runs WHERE guid = 'a'");

  Answer restored = d.call("backup_restore", {{"handle", d.handle}, {"name", first.value["name"]}});
  ASSERT_TRUE(restored.ok) << restored.error;
  EXPECT_EQ(d.select("SELECT guid FROM race_runs ORDER BY guid"), json::parse(R"([{"guid":"a"},{"guid":"b"}])"));
  // The same connection goes on as before: WAL, and writes land.
  EXPECT_EQ(d.select("PRAGMA journal_mode")[0].begin().value(), "wal");
  d.exec("INSERT INTO race_runs (guid) VALUES ('d')");
  EXPECT_EQ(d.select("SELECT COUNT(*) AS n FROM race_runs")[0]["n"], 3);

  std::string safety = restored.value["safety"]["name"];
  EXPECT_EQ(restored.value["safety"]["reason"], "restore");
  auto kept = file_rows(d.folder / safety, "SELECT guid FROM race_runs ORDER BY guid");
  EXPECT_EQ(kept, (std::vector<std::vector<std::string>>{{"b"}, {"c"}}));
  EXPECT_EQ(d.list().size(), 2u);

  // Restoring the safety copy undoes the restore.
  ASSERT_TRUE(d.call("backup_restore", {{"handle", d.handle}, {"name", safety}}).ok);
  EXPECT_EQ(d.select("SELECT guid FROM race_runs ORDER BY guid"), json::parse(R"([{"guid":"b"},{"guid":"c"}])"));
}

TEST(Backups, RestoreRefusesWhatIsNotAnIntactBackupAndChangesNothing) {
  Desk d;
  d.exec("INSERT INTO race_runs (guid) VALUES ('live')");
  std::string torn = backup_file_name(std::chrono::system_clock::now(), "timer");
  fs::create_directories(d.folder);
  std::ofstream(d.folder / torn) << std::string(4096, 'x');
  struct Case {
    std::string name;
    std::string error_start;
  } cases[] = {
      {"../vantlap.db", "不是自动备份文件："},
      {"vantlap.db", "不是自动备份文件："},
      {"vantlap-20260101-000000-000-other.db", "不是自动备份文件："},
      {"vantlap-20260101-000000-000-heat.db", "备份文件不存在"},
      {torn, "备份文件已损坏"},
  };
  for (const auto& c : cases) {
    Answer a = d.call("backup_restore", {{"handle", d.handle}, {"name", c.name}});
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.error.rfind(c.error_start, 0), 0u) << c.name << ": " << a.error;
  }
  EXPECT_EQ(d.select("SELECT guid FROM race_runs"), json::parse(R"([{"guid":"live"}])"));
  // No copy of the live state was taken for a refused restore: the torn file is all there is.
  ASSERT_EQ(d.list().size(), 1u);
  EXPECT_EQ(d.list()[0]["name"], torn);
}

// Overwrites page 2 of a database file that no connection has open.
void damage_page_two(const fs::path& file) {
  std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
  ASSERT_TRUE(f.good());
  f.seekp(4096);
  std::string junk(4096, '\xA5');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// The desk's database with some rows and one good backup, then closed and damaged on disk.
struct DamagedDesk : Desk {
  std::string good;
  fs::path db = data / "vantlap.db";
  DamagedDesk() {
    for (int k = 0; k < 300; ++k) exec("INSERT INTO race_runs (guid, total_ms) VALUES ('r" + std::to_string(k) + "', " + std::to_string(k) + ")");
    Answer a = take("start");
    EXPECT_TRUE(a.ok) << a.error;
    good = a.value["name"];
    close();
    // Closing is answered once the file is free: its last checkpoint has landed.
    EXPECT_FALSE(fs::exists(db.string() + "-wal"));
    damage_page_two(db);
  }
  void close() { EXPECT_TRUE(wait([&](Reply r) { sql.close(handle, std::move(r)); }).ok); }
  void open() {
    Answer a = wait([&](Reply r) { sql.load("sqlite:" + db.string(), std::move(r)); });
    ASSERT_TRUE(a.ok) << a.error;
    handle = a.value.get<std::string>();
  }
};

TEST(Backups, ADamagedDatabaseIsNeverBackedUpAndNeverPushesTheLastGoodCopyOut) {
  DamagedDesk d;
  d.open();
  for (int k = 0; k < kBackupsKept + 1; ++k) {
    Answer a = d.take("start");
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error.rfind(kDamagedText, 0), 0u) << a.error;
  }
  json list = d.list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], d.good);
  for (const auto& e : fs::directory_iterator(d.folder)) EXPECT_EQ(e.path().extension(), ".db") << e.path();

  // Damaged copies that got in some other way (an older desk, a failing
  // disk), newer than the good one and more than the rotation keeps: the
  // good one stays, the damaged ones beyond the newest 20 go.
  auto at = std::chrono::system_clock::now() + std::chrono::hours(1);
  for (int k = 0; k < 22; ++k) fs::copy_file(d.db, d.folder / backup_file_name(at + std::chrono::seconds(k), "timer"));
  rotate_backups(d.folder);
  list = d.list();
  ASSERT_EQ(list.size(), kBackupsKept + 1);
  EXPECT_EQ(list.back()["name"], d.good);
  EXPECT_EQ(check_backup_file(d.folder / d.good), "ok");
}

TEST(Backups, RestoreFileReplacesADamagedDatabaseThatNoConnectionHolds) {
  DamagedDesk d;
  d.open();
  Answer busy = d.call("backup_restore_file", {{"name", d.good}});
  ASSERT_FALSE(busy.ok);
  EXPECT_EQ(busy.error.rfind("数据库仍在使用中", 0), 0u) << busy.error;
  d.close();

  Answer refused = d.call("backup_restore_file", {{"name", "../vantlap.db"}});
  EXPECT_FALSE(refused.ok);
  Answer a = d.call("backup_restore_file", {{"name", d.good}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["restored"], d.good);
  std::string kept = a.value["kept"];
  EXPECT_TRUE(kept.ends_with("-damaged.db")) << kept;
  EXPECT_NE(check_backup_file(d.folder / kept), "ok");
  // The kept file is neither listed nor rotated; the list is as before.
  ASSERT_EQ(d.list().size(), 1u);
  EXPECT_EQ(check_backup_file(d.db), "ok");

  d.open();
  EXPECT_EQ(d.select("SELECT COUNT(*) AS n FROM race_runs")[0]["n"], 300);
  EXPECT_EQ(d.select("PRAGMA journal_mode")[0].begin().value(), "wal");
  d.exec("INSERT INTO race_runs (guid) VALUES ('after')");
  ASSERT_TRUE(d.take("start").ok);

  // A missing database file is restored the same way, with nothing kept aside.
  d.close();
  fs::remove(d.db);
  Answer fresh = d.call("backup_restore_file", {{"name", d.good}});
  ASSERT_TRUE(fresh.ok) << fresh.error;
  EXPECT_TRUE(fresh.value["kept"].is_null());
}

}  // namespace
}  // namespace vl
