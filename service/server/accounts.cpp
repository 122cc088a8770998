/*
 * Signs people in by mailed one-time codes and keeps the resulting sessions, with state held in
 * database tables. issue_code checks the send limits, then stores a salted hash and hands the
 * plain code back; withdraw_code takes such a send back. verify_code compares a typed code with
 * the live hashes, creates the user on first sign-in, perhaps with a bonus, and opens a session
 * whose token is likewise stored only as a hash. Callers pass the current time in milliseconds as
 * `at`, and rows count as live while their expiry is strictly later.
 */
#include "server/accounts.hpp"

#include "server/digest.hpp"

#include <cstdio>

namespace parsolet::service {

namespace {
constexpr std::int64_t hour_ms = 60 * 60 * 1000;
constexpr std::int64_t day_ms = 24 * hour_ms;

// Rounds up, so a caller who waits the returned seconds is not early: 1 ms left gives 1, and 1,500
// ms gives 2.
std::int64_t seconds_until(std::int64_t then, std::int64_t at) { return (then - at + 999) / 1000; }
}  // namespace

Accounts::Issued Accounts::issue_code(const std::string& address, const std::string& client, std::int64_t at) {
  Issued issued;
  Transaction transaction(db_);
  auto last = db_.prepare("SELECT MAX(sent_at) FROM code_sends WHERE email = ?1");
  last.bind(1, address);
  // MAX over no rows still yields one row holding null, hence the null check for an address with
  // no recorded send. With an interval of 60 seconds, a request 59,001 ms after the last send is
  // told to wait 1 second, and one at exactly 60,000 ms passes.
  if (last.next() && !last.is_null(0) && last.integer(0) + rules_.send_interval_seconds * 1000 > at) {
    issued.retry_after = seconds_until(last.integer(0) + rules_.send_interval_seconds * 1000, at);
    return issued;
  }
  auto hour = db_.prepare("SELECT COUNT(*), MIN(sent_at) FROM code_sends WHERE email = ?1 AND sent_at > ?2");
  hour.bind(1, address).bind(2, at - hour_ms);
  if (hour.next() && hour.integer(0) >= rules_.sends_per_hour_per_address) {
    // The oldest send in the window is the first to leave it, so the count drops one hour after
    // that send.
    issued.retry_after = seconds_until(hour.integer(1) + hour_ms, at);
    return issued;
  }
  auto recent = db_.prepare("SELECT COUNT(*), MIN(sent_at) FROM code_sends WHERE client = ?1 AND sent_at > ?2");
  recent.bind(1, client).bind(2, at - hour_ms);
  if (recent.next() && recent.integer(0) >= rules_.sends_per_hour_per_client) {
    issued.retry_after = seconds_until(recent.integer(1) + hour_ms, at);
    return issued;
  }
  // A new code never replaces the ones already mailed: someone may be typing one of them.
  auto live = db_.prepare("SELECT COUNT(*), MIN(expires_at) FROM sign_in_codes WHERE email = ?1 AND expires_at > ?2");
  live.bind(1, address).bind(2, at);
  if (live.next() && live.integer(0) >= rules_.live_codes_per_address) {
    // A place frees up when the earliest of the live codes expires.
    issued.retry_after = seconds_until(live.integer(1), at);
    return issued;
  }
  char digits[8];
  // The padding keeps leading zeros, so 42 becomes "000042". verify_code hashes the typed text as
  // it stands, so "42" would not match.
  std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(random_number() % 1000000));
  issued.code = digits;
  std::string salt = random_hex(16);
  // Sends are kept for a day, longer than the hourly counts look back. The cutoffs for failures
  // and codes are the exact complement of the `>` tests in verify_code, so no row that still
  // counts there is removed.
  db_.prepare("DELETE FROM code_sends WHERE sent_at <= ?1").bind(1, at - day_ms).run();
  db_.prepare("DELETE FROM code_failures WHERE at <= ?1").bind(1, at - day_ms).run();
  db_.prepare("DELETE FROM sign_in_codes WHERE expires_at <= ?1").bind(1, at).run();
  db_.prepare("INSERT INTO code_sends (email, client, sent_at) VALUES (?1, ?2, ?3)")
      .bind(1, address)
      .bind(2, client)
      .bind(3, at)
      .run();
  // Must be read before the next insert, which changes the last id. withdraw_code needs both ids.
  issued.send_id = db_.last_insert_id();
  db_.prepare("INSERT INTO sign_in_codes (email, salt, code_hash, sent_at, expires_at) VALUES (?1, ?2, ?3, ?4, ?5)")
      .bind(1, address)
      .bind(2, salt)
      .bind(3, sha256_hex(salt + issued.code))
      .bind(4, at)
      .bind(5, at + rules_.code_minutes * 60 * 1000)
      .run();
  issued.code_id = db_.last_insert_id();
  transaction.commit();
  return issued;
}

// Removes both rows of one issue_code call, so the send no longer counts towards the limits and
// its code can't be used.
void Accounts::withdraw_code(const Issued& issued) {
  Transaction transaction(db_);
  db_.prepare("DELETE FROM code_sends WHERE id = ?1").bind(1, issued.send_id).run();
  db_.prepare("DELETE FROM sign_in_codes WHERE id = ?1").bind(1, issued.code_id).run();
  transaction.commit();
}

