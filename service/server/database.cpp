/*
 * Runs one SQL dialect, written for SQLite, on either SQLite or PostgreSQL. Database::open picks
 * the backend from the location; prepare() hands out statements that SQLite compiles at once,
 * while PostgreSQL rewrites them and sends them at the first next(). Writers are serialised on
 * both: BEGIN IMMEDIATE on SQLite, a transaction-scoped advisory lock on PostgreSQL. Lock waits
 * that run out surface as DatabaseBusy and other failures as std::runtime_error. A Transaction
 * that is not committed rolls back when it goes out of scope.
 */
#include "server/database.hpp"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <regex>
#include <stdexcept>

namespace parsolet::service {

namespace {

// Skips leading white space and ignores the case of `sql`, but `word` must be given in upper case.
// It is a prefix test that does not look at what follows, and `word` may contain spaces, as in
// "INSERT OR IGNORE".
bool starts_with_word(std::string_view sql, std::string_view word) {
  std::size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  if (sql.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (std::toupper(static_cast<unsigned char>(sql[i + k])) != word[k]) return false;
  }
  return true;
}

// Applies the migrations newer than the recorded version, each in a write transaction of its own
// with its version, the SQL read in the database's dialect.
void apply_in_turn(Database& db, const std::vector<Migration>& migrations,
                   const std::function<std::string(const char*)>& dialect) {
  // The list must be in ascending order: with version 3 recorded, 1 to 3 are skipped and 4 and 5
  // run, but if 5 came before 4, then 4 would be skipped for good.
  for (const auto& migration : migrations) {
    Transaction transaction(db);
    // Read again inside each write transaction, because another instance may have applied this
    // step while this one waited for the lock. On `continue` the empty transaction rolls back.
    auto current = db.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_version");
    current.next();
    if (current.integer(0) >= migration.version) continue;
    db.execute(dialect(migration.sql));
    db.prepare("INSERT INTO schema_version (version) VALUES (?1)").bind(1, migration.version).run();
    transaction.commit();
  }
}

// --- SQLite ----------------------------------------------------------------------------------------

bool is_locked(int status) {
  // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff is 5, SQLITE_BUSY.
  const int primary = status & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Must be called before any other use of the connection, since SQLite keeps only the latest error
// there.
[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  std::string message = std::string(what) + ": " + sqlite3_errmsg(db);
  if (is_locked(sqlite3_extended_errcode(db))) throw DatabaseBusy(message);
  throw std::runtime_error(message);
}

// Owns one compiled statement and finalizes it. The connection is only borrowed, so a statement
// must be gone before its database closes.
class SqliteStatement final : public Statement::Backend {
 public:
  SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr) != SQLITE_OK) {
      fail(db, "prepare");
    }
  }
  ~SqliteStatement() override { sqlite3_finalize(statement_); }

