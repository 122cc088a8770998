// Credits: balances, the ledger, analysis charges and the operator's corrections. Every change of
// a balance is a ledger row with the balance after it, written in a transaction under the
// database's writer lock, so that instances sharing a database agree. No HTTP here: the service's
// handlers turn these outcomes into answers.
//
// The caller holds the service's lock on the connection for every call.
#pragma once

#include "server/database.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace parsolet::service {

class Credits {
 public:
  explicit Credits(Database& db) : db_(db) {}

  std::int64_t balance(std::int64_t user_id);
  // Inside a transaction: moves the balance by `delta` and writes the ledger row; answers the
  // balance after it.
  std::int64_t add(std::int64_t user_id, std::int64_t delta, const std::string& reason,
                   const std::optional<std::string>& note, std::int64_t at);

  // An analysis charge, taken before the analysis only when the balance covers it, and recorded as
  // awaiting its answer with the run that took it. `id` is 0 when the balance does not cover it.
  struct Charge {
    std::int64_t id = 0;
    std::int64_t balance = 0;
  };
  Charge charge_analysis(std::int64_t user_id, std::int64_t cost, const std::string& note, const std::string& run,
                         std::int64_t at);
  // Gives a charge back when no answer came for it, unless the reconciliation gave it back already.
  void give_back(std::int64_t charge_id, std::int64_t user_id, std::int64_t cost, std::int64_t at);
  // Stores an analysis's answer and settles its charge. The charge stays taken unless the
  // reconciliation gave it back already (a late answer is free), or another instance stored the
  // same sentence first (the charge goes back, and `answer` is the stored one).
  struct Settled {
    bool charged = false;
    bool stored_first = false;
    nlohmann::json answer;
    std::int64_t balance = 0;  // as it is now, after every charge before it
  };
  Settled settle_analysis(std::int64_t charge_id, std::int64_t user_id, std::int64_t cost, const std::string& key,
                          const nlohmann::json& answer, std::int64_t at);
  // The stored answer of a sentence, with its translation when one is stored.
  std::optional<nlohmann::json> stored_answer(const std::string& key);
  // Keeps a stored sentence's translation beside its answer: later askers get both, free.
  void store_translation(const std::string& key, const std::string& translation);

  // Gives back the charges whose analysis will never answer: those of runs that are over
  // (`run_alive` says whether another run still is) and those taken before `stale_before`.
  void refund_unanswered(const std::string& run, std::int64_t stale_before,
                         const std::function<bool(const std::string& run)>& run_alive, std::int64_t at);

  // An operator's correction, with an "admin_adjust" ledger row. nullopt with `error` set when
  // there is no such account or the balance would go below zero.
  std::optional<std::int64_t> adjust(const std::string& email, std::int64_t delta, const std::string& note,
                                     std::int64_t at, std::string& error);

  struct LedgerRow {
    std::int64_t id, delta, balance_after;
    std::string reason;
    std::optional<std::string> note;
    std::int64_t created_at;
  };
  // The newest rows before `before_id`, at most `count`, and whether older ones follow.
  std::vector<LedgerRow> ledger(std::int64_t user_id, std::int64_t before_id, std::int64_t count, bool& more);

 private:
  Database& db_;
};

}  // namespace parsolet::service
