/*
 * Moves credits between balances and the ledger, and carries an analysis charge from taken to
 * settled. charge_analysis takes the cost and leaves a pending_charges row; settle_analysis,
 * give_back and refund_unanswered each delete that row first and refund only if it was still
 * there, so a charge cannot be returned twice. Balances change here through add(), which opens no
 * transaction of its own and relies on its caller's. Answers are kept per key, not per user, so
 * one stored answer serves later askers.
 */
#include "server/credits.hpp"

#include <map>

namespace parsolet::service {

using nlohmann::json;

// An unknown user reads as 0, just like an empty account, so charge_analysis refuses such a user
// any positive cost.
std::int64_t Credits::balance(std::int64_t user_id) {
  auto query = db_.prepare("SELECT credits FROM users WHERE id = ?1");
  query.bind(1, user_id);
  return query.next() ? query.integer(0) : 0;
}

// The balance is read back after the update instead of computed, so `balance_after` is what the
// table holds: 100 with a delta of -30 records 70. That is exact only while the caller's
// transaction keeps other writers out between the two statements.
std::int64_t Credits::add(std::int64_t user_id, std::int64_t delta, const std::string& reason,
                          const std::optional<std::string>& note, std::int64_t at) {
  db_.prepare("UPDATE users SET credits = credits + ?1 WHERE id = ?2").bind(1, delta).bind(2, user_id).run();
  std::int64_t after = balance(user_id);
  auto insert = db_.prepare(
      "INSERT INTO ledger (user_id, delta, balance_after, reason, note, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  insert.bind(1, user_id).bind(2, delta).bind(3, after).bind(4, reason).bind(6, at);
  // A missing note is stored as NULL, which ledger() turns back into nullopt and not into an empty
  // string.
  if (note) {
    insert.bind(5, *note);
  } else {
    insert.bind_null(5);
  }
  insert.run();
  return after;
}

// Check and charge share one transaction, so two requests cannot both spend the same credits. With
// a balance of 30 and a cost of 50 it returns id 0 and balance 30, and the transaction rolls back
// unused; with 80 it writes a -50 ledger row and returns 30.
Credits::Charge Credits::charge_analysis(std::int64_t user_id, std::int64_t cost, const std::string& note,
                                         const std::string& run, std::int64_t at) {
  Transaction transaction(db_);
  Charge charge;
  charge.balance = balance(user_id);
  if (charge.balance < cost) return charge;
  charge.balance = add(user_id, -cost, "analysis", note, at);
  // Must be read straight after add(), while the ledger row is still the last insert; it ties the
  // pending row to that ledger row.
  charge.id = db_.last_insert_id();
  db_.prepare("INSERT INTO pending_charges (ledger_id, user_id, amount, run, created_at) VALUES (?1, ?2, ?3, ?4, ?5)")
      .bind(1, charge.id)
      .bind(2, user_id)
      .bind(3, cost)
      .bind(4, run)
      .bind(5, at)
      .run();
  transaction.commit();
  return charge;
}

void Credits::give_back(std::int64_t charge_id, std::int64_t user_id, std::int64_t cost, std::int64_t at) {
  Transaction transaction(db_);
  db_.prepare("DELETE FROM pending_charges WHERE ledger_id = ?1").bind(1, charge_id).run();
  // No row deleted means the charge was already settled or refunded, and nothing moves.
  if (db_.changes() == 1) add(user_id, cost, "refund", std::nullopt, at);
  transaction.commit();
}

Credits::Settled Credits::settle_analysis(std::int64_t charge_id, std::int64_t user_id, std::int64_t cost,
                                          const std::string& key, const json& answer, std::int64_t at) {
  Settled settled;
  settled.answer = answer;
  Transaction transaction(db_);
  db_.prepare("DELETE FROM pending_charges WHERE ledger_id = ?1").bind(1, charge_id).run();
  // False when refund_unanswered got here first. The answer is still stored below, and the user
  // keeps the refund.
  settled.charged = db_.changes() == 1;
  // Invalid UTF-8 in the answer is replaced when dumped; the default handler would throw and undo
  // the settlement.
  db_.prepare("INSERT OR IGNORE INTO analyses (text_hash, answer, created_at) VALUES (?1, ?2, ?3)")
      .bind(1, key)
      .bind(2, answer.dump(-1, ' ', false, json::error_handler_t::replace))
      .bind(3, at)
      .run();
  // Read before add() runs, whose own statements would overwrite the count. It is 0 when the key
  // was already stored.
  settled.stored_first = db_.changes() == 1;
  if (!settled.stored_first) {
    // Another instance analysed the same sentence at the same moment and stored it first: the
    // sentence is charged once, so this charge goes back, and the answer is the stored one.
    if (settled.charged) add(user_id, cost, "refund", std::nullopt, at);
    settled.charged = false;
    if (auto first = stored_answer(key)) settled.answer = *first;
  }
  transaction.commit();
  settled.balance = balance(user_id);
  return settled;
}

std::optional<json> Credits::stored_answer(const std::string& key) {
  auto seen = db_.prepare("SELECT answer, translation FROM analyses WHERE text_hash = ?1");
  seen.bind(1, key);
  if (!seen.next()) return std::nullopt;
  json answer = json::parse(seen.text(0));
  // The translation lives in its own column and is merged into the "result" object on each read;
  // an answer without such an object is returned as stored.
  if (!seen.is_null(1) && answer.is_object()) {
    auto result = answer.find("result");
    if (result != answer.end() && result->is_object()) (*result)["translation"] = seen.text(1);
  }
  return answer;
}

void Credits::store_translation(const std::string& key, const std::string& translation) {
  db_.prepare("UPDATE analyses SET translation = ?2 WHERE text_hash = ?1").bind(1, key).bind(2, translation).run();
}

void Credits::refund_unanswered(const std::string& run, std::int64_t stale_before,
                                const std::function<bool(const std::string& run)>& run_alive, std::int64_t at) {
  auto rows = db_.prepare("SELECT ledger_id, run, created_at FROM pending_charges WHERE run <> ?1 OR created_at <= ?2");
  rows.bind(1, run).bind(2, stale_before);
  std::vector<std::int64_t> unanswered;
  std::map<std::string, bool> alive;  // other instances' runs that are still serving
  while (rows.next()) {
    std::string other = rows.text(1);
    // Only another run's recent charge needs the liveness check. This run's rows are here because
    // they are stale, and a stale charge is refunded even if its run is alive. The map asks
    // `run_alive` once per run, however many charges it has.
    if (other != run && rows.integer(2) > stale_before) {
      auto known = alive.find(other);
      if (known == alive.end()) known = alive.emplace(other, run_alive(other)).first;
      if (known->second) continue;  // its analysis may still answer
    }
    unanswered.push_back(rows.integer(0));
  }
  // Each refund has its own short transaction and looks the charge up again, since it may have
  // been settled after the list was read. In that case `continue` lets the transaction roll back
  // with nothing changed.
  for (auto ledger_id : unanswered) {
    Transaction transaction(db_);
    auto charge = db_.prepare("SELECT user_id, amount FROM pending_charges WHERE ledger_id = ?1");
    charge.bind(1, ledger_id);
    if (!charge.next()) continue;
    std::int64_t user_id = charge.integer(0);
    std::int64_t amount = charge.integer(1);
    db_.prepare("DELETE FROM pending_charges WHERE ledger_id = ?1").bind(1, ledger_id).run();
    add(user_id, amount, "refund", std::nullopt, at);
    transaction.commit();
  }
}

std::optional<std::int64_t> Credits::adjust(const std::string& email, std::int64_t delta, const std::string& note,
                                            std::int64_t at, std::string& error) {
  Transaction transaction(db_);
  auto user = db_.prepare("SELECT id, credits FROM users WHERE email = ?1");
  user.bind(1, email);
  if (!user.next()) {
    error = "no account for " + email;
    return std::nullopt;
  }
  // Checked inside the transaction that applies it, so the balance cannot move in between. From
  // 100, a delta of -100 is accepted and leaves 0; -101 is refused.
  if (user.integer(1) + delta < 0) {
    error = "the balance would go below zero";
    return std::nullopt;
  }
  std::int64_t after = add(user.integer(0), delta, "admin_adjust", note.empty() ? std::nullopt : std::optional(note), at);
  transaction.commit();
  return after;
}

std::vector<Credits::LedgerRow> Credits::ledger(std::int64_t user_id, std::int64_t before_id, std::int64_t count,
                                                bool& more) {
  auto rows = db_.prepare(
      "SELECT id, delta, balance_after, reason, note, created_at FROM ledger WHERE user_id = ?1 AND id < ?2"
      " ORDER BY id DESC LIMIT ?3");
  // One row more than asked for is fetched to learn whether older ones exist. With a count of 2
  // and ids 9, 7 and 4, the page holds 9 and 7 and `more` becomes true; the last id, 7, is then
  // the `before_id` of the next page.
  rows.bind(1, user_id).bind(2, before_id).bind(3, count + 1);
  std::vector<LedgerRow> page;
  more = false;
  while (rows.next()) {
    if (static_cast<std::int64_t>(page.size()) == count) {
      more = true;
      break;
    }
    page.push_back({rows.integer(0), rows.integer(1), rows.integer(2), rows.text(3),
                    rows.is_null(4) ? std::nullopt : std::optional(rows.text(4)), rows.integer(5)});
  }
  return page;
}

}  // namespace parsolet::service
