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

namespace vl {
namespace {

// The compact form rebuilt the way the page does it (ui/core/host.js).
json row_objects(const json& blocks) {
  json out = json::array();
  for (const auto& block : blocks)
    for (const auto& values : block["rows"]) {
      json row = json::object();
      for (std::size_t i = 0; i < block["columns"].size(); ++i) row[block["columns"][i].get<std::string>()] = values[i];
      out.push_back(std::move(row));
    }
  return out;
}

TEST(SqlBridge, ColumnsOnceGiveBackTheSameRowsAsThePlainForm) {
  Bridge b;
  Answer loaded = b.load(":memory:");
  ASSERT_TRUE(loaded.ok) << loaded.error;
  std::string h = loaded.value.get<std::string>();
  Answer made = wait([&](Reply r) {
    b.sql.execute(h,
                  "CREATE TABLE t (z INTEGER, a TEXT, m REAL, b BLOB);"
                  "INSERT INTO t VALUES (1, '甲', 2.5, x'0001'), (2, NULL, NULL, NULL), (3, 'c', -1e300, x''),"
                  " (4, 'say \"hi\" \\ 😀' || char(10, 9, 1, 127), 9e999, NULL), (5, CAST(x'41ff42c3' AS TEXT), 0.1, NULL),"
                  " (-9007199254740993, CAST(x'eda080' AS TEXT), -0.0, x'ff')",
                  json::array(), std::move(r));
  });
  ASSERT_TRUE(made.ok) << made.error;
  struct Case {
    const char* what;
    const char* statement;
    std::size_t blocks;
  } cases[] = {
      {"columns out of name order", "SELECT z, a, m, b FROM t ORDER BY z", 1},
      {"two columns of one name: the later counts", "SELECT z AS k, a AS k, m FROM t ORDER BY z", 1},
      {"no rows", "SELECT z FROM t WHERE z > 99", 0},
      {"two statements with the same columns", "SELECT z, a FROM t WHERE z = 1; SELECT z, a FROM t WHERE z = 3", 1},
      {"two statements with other columns", "SELECT z FROM t WHERE z = 1; SELECT a, m FROM t WHERE z = 2", 2},
      {"a name to escape", "SELECT z AS \"q\"\"x\" FROM t ORDER BY z", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Twice: the second answer comes from the statement kept prepared.
    for (int round = 0; round < 2; ++round) {
      Answer plain = wait([&](Reply r) { b.sql.select(h, c.statement, json::array(), std::move(r)); });
      Answer compact = wait([&](Reply r) { b.sql.select_columns(h, c.statement, json::array(), std::move(r)); });
      ASSERT_TRUE(plain.ok) << plain.error;
      ASSERT_TRUE(compact.ok) << compact.error;
      // Compared as the page reads them: the answers' texts, parsed.
      json blocks = json::parse(compact.json_text());
      EXPECT_EQ(blocks.size(), c.blocks);
      EXPECT_EQ(row_objects(blocks), json::parse(plain.json_text()));
      // Names in the order the plain rows write their members.
      for (const auto& block : blocks) {
        std::vector<std::string> names = block["columns"];
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
      }
    }
  }
}

// A read statement kept prepared between calls answers as one prepared
// afresh: new values, values left out, a failed run, a changed table.
TEST(SqlBridge, KeptReadStatementsAnswerAsFreshOnes) {
  Bridge b;
  Answer loaded = b.load(":memory:");
  ASSERT_TRUE(loaded.ok) << loaded.error;
  std::string h = loaded.value.get<std::string>();
  auto exec = [&](const std::string& statement) {
    Answer a = wait([&](Reply r) { b.sql.execute(h, statement, json::array(), std::move(r)); });
    ASSERT_TRUE(a.ok) << a.error;
  };
  auto read = [&](const std::string& statement, json values) {
    return wait([&](Reply r) { b.sql.select_columns(h, statement, std::move(values), std::move(r)); });
  };
  auto rows = [&](const Answer& a) { return row_objects(json::parse(a.json_text())); };
  exec("CREATE TABLE t (k INTEGER, v TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  const std::string by_key = "SELECT k, v FROM t WHERE k = ?1 OR ?1 IS NULL ORDER BY k";
  EXPECT_EQ(rows(read(by_key, json::array({2}))), json::parse(R"([{"k":2,"v":"b"}])"));
  EXPECT_EQ(rows(read(by_key, json::array({3}))), json::parse(R"([{"k":3,"v":"c"}])"));
  // A value left out binds NULL, never the last call's value.
  EXPECT_EQ(rows(read(by_key, json::array())).size(), 3u);
  // A failing run answers its error and leaves the statement usable.
  const std::string checked = "SELECT k, CASE WHEN k = ?1 THEN abs(-9223372036854775807 - 1) ELSE k END AS x FROM t ORDER BY k";
  Answer failed = read(checked, json::array({2}));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "integer overflow");
  EXPECT_EQ(rows(read(checked, json::array({9}))).size(), 3u);
  // Another statement for the same rows, an added column and a write.
  const std::string all = "SELECT * FROM t ORDER BY k";
  EXPECT_EQ(rows(read(all, json::array())).size(), 3u);
  exec("ALTER TABLE t ADD COLUMN w INTEGER DEFAULT 7; DELETE FROM t WHERE k = 1");
  EXPECT_EQ(rows(read(all, json::array())), json::parse(R"([{"k":2,"v":"b","w":7},{"k":3,"v":"c","w":7}])"));
  // A statement that does not prepare answers SQLite's error each time.
  for (int i = 0; i < 2; ++i) {
    Answer bad = read("SELECT nope FROM t", json::array());
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, "no such column: nope");
  }
  // Closing finalizes what was kept: the close is answered.
  Answer closed = wait([&](Reply r) { b.sql.close(h, std::move(r)); });
  EXPECT_TRUE(closed.ok) << closed.error;
}

}  // namespace
}  // namespace vl

