#pragma once
// Two helpers of the SQL bridge's reads: the compact answer written straight
// as JSON text on the database's worker (no tree of values built and walked
// again), and the read statements a connection keeps prepared between calls.
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vl::sql_rows {

// Rows in the compact form, as the text of
// [{"columns": [...], "rows": [[...], ...]}, ...]: a new block whenever a
// statement's columns differ from the last one's. Columns are the distinct
// names in the order a row object would hold them (sorted; of two columns
// of one name the later counts), so that the page rebuilds exactly the
// objects the plain form answers.
class CompactText {
 public:
  // Before the first row of a statement.
  void start(sqlite3_stmt* stmt);
  void add(sqlite3_stmt* stmt);
  std::string finish();

 private:
  std::string out_ = "[";
  std::vector<std::string> columns_;
  std::vector<int> pick_;  // column index for each name of the current block
  bool in_block_ = false;
  bool block_has_rows_ = false;
};

// Appends `s` as a JSON string; text that is not valid UTF-8 is written as
// the host's other answers write it (invalid bytes replaced).
void append_string(std::string& out, const char* s, std::size_t n);

// Single read statements of one connection, prepared once and reused; used
// only on the connection's worker thread. Cleared before the connection
// closes (an unfinalized statement keeps it open).
class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { clear(); }
  // The prepared statement of `text`, reset and without bindings; nullptr
  // when `text` holds more (or less) than one statement, which the caller
  // then runs the ordinary way. Throws CommandError when it does not prepare.
  sqlite3_stmt* get(sqlite3* db, const std::string& text);
  void clear();

 private:
  static constexpr std::size_t kLimit = 64;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace vl::sql_rows
