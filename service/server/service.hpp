// The embedded service: accounts, credits, analysis billing, orders and documents under /parsolet.
#pragma once

#include "server/accounts.hpp"
#include "server/analysis_queue.hpp"
#include "server/credits.hpp"
#include "server/database.hpp"
#include "server/http_front.hpp"
#include "server/mail.hpp"
#include "server/orders.hpp"
#include "server/translator.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace parsolet::service {

struct CreditPackage {
  std::int64_t id;
  std::string name;
  std::int64_t price_cents;
  std::int64_t credits;        // hundredths
  std::int64_t bonus_credits;  // hundredths
  std::optional<std::string> badge;
};

struct ServiceOptions {
  std::string host = "127.0.0.1";
  int port = 3100;  // 0: any free port
  std::string data_dir = ".";
  // Where the accounts live: empty for the file parsolet-service.sqlite3 in `data_dir`, a path
  // (or sqlite:PATH), or a postgresql:// URL shared by several instances.
  std::string database;
  std::string database_password;  // PostgreSQL's, from the configuration file only
  std::int64_t signup_bonus = 1000;         // hundredths
  std::int64_t bonus_daily_ip_cap = 3;      // sign-up bonuses per client address and day
  std::int64_t cost_min = 10;               // hundredths, for the shortest text
  std::int64_t cost_max = 25;               // hundredths, for `max_chars`
  std::int64_t max_chars = 600;
  std::int64_t order_minutes = 15;
  std::int64_t code_minutes = 10;
  std::int64_t code_attempts = 5;
  std::int64_t send_interval_seconds = 60;  // per address
  std::int64_t sends_per_hour_per_client = 20;
  std::int64_t sends_per_hour_per_address = 5;
  // Codes of one address that may be live at once: a resend adds a code and leaves the earlier ones
  // usable, so a stranger's resend cannot cancel the code someone is typing; beyond this it is refused.
  std::int64_t live_codes_per_address = 3;
  // Wrong codes per address and day, from every client together; `code_attempts` is the allowance of
  // one client for one address within a code's lifetime, whatever resends come between.
  std::int64_t code_failures_per_day = 20;
  std::int64_t max_pending_orders = 5;       // unpaid, unexpired orders per account
  std::int64_t charge_stale_minutes = 10;    // an analysis charge still unanswered by then is refunded
  // Analyses one account may have waiting for the engine or running; more are answered 429.
  std::int64_t analyses_per_account = 16;
  // Analyses side by side, each on a thread of its own; 0: one per processor core. An account runs
  // at most all but one of them at once, so a thread is always free for someone else.
  std::int64_t analysis_threads = 0;
  std::int64_t connections_per_client = 32;  // open at once from one client address
  // Reverse proxies in front of the service, whose X-Forwarded-For names the client.
  std::vector<std::string> trusted_proxies;
  std::int64_t read_timeout_seconds = 5;     // to read a whole request once its first byte came
  std::int64_t idle_timeout_seconds = 5;     // a kept-alive connection waiting for its next request
  std::string latest_version = "1.0.1";
  bool payment_enabled = true;
  // Sign-in codes go by SMTP when set; otherwise to the outbox (console and loopback page).
  std::optional<SmtpSettings> smtp;
  // Where sentences get their Chinese translations; none by default (the engine has no translation
  // model), and then results carry only the dictionary's meanings of words and phrases.
  TranslatorSettings translator;
  std::vector<CreditPackage> packages = {
      {1, "体验包", 990, 10000, 0, std::nullopt},
      {2, "标准包", 1990, 20000, 2000, "推荐"},
      {3, "进阶包", 4990, 50000, 8000, std::nullopt},
      {4, "专业包", 9990, 100000, 20000, "最划算"},
  };
};

// The grammar engine as the service sees it. `prepare` answers text/prepare's record; `analyze`
// answers {result, aligned, problems}, or nullopt (or throws) when the analysis failed.
struct Grammar {
  std::function<nlohmann::json(const std::string& text)> prepare;
  std::function<std::optional<nlohmann::json>(const std::string& sentence)> analyze;
  int parallel = 1;  // calls of `analyze` it takes at once, each on its own thread
};
// Milliseconds since the epoch.
using Clock = std::function<std::int64_t()>;

struct OutboxMail {
  std::string to;
  std::string code;
  std::int64_t sent_at;
};

// Whether a client address is this machine's own: the outbox and the payment simulator serve only these.
bool is_loopback_address(const std::string& address);