  void bind(int index, SqlValue value) override {
    int status = SQLITE_OK;
    if (auto* number = std::get_if<std::int64_t>(&value)) {
      status = sqlite3_bind_int64(statement_, index, *number);
    } else if (auto* text = std::get_if<std::string>(&value)) {
      // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because `value` is destroyed
      // when bind() returns, before the statement is stepped.
      status = sqlite3_bind_text64(statement_, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      status = sqlite3_bind_null(statement_, index);
    }
    if (status != SQLITE_OK) fail(db_, "bind");
  }
  bool next() override {
    int status = sqlite3_step(statement_);
    if (status == SQLITE_ROW) return true;
    if (status == SQLITE_DONE) return false;
    fail(db_, "step");
  }
  std::int64_t integer(int column) const override { return sqlite3_column_int64(statement_, column); }
  std::string text(int column) const override {
    // The text is fetched before its length, because fetching may convert the column and so change
    // its size in bytes. SQL NULL becomes an empty string; is_null() tells the two apart.
    const auto* bytes = sqlite3_column_text(statement_, column);
    if (bytes == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }
  bool is_null(int column) const override { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

class SqliteDatabase final : public Database {
 public:
  explicit SqliteDatabase(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      // SQLite usually hands back a handle even when opening fails. It carries the message and
      // must be closed here, as the destructor does not run for a constructor that throws.
      std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + path + ": " + message);
    }
    sqlite3_busy_timeout(db_, 5000);
    execute("PRAGMA journal_mode=WAL");
    execute("PRAGMA synchronous=NORMAL");
    // SQLite keeps this setting per connection and not in the file, so each opening has to ask for
    // it.
    execute("PRAGMA foreign_keys=ON");
  }
  ~SqliteDatabase() override { sqlite3_close(db_); }

  Statement prepare(std::string_view sql) override { return Statement(std::make_unique<SqliteStatement>(db_, sql)); }
  void execute(std::string_view sql) override {
    char* error = nullptr;
    // sqlite3_exec needs a terminated string, which a string_view does not promise, hence the
    // copy. The error text is SQLite's allocation and is copied before it is freed.
    if (const int status = sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &error); status != SQLITE_OK) {
      std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      if (is_locked(status)) throw DatabaseBusy(message);
      throw std::runtime_error(message);
    }
  }
  // Takes the write lock at the start. A plain BEGIN would take it at the first write, where a
  // transaction that has already read can be refused because another writer got in between.
  void begin_writing() override { execute("BEGIN IMMEDIATE"); }
  // With no waiting time, a locked file gives DatabaseBusy at once.
  void fail_fast_when_locked() override { sqlite3_busy_timeout(db_, 0); }
  std::int64_t changes() override { return sqlite3_changes64(db_); }
  std::int64_t last_insert_id() override { return sqlite3_last_insert_rowid(db_); }
  void migrate(const std::vector<Migration>& migrations) override {
    execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    // Each step under BEGIN IMMEDIATE: a second service on the same file waits, then finds it done.
    apply_in_turn(*this, migrations, [](const char* sql) { return std::string(sql); });
  }
  // SQLite runs hold no lock and other runs are reported as over, so refund_unanswered does not
  // spare their recent charges.
  void hold_run(std::string_view) override {}
  bool other_run_alive(std::string_view) override { return false; }

 private:
  sqlite3* db_ = nullptr;
};

// --- PostgreSQL ------------------------------------------------------------------------------------

// The advisory locks every instance takes: writing, and migrating the schema.
constexpr const char* writer_lock = "SELECT pg_advisory_xact_lock(7307261)";
// Separate from the writer's key because it is held differently: by the session across all the
// steps, while the writer lock is taken and released with each step's transaction.
constexpr std::int64_t migration_lock = 7307262;

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

class PostgresDatabase;

// Collects parameters and sends nothing until the first next(), so a mistake in the SQL shows up
// there and not in prepare(). The whole result is then held in memory and `row_` walks over it.
// Values bound after that first next() have no effect.
class PostgresStatement final : public Statement::Backend {
 public:
  PostgresStatement(PostgresDatabase& db, std::string sql) : db_(db), sql_(std::move(sql)) {}
  void bind(int index, SqlValue value) override {
    if (index < 1) throw std::runtime_error("bind: parameters count from 1");
    if (params_.size() < static_cast<std::size_t>(index)) params_.resize(static_cast<std::size_t>(index));
    params_[static_cast<std::size_t>(index) - 1] = std::move(value);
  }
  bool next() override;
  std::int64_t integer(int column) const override {
    const char* value = PQgetvalue(result_.get(), row_, column);
    // Values arrive as text. libpq gives an empty string for NULL, which reads as 0, the same as
    // SQLite's column access.
    return value ? std::strtoll(value, nullptr, 10) : 0;
  }
  std::string text(int column) const override {
    return std::string(PQgetvalue(result_.get(), row_, column),
                       static_cast<std::size_t>(PQgetlength(result_.get(), row_, column)));
  }
  bool is_null(int column) const override { return PQgetisnull(result_.get(), row_, column) != 0; }

