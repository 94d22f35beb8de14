// Data folder resolution and the one-time take-over of older files, on real
// folders under a temporary root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

#include "core/command_registry.h"
#include "data_folder.h"
#include "file_takeover.h"
#include "local_commands.h"
#include "temp_folder.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempFolder;
using test::write_file;

// Captures what the take-over writes to standard error.
class StderrCapture {
 public:
  // Swapping the stream buffer redirects std::cerr for the lifetime of the object, so the capture
  // has to be created before the call whose output is wanted.
  StderrCapture() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}
  // Restores the old buffer while buffer_ still exists; otherwise std::cerr would go on writing to
  // a destroyed one.
  ~StderrCapture() { std::cerr.rdbuf(old_); }
  std::string text() const { return buffer_.str(); }

 private:
  // Must stay declared before old_, whose initialiser already uses this buffer.
  std::ostringstream buffer_;
  std::streambuf* old_;
};

TEST(DataFolder, CreatedUnderLocalAppDataWithParents) {
  TempFolder root;
  // The test creates neither "deep" nor "Local", so the call has to make each level itself.
  ScopedEnv local("LOCALAPPDATA", (root / "deep/Local").string());
  fs::path folder = data_folder();
  EXPECT_EQ(folder, root / "deep/Local/Skyvell/Vantlap");
  EXPECT_TRUE(fs::is_directory(folder));
  // An existing folder is fine on the next call.
  EXPECT_EQ(data_folder(), folder);
}

TEST(DataFolder, FallsBackToDesktopDataFolders) {
  TempFolder root;
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  // HOME stays set for both blocks: the first shows XDG_DATA_HOME winning over it, the second
  // shows HOME taking over.
  ScopedEnv home("HOME", (root / "home").string());
  {
    ScopedEnv xdg("XDG_DATA_HOME", (root / "xdg").string());
    EXPECT_EQ(data_folder(), root / "xdg/Skyvell/Vantlap");
  }
  {
    // A relative XDG_DATA_HOME is ignored, as the desktop rules ask.
    ScopedEnv xdg("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(data_folder(), root / "home/.local/share/Skyvell/Vantlap");
  }
}

TEST(DataFolder, NothingToResolveNamesWhatIsMissing) {
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  const std::string text = "无法获取本地应用数据目录（LOCALAPPDATA、XDG_DATA_HOME 与 HOME 均未设置）";
  try {
    data_folder();
    // FAIL returns from the test by default instead of throwing, so the handler below cannot
    // swallow it.
    FAIL() << "no error";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.what(), text);
  }
  // Every command that needs the folder passes the same text on.
  CommandRegistry commands;
  register_local_commands(commands);
  for (const char* name : {"get_app_dir", "prepare_database_path", "read_local_config", "rt_client_identity"}) {
    Answer a = commands.call(name, json::object());
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.error, text) << name;
  }
  // Called apart from the loop because it gets its content argument; without it the answer could
  // be about the missing argument instead of the folder.
  Answer w = commands.call("write_local_config", {{"content", "{}"}});
  EXPECT_EQ(w.error, text);
}

TEST(DataFolder, FileInTheWayIsACreationError) {
  TempFolder root;
  // A plain file where a parent folder has to go makes the creation fail even for root, which a
  // permission bit would not.
  write_file(root / "Skyvell", "not a folder");
  ScopedEnv local("LOCALAPPDATA", root.path().string());
  try {
    data_folder();
    FAIL() << "no error";
  } catch (const CommandError& e) {
    // Only the start is compared, since the text after the colon describes the system's error.
    EXPECT_THAT(e.what(), testing::StartsWith("创建数据目录失败（" + (root / "Skyvell/Vantlap").string() + "）："));
  }
}

// Older installations, laid out as separate folders under one root.
struct Legacy {
  // Declared first because the initialisers of the other paths build on it.
  TempFolder root;
  fs::path data = root / "data";
  fs::path program = root / "program";
  fs::path local = root / "local/Vantlap";
  fs::path programs = root / "local/Programs/Vantlap";
  // Kept out of the candidates: it is handed over separately and serves for the database alone,
  // after the other places.
  fs::path bridge = root / "roaming/com.skyvell.vantlap/vantlap.db";
  // Only the data folder is created. The old places stay absent until a test writes a file there,
  // so each test states exactly which copies exist.
  Legacy() { fs::create_directories(data); }
  std::vector<fs::path> candidates(const std::string& name) const {
    // The order is the priority: the first place with a usable file wins.
    return {program / name, local / name, programs / name};
  }
};

