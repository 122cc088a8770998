// The service's storage seam: one connection to SQLite (a file, the default) or PostgreSQL (a
// server several service instances share), statements always prepared with bound parameters.
//
// SQL is written once, in the dialect both understand with SQLite's numbered parameters (?1, ?2 …)
// and `INSERT OR IGNORE`; the PostgreSQL connection rewrites those two into its own ($1, ON
// CONFLICT DO NOTHING). Every write takes the database's one writer lock: SQLite's BEGIN
// IMMEDIATE, and on PostgreSQL a transaction-level advisory lock that every instance takes, so
// that a read-then-write (a balance checked, then charged) means the same on both and across
// instances.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace parsolet::service {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string>;

// Another process holds the database's write lock (another instance's long write, a backup, an
// administrator's shell). Thrown at once once the database fails fast, so that no request waits
// for it while holding the service's own lock; the request answers 503.
class DatabaseBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One prepared statement; bind with `bind`, step with `next`, read columns while a row is current.
class Statement {
 public:
  struct Backend {
    virtual ~Backend() = default;
    virtual void bind(int index, SqlValue value) = 0;
    virtual bool next() = 0;
    virtual std::int64_t integer(int column) const = 0;
    virtual std::string text(int column) const = 0;
    virtual bool is_null(int column) const = 0;
  };
  explicit Statement(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}

  Statement& bind(int index, std::int64_t value) {
    backend_->bind(index, value);
    return *this;
  }
  Statement& bind(int index, std::string_view value) {
    backend_->bind(index, std::string(value));
    return *this;
  }
  Statement& bind_null(int index) {
    backend_->bind(index, nullptr);
    return *this;
  }
  // Steps once: true while a row is current, false when done. Throws on an error.
  bool next() { return backend_->next(); }
  void run() {
    while (next()) {
    }
  }
  std::int64_t integer(int column) const { return backend_->integer(column); }
  std::string text(int column) const { return backend_->text(column); }
  bool is_null(int column) const { return backend_->is_null(column); }

 private:
  std::unique_ptr<Backend> backend_;
};

// One migration of the schema: `sql` in the shared dialect (INTEGER for whole numbers,
// `INTEGER PRIMARY KEY` for a generated id), applied once, in order of `version`.
struct Migration {
  int version;
  const char* sql;
};

class Database {
 public:
  virtual ~Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // "postgresql://…" or "postgres://…" (a libpq URL; the password from `password`, PGPASSWORD or a
  // libpq service or password file), else a file path, optionally written "sqlite:PATH". Throws
  // with the backend's message when it cannot be opened.
  static std::unique_ptr<Database> open(const std::string& location, const std::string& password = {});

  virtual Statement prepare(std::string_view sql) = 0;
  // Runs constant SQL that takes no parameters (COMMIT, ROLLBACK, pragmas).
  virtual void execute(std::string_view sql) = 0;
  // Begins a transaction holding the writer lock (see the top of this file).
  virtual void begin_writing() = 0;
  // From now on a locked database throws DatabaseBusy at once (or within a quarter of a second on
  // PostgreSQL) instead of waiting; opening and the migrations still wait up to five seconds.
  virtual void fail_fast_when_locked() = 0;
  // Rows the last INSERT, UPDATE or DELETE changed; the id the last INSERT generated.
  virtual std::int64_t changes() = 0;
  virtual std::int64_t last_insert_id() = 0;
  // Applies the migrations newer than the schema's version, each in a transaction of its own,
  // recording the version in `schema_version`; two services starting at once take turns.
  virtual void migrate(const std::vector<Migration>& migrations) = 0;
  // Marks `run` (one run of one service instance) as alive for as long as this connection lasts;
  // `other_run_alive` tells whether another instance's run still is. A SQLite file serves one
  // instance, so there every other run is over.
  virtual void hold_run(std::string_view run) = 0;
  virtual bool other_run_alive(std::string_view run) = 0;

 protected:
  Database() = default;
};

// BEGIN (with the writer lock) … COMMIT, rolled back when left without `commit`.
class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db) { db_.begin_writing(); }
  ~Transaction();
  void commit();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

 private:
  Database& db_;
  bool done_ = false;
};

// The shared dialect as PostgreSQL reads it: ?N → $N and INSERT OR IGNORE → ON CONFLICT DO
// NOTHING in statements; in migrations also INTEGER → BIGINT and a generated id → BIGSERIAL.
std::string postgresql_statement(std::string_view sql);
std::string postgresql_schema(std::string_view sql);

}  // namespace parsolet::service
