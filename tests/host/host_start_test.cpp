// What the setup step does to the process and the data folder before it
// serves anything.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <future>

#include <sqlite3.h>

#include "host_app.h"
#include "temp_folder.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempFolder;
using test::write_file;

// Runs HostApp::setup on a prepared process or data folder and checks what it changed, then checks
// that shutdown completes work already queued. Each test points LOCALAPPDATA at a temporary folder
// before it builds the app, so the data folder, Skyvell/Vantlap, lies inside that folder.
TEST(HostStart, RaisesTheDescriptorLimitToTheHardLimit) {
  rlimit rl{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  // The soft limit is about to become 32, so the hard limit must be clearly above it. With a hard
  // limit of 32 the final check would pass even if setup did nothing.
  if (rl.rlim_max < 64) GTEST_SKIP() << "hard limit too low to lower the soft one";
  rlimit lowered = rl;
  // Only the soft limit drops. The copied rlim_max stays, because an unprivileged process cannot
  // raise a lowered hard limit again.
  lowered.rlim_cur = 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  TempFolder home;
  ScopedEnv local("LOCALAPPDATA", home.path().string());
  NullEventSink events;
  HostApp app(events);
  app.setup({.first_port = 0, .lan = false});
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, rl.rlim_max);
}

TEST(HostStart, RemovesStaleTemporariesOfItsOwnFilesOnly) {
  TempFolder home;
  ScopedEnv local("LOCALAPPDATA", home.path().string());
  fs::path folder = home.path() / "Skyvell" / "Vantlap";
  fs::create_directories(folder);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // `old` sets the write time back an hour and `kept` is the expected outcome. The removed names
  // end in six characters after the last dot, while "bak" has three and "abcdefg" seven.
  struct Case {
    const char* name;
    bool old;
    bool kept;
  } cases[] = {
      {".vantlap.config.json.a1B2c3", true, false},
      {".client.id.Zz09xy", true, false},
      {".vantlap.config.json.q7W8e9", false, true},   // a write that may be in progress
      {".vantlap.config.json.bak", true, true},       // not our naming
      {".vantlap.config.json.abcdefg", true, true},
      {".vantlap.db.a1B2c3", true, true},             // not a file we replace
      {"vantlap.config.json", true, true},
  };
  for (const auto& c : cases) {
    write_file(folder / c.name, std::string(1024, 'x'));
    if (c.old) fs::last_write_time(folder / c.name, old);
  }
  // A link of our naming is never followed nor removed.
  write_file(home.path() / "target", "keep");
  fs::create_symlink(home.path() / "target", folder / ".client.id.LnK123");

  NullEventSink events;
  HostApp app(events);
  app.setup({.first_port = 0, .lan = false});
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.name), c.kept) << c.name;
  // is_symlink looks at the link itself, where exists would follow it to the target.
  EXPECT_TRUE(fs::is_symlink(folder / ".client.id.LnK123"));
  EXPECT_EQ(test::read_file(home.path() / "target"), "keep");
}

// A backup asked for just before the desk closes is written whole and
// answered: database work already queued runs before the parts it uses go.
TEST(HostStart, ShutdownFinishesTheDatabaseWorkAlreadyQueued) {
  TempFolder home;
  ScopedEnv local("LOCALAPPDATA", home.path().string());
  NullEventSink events;
  auto app = std::make_unique<HostApp>(events);
  app->setup({.first_port = 0, .lan = false});
  // Blocks until the command has answered, so the promise can be a local captured by reference.
  // The last argument runs whatever it is handed at once.
  auto call = [&](CommandRegistry& registry, const std::string& name, json args) {
    std::promise<Answer> done;
    registry.dispatch(name, std::move(args), [&](Answer a) { done.set_value(std::move(a)); }, [](auto f) { f(); });
    return done.get_future().get();
  };
  fs::path file = home.path() / "Skyvell" / "Vantlap" / "vantlap.db";
  Answer loaded = call(app->platform(), "sql_load", {{"connection", "sqlite:" + file.string()}});
  ASSERT_TRUE(loaded.ok) << loaded.error;
  const std::string handle = loaded.value.get<std::string>();
  // The recursion yields i = 1 to 400, so the table holds 400 blobs of 20000 bytes, about 8 MB for
  // the backup to copy.
  Answer filled = call(app->platform(), "sql_transaction",
                       {{"handle", handle},
                        {"statements", json::array({{{"statement", "CREATE TABLE filler (b BLOB)"}},
                                                    {{"statement", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
                                                                   " INSERT INTO filler SELECT randomblob(20000) FROM n"}}})}});
  ASSERT_TRUE(filled.ok) << filled.error;

  // The callback holds its own share of the promise, which stays valid even if the test leaves
  // early on a failed assertion.
  auto answer = std::make_shared<std::promise<Answer>>();
  auto answered = answer->get_future();
  app->commands().dispatch("backup_take", {{"handle", handle}, {"reason", "heat"}},
                           [answer](Answer a) { answer->set_value(std::move(a)); }, [](auto f) { f(); });
  app->shutdown();
  // A zero wait accepts only an answer given before shutdown returned.
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the backup was left behind";
  Answer a = answered.get();
  ASSERT_TRUE(a.ok) << a.error;
  app.reset();
  fs::path backup = home.path() / "Skyvell" / "Vantlap" / "backups" / a.value.at("name").get<std::string>();
  // Opened read-only without the create flag, a missing backup is an error and not a new empty
  // database.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(backup.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM filler", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 400);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace
}  // namespace vl