TEST(DataFile, FreshMachineCopiesNothing) {
  Legacy l;
  fs::path target = data_file_in(l.data, "vantlap.config.json", l.candidates("vantlap.config.json"));
  EXPECT_EQ(target, l.data / "vantlap.config.json");
  // The returned path says where the file belongs, not that it exists; callers must cope with an
  // absent file.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(prepare_database_in(l.data, l.candidates("vantlap.db"), l.bridge), l.data / "vantlap.db");
  EXPECT_FALSE(fs::exists(l.data / "vantlap.db"));
}

TEST(DataFile, ExistingTargetIsKept) {
  Legacy l;
  write_file(l.data / "vantlap.db", "current");
  write_file(l.program / "vantlap.db", "older");
  write_file(l.bridge, "oldest");
  // With copies in two old places as well, the present file must win, or a start of the program
  // would overwrite current data with older data.
  EXPECT_EQ(prepare_database_in(l.data, l.candidates("vantlap.db"), l.bridge), l.data / "vantlap.db");
  EXPECT_EQ(read_file(l.data / "vantlap.db"), "current");
}

TEST(DataFile, FirstCandidateWinsAndSourcesStayUntouched) {
  Legacy l;
  // These contents are no SQLite database, yet the text is expected to arrive unchanged. The
  // take-over therefore cannot depend on SQLite being able to read the source.
  write_file(l.program / "vantlap.db", "next to program");
  write_file(l.programs / "vantlap.db", "programs");
  write_file(l.bridge, "bridge");
  // The time stamp is compared as well as the contents, so rewriting the source with the same
  // bytes would also fail the test.
  auto before = fs::last_write_time(l.program / "vantlap.db");
  fs::path db = prepare_database_in(l.data, l.candidates("vantlap.db"), l.bridge);
  EXPECT_EQ(read_file(db), "next to program");
  EXPECT_EQ(read_file(l.program / "vantlap.db"), "next to program");
  EXPECT_EQ(fs::last_write_time(l.program / "vantlap.db"), before);
  EXPECT_EQ(read_file(l.programs / "vantlap.db"), "programs");
  EXPECT_EQ(read_file(l.bridge), "bridge");
  // Nothing but the database is left in the data folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(l.data), fs::directory_iterator()), 1);
}

TEST(DataFile, LaterCandidatesInOrder) {
  Legacy l;
  write_file(l.local / "vantlap.config.json", "local");
  write_file(l.programs / "vantlap.config.json", "programs");
  // The first candidate, next to the program, is missing here, so the search moves on and stops at
  // the second.
  EXPECT_EQ(read_file(data_file_in(l.data, "vantlap.config.json", l.candidates("vantlap.config.json"))), "local");
}

TEST(DataFile, BridgeDatabaseOnlyWhenNoOtherCopy) {
  Legacy l;
  write_file(l.bridge, "bridge");
  fs::path db = prepare_database_in(l.data, l.candidates("vantlap.db"), l.bridge);
  EXPECT_EQ(read_file(db), "bridge");
  EXPECT_EQ(read_file(l.bridge), "bridge");
  // Other files never come from the bridge's folder.
  write_file(l.bridge.parent_path() / "vantlap.config.json", "{}");
  // Here data_file_in gets just the candidates, and none of them lies in the bridge's folder.
  EXPECT_FALSE(fs::exists(data_file_in(l.data, "vantlap.config.json", l.candidates("vantlap.config.json"))));
}

TEST(DataFile, FolderNamedLikeCandidateIsSkipped) {
  Legacy l;
  // The first candidate exists but is a folder, so a bare existence test would choose it and miss
  // the real file further down the list.
  fs::create_directories(l.program / "vantlap.config.json");
  write_file(l.programs / "vantlap.config.json", "programs");
  fs::path target = data_file_in(l.data, "vantlap.config.json", l.candidates("vantlap.config.json"));
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_EQ(read_file(target), "programs");
}

TEST(DataFile, FolderAtTargetCountsAsPresent) {
  Legacy l;
  fs::create_directories(l.data / "vantlap.config.json");
  write_file(l.program / "vantlap.config.json", "older");
  fs::path target = data_file_in(l.data, "vantlap.config.json", l.candidates("vantlap.config.json"));
  // The folder is still there although a candidate file was available: whatever sits at the target
  // blocks the take-over, not just a regular file.
  EXPECT_TRUE(fs::is_directory(target));
}

TEST(DataFile, FailedCopyIsReportedAndNextCandidateTried) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads unreadable files";
  Legacy l;
  write_file(l.program / "vantlap.config.json", "unreadable");
  // The file can still be found and recognised as regular, but opening it fails, so the error
  // arises in the copy and not in the search.
  fs::permissions(l.program / "vantlap.config.json", fs::perms::none);
  write_file(l.local / "vantlap.config.json", "local");
  StderrCapture err;
  fs::path target = data_file_in(l.data, "vantlap.config.json", l.candidates("vantlap.config.json"));
  EXPECT_EQ(read_file(target), "local");
  EXPECT_THAT(err.text(), testing::StartsWith("迁移旧数据失败（" + (l.program / "vantlap.config.json").string() + "）："));
}

