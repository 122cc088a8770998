// Accounts and signing in: sign-in codes (issued within limits per address and per client,
// several live at once, guesses counted per client and per address across resends), accounts
// made at the first sign-in with the sign-up bonus (once per device, a few per client address a
// day), and sessions. Every decision is made in one write transaction, so instances sharing a
// database agree. Codes and tokens are kept only as SHA-256 digests. No HTTP here.
//
// The caller holds the service's lock on the connection for every call.
#pragma once

#include "server/credits.hpp"
#include "server/database.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace parsolet::service {

struct SignInRules {
  std::int64_t code_minutes = 10;
  std::int64_t code_attempts = 5;  // per client and address within a code's lifetime
  std::int64_t send_interval_seconds = 60;
  std::int64_t sends_per_hour_per_client = 20;
  std::int64_t sends_per_hour_per_address = 5;
  std::int64_t live_codes_per_address = 3;
  std::int64_t code_failures_per_day = 20;  // per address, from every client
  std::int64_t signup_bonus = 1000;
  std::int64_t bonus_daily_ip_cap = 3;
  std::int64_t session_days = 90;
};

class Accounts {
 public:
  Accounts(Database& db, Credits& credits, SignInRules rules) : db_(db), credits_(credits), rules_(rules) {}

  // A new code for `address`, asked for by `client`; `retry_after` (seconds) is set instead when a
  // limit refuses it.
  struct Issued {
    std::string code;
    std::int64_t send_id = 0, code_id = 0;
    std::int64_t retry_after = 0;
  };
  Issued issue_code(const std::string& address, const std::string& client, std::int64_t at);
  // A code that could not be mailed is taken back, and its send no longer counts.
  void withdraw_code(const Issued& issued);

  struct SignIn {
    enum class Outcome { signed_in, wrong_code, too_many_failures } outcome = Outcome::wrong_code;
    std::int64_t retry_after = 0;  // seconds, with too_many_failures
    std::string token;             // with signed_in: the session token (only its digest is kept)
    std::int64_t user_id = 0;
    std::int64_t bonus = 0;
    std::optional<std::string> bonus_skipped;  // "no_device", "device" or "ip"
  };
  // `device_id` is nullopt when the client named no well-formed device.
  SignIn verify_code(const std::string& address, const std::string& code, const std::optional<std::string>& device_id,
                     const std::string& client, std::int64_t at);

  struct Account {
    std::string email;
    std::int64_t credits = 0;
  };
  std::optional<Account> account(std::int64_t user_id);

  // The account of a session token's digest, while the session lasts.
  std::optional<std::int64_t> session_user(const std::string& token_hash, std::int64_t at);
  void end_session(const std::string& token_hash);

 private:
  Database& db_;
  Credits& credits_;
  SignInRules rules_;
};

}  // namespace parsolet::service
