// Recharge orders: placed for a package, at most a few unpaid per account, closed when they
// expire, paid once (crediting the package's credits and bonus in the same transaction). No HTTP
// here; the service's handlers turn these outcomes into answers and pages.
//
// The caller holds the service's lock on the connection for every call.
#pragma once

#include "server/credits.hpp"
#include "server/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace parsolet::service {

struct Order {
  std::int64_t id = 0;
  std::string out_trade_no;
  std::int64_t user_id = 0;
  std::string package_name;
  std::int64_t amount_cents = 0;
  std::int64_t credits = 0;
  std::int64_t bonus_credits = 0;
  std::string status;  // "pending", "paid" or "closed"
  std::int64_t created_at = 0;
  std::optional<std::int64_t> paid_at;
  std::int64_t expires_at = 0;
};

class Orders {
 public:
  Orders(Database& db, Credits& credits) : db_(db), credits_(credits) {}

  // Unpaid orders whose time is up are closed (an index on pending orders' expiry finds them).
  void close_expired(std::int64_t at);

  struct Placement {
    std::optional<Order> order;
    // When the account already holds `max_pending` unpaid orders: when the first of them expires.
    std::int64_t first_expiry = 0;
  };
  Placement place(std::int64_t user_id, const std::string& out_trade_no, const std::string& package_name,
                  std::int64_t amount_cents, std::int64_t credits, std::int64_t bonus_credits, std::int64_t at,
                  std::int64_t expires_at, std::int64_t max_pending);

  std::optional<Order> find(const std::string& out_trade_no);
  // The account's newest orders before `before_id`, at most `count`, and whether older ones follow.
  std::vector<Order> page(std::int64_t user_id, std::int64_t before_id, std::int64_t count, bool& more);

  enum class Payment { paid, settled_before, no_such_order };
  // Pays a pending order once: the first payment credits the account; any other finds it settled.
  Payment pay(const std::string& out_trade_no, std::int64_t at);

 private:
  std::optional<Order> one(const char* sql, const std::string& key);
  Database& db_;
  Credits& credits_;
};

}  // namespace parsolet::service