 private:
  PostgresDatabase& db_;
  std::string sql_;
  std::vector<SqlValue> params_;
  Result result_{nullptr, &PQclear};
  int row_ = -1;
};

// Owns the one connection and follows its transaction state in `in_transaction_`, which decides
// whether run() must open a transaction for a write. That state holds only if transactions begin
// through begin_writing() and end through execute().
class PostgresDatabase final : public Database {
 public:
  PostgresDatabase(const std::string& url, const std::string& password) {
    std::vector<const char*> keys = {"dbname", "client_encoding", "connect_timeout", "application_name"};
    std::vector<const char*> values = {url.c_str(), "UTF8", "5", "parsolet-service"};
    // libpq lets later entries override what an earlier "dbname" URL contains, so a password given
    // separately wins over one in the URL. An empty one is left out, and the URL's stays in force.
    if (!password.empty()) {
      keys.push_back("password");
      values.push_back(password.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    connection_ = PQconnectdbParams(keys.data(), values.data(), /*expand_dbname=*/1);
    // A failed connection still has an object to release. Its message is copied first, since
    // PQfinish frees it.
    if (connection_ == nullptr || PQstatus(connection_) != CONNECTION_OK) {
      std::string message = connection_ ? PQerrorMessage(connection_) : "out of memory";
      PQfinish(connection_);
      connection_ = nullptr;
      throw std::runtime_error("cannot connect to the database: " + message);
    }
    // The server's notices ("already exists, skipping") are not news to anyone.
    PQsetNoticeProcessor(connection_, [](void*, const char*) {}, nullptr);
    // Matches the 5 seconds that SQLite waits. When it runs out, check() sees SQLSTATE 55P03 and
    // throws DatabaseBusy.
    execute("SET lock_timeout = '5s'");
  }
  ~PostgresDatabase() override { PQfinish(connection_); }

  Statement prepare(std::string_view sql) override {
    return Statement(std::make_unique<PostgresStatement>(*this, postgresql_statement(sql)));
  }
  void execute(std::string_view sql) override {
    std::string text(sql);
    check(PQexec(connection_, text.c_str()), text);
    // Transaction ends its work through this method, so the flag is cleared here, and only once
    // the server has accepted the statement.
    if (starts_with_word(sql, "COMMIT") || starts_with_word(sql, "ROLLBACK")) in_transaction_ = false;
  }
  // The writer lock belongs to the transaction, so COMMIT or ROLLBACK releases it and no unlock is
  // needed. Once it is granted, other instances' writers wait, and what is read next stays true
  // until the commit.
  void begin_writing() override {
    execute("BEGIN");
    in_transaction_ = true;
    try {
      execute(writer_lock);
    } catch (...) {
      // No Transaction object owns this one yet: end it here.
      PQclear(PQexec(connection_, "ROLLBACK"));
      in_transaction_ = false;
      throw;
    }
  }
  void fail_fast_when_locked() override { execute("SET lock_timeout = '250ms'"); }
  std::int64_t changes() override { return changes_; }
  // lastval() is the last sequence value drawn in this session, so call this right after the
  // insert, before another one draws from a sequence.
  std::int64_t last_insert_id() override {
    Result result = check(PQexec(connection_, "SELECT lastval()"), "lastval");
    return std::strtoll(PQgetvalue(result.get(), 0, 0), nullptr, 10);
  }
  void migrate(const std::vector<Migration>& migrations) override {
    // A session lock across all the steps: a second instance starting now waits, then finds the
    // schema at the newest version.
    execute("SELECT pg_advisory_lock(" + std::to_string(migration_lock) + ")");
    try {
      execute("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)");
      apply_in_turn(*this, migrations, [](const char* sql) { return postgresql_schema(sql); });
    } catch (...) {
      // By now the failed step's Transaction has rolled back, so the server accepts statements
      // again. PQexec is used directly so that a failed unlock cannot replace the original
      // exception.
      PQclear(PQexec(connection_, ("SELECT pg_advisory_unlock(" + std::to_string(migration_lock) + ")").c_str()));
      throw;
    }
    execute("SELECT pg_advisory_unlock(" + std::to_string(migration_lock) + ")");
  }

  // A run holds a session advisory lock named after it: the server lets go of it when the
  // instance's connection ends, however the instance ended.
  void hold_run(std::string_view run) override {
    prepare("SELECT pg_advisory_lock(hashtextextended(?1, 0))").bind(1, run).run();
  }
  // Tries the lock that a living run holds: refused means alive, granted means the run is over,
  // and the lock is given back at once. A session can take its own advisory lock again, so asking
  // about this instance's own run would answer false; refund_unanswered asks only about others.
  bool other_run_alive(std::string_view run) override {
    auto taken = prepare("SELECT pg_try_advisory_lock(hashtextextended(?1, 0))");
    taken.bind(1, run);
    taken.next();
    if (taken.text(0) != "t") return true;
    prepare("SELECT pg_advisory_unlock(hashtextextended(?1, 0))").bind(1, run).run();
    return false;
  }

  // Runs one statement of the shared dialect, already rewritten; a write outside a transaction
  // takes the writer lock in one of its own.
  Result run(const std::string& sql, const std::vector<SqlValue>& params) {
    // An UPDATE on its own becomes BEGIN, writer lock, UPDATE, COMMIT; inside a Transaction it is
    // sent alone, under the lock already held. Statements starting with SELECT never open one.
    bool own_transaction = !in_transaction_ && !starts_with_word(sql, "SELECT");
    if (own_transaction) begin_writing();
    try {
      // `values` points into `texts`, which is sized up front so that the pointers stay valid
      // until the call. A pointer left null sends SQL NULL, and type 0 lets the server infer the
      // type.
      std::vector<std::string> texts(params.size());
      std::vector<const char*> values(params.size(), nullptr);
      std::vector<Oid> types(params.size(), 0);
      for (std::size_t i = 0; i < params.size(); ++i) {
        if (auto* number = std::get_if<std::int64_t>(&params[i])) {
          texts[i] = std::to_string(*number);
          values[i] = texts[i].c_str();
          types[i] = 20;  // int8
        } else if (auto* text = std::get_if<std::string>(&params[i])) {
          values[i] = text->c_str();
        }
      }
      Result result = check(PQexecParams(connection_, sql.c_str(), static_cast<int>(params.size()), types.data(),
                                         values.data(), nullptr, nullptr, 0),
                            sql);
      // Queries that return rows leave `changes_` alone, so a SELECT between a write and changes()
      // does no harm. For "INSERT 0 1" PQcmdTuples gives "1"; for commands without a count it
      // gives an empty string, read as 0.
      if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) {
        const char* tuples = PQcmdTuples(result.get());
        changes_ = tuples && *tuples ? std::strtoll(tuples, nullptr, 10) : 0;
      }
      if (own_transaction) execute("COMMIT");
      return result;
    } catch (...) {
      // Only a transaction opened here is ended here; a surrounding one is left to its Transaction
      // object. The direct PQexec keeps the original exception.
      if (own_transaction) {
        PQclear(PQexec(connection_, "ROLLBACK"));
        in_transaction_ = false;
      }
      throw;
    }
  }

 private:
  // Takes ownership of `raw`, so the result is freed on each path, including the throws. A null
  // result, as when memory runs out, counts as a fatal error and takes its message from the
  // connection.
  Result check(PGresult* raw, std::string_view what) {
    Result result(raw, &PQclear);
    auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
    std::string message = result ? PQresultErrorMessage(result.get()) : PQerrorMessage(connection_);
    const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
    std::string sqlstate = state ? state : "";
    // Only the first 80 characters of the statement go in, which keeps long SQL from filling the
    // message. The text is complete before PQreset, which would discard the connection's own.
    message = std::string(what.substr(0, 80)) + ": " + message;
    if (PQstatus(connection_) == CONNECTION_BAD) {
      // The server went away or restarted: the next request finds a fresh connection.
      in_transaction_ = false;
      PQreset(connection_);
      throw DatabaseBusy(message);
    }
    // lock_not_available (the lock timeout), deadlock_detected, query_canceled, serialization_failure
    if (sqlstate == "55P03" || sqlstate == "40P01" || sqlstate == "57014" || sqlstate == "40001") {
      throw DatabaseBusy(message);
    }
    throw std::runtime_error(message);
  }

  PGconn* connection_ = nullptr;
  bool in_transaction_ = false;
  std::int64_t changes_ = 0;
};

// Defined after PostgresDatabase because it needs run(). `row_` starts at -1, so the first call
// lands on row 0; a write has no rows and returns false straight away.
bool PostgresStatement::next() {
  if (!result_) {
    result_ = db_.run(sql_, params_);
    row_ = -1;
  }
  ++row_;
  return row_ < PQntuples(result_.get());
}

}  // namespace

// Turns "INSERT OR IGNORE INTO t (a) VALUES (?1)" into "INSERT INTO t (a) VALUES ($1) ON CONFLICT
// DO NOTHING": "INSERT " is copied, copying resumes at index 17, and the clause is added at the
// very end. The statement must therefore not end in a semicolon.
std::string postgresql_statement(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 32);
  bool ignore = false;
  std::size_t i = 0;
  if (starts_with_word(sql, "INSERT OR IGNORE")) {
    std::size_t at = std::string_view(sql).find("OR IGNORE");
    out.append(sql.substr(0, at));
    i = at + std::string_view("OR IGNORE ").size();
    ignore = true;
  }
  // Holds the quote character while inside a literal or a quoted name, so a ?1 in there is copied
  // unchanged. A doubled quote closes and reopens the literal, which comes to the same thing.
  char quote = 0;
  for (; i < sql.size(); ++i) {
    char c = sql[i];
    if (quote) {
      if (c == quote) quote = 0;
      out.push_back(c);
    } else if (c == '\'' || c == '"') {
      quote = c;
      out.push_back(c);
    } else if (c == '?' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
      out.push_back('$');
    } else {
      out.push_back(c);
    }
  }
  if (ignore) out += " ON CONFLICT DO NOTHING";
  return out;
}