namespace vl {
namespace {

// A transaction held over several calls: what other calls see meanwhile, a
// failure inside it, and a held transaction its page left behind.
struct Held : Bridge {
  std::string h;
  Held() {
    Answer loaded = load((data / "held.db").string());
    EXPECT_TRUE(loaded.ok) << loaded.error;
    h = loaded.value.get<std::string>();
    Answer made = wait([&](Reply r) { sql.execute(h, "CREATE TABLE t (v INTEGER UNIQUE)", json::array(), std::move(r)); });
    EXPECT_TRUE(made.ok) << made.error;
  }
  std::string begin() {
    Answer a = wait([&](Reply r) { sql.begin(h, std::move(r)); });
    EXPECT_TRUE(a.ok) << a.error;
    return a.ok ? a.value.get<std::string>() : std::string();
  }
  Answer insert(int v, const std::string& within) {
    return wait([&](Reply r) {
      sql.transaction(h, json::array({{{"statement", "INSERT INTO t (v) VALUES (?)"}, {"values", {v}}}}), std::move(r), within);
    });
  }
  Answer end(const std::string& within, bool commit) {
    return wait([&](Reply r) { sql.end(h, within, commit, std::move(r)); });
  }
  std::size_t rows() { return select(h, "SELECT v FROM t").size(); }
};

TEST(SqlBridge, HeldTransactionRunsOnlyItsOwnCallsUntilItEnds) {
  Held b;
  std::string tx = b.begin();
  ASSERT_TRUE(b.insert(1, tx).ok);
  // A call outside the transaction waits for its end: run in its turn it
  // would have seen one row.
  std::promise<Answer> outside;
  b.sql.select(b.h, "SELECT v FROM t", json::array(), [&](Answer a) { outside.set_value(std::move(a)); });
  auto seen = outside.get_future();
  ASSERT_TRUE(b.insert(2, tx).ok);
  ASSERT_TRUE(b.end(tx, true).ok);
  EXPECT_EQ(seen.get().value.size(), 2u);
  // Ended: the token is refused from now on.
  EXPECT_EQ(b.insert(3, tx).error, "事务已结束或不存在");
  EXPECT_EQ(b.end(tx, true).error, "事务已结束或不存在");
  EXPECT_EQ(b.rows(), 2u);
}

TEST(SqlBridge, FailureOrRollbackInsideHeldTransactionUndoesAllOfIt) {
  struct Case {
    const char* what;
    bool fail;  // a refused insert ends it, else an explicit rollback
  } cases[] = {{"refused insert", true}, {"rollback", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Held b;
    std::string tx = b.begin();
    ASSERT_TRUE(b.insert(1, tx).ok);
    if (c.fail) {
      Answer dup = b.insert(1, tx);
      EXPECT_FALSE(dup.ok);
      EXPECT_NE(dup.error.find("UNIQUE constraint failed"), std::string::npos) << dup.error;
      EXPECT_EQ(b.end(tx, true).error, "事务已结束或不存在");
    } else {
      EXPECT_TRUE(b.end(tx, false).ok);
    }
    EXPECT_EQ(b.rows(), 0u);
    // The database takes ordinary writes again.
    EXPECT_TRUE(b.insert(5, "").ok);
    EXPECT_EQ(b.rows(), 1u);
  }
}

TEST(SqlBridge, HeldTransactionLeftIdleIsRolledBackAndOthersGoOn) {
  Held b;
  b.sql.set_held_idle_limit(std::chrono::milliseconds(100));
  std::string tx = b.begin();
  ASSERT_TRUE(b.insert(1, tx).ok);
  // Waits for the idle limit, then sees nothing of the abandoned writes.
  EXPECT_EQ(b.rows(), 0u);
  EXPECT_EQ(b.insert(2, tx).error, "事务已结束或不存在");
  EXPECT_TRUE(b.insert(3, "").ok);
  EXPECT_EQ(b.rows(), 1u);
}

TEST(SqlBridge, ClosingWithHeldTransactionRollsItBack) {
  Held b;
  std::string tx = b.begin();
  ASSERT_TRUE(b.insert(1, tx).ok);
  Answer closed = wait([&](Reply r) { b.sql.close(b.h, std::move(r)); });
  ASSERT_TRUE(closed.ok) << closed.error;
  Answer again = b.load((b.data / "held.db").string());
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(b.rows(), 0u);
}

}  // namespace
}  // namespace vl

namespace vl {
namespace {

// One insert run for many value lists: what it stores, and a refused row
// undoing its whole transaction.
TEST(SqlBridge, StatementRunForEachRowOfValues) {
  Held b;
  struct Case {
    const char* what;
    json rows;
    bool ok;
    std::size_t stored;
  } cases[] = {
      {"three rows, the last with fewer values", json::array({{1, "a"}, {2, nullptr}, {3}}), true, 3},
      {"a repeated value refuses all", json::array({{10, "x"}, {10, "y"}}), false, 0},
      {"a row with too many values", json::array({{20, "x", 1}}), false, 0},
      {"rows that are no list", json::object(), false, 0},
  };
  Answer made = wait([&](Reply r) { b.sql.execute(b.h, "CREATE TABLE m (v INTEGER UNIQUE, w TEXT)", json::array(), std::move(r)); });
  ASSERT_TRUE(made.ok) << made.error;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answer cleared = wait([&](Reply r) { b.sql.execute(b.h, "DELETE FROM m", json::array(), std::move(r)); });
    ASSERT_TRUE(cleared.ok);
    json statements = json::array({{{"statement", "INSERT INTO m (v, w) VALUES (?, ?)"}, {"rows", c.rows}}});
    Answer a = wait([&](Reply r) { b.sql.transaction(b.h, statements, std::move(r)); });
    EXPECT_EQ(a.ok, c.ok) << a.error;
    if (a.ok) EXPECT_EQ(a.value[0]["rowsAffected"], c.stored);
    EXPECT_EQ(b.select(b.h, "SELECT v FROM m").size(), c.stored);
  }
}

}  // namespace
}  // namespace vl
