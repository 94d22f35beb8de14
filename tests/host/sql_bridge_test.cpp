// The SQL bridge on real database files: which files the page may open, and
// the durability every connection states for itself.
#include "sql_bridge.h"

#include <gtest/gtest.h>

#include <future>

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

struct Bridge {
  TempFolder root;
  fs::path bridge_folder = root / "roaming" / "app";
  fs::path data = root / "local" / "Skyvell" / "Vantlap";
  SqlBridge sql{[this] { return std::optional(bridge_folder); }, [this] { return std::optional(data); }};
  Bridge() { fs::create_directories(data); }
  Answer load(const std::string& path) {
    return wait([&](Reply r) { sql.load("sqlite:" + path, std::move(r)); });
  }
  json select(const std::string& handle, const std::string& statement) {
    Answer a = wait([&](Reply r) { sql.select(handle, statement, json::array(), std::move(r)); });
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  }
};

TEST(SqlBridge, OpensOnlyTheDesksOwnDatabaseFiles) {
  Bridge b;
  fs::create_directories(b.root / "elsewhere");
  fs::create_directories(b.data / "sub");
  struct Case {
    std::string path;
    bool opened;
  } cases[] = {
      {"vantlap.db", true},  // a bare name goes to the bridge's folder
      {":memory:", true},
      {(b.data / "vantlap.db").string(), true},
      {(b.bridge_folder / "other.db").string(), true},
      {(b.data / "sub" / ".." / "again.db").string(), true},
      {"../../escape.db", false},
      {"sub/x.db", false},
      {"..", false},
      {(b.root / "elsewhere" / "x.db").string(), false},
      {(b.data / ".." / "x.db").string(), false},
      {(b.data / "sub" / "x.db").string(), false},
      {"/etc/x.db", false},
      {(b.data / "").string(), false},
  };
  for (const auto& c : cases) {
    Answer a = b.load(c.path);
    EXPECT_EQ(a.ok, c.opened) << c.path << ": " << a.error;
    if (!c.opened) EXPECT_EQ(a.error, "只能打开本机数据目录中的数据库：sqlite:" + c.path);
  }
  EXPECT_TRUE(fs::exists(b.bridge_folder / "vantlap.db"));
  EXPECT_FALSE(fs::exists(b.root / "escape.db"));
  EXPECT_FALSE(fs::exists(b.root / "elsewhere" / "x.db"));
  EXPECT_FALSE(fs::exists(b.root / "local" / "Skyvell" / "x.db"));
}

// An acknowledged write must survive a power cut: WAL with a synced commit.
TEST(SqlBridge, ConnectionsRunWalWithFullSync) {
  Bridge b;
  Answer opened = b.load((b.data / "vantlap.db").string());
  ASSERT_TRUE(opened.ok) << opened.error;
  std::string handle = opened.value.get<std::string>();
  auto mode = b.select(handle, "PRAGMA journal_mode");
  auto sync = b.select(handle, "PRAGMA synchronous");
  ASSERT_EQ(mode.size(), 1u);
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(mode[0].begin().value(), "wal");
  EXPECT_EQ(sync[0].begin().value(), 2);  // FULL
}

}  // namespace
}  // namespace vl