std::string postgresql_schema(std::string_view sql) {
  std::string out(sql);
  // Must come before the general replacement, which would turn the key into BIGINT and leave it
  // without a sequence. The word boundary keeps names such as user_id from matching, since an
  // underscore counts as part of a word. Both patterns are case-sensitive.
  out = std::regex_replace(out, std::regex(R"(\bid INTEGER PRIMARY KEY( AUTOINCREMENT)?)"), "id BIGSERIAL PRIMARY KEY");
  out = std::regex_replace(out, std::regex(R"(\bINTEGER\b)"), "BIGINT");
  return out;
}

// A location without a known prefix is taken as a SQLite path: "sqlite:data.db" and "data.db" open
// the same file. The password is used for PostgreSQL only.
std::unique_ptr<Database> Database::open(const std::string& location, const std::string& password) {
  if (location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0) {
    return std::make_unique<PostgresDatabase>(location, password);
  }
  std::string path = location.rfind("sqlite:", 0) == 0 ? location.substr(7) : location;
  return std::make_unique<SqliteDatabase>(path);
}

// Covers early returns and exceptions alike. A failing ROLLBACK is swallowed, because a throw from
// a destructor would end the process.
Transaction::~Transaction() {
  if (!done_) {
    try {
      db_.execute("ROLLBACK");
    } catch (...) {
    }
  }
}

void Transaction::commit() {
  db_.execute("COMMIT");
  // Set only after COMMIT succeeded; if it throws, the destructor still rolls back.
  done_ = true;
}

}  // namespace parsolet::service
