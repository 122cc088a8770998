/*
 * Keeps the rows of the orders table and moves each order out of 'pending' at most once, either to
 * 'closed' by expiry or to 'paid' by payment. Both updates demand status = 'pending', so whichever
 * runs first wins. Neither placing nor paying looks at expires_at, so close_expired has to run
 * before them for an overdue order to count as closed. Reads share one column list and one row
 * reader.
 */
#include "server/orders.hpp"

namespace parsolet::service {

namespace {

// read_order picks columns by position, so a change to this list must be matched there. The
// trailing space lets a WHERE clause be appended directly.
constexpr const char* order_columns =
    "SELECT id, out_trade_no, user_id, package_name, amount_cents, credits, bonus_credits, status, created_at, paid_at,"
    " expires_at FROM orders ";

Order read_order(const Statement& row) {
  Order order;
  order.id = row.integer(0);
  order.out_trade_no = row.text(1);
  order.user_id = row.integer(2);
  order.package_name = row.text(3);
  order.amount_cents = row.integer(4);
  order.credits = row.integer(5);
  order.bonus_credits = row.integer(6);
  order.status = row.text(7);
  order.created_at = row.integer(8);
  // paid_at is NULL until payment, and stays nullopt here rather than becoming 0.
  if (!row.is_null(9)) order.paid_at = row.integer(9);
  order.expires_at = row.integer(10);
  return order;
}

}  // namespace

void Orders::close_expired(std::int64_t at) {
  db_.prepare("UPDATE orders SET status = 'closed' WHERE status = 'pending' AND expires_at <= ?1").bind(1, at).run();
}

Orders::Placement Orders::place(std::int64_t user_id, const std::string& out_trade_no, const std::string& package_name,
                                std::int64_t amount_cents, std::int64_t credits, std::int64_t bonus_credits,
                                std::int64_t at, std::int64_t expires_at, std::int64_t max_pending) {
  Placement placement;
  Transaction transaction(db_);
  // An aggregate without GROUP BY yields one row even when nothing matches. With max_pending 3 and
  // pending orders expiring at 500, 700 and 900, the placement is refused with first_expiry 500.
  auto open = db_.prepare("SELECT COUNT(*), MIN(expires_at) FROM orders WHERE user_id = ?1 AND status = 'pending'");
  open.bind(1, user_id);
  if (open.next() && open.integer(0) >= max_pending) {
    placement.first_expiry = open.integer(1);
    return placement;
  }
  db_.prepare(
         "INSERT INTO orders (out_trade_no, user_id, package_name, amount_cents, credits, bonus_credits, status,"
         " created_at, expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending', ?7, ?8)")
      .bind(1, out_trade_no)
      .bind(2, user_id)
      .bind(3, package_name)
      .bind(4, amount_cents)
      .bind(5, credits)
      .bind(6, bonus_credits)
      .bind(7, at)
      .bind(8, expires_at)
      .run();
  transaction.commit();
  // Reading the row back supplies the id that the database assigned.
  placement.order = find(out_trade_no);
  return placement;
}

// `condition` becomes part of the SQL, so it must be fixed text with ?1 as its one parameter;
// outside values go through `key`.
std::optional<Order> Orders::one(const char* condition, const std::string& key) {
  auto row = db_.prepare(std::string(order_columns) + condition);
  row.bind(1, key);
  if (!row.next()) return std::nullopt;
  return read_order(row);
}

std::optional<Order> Orders::find(const std::string& out_trade_no) { return one("WHERE out_trade_no = ?1", out_trade_no); }

std::vector<Order> Orders::page(std::int64_t user_id, std::int64_t before_id, std::int64_t count, bool& more) {
  auto rows = db_.prepare(std::string(order_columns) + "WHERE user_id = ?1 AND id < ?2 ORDER BY id DESC LIMIT ?3");
  // One row beyond the page is requested only to learn whether older orders exist: with count 20,
  // a 21st row sets `more` and is dropped.
  rows.bind(1, user_id).bind(2, before_id).bind(3, count + 1);
  std::vector<Order> orders;
  more = false;
  while (rows.next()) {
    if (static_cast<std::int64_t>(orders.size()) == count) {
      more = true;
      break;
    }
    orders.push_back(read_order(rows));
  }
  return orders;
}

Orders::Payment Orders::pay(const std::string& out_trade_no, std::int64_t at) {
  Transaction transaction(db_);
  auto order = find(out_trade_no);
  if (!order) return Payment::no_such_order;
  db_.prepare("UPDATE orders SET status = 'paid', paid_at = ?1 WHERE id = ?2 AND status = 'pending'")
      .bind(1, at)
      .bind(2, order->id)
      .run();
  // The count belongs to the latest statement, so it is read before credits_.add can run its own.
  // Zero means the order was already paid or closed, and no credits are added.
  bool first = db_.changes() == 1;
  if (first) credits_.add(order->user_id, order->credits + order->bonus_credits, "recharge", order->package_name, at);
  transaction.commit();
  return first ? Payment::paid : Payment::settled_before;
}

}  // namespace parsolet::service