TEST(DataFile, FailedCopyLeavesNothingBehind) {
  Legacy l;
  write_file(l.program / "vantlap.config.json", "older");
  write_file(l.local / "vantlap.config.json", "local");
  fs::remove_all(l.data);  // every copy fails: the target's folder is gone
  StderrCapture err;
  fs::path target = data_file_in(l.data, "vantlap.config.json", l.candidates("vantlap.config.json"));
  // A failed take-over is reported on standard error and does not throw; the caller still gets the
  // path to use.
  EXPECT_EQ(target, l.data / "vantlap.config.json");
  // The take-over does not bring the missing folder back; creating it is the work of data_folder.
  EXPECT_FALSE(fs::exists(l.data));
  // One line per candidate tried, in order.
  EXPECT_EQ(err.text().find("迁移旧数据失败（" + (l.program / "vantlap.config.json").string() + "）："), 0u);
  EXPECT_NE(err.text().find("迁移旧数据失败（" + (l.local / "vantlap.config.json").string() + "）："),
            std::string::npos);
  EXPECT_EQ(read_file(l.program / "vantlap.config.json"), "older");
}

TEST(DataFile, BridgeCopyFailureIsReported) {
  Legacy l;
  write_file(l.bridge, "bridge");
  fs::remove_all(l.data);  // the target's folder is gone, so the copy fails
  StderrCapture err;
  fs::path db = prepare_database_in(l.data, l.candidates("vantlap.db"), l.bridge);
  EXPECT_EQ(db, l.data / "vantlap.db");
  // The bridge copy has a message of its own, which starts without the path that the candidates'
  // message carries.
  EXPECT_THAT(err.text(), testing::StartsWith("迁移旧数据库失败："));
}

// A WAL database with committed rows only in its -wal file, as a desk leaves
// it when its process ends without closing the database.
void leave_open_wal_database(const fs::path& file, int rows) {
  fs::create_directories(file.parent_path());
  // The rows are written in a child process so that its end leaves the database unclosed, as a
  // crash would, without an open handle or locks staying in the test process.
  pid_t child = ::fork();
  // A fatal check in this helper returns from the helper only; the calling test goes on.
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db = nullptr;
    // Automatic checkpoints are off because one would move rows into the main file, and the test
    // needs them in the log alone.
    bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                               "CREATE TABLE runs (id INTEGER PRIMARY KEY, total_ms INTEGER);", nullptr, nullptr, nullptr) == SQLITE_OK;
    // Each insert commits by itself. With 3 rows the times are 1000, 2000 and 3000, which gives
    // the count 3 and the sum 6000 checked later.
    for (int i = 1; ok && i <= rows; ++i)
      ok = sqlite3_exec(db, ("INSERT INTO runs (total_ms) VALUES (" + std::to_string(i * 1000) + ")").c_str(), nullptr,
                        nullptr, nullptr) == SQLITE_OK;
    ::_exit(ok ? 0 : 1);  // no close: the rows stay in the -wal file
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The exit code has a meaning only after a normal exit, so that is tested first; a child killed
  // by a signal fails here too.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(fs::exists(file.string() + "-wal"));
}

// Opens the file read-only and joins the values, each followed by a semicolon, so one row of 3 and
// 6000 reads "3;6000;". A failed open gives empty text, which then fails the caller's comparison.
std::string query_text(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // SQLite calls this once per row with the address of out as its first argument; returning 0
    // lets the query go on.
    sqlite3_exec(db, sql, [](void* text, int n, char** values, char**) {
      for (int i = 0; i < n; ++i) *static_cast<std::string*>(text) += (values[i] ? values[i] : "NULL") + std::string(";");
      return 0;
    }, &out, nullptr);
  }
  // Also runs after a failed open, because SQLite may hand out a handle that needs closing even
  // then.
  sqlite3_close(db);
  return out;
}