class Service {
 public:
  Service(ServiceOptions options, Grammar grammar, Clock clock = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Binds the address; false with `error` set when it cannot. `port()` is the bound port after this.
  bool bind(std::string& error);
  // Serves until `stop`; blocks.
  void serve();
  void stop();
  int port() const { return port_; }
  // An operator's correction: moves an account's balance by `delta` hundredths with an
  // "admin_adjust" ledger row. Answers the balance after it, or nullopt with `error` set when there
  // is no such account or the balance would go below zero.
  std::optional<std::int64_t> adjust_credits(const std::string& email, std::int64_t delta, const std::string& note,
                                             std::string& error);
  std::string root() const;  // http://HOST:PORT/parsolet
  // Every route of the service, for driving requests without a socket (the fuzzer).
  const http::Routes& routes() const { return routes_; }

 private:
  struct Caller;
  void add_routes();
  std::int64_t now() const { return clock_(); }
  std::int64_t cost_of(std::int64_t chars) const;
  std::optional<Caller> caller(const http::Request& request);
  // Refunds charges whose analysis never answered: those of runs that are over (an earlier run of
  // this service; on PostgreSQL another instance whose session the server has let go), and those
  // older than `charge_stale_minutes`. The caller holds db_mutex_.
  void refund_unanswered_charges();
  nlohmann::json account_record(std::int64_t user_id);
  nlohmann::json order_record(const Order& order);

  void send_code(const http::Request&, http::Response&);
  void verify_code(const http::Request&, http::Response&);
  void logout(const http::Request&, http::Response&);
  void me(const http::Request&, http::Response&);
  void estimate(const http::Request&, http::Response&);
  void prepare(const http::Request&, http::Response&);
  // Answers later, when the engine has analysed the sentence (or another request's analysis of it).
  void analyze(http::Request, http::Reply);
  struct PendingAnalysis;
  // Answers from the store, joins the sentence's analysis under way, or charges and queues one.
  void begin_analysis(const std::shared_ptr<PendingAnalysis>& pending);
  // On an engine thread: analyses, stores or gives the charge back, answers, and lets the
  // requests that waited for this sentence try again.
  void run_analysis(const std::shared_ptr<PendingAnalysis>& pending, std::int64_t charge_id);
  void end_flight(const std::string& key, bool translation_unavailable = false);
  // Answers `answer` (the stored answer with this request's charge and balance). A result without
  // a translation first waits for the translator, when there is one, at most its timeout; then
  // the translation is stored with the analysis, or the result notes that there is none. With
  // `ends_flight` the requests waiting for this sentence go on once it is answered.
  void answer_with_translation(const std::shared_ptr<PendingAnalysis>& pending, nlohmann::json answer,
                               bool ends_flight);
  // Gives an analysis charge back when no answer comes for it, unless the reconciliation gave it
  // back already (it found the charge stale). Throws DatabaseBusy as any write may.
  void give_back_charge(const PendingAnalysis& pending, std::int64_t charge_id);
  void ledger(const http::Request&, http::Response&);
  void packages(const http::Request&, http::Response&);
  void create_order(const http::Request&, http::Response&);
  void list_orders(const http::Request&, http::Response&);
  void one_order(const http::Request&, http::Response&);
  void pay_page(const http::Request&, http::Response&);
  void pay(const http::Request&, http::Response&);
  void outbox_page(const http::Request&, http::Response&);

  ServiceOptions options_;
  Grammar grammar_;
  Clock clock_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<Credits> credits_;  // the money rules, over db_
  std::unique_ptr<Orders> orders_;    // recharge orders, over db_
  std::unique_ptr<Accounts> accounts_;  // sign-in codes, accounts and sessions, over db_
  std::mutex db_mutex_;  // one connection; every use of db_ holds it
  std::string run_id_;  // this run of the service, recorded with every charge that awaits its analysis
  std::int64_t next_reconcile_at_ = 0;
  // Sentences under analysis: the first request analyses, the others wait here for its answer.
  // Taken before db_mutex_ when both are held.
  std::mutex flights_mutex_;
  std::map<std::string, std::vector<std::shared_ptr<PendingAnalysis>>> flights_;
  std::mutex outbox_mutex_;
  std::deque<OutboxMail> outbox_;
  http::Routes routes_;
  std::unique_ptr<http::Front> front_;
  std::unique_ptr<AnalysisQueue> analyses_;
  std::unique_ptr<Translator> translator_;  // none unless the operator set one
  int port_ = 0;
};

}  // namespace parsolet::service
