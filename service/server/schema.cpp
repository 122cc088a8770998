/*
 * Defines the service's SQLite tables and indexes as numbered migrations, each pairing a version
 * with its SQL text. Nothing is executed here; schema_migrations hands the list to whoever applies
 * it. Accounts are the centre of the layout: sessions, ledger entries, bonuses, orders and pending
 * charges refer to users(id), while sign-in codes are keyed by email. The indexes on pending
 * orders are partial, so a query can use them only if it also asks for status = 'pending', as the
 * statements in Orders do.
 */
#include "server/schema.hpp"

namespace parsolet::service {

namespace {

// The schema's first version is the one the service had before it counted versions: every
// statement is IF NOT EXISTS, so a database of that time takes it where it stands.
const char* const first_schema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  credits INTEGER NOT NULL CHECK (credits >= 0),
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS codes (
  email TEXT PRIMARY KEY,
  salt TEXT NOT NULL,
  code_hash TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts_left INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS code_sends (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL,
  client TEXT NOT NULL,
  sent_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS code_sends_email ON code_sends(email, sent_at);
CREATE INDEX IF NOT EXISTS code_sends_client ON code_sends(client, sent_at);
CREATE TABLE IF NOT EXISTS signup_bonuses (
  id INTEGER PRIMARY KEY,
  device_id TEXT NOT NULL UNIQUE,
  client TEXT NOT NULL,
  day INTEGER NOT NULL,
  user_id INTEGER NOT NULL REFERENCES users(id));
CREATE INDEX IF NOT EXISTS signup_bonuses_client ON signup_bonuses(client, day);
CREATE TABLE IF NOT EXISTS ledger (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id),
  delta INTEGER NOT NULL,
  balance_after INTEGER NOT NULL,
  reason TEXT NOT NULL,
  note TEXT,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS ledger_user ON ledger(user_id, id);
CREATE TABLE IF NOT EXISTS analyses (
  text_hash TEXT PRIMARY KEY,
  answer TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS orders (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  out_trade_no TEXT NOT NULL UNIQUE,
  user_id INTEGER NOT NULL REFERENCES users(id),
  package_name TEXT NOT NULL,
  amount_cents INTEGER NOT NULL,
  credits INTEGER NOT NULL,
  bonus_credits INTEGER NOT NULL,
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  paid_at INTEGER,
  expires_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS orders_user ON orders(user_id, id);
CREATE INDEX IF NOT EXISTS orders_pending_expiry ON orders(expires_at) WHERE status = 'pending';
CREATE INDEX IF NOT EXISTS orders_pending_user ON orders(user_id, expires_at) WHERE status = 'pending';
CREATE TABLE IF NOT EXISTS sign_in_codes (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL,
  salt TEXT NOT NULL,
  code_hash TEXT NOT NULL,
  sent_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS sign_in_codes_email ON sign_in_codes(email, expires_at);
CREATE INDEX IF NOT EXISTS sign_in_codes_expiry ON sign_in_codes(expires_at);
CREATE TABLE IF NOT EXISTS code_failures (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL,
  client TEXT NOT NULL,
  at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS code_failures_email ON code_failures(email, at);
CREATE INDEX IF NOT EXISTS code_failures_client ON code_failures(email, client, at);
CREATE INDEX IF NOT EXISTS code_failures_at ON code_failures(at);
CREATE TABLE IF NOT EXISTS pending_charges (
  ledger_id INTEGER PRIMARY KEY REFERENCES ledger(id),
  user_id INTEGER NOT NULL REFERENCES users(id),
  amount INTEGER NOT NULL,
  run TEXT NOT NULL,
  created_at INTEGER NOT NULL);
)sql";

// Order matters, since version 2 alters a table that version 1 creates. SQLite's ADD COLUMN has no
// IF NOT EXISTS form, so a second run of version 2 on the same database fails with a duplicate
// column. For the same reason the translation column must not also be written into first_schema: a
// fresh database would then fail at version 2. Rows stored before the change read NULL as their
// translation.
const std::vector<Migration> migrations = {
    {1, first_schema},
    // A sentence's translation, from the operator's translator, kept with its analysis.
    {2, "ALTER TABLE analyses ADD COLUMN translation TEXT;"},
};

}  // namespace

// The reference is to a vector built during static initialization, so it stays valid while the
// program runs, but a static initializer in another source file must not rely on it being filled
// yet.
const std::vector<Migration>& schema_migrations() { return migrations; }

}  // namespace parsolet::service