TEST(DataFile, DatabaseTakenOverWithItsWriteAheadLog) {
  Legacy l;
  // Runs the same check for both kinds of source: a candidate next to the program, and the
  // bridge's database.
  for (const fs::path& source : {l.program / "vantlap.db", l.bridge}) {
    // The previous round's result has to go, since an existing target would stop the second
    // take-over. In the first round nothing is there, and removing nothing is no error.
    fs::remove(l.data / "vantlap.db");
    leave_open_wal_database(source, 3);
    auto wal_before = read_file(source.string() + "-wal");
    // Each round offers one kind of source only, with no candidates or no bridge file, so the rows
    // can have come from nowhere else.
    fs::path db = source == l.bridge ? prepare_database_in(l.data, {}, l.bridge)
                                     : prepare_database_in(l.data, l.candidates("vantlap.db"), std::nullopt);
    // The rows were only in the log, so copying the main file alone could not give this result.
    EXPECT_EQ(query_text(db, "SELECT COUNT(*), SUM(total_ms) FROM runs"), "3;6000;") << source;
    // The old files are only read, and no part file is left in the data folder.
    EXPECT_EQ(read_file(source.string() + "-wal"), wal_before);
    // The leading dot tells part files apart from vantlap.db itself, whose name does not contain
    // the searched text.
    for (const auto& entry : fs::directory_iterator(l.data))
      EXPECT_EQ(entry.path().filename().string().find(".vantlap.db"), std::string::npos) << entry.path();
    fs::remove(source);
  }
}

TEST(DataFile, LegacyCandidatesFollowLocalAppData) {
  // Nothing has to exist here: the function composes paths and leaves the check for files to the
  // take-over.
  ScopedEnv local("LOCALAPPDATA", "/tmp/local-app-data");
  auto c = legacy_candidates("vantlap.db");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].filename(), "vantlap.db");
  // On Linux this link leads to the running program, so the first candidate lies next to the test
  // binary.
  EXPECT_EQ(c[0].parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
  EXPECT_EQ(c[1], fs::path("/tmp/local-app-data/Vantlap/vantlap.db"));
  EXPECT_EQ(c[2], fs::path("/tmp/local-app-data/Programs/Vantlap/vantlap.db"));
}

TEST(DataFile, BridgeDatabaseUnderConfigFolder) {
  TempFolder root;
  ScopedEnv home("HOME", (root / "home").string());
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", (root / "config").string());
    EXPECT_EQ(bridge_database_file(), root / "config/com.skyvell.vantlap/vantlap.db");
  }
  // The earlier override ended with its block, so its restored value cannot undo this one.
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(bridge_database_file(), root / "home/.config/com.skyvell.vantlap/vantlap.db");
}

// The commands on a whole fresh profile: data folder, database path, config.
TEST(DataCommands, FreshProfileThroughTheCommands) {
  TempFolder root;
  ScopedEnv local("LOCALAPPDATA", (root / "Local").string());
  // Set as well so that a bridge database in the real user's profile cannot be taken over during
  // the test.
  ScopedEnv config("XDG_CONFIG_HOME", (root / "config").string());
  CommandRegistry commands;
  register_local_commands(commands);

  Answer dir = commands.call("get_app_dir", json::object());
  ASSERT_TRUE(dir.ok) << dir.error;
  EXPECT_EQ(dir.value, (root / "Local/Skyvell/Vantlap").string());

  Answer db = commands.call("prepare_database_path", json::object());
  ASSERT_TRUE(db.ok) << db.error;
  EXPECT_EQ(db.value, (root / "Local/Skyvell/Vantlap/vantlap.db").string());
  // Preparing the path creates the folder but no empty database, so a fresh profile stays
  // recognisable by the missing file.
  EXPECT_FALSE(fs::exists(root / "Local/Skyvell/Vantlap/vantlap.db"));

  Answer read = commands.call("read_local_config", json::object());
  ASSERT_TRUE(read.ok) << read.error;
  // A config that was never written is a success with null, not an error; after the write below,
  // reading answers with the stored text.
  EXPECT_TRUE(read.value.is_null());

  ASSERT_TRUE(commands.call("write_local_config", {{"content", ""}}).ok);
  read = commands.call("read_local_config", json::object());
  EXPECT_EQ(read.value, "");
}

TEST(DataCommands, BridgeDatabaseTakenOverByPreparePath) {
  TempFolder root;
  ScopedEnv local("LOCALAPPDATA", (root / "Local").string());
  ScopedEnv config("XDG_CONFIG_HOME", (root / "config").string());
  // The command gets no paths, so this file must lie where bridge_database_file looks. A
  // vantlap.db beside the test program would come first and be copied instead.
  write_file(root / "config/com.skyvell.vantlap/vantlap.db", "bridge copy");
  CommandRegistry commands;
  register_local_commands(commands);
  Answer db = commands.call("prepare_database_path", json::object());
  ASSERT_TRUE(db.ok) << db.error;
  EXPECT_EQ(read_file(db.value.get<std::string>()), "bridge copy");
  EXPECT_EQ(read_file(root / "config/com.skyvell.vantlap/vantlap.db"), "bridge copy");
}

}  // namespace
}  // namespace vl
