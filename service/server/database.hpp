// A small SQLite seam: one connection, statements always prepared with bound parameters.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace parsolet::service {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string>;

// Another process holds the database's write lock (a backup, an administrator's
// shell). Thrown at once once the database fails fast, so that no request waits
// for it while holding the service's own lock; the request answers 503.
class DatabaseBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One prepared statement; bind with `bind`, step with `next`, read columns while a row is current.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view value);
  Statement& bind_null(int index);
  // Steps once: true while a row is current, false when done. Throws on an error.
  bool next();
  void run() {
    while (next()) {
    }
  }
  std::int64_t integer(int column) const;
  std::string text(int column) const;
  bool is_null(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

class Database {
 public:
  // Opens (creating) the file in WAL mode with foreign keys on; throws with SQLite's message on failure.
  explicit Database(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  Statement prepare(std::string_view sql) { return Statement(db_, sql); }
  // From now on a locked database throws DatabaseBusy at once instead of
  // waiting (opening and the schema still wait up to five seconds).
  void fail_fast_when_locked() { sqlite3_busy_timeout(db_, 0); }
  // Runs constant SQL that takes no parameters (schema, pragmas, BEGIN/COMMIT).
  void execute(std::string_view sql);
  std::int64_t changes() const { return sqlite3_changes64(db_); }
  std::int64_t last_insert_id() const { return sqlite3_last_insert_rowid(db_); }

 private:
  sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE … COMMIT, rolled back when left without `commit`.
class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db) { db_.execute("BEGIN IMMEDIATE"); }
  ~Transaction();
  void commit();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace parsolet::service
