// What the setup step does to the process and the data folder before it
// serves anything.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "host_app.h"
#include "temp_folder.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempFolder;
using test::write_file;

TEST(HostStart, RaisesTheDescriptorLimitToTheHardLimit) {
  rlimit rl{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_max < 64) GTEST_SKIP() << "hard limit too low to lower the soft one";
  rlimit lowered = rl;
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
  EXPECT_TRUE(fs::is_symlink(folder / ".client.id.LnK123"));
  EXPECT_EQ(test::read_file(home.path() / "target"), "keep");
}

}  // namespace
}  // namespace vl