Accounts::SignIn Accounts::verify_code(const std::string& address, const std::string& code,
                                       const std::optional<std::string>& device_id, const std::string& client,
                                       std::int64_t at) {
  SignIn sign_in;
  Transaction transaction(db_);
  // Wrong codes count against the address for a day, from every client and across resends; within
  // a code's lifetime one client has `code_attempts` of them, so a stranger's guesses cannot use up
  // the owner's.
  auto today = db_.prepare("SELECT COUNT(*), MIN(at) FROM code_failures WHERE email = ?1 AND at > ?2");
  today.bind(1, address).bind(2, at - day_ms);
  if (today.next() && today.integer(0) >= rules_.code_failures_per_day) {
    sign_in.outcome = SignIn::Outcome::too_many_failures;
    sign_in.retry_after = seconds_until(today.integer(1) + day_ms, at);
    return sign_in;
  }
  auto mine = db_.prepare("SELECT COUNT(*) FROM code_failures WHERE email = ?1 AND client = ?2 AND at > ?3");
  mine.bind(1, address).bind(2, client).bind(3, at - rules_.code_minutes * 60 * 1000);
  // A client out of attempts gets wrong_code even for the right code. No hash is compared then, so
  // any_live stays false and no further failure is charged to the address.
  bool may_try = mine.next() && mine.integer(0) < rules_.code_attempts;
  bool matched = false;
  bool any_live = false;
  if (may_try) {
    auto live = db_.prepare("SELECT salt, code_hash FROM sign_in_codes WHERE email = ?1 AND expires_at > ?2");
    live.bind(1, address).bind(2, at);
    // Several codes may be live at once, each with its own salt, so the typed code is hashed
    // afresh for each row until one matches.
    while (!matched && live.next()) {
      any_live = true;
      matched = sha256_hex(live.text(0) + code) == live.text(1);
    }
  }
  if (!matched) {
    // A guess counts as a failure only if there was a live code to compare it with. This path
    // commits for itself because it returns before the commit at the end.
    if (any_live) {
      db_.prepare("INSERT INTO code_failures (email, client, at) VALUES (?1, ?2, ?3)")
          .bind(1, address)
          .bind(2, client)
          .bind(3, at)
          .run();
      transaction.commit();
    }
    sign_in.outcome = SignIn::Outcome::wrong_code;
    return sign_in;
  }
  // One success uses up every code of the address, including others mailed and not yet typed.
  db_.prepare("DELETE FROM sign_in_codes WHERE email = ?1").bind(1, address).run();

  auto existing = db_.prepare("SELECT id FROM users WHERE email = ?1");
  existing.bind(1, address);
  if (existing.next()) {
    sign_in.user_id = existing.integer(0);
  } else {
    db_.prepare("INSERT INTO users (email, credits, created_at) VALUES (?1, 0, ?2)").bind(1, address).bind(2, at).run();
    sign_in.user_id = db_.last_insert_id();
    // Whole days counted from time zero, not a sliding 24 hours: the last millisecond before a
    // multiple of day_ms and the one after it fall on different days, and the cap starts afresh.
    std::int64_t day = at / day_ms;
    if (!device_id) {
      sign_in.bonus_skipped = "no_device";
    } else {
      auto used = db_.prepare("SELECT 1 FROM signup_bonuses WHERE device_id = ?1");
      used.bind(1, *device_id);
      auto bonuses_today = db_.prepare("SELECT COUNT(*) FROM signup_bonuses WHERE client = ?1 AND day = ?2");
      bonuses_today.bind(1, client).bind(2, day);
      // The device is tested first, so "device" is reported even when the client's daily cap is
      // reached too. With a signup_bonus of 0, an eligible user gets neither a bonus nor a skip
      // reason.
      if (used.next()) {
        sign_in.bonus_skipped = "device";
      } else if (bonuses_today.next() && bonuses_today.integer(0) >= rules_.bonus_daily_ip_cap) {
        sign_in.bonus_skipped = "ip";
      } else if (rules_.signup_bonus > 0) {
        db_.prepare("INSERT INTO signup_bonuses (device_id, client, day, user_id) VALUES (?1, ?2, ?3, ?4)")
            .bind(1, *device_id)
            .bind(2, client)
            .bind(3, day)
            .bind(4, sign_in.user_id)
            .run();
        credits_.add(sign_in.user_id, rules_.signup_bonus, "signup_bonus", std::nullopt, at);
        sign_in.bonus = rules_.signup_bonus;
      }
    }
  }
  // The plain token exists only in the returned result; the table gets its hash, which is what
  // session_user and end_session expect to be given.
  sign_in.token = random_hex(32);
  db_.prepare("DELETE FROM sessions WHERE expires_at <= ?1").bind(1, at).run();
  db_.prepare("INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?1, ?2, ?3, ?4)")
      .bind(1, sha256_hex(sign_in.token))
      .bind(2, sign_in.user_id)
      .bind(3, at)
      .bind(4, at + rules_.session_days * day_ms)
      .run();
  transaction.commit();
  sign_in.outcome = SignIn::Outcome::signed_in;
  return sign_in;
}

std::optional<Accounts::Account> Accounts::account(std::int64_t user_id) {
  auto query = db_.prepare("SELECT email, credits FROM users WHERE id = ?1");
  query.bind(1, user_id);
  if (!query.next()) return std::nullopt;
  return Account{query.text(0), query.integer(1)};
}

// Expiry is tested in the query, so an expired session is refused even while its row awaits the
// purge in verify_code. A lookup does not extend the session.
std::optional<std::int64_t> Accounts::session_user(const std::string& token_hash, std::int64_t at) {
  auto query = db_.prepare("SELECT user_id FROM sessions WHERE token_hash = ?1 AND expires_at > ?2");
  query.bind(1, token_hash).bind(2, at);
  if (!query.next()) return std::nullopt;
  return query.integer(0);
}

void Accounts::end_session(const std::string& token_hash) {
  // A hash with no matching row deletes nothing, so ending a session twice does no harm.
  db_.prepare("DELETE FROM sessions WHERE token_hash = ?1").bind(1, token_hash).run();
}

}  // namespace parsolet::service
