/*
 * Encodes SQLite result rows straight into one growing string, and looks up prepared statements by
 * their SQL text. A caller runs start() for a statement and add() for each stepped row, and after
 * the last statement takes the whole text with finish(). add() writes cells by the column indexes
 * that start() stored, and two shared flags decide where commas and closing brackets go. Column
 * names and text cells pass through the same string writer, which checks UTF-8 while it escapes.
 * The statement cache is independent of the writer and keeps ownership of the handles it returns.
 */
#include "sql_rows.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <map>

#include "core/command_registry.h"

namespace vl::sql_rows {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0.
std::size_t utf8_length(const unsigned char* s, std::size_t i, std::size_t n) {
  unsigned char c = s[i];
  // Checks the bound before reading, so a sequence cut off at the end of the text counts as
  // invalid.
  auto cont = [&](std::size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    unsigned char d = s[i + 1];
    if (c == 0xE0 && d < 0xA0) return 0;  // overlong
    if (c == 0xED && d > 0x9F) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    unsigned char d = s[i + 1];
    if (c == 0xF0 && d < 0x90) return 0;  // overlong
    if (c == 0xF4 && d > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  // Reached by stray continuation bytes, by C0 and C1 (which could only start overlong forms) and
  // by F5 and above.
  return 0;
}

void append_value(std::string& out, sqlite3_stmt* stmt, int c) {
  switch (sqlite3_column_type(stmt, c)) {
    case SQLITE_INTEGER: {
      // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
      // cannot run out of room.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(sqlite3_column_int64(stmt, c)));
      out.append(buf, r.ptr);
      return;
    }
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, c);
      if (!std::isfinite(d)) {
        out += "null";  // as the plain form writes it
        return;
      }
      // to_chars writes the shortest digits that read back as the same double, at most 24
      // characters; 1.0 comes out as 1.
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      out.append(buf, r.ptr);
      return;
    }
    case SQLITE_TEXT: {
      auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
      // The text is fetched before its byte count, so the count belongs to the UTF-8 form even if
      // SQLite had to convert.
      append_string(out, p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
      return;
    }
    case SQLITE_BLOB: {
      // A list of byte values, as the plain form answers a blob.
      auto p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, c));
      int n = sqlite3_column_bytes(stmt, c);
      out += '[';
      // An empty blob may come with a null pointer; the loop then never reads it and the answer is
      // [].
      for (int i = 0; i < n; ++i) {
        if (i) out += ',';
        out += std::to_string(p[i]);
      }
      out += ']';
      return;
    }
    default: out += "null";
  }
}

}  // namespace

void append_string(std::string& out, const char* text, std::size_t n) {
  auto s = reinterpret_cast<const unsigned char*>(text);
  // Remembers where this string begins, so the fallback below can drop a half-written one without
  // touching earlier output.
  const std::size_t mark = out.size();
  out += '"';
  for (std::size_t i = 0; i < n;) {
    unsigned char c = s[i];
    if (c >= 0x80) {
      std::size_t len = utf8_length(s, i, n);
      if (len == 0) {
        // Not UTF-8: written by the same serializer as every other answer.
        out.resize(mark);
        out += json(std::string(text, n)).dump(-1, ' ', false, json::error_handler_t::replace);
        return;
      }
      out.append(text + i, len);
      i += len;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void CompactText::start(sqlite3_stmt* stmt) {
  std::map<std::string, int> by_name;
  int n = sqlite3_column_count(stmt);
  // A later column overwrites an earlier one of the same name, and the map sorts: SELECT b, a, b
  // gives the names a, b with the indexes 1, 2.
  for (int c = 0; c < n; ++c) by_name[sqlite3_column_name(stmt, c)] = c;
  std::vector<std::string> columns;
  std::vector<int> pick;
  for (auto& [name, c] : by_name) {
    columns.push_back(name);
    pick.push_back(c);
  }
  if (in_block_ && columns == columns_) return;
  // Closes the previous block's row list and object; the comma is right because another block
  // follows at once.
  if (in_block_) out_ += "]},";
  columns_ = std::move(columns);
  pick_ = std::move(pick);
  out_ += "{\"columns\":[";
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (i) out_ += ',';
    append_string(out_, columns_[i].data(), columns_[i].size());
  }
  out_ += "],\"rows\":[";
  in_block_ = true;
  block_has_rows_ = false;
}

void CompactText::add(sqlite3_stmt* stmt) {
  if (block_has_rows_) out_ += ',';
  block_has_rows_ = true;
  out_ += '[';
  for (std::size_t i = 0; i < pick_.size(); ++i) {
    if (i) out_ += ',';
    append_value(out_, stmt, pick_[i]);
  }
  out_ += ']';
}

// With no start() before it the answer is []. The buffer is moved out, opening bracket included,
// so one object serves one answer.
std::string CompactText::finish() {
  if (in_block_) out_ += "]}";
  out_ += ']';
  in_block_ = false;
  return std::move(out_);
}

sqlite3_stmt* StatementCache::get(sqlite3* db, const std::string& text) {
  auto it = statements_.find(text);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(db, text.c_str(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail) !=
      SQLITE_OK) {
    sqlite3_finalize(stmt);
    throw CommandError(sqlite3_errmsg(db));
  }
  // After preparing, tail points behind the first statement. "SELECT 1; " leaves only blanks and
  // is accepted; "SELECT 1; SELECT 2" leaves text and yields nullptr, as does text holding only a
  // comment, which prepares to no statement.
  const char* end = text.c_str() + text.size();
  while (tail && tail < end && (*tail == ' ' || *tail == '\t' || *tail == '\r' || *tail == '\n')) ++tail;
  if (!stmt || (tail && tail < end)) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  // A full cache is emptied as a whole before the insert. Handles returned earlier are then
  // finalized, so a caller must not keep one across another get().
  if (statements_.size() >= kLimit) clear();
  statements_.emplace(text, stmt);
  return stmt;
}

void StatementCache::clear() {
  for (auto& [text, stmt] : statements_) sqlite3_finalize(stmt);
  statements_.clear();
}

}  // namespace vl::sql_rows
