/*
 * Answers the service's HTTP API and web pages: sign-in by mailed code, credits and their ledger,
 * recharge orders, and sentence analysis paid in credits. The constructor opens and migrates the
 * database, builds the account, credit and order helpers on it, registers the routes, then creates
 * the front and the analysis queue; bind comes before serve. An analysis passes from analyze to
 * begin_analysis, to run_analysis on a queue thread, to answer_with_translation, and end_flight
 * releases requests waiting for the same sentence. db_mutex_ guards the database helpers,
 * flights_mutex_ the sentences under analysis, outbox_mutex_ the outbox; flights_mutex_ is taken
 * before db_mutex_ where both are held.
 */
#include "server/service.hpp"

#include "server/digest.hpp"
#include "server/documents.hpp"
#include "server/schema.hpp"
#include "engine/text_limits.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <stdexcept>

namespace parsolet::service {

using nlohmann::json;

namespace {

// Rows in one page of the ledger and of the order list.
constexpr std::int64_t page_size = 20;
constexpr std::size_t max_body_bytes = 64 * 1024;
// Counted in code points, while the body limit above counts bytes of the whole JSON body, so a
// text of wide characters can meet that limit first.
constexpr std::size_t max_prepare_chars = 20000;
constexpr std::size_t outbox_size = 50;
const char* const api = "/parsolet/api/v1/";

// 2026-03-07T01:05:00Z
std::string iso_time(std::int64_t ms) {
  // Integer division drops the milliseconds: 1999 ms becomes second 1. gmtime_r writes into the
  // caller's own struct, which matters because requests run on several threads, and it gives UTC,
  // as the Z in the format claims.
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The same UTC second as 14 bare digits, 20260307010500 for 2026-03-07 01:05:00, used inside order
// numbers.
std::string compact_time(std::int64_t ms) {
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &parts);
  return text;
}

// Wraps a successful answer as {"data": ...}. The replace handler puts U+FFFD for bytes that are
// not UTF-8, where dump would otherwise throw and turn a finished answer into a 500. no-store
// keeps balances and session tokens out of caches.
void send_data(http::Response& res, const json& value) {
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(json{{"data", value}}.dump(-1, ' ', false, json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

void send_error(http::Response& res, int status, const std::string& code, const std::string& message,
                const json& extra = json::object()) {
  json error = {{"code", code}, {"message", message}};
  // Extra members land beside code and message in the error object; one with either of those names
  // would overwrite it.
  for (const auto& [key, value] : extra.items()) error[key] = value;
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(json{{"error", error}}.dump(-1, ' ', false, json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

void send_rate_limited(http::Response& res, std::int64_t retry_after) {
  // Raised to at least 1, so that a client is not told to come back after 0 seconds. The header,
  // the message and the JSON member then carry the same number.
  retry_after = std::max<std::int64_t>(retry_after, 1);
  res.set_header("Retry-After", std::to_string(retry_after));
  send_error(res, 429, "rate_limited", "请求太频繁，请 " + std::to_string(retry_after) + " 秒后再试。",
             {{"retry_after", retry_after}});
}

void send_invalid(http::Response& res, const std::string& message) {
  send_error(res, 400, "invalid_request", message);
}

// The body as a JSON object; answers 400 and gives nullopt when it is not one.
std::optional<json> object_body(const http::Request& req, http::Response& res) {
  // An empty body counts as {}, so a handler goes on to report the member it misses instead of a
  // JSON error.
  if (req.body.empty()) return json::object();
  // With exceptions off, a syntax error comes back as a discarded value, which is tested next.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) {
    send_error(res, 400, "invalid_json", "请求内容不是有效的 JSON。");
    return std::nullopt;
  }
  if (!body.is_object()) {
    send_invalid(res, "请求内容必须是 JSON 对象。");
    return std::nullopt;
  }
  return body;
}

// Gives nullopt both for an absent member and for one that is not a string, so callers answer the
// two cases alike.
std::optional<std::string> text_member(const json& body, const char* name) {
  auto found = body.find(name);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool is_loopback(const http::Request& req) { return is_loopback_address(req.remote_address); }

// Code points of valid UTF-8 (invalid bytes count one each).
std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    // Bytes of the form 10xxxxxx continue a character and are not counted: "é" is C3 A9 and counts
    // as 1.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Why a text from a client cannot be read at all (not UTF-8, or a NUL in it), as the
// message for the user; none when it can. Its length is judged by the caller.
std::optional<std::string> refusal(std::string_view text) {
  const auto problem = engine::check_text(text, std::numeric_limits<std::size_t>::max());
  if (problem == engine::TextProblem::none) return std::nullopt;
  // The exception is built only for its wording; nothing is thrown here.
  return engine::RefusedText(problem, 0).what();
}

// English enough to analyse: some Latin letters, and few letters of other scripts beside them.
bool looks_english(std::string_view text) {
  // Expects valid UTF-8, since the lead byte alone decides how far to step; both callers run
  // refusal() first. Digits, spaces and ASCII punctuation count on neither side.
  std::size_t latin = 0, other = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // Setting bit 0x20 folds upper case onto lower case, so one range test covers both.
      if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ++latin;
      ++i;
      continue;
    }
    // The lead byte tells the length: 110xxxxx starts two bytes, 1110xxxx three, and whatever is
    // left is taken as four.
    std::size_t length = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    // Keeps the payload bits of the lead byte; the loop then adds six bits per continuation byte.
    // For "é", C3 leaves 3, and 3 << 6 with 0x29 from A9 gives 0xE9, which falls in the accented
    // Latin range below.
    std::uint32_t point = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += length;
    // Curly quotes, dashes, and ideographic and full-width punctuation count on neither side, so
    // an English sentence typed with them is still accepted.
    bool punctuation = (point >= 0x00A0 && point <= 0x00BF) || (point >= 0x2000 && point <= 0x206F) ||
                       (point >= 0x3000 && point <= 0x303F) || (point >= 0xFF00 && point <= 0xFF20);
    if (point >= 0x00C0 && point <= 0x024F) {
      ++latin;  // accented Latin letters, as in "café"
    } else if (!punctuation) {
      ++other;
    }
  }
  // Other letters may be at most half as many as the Latin ones: beside 10 Latin letters 5 others
  // pass and 6 do not. Text with no Latin letter at all, such as "123", is refused.
  return latin > 0 && other * 2 <= latin;
}

// Strips ASCII white space at both ends by shrinking the view and copies once at the end; a text
// of nothing but white space becomes empty, which callers test for.
std::string trim(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Mailbox syntax for sign-in: a dot-atom local part of at most 64 octets, a domain of at least two
// labels (letters, digits and inner hyphens, 63 octets each), at most 254 octets in all.
bool valid_email(const std::string& email) {
  if (email.size() > 254) return false;
  auto at = email.find('@');
  // Exactly one '@' is allowed, so the split into local part and domain below is unambiguous.
  if (at == std::string::npos || email.find('@', at + 1) != std::string::npos) return false;
  std::string_view local = std::string_view(email).substr(0, at);
  std::string_view domain = std::string_view(email).substr(at + 1);
  if (local.empty() || local.size() > 64 || domain.size() > 253) return false;
  auto local_char = [](char c) {
    // The cast matters: isalnum is undefined for negative values, which a plain char can hold for
    // bytes above 127.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
  };
  if (!std::all_of(local.begin(), local.end(), local_char)) return false;
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
  std::size_t labels = 0;
  std::size_t start = 0;
  // Walks the domain label by label. A leading, trailing or doubled dot produces an empty label
  // and is refused; "mail.example.com" counts three labels.
  for (;;) {
    std::size_t end = domain.find('.', start);
    std::string_view label = domain.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; })) {
      return false;
    }
    ++labels;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // A bare host name such as "localhost" has only one label and is refused.
  return labels >= 2;
}

// The ledger's note for an analysed text: the text itself, cut to `limit` bytes at a character
// boundary when it is longer.
std::string ledger_note(const std::string& text, std::size_t limit = 120) {
  if (text.size() <= limit) return text;
  // text[cut] is the first byte left out. While it continues a character, the cut moves back: with
  // a three-byte character at bytes 119 to 121, byte 120 is a continuation, so the cut moves to
  // 119 and the character is dropped whole.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// Sign-in and credit adjustment both pass addresses through this after trimming, so different
// spellings of case reach the same account.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Exactly 64 lower-case hexadecimal digits; upper case does not pass. verify_code treats anything
// else as no device id and does not refuse the sign-in for it.
bool is_device_id(const std::string& id) {
  return id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A cursor is the decimal id of the last row of the previous page.
std::optional<std::int64_t> read_cursor(const http::Request& req) {
  auto given = req.param("cursor");
  // Without a cursor, or with an empty one, the largest 64-bit value stands in for "before the
  // first page", above any row id.
  if (!given) return std::numeric_limits<std::int64_t>::max();
  std::string text = *given;
  if (text.empty()) return std::numeric_limits<std::int64_t>::max();
  // At most 18 digits, so the largest accepted value, 999999999999999999, fits in 64 bits and
  // stoll cannot overflow. nullopt means a malformed cursor, which callers answer with 400.
  if (text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoll(text);
}


}  // namespace

bool is_loopback_address(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

// The signed-in user behind a request, as caller() finds it. The token's hash is kept so that
// logout can end this one session and leave the user's others alone.
struct Service::Caller {
  std::int64_t user_id;
  std::string token_hash;
};

// The order of the steps matters: the schema is migrated before the helpers use it, the run is
// registered before charges are reconciled, and the routes are filled in before the front is built
// from them.
Service::Service(ServiceOptions options, Grammar grammar, Clock clock)
    : options_(std::move(options)), grammar_(std::move(grammar)), clock_(std::move(clock)) {
  // Without a clock from the caller, the system clock is used. Either way now() is read as
  // milliseconds since the epoch, which the time arithmetic here depends on.
  if (!clock_) {
    clock_ = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  std::string location = options_.database;
  // With no database named, a SQLite file in the data directory is used, and the directory is
  // created when it does not exist.
  if (location.empty()) {
    std::filesystem::create_directories(options_.data_dir);
    location = (std::filesystem::path(options_.data_dir) / "parsolet-service.sqlite3").string();
  }
  db_ = Database::open(location, options_.database_password);
  db_->migrate(schema_migrations());
  credits_ = std::make_unique<Credits>(*db_);
  orders_ = std::make_unique<Orders>(*db_, *credits_);
  SignInRules rules;
  rules.code_minutes = options_.code_minutes;
  rules.code_attempts = options_.code_attempts;
  rules.send_interval_seconds = options_.send_interval_seconds;
  rules.sends_per_hour_per_client = options_.sends_per_hour_per_client;
  rules.sends_per_hour_per_address = options_.sends_per_hour_per_address;
  rules.live_codes_per_address = options_.live_codes_per_address;
  rules.code_failures_per_day = options_.code_failures_per_day;
  rules.signup_bonus = options_.signup_bonus;
  rules.bonus_daily_ip_cap = options_.bonus_daily_ip_cap;
  accounts_ = std::make_unique<Accounts>(*db_, *credits_, rules);
  // Stays null when no translator is configured; later code tests the pointer, not the option.
  if (options_.translator.kind != TranslatorKind::none) translator_ = std::make_unique<Translator>(options_.translator);
  // Names this run of the service. Each charge for an analysis is recorded with it, so that the
  // reconciliation can ask whether the run behind an unanswered charge still lives.
  run_id_ = random_hex(8);
  db_->hold_run(run_id_);
  {
    std::lock_guard lock(db_mutex_);
    // Settles charges an earlier run may have left without an answer, before this one takes
    // requests.
    refund_unanswered_charges();
  }
  // Comes after the migrations and the first reconciliation, so it applies to requests and not to
  // these startup steps. A request that finds the database busy is answered 503 by failure_answer.
  db_->fail_fast_when_locked();
  add_routes();
  http::FrontLimits limits;
  limits.read_timeout = std::chrono::seconds(options_.read_timeout_seconds);
  limits.idle_timeout = std::chrono::seconds(options_.idle_timeout_seconds);
  limits.max_body_bytes = max_body_bytes;
  limits.max_connections_per_client = static_cast<std::size_t>(options_.connections_per_client);
  limits.trusted_proxies = options_.trusted_proxies;
  // Connections beyond the descriptors the process may open would only fail their accept: keep
  // some for the database, the engine's files and the mail server.
  rlimit files{};
  // When the limit cannot be read or is infinite, the front's own default for connections stands.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    // A limit of 1024 descriptors allows 960 connections, if the front's default is not lower; a
    // limit of 70 leaves 6, which is raised to 16. The comparison comes before the subtraction
    // because the type is unsigned and would wrap below 64.
    limits.max_connections = std::clamp<std::size_t>(files.rlim_cur > 64 ? files.rlim_cur - 64 : 16, 16, limits.max_connections);
  }
  front_ = std::make_unique<http::Front>(limits, routes_);
  AnalysisQueue::Limits queue;
  queue.threads = std::max(1, grammar_.parallel);
  // One account may take all threads but one, so others still get a turn: 3 of 4. With a single
  // thread the lower bound of 1 lets analyses run at all.
  queue.running_per_account = static_cast<std::size_t>(std::max(1, queue.threads - 1));
  queue.queued_per_account = static_cast<std::size_t>(options_.analyses_per_account);
  analyses_ = std::make_unique<AnalysisQueue>(queue);
}

Service::~Service() {
  // No handler may be running when the analysis queue goes (they submit to it), and the queue's
  // analyses answer through the front's connections: so the workers stop first, then the
  // queue, then the rest of the front.
  stop();
  front_->stop_workers();
  // Translations under way are abandoned (their requests' connections close); from here on the
  // translator calls nothing back, so no answer reaches for the queue once it is gone.
  if (translator_) translator_->close();
  analyses_.reset();
  translator_.reset();
  front_.reset();
}

// The port is read back from the front after binding and not copied from the options, because
// root() puts it in the links handed to clients. After a failure port_ is -1 and error holds the
// reason from the front.
bool Service::bind(std::string& error) {
  if (!front_->bind(options_.host, options_.port, error)) {
    port_ = -1;
    return false;
  }
  port_ = front_->port();
  return true;
}

void Service::serve() { front_->serve(); }

void Service::stop() {
  if (front_) front_->stop();
}

std::string Service::root() const {
  std::string host = options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
  return "http://" + host + ":" + std::to_string(port_) + "/parsolet";
}

// Rises in a straight line from cost_min at 0 characters to cost_max at max_chars, rounding up.
// With costs 1 to 5 and max_chars 1000, 300 characters give 1 + (4 * 300 + 999) / 1000 = 3, and
// 1000 give 5. estimate and analyze both use it, so the quoted price is the one charged.
std::int64_t Service::cost_of(std::int64_t chars) const {
  chars = std::clamp<std::int64_t>(chars, 0, options_.max_chars);
  std::int64_t span = options_.cost_max - options_.cost_min;
  // Adding max_chars - 1 before dividing is what rounds up; the divisor is at least 1 so that a
  // max_chars of 0 does not divide by zero.
  return options_.cost_min + (span * chars + options_.max_chars - 1) / std::max<std::int64_t>(options_.max_chars, 1);
}

namespace {

// What a request that failed with an exception answers.
http::Response failure_answer(std::exception_ptr failure) {
  // Rethrowing is the way to learn what type an exception_ptr holds. The error's own text goes to
  // stderr only, and the client gets a fixed message; a null pointer falls through to the 500 as
  // well.
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const DatabaseBusy& error) {
    // Another process holds the database: say so at once, and when to come back.
    std::fprintf(stderr, "parsolet-service: database busy: %s\n", error.what());
    auto res = http::error_response(503, "service_busy", "服务器繁忙，请稍后再试。");
    res.set_header("Retry-After", "1");
    return res;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "parsolet-service: request failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "parsolet-service: request failed\n");
  }
  return http::error_response(500, "internal_error", "服务器内部错误，请稍后再试。");
}

}  // namespace

void Service::add_routes() {
  auto& routes = routes_;
  routes.on_failure(failure_answer);
  // Turns a member function into a route handler tied to this object, so the routes must not be
  // called once the service is gone.
  auto bind = [this](void (Service::*handler)(const http::Request&, http::Response&)) {
    return [this, handler](const http::Request& req, http::Response& res) { (this->*handler)(req, res); };
  };
  std::string base = api;
  routes.add("POST", base + "auth/email/send", bind(&Service::send_code));
  routes.add("POST", base + "auth/email/verify", bind(&Service::verify_code));
  routes.add("POST", base + "auth/logout", bind(&Service::logout));
  routes.add("GET", base + "me", bind(&Service::me));
  routes.add("GET", base + "estimate", bind(&Service::estimate));
  routes.add("POST", base + "text/prepare", bind(&Service::prepare));
  // The one asynchronous route: the handler returns while the analysis is still under way, and
  // reply is called later, often from another thread. The request is therefore passed by value.
  routes.add_async("POST", base + "analyze",
                   [this](http::Request req, http::Reply reply) { analyze(std::move(req), std::move(reply)); });
  routes.add("GET", base + "credits/ledger", bind(&Service::ledger));
  routes.add("GET", base + "recharge/packages", bind(&Service::packages));
  routes.add("POST", base + "recharge/orders", bind(&Service::create_order));
  routes.add("GET", base + "recharge/orders", bind(&Service::list_orders));
  routes.add("GET", base + R"(recharge/orders/([^/]+))", bind(&Service::one_order));
  routes.add("GET", base + "app/windows", [this](const http::Request&, http::Response& res) {
    send_data(res, {{"latest_version", options_.latest_version}});
  });
  // pay/{id}: the page the QR code leads to; pay/{id}/qr: the code itself, sized for the recharge
  // window's 200 × 200 frame. Both take the simulator's POST on loopback.
  routes.add("GET", R"(/parsolet/pay/([^/]+))", bind(&Service::pay_page));
  // The extra group (qr) exists to be counted: it gives req.matches a third entry, by which
  // pay_page and pay tell the framed form from the full page.
  routes.add("GET", R"(/parsolet/pay/([^/]+)/(qr))", bind(&Service::pay_page));
  routes.add("POST", R"(/parsolet/pay/([^/]+))", bind(&Service::pay));
  routes.add("POST", R"(/parsolet/pay/([^/]+)/(qr))", bind(&Service::pay));
  routes.add("GET", "/parsolet/outbox", bind(&Service::outbox_page));
  routes.add("GET", "/", [](const http::Request&, http::Response& res) { res.redirect("/parsolet/"); });
  routes.add("GET", "/parsolet/?", [this](const http::Request&, http::Response& res) {
    res.set_content(home_page(options_.latest_version, options_.translator.kind != TranslatorKind::none),
                    "text/html; charset=utf-8");
  });
  routes.add("GET", "/parsolet/terms", [](const http::Request&, http::Response& res) {
    res.set_content(terms_page(), "text/html; charset=utf-8");
  });
  routes.add("GET", "/parsolet/privacy", [this](const http::Request&, http::Response& res) {
    res.set_content(privacy_page(options_.translator.kind != TranslatorKind::none), "text/html; charset=utf-8");
  });
}

// Finds the session behind the Authorization header, or nullopt for a missing or malformed header
// and for a token without a session. It takes db_mutex_ itself and releases it on return, so
// handlers call it before they lock.
std::optional<Service::Caller> Service::caller(const http::Request& req) {
  std::string header = req.header("Authorization");
  const std::string prefix = "Bearer ";
  // "Bearer " with nothing after it is refused here too, before a hash is made of an empty token.
  // The scheme is compared with its exact case.
  if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string token_hash = sha256_hex(std::string_view(header).substr(prefix.size()));
  std::lock_guard lock(db_mutex_);
  // refund_unanswered_charges moves this time one minute ahead, so at most one request a minute
  // does the extra work.
  if (now() >= next_reconcile_at_) {
    // Housekeeping rides on a request but must not fail it: a locked database waits for the next minute.
    try {
      refund_unanswered_charges();
    } catch (const DatabaseBusy&) {
    }
  }
  auto user = accounts_->session_user(token_hash, now());
  if (!user) return std::nullopt;
  return Caller{*user, token_hash};
}

// Reads the database, so the caller holds db_mutex_. A user id without an account throws, which
// the client sees as a 500.
json Service::account_record(std::int64_t user_id) {
  auto account = accounts_->account(user_id);
  if (!account) throw std::runtime_error("no such user");
  return {{"email", account->email},
          {"credits", account->credits},
          {"cost_range", {{"min", options_.cost_min}, {"max", options_.cost_max}}}};
}

// Called with db_mutex_ held, by the constructor and by caller().
void Service::refund_unanswered_charges() {
  std::int64_t at = now();
  // Set before the work, so that a failed attempt also waits its minute and is not repeated by
  // every request.
  next_reconcile_at_ = at + 60 * 1000;
  // The second argument is the age limit: 10 stale minutes give a time 600000 ms before now. The
  // callback lets the credits ask whether another run that made a charge is still alive, since its
  // analysis may yet be answered.
  credits_->refund_unanswered(
      run_id_, at - options_.charge_stale_minutes * 60 * 1000,
      [this](const std::string& run) { return db_->other_run_alive(run); }, at);
}

// The balance is read now for the order's owner and is not part of the order, so the caller must
// hold db_mutex_. paid_at is null until the order is paid.
json Service::order_record(const Order& order) {
  return {{"out_trade_no", order.out_trade_no},
          {"package_name", order.package_name},
          {"amount_cents", order.amount_cents},
          {"credits", order.credits},
          {"bonus_credits", order.bonus_credits},
          {"status", order.status},
          {"created_at", iso_time(order.created_at)},
          {"paid_at", order.paid_at ? json(iso_time(*order.paid_at)) : json(nullptr)},
          {"expires_at", iso_time(order.expires_at)},
          {"balance", credits_->balance(order.user_id)}};
}

std::optional<std::int64_t> Service::adjust_credits(const std::string& email, std::int64_t delta,
                                                    const std::string& note, std::string& error) {
  std::lock_guard lock(db_mutex_);
  // The address is trimmed and lower-cased exactly as at sign-in, or the lookup could miss the
  // account.
  return credits_->adjust(lower(trim(email)), delta, note, now(), error);
}

// --- sign-in ---------------------------------------------------------------------------------------

void Service::send_code(const http::Request& req, http::Response& res) {
  auto body = object_body(req, res);
  if (!body) return;
  auto email = text_member(*body, "email");
  if (!email || !valid_email(trim(*email))) {
    send_error(res, 400, "invalid_email", "邮箱地址不正确。");
    return;
  }
  auto consent = body->find("consent");
  // Only the JSON value true counts as consent: a missing member reads as null, and neither "true"
  // nor 1 equals it.
  if (consent == body->end() || !consent->is_object() || consent->value("terms", json()) != json(true)) {
    send_error(res, 400, "consent_required", "请先阅读并同意用户协议。");
    return;
  }
  std::string address = lower(trim(*email));
  std::int64_t at = now();
  Accounts::Issued issued;
  {
    // The lock covers only the issuing of the code. Mail is sent after its release, since a slow
    // mail server would otherwise hold up every request that needs the database.
    std::lock_guard lock(db_mutex_);
    issued = accounts_->issue_code(address, req.remote_address, at);
  }
  // A positive retry_after ends the request with 429 before anything is mailed or put in the
  // outbox.
  if (issued.retry_after > 0) return send_rate_limited(res, issued.retry_after);
  if (options_.smtp) {
    std::string error;
    std::string text = "您的 Parsolet 登录验证码是 " + issued.code + "，" + std::to_string(options_.code_minutes) +
                       " 分钟内有效。\n如果这不是您本人的操作，请忽略这封邮件。\n";
    if (!send_mail(*options_.smtp, address, "Parsolet 登录验证码", text, error)) {
      std::fprintf(stderr, "parsolet-service: cannot mail a sign-in code: %s\n", error.c_str());
      // Nothing was sent: the address may ask again at once.
      std::lock_guard lock(db_mutex_);
      accounts_->withdraw_code(issued);
      send_error(res, 502, "mail_failed", "验证码邮件发送失败，请稍后再试。");
      return;
    }
  } else {
    // The outbox stands in for mail: its console line is the message.
    std::lock_guard lock(outbox_mutex_);
    // Newest first; once there are more than outbox_size entries the oldest falls off the back.
    outbox_.push_front({address, issued.code, at});
    if (outbox_.size() > outbox_size) outbox_.pop_back();
    std::printf("outbox: sign-in code for %s: %s\n", address.c_str(), issued.code.c_str());
    std::fflush(stdout);
  }
  send_data(res, {{"sent", true}});
}

void Service::verify_code(const http::Request& req, http::Response& res) {
  auto body = object_body(req, res);
  if (!body) return;
  auto email = text_member(*body, "email");
  auto code = text_member(*body, "code");
  if (!email || !code) {
    send_invalid(res, "缺少邮箱或验证码。");
    return;
  }
  // Must match the normalisation in send_code, under which the code was issued.
  std::string address = lower(trim(*email));
  // Both spellings of the member are read, deviceId first. An id of the wrong form is passed on as
  // absent.
  std::string device_id = text_member(*body, "deviceId").value_or(text_member(*body, "device_id").value_or(""));
  // Held until the answer is built, because account_record reads the database again after the
  // sign-in.
  std::lock_guard lock(db_mutex_);
  auto sign_in = accounts_->verify_code(address, trim(*code), is_device_id(device_id) ? std::optional(device_id) : std::nullopt,
                                        req.remote_address, now());
  switch (sign_in.outcome) {
    case Accounts::SignIn::Outcome::too_many_failures: return send_rate_limited(res, sign_in.retry_after);
    case Accounts::SignIn::Outcome::wrong_code: return send_error(res, 400, "invalid_code", "验证码不正确或已过期。");
    case Accounts::SignIn::Outcome::signed_in: break;
  }
  // The token itself appears only in this answer; later requests are matched by its hash.
  send_data(res, {{"token", sign_in.token},
                  {"user", account_record(sign_in.user_id)},
                  {"signup_bonus", sign_in.bonus},
                  {"signup_bonus_skipped", sign_in.bonus_skipped ? json(*sign_in.bonus_skipped) : json(nullptr)}});
}

void Service::logout(const http::Request& req, http::Response& res) {
  // Signing out without a valid session gets the same answer, so a client may repeat it without an
  // error.
  auto who = caller(req);
  if (who) {
    std::lock_guard lock(db_mutex_);
    accounts_->end_session(who->token_hash);
  }
  send_data(res, {{"signed_out", true}});
}

namespace {
void send_unauthorized(http::Response& res) { send_error(res, 401, "unauthorized", "登录已过期，请重新登录。"); }
}  // namespace

void Service::me(const http::Request& req, http::Response& res) {
  auto who = caller(req);
  if (!who) return send_unauthorized(res);
  std::lock_guard lock(db_mutex_);
  send_data(res, account_record(who->user_id));
}

// --- analysis ----------------------------------------------------------------------------------------

void Service::estimate(const http::Request& req, http::Response& res) {
  std::string text = req.param("chars").value_or("");
  // At most nine digits, so stoll cannot overflow; signs, spaces and an absent parameter are
  // refused as well.
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    send_invalid(res, "chars 必须是非负整数。");
    return;
  }
  // Longer texts are priced as max_chars, and the answer returns the capped count: with a maximum
  // of 1000, asking for 5000 gives chars 1000.
  std::int64_t chars = std::min<std::int64_t>(std::stoll(text), options_.max_chars);
  send_data(res, {{"chars", chars}, {"credits", cost_of(chars)}, {"max_chars", options_.max_chars}});
}

void Service::prepare(const http::Request& req, http::Response& res) {
  auto who = caller(req);
  if (!who) return send_unauthorized(res);
  auto body = object_body(req, res);
  if (!body) return;
  auto text = text_member(*body, "text");
  if (!text) return send_invalid(res, "缺少要分析的文字。");
  // Comes before the counting and the language test, which both read the text as valid UTF-8.
  if (auto refused = refusal(*text)) return send_invalid(res, *refused);
  if (code_points(*text) > max_prepare_chars) {
    send_error(res, 400, "too_long", "选中的文字太长，请分段选择。");
    return;
  }
  if (!looks_english(*text)) {
    send_error(res, 422, "not_english", "这段文字看起来不是英文，无法分析。");
    return;
  }
  // Runs on the request's own thread without db_mutex_, and nothing is charged for it.
  send_data(res, grammar_.prepare(*text));
}

// One client request for an analysis, from its checks to its reply. It is held by shared_ptr
// because the list of waiters, the queued job and the translator's callback each keep it alive
// after the function that created it has returned.
struct Service::PendingAnalysis {
  std::int64_t user_id;
  std::string text;
  std::string key;  // the text's hash, under which its answer is stored
  std::int64_t cost;
  http::Reply reply;
  bool translation_unavailable = false;  // the translator gave nothing for this sentence just now
};

void Service::analyze(http::Request req, http::Reply reply) {
  http::Response res;
  // Moves res away, so it must be the last thing done with it.
  auto answer = [&] { reply(std::move(res)); };
  auto who = caller(req);
  // The comma first fills res and then sends it; every early exit needs both, since returning
  // alone leaves an asynchronous request unanswered.
  if (!who) return send_unauthorized(res), answer();
  auto body = object_body(req, res);
  if (!body) return answer();
  auto given = text_member(*body, "text");
  if (!given) return send_invalid(res, "缺少要分析的句子。"), answer();
  // Refused before anything is charged: text that is not UTF-8 or holds a NUL is never read in part.
  if (auto refused = refusal(*given)) return send_invalid(res, *refused), answer();
  // The trimmed text is what is counted, priced, hashed and analysed, so white space around a
  // sentence neither costs credits nor makes it a different sentence.
  std::string text = trim(*given);
  if (text.empty()) return send_invalid(res, "缺少要分析的句子。"), answer();
  auto chars = static_cast<std::int64_t>(code_points(text));
  if (chars > options_.max_chars) {
    send_error(res, 400, "too_long",
               "句子太长（最多 " + std::to_string(options_.max_chars) + " 个字符），请缩短后再试。");
    return answer();
  }
  if (!looks_english(text)) {
    send_error(res, 422, "not_english", "这段文字看起来不是英文，无法分析。");
    return answer();
  }
  // Computed before text is moved into the pending request. The hash is of the exact text, so a
  // change of case or of one inner space makes another key.
  std::string key = sha256_hex(text);
  begin_analysis(std::make_shared<PendingAnalysis>(
      PendingAnalysis{who->user_id, std::move(text), std::move(key), cost_of(chars), std::move(reply)}));
}

// Takes one of three ways: answer from the store, wait behind a running analysis of the same text,
// or open a flight, charge and queue. Whoever opens a flight must see that end_flight is called on
// every way out, or later requests for that text would wait for good. end_flight calls this again
// for each waiter.
void Service::begin_analysis(const std::shared_ptr<PendingAnalysis>& pending) {
  http::Response res;
  std::optional<json> stored;
  // A sentence is analysed and charged once at a time: a request that finds it under analysis
  // waits for that analysis and then takes its answer from the store, free like any stored
  // answer. When the analysis failed, the next waiter tries in its turn.
  {
    // Held across both the look into the store and the search of flights_. Between two separate
    // locks the running analysis could store its answer and end its flight, and this request would
    // find neither and charge for a second analysis.
    std::lock_guard flights(flights_mutex_);
    {
      std::lock_guard lock(db_mutex_);
      stored = credits_->stored_answer(pending->key);
      if (stored) {
        (*stored)["charged"] = 0;
        (*stored)["balance"] = credits_->balance(pending->user_id);
        (*stored)["cached"] = true;
      }
    }
    if (!stored) {
      auto found = flights_.find(pending->key);
      if (found != flights_.end()) {
        found->second.push_back(pending);
        return;
      }
      // The empty list itself marks the text as under analysis; requests that come meanwhile add
      // themselves to it.
      flights_.emplace(pending->key, std::vector<std::shared_ptr<PendingAnalysis>>{});
    }
  }
  // This request opened no flight, hence the false: it must not end one that belongs to another.
  if (stored) return answer_with_translation(pending, std::move(*stored), false);

  // The estimated cost is taken before the analysis, only when the balance covers it, and recorded as
  // awaiting its answer: given back if the analysis fails, and by the reconciliation when no answer
  // ever came (the service ended in between). Concurrent analyses never drive the balance below zero.
  std::int64_t charge_id = 0;
  try {
    std::lock_guard lock(db_mutex_);
    auto charge = credits_->charge_analysis(pending->user_id, pending->cost, ledger_note(pending->text), run_id_, now());
    charge_id = charge.id;
    if (charge_id == 0) {
      send_error(res, 402, "insufficient_credits", "积分不足。",
                 {{"balance", charge.balance}, {"estimated_cost", pending->cost}});
    }
  } catch (...) {
    res = failure_answer(std::current_exception());
  }
  // 0 means that no charge was made, either for want of credits or because the database failed;
  // res already holds the matching answer.
  if (charge_id == 0) {
    // The waiters are tried again at once: they may belong to other accounts, whose balance does
    // cover the cost.
    end_flight(pending->key);
    return pending->reply(std::move(res));
  }
  bool queued = analyses_->submit(pending->user_id, [this, pending, charge_id] { run_analysis(pending, charge_id); });
  if (!queued) {
    // The account has as many analyses under way as it may: the charge goes back at once.
    try {
      give_back_charge(*pending, charge_id);
      send_rate_limited(res, 1);
    } catch (...) {
      // The charge stays pending; the reconciliation gives it back.
      res = failure_answer(std::current_exception());
    }
    end_flight(pending->key);
    pending->reply(std::move(res));
  }
}

// Locks db_mutex_ itself, so it is called without that lock.
void Service::give_back_charge(const PendingAnalysis& pending, std::int64_t charge_id) {
  std::lock_guard lock(db_mutex_);
  credits_->give_back(charge_id, pending.user_id, pending.cost, now());
}

// Closes the flight and sends its waiters through begin_analysis again. After a success they find
// the stored answer. After a failure with waiters A, B and C, A opens a new flight and is charged,
// and B and C line up behind it; if A lacks the credits, its flight ends at once and B tries.
void Service::end_flight(const std::string& key, bool translation_unavailable) {
  std::vector<std::shared_ptr<PendingAnalysis>> waiting;
  {
    std::lock_guard flights(flights_mutex_);
    auto found = flights_.find(key);
    if (found == flights_.end()) return;
    // The list is taken out and the entry erased under the lock, but the waiters run after its
    // release, because begin_analysis locks flights_mutex_ again.
    waiting = std::move(found->second);
    flights_.erase(found);
  }
  for (const auto& next : waiting) {
    // The translator was just asked for this sentence and gave nothing: not again for each waiter.
    next->translation_unavailable = translation_unavailable;
    try {
      begin_analysis(next);
    } catch (...) {
      // A failure is answered to the one waiter it struck, and the loop goes on to the rest.
      next->reply(failure_answer(std::current_exception()));
    }
  }
}

// Runs on a thread of the analysis queue with the charge already taken. It ends by refunding the
// charge, by settling it with a stored answer, or, when the database fails, by leaving it pending.
void Service::run_analysis(const std::shared_ptr<PendingAnalysis>& pending, std::int64_t charge_id) {
  http::Response res;
  // The waiters go after the answer is stored, so that they find it.
  const auto finish = [&] {
    end_flight(pending->key);
    pending->reply(std::move(res));
  };
  try {
    std::optional<json> answer;
    try {
      // Neither mutex is held here, so other requests go on while the engine works.
      answer = grammar_.analyze(pending->text);
    } catch (const engine::RefusedText& refused) {
      // Text the engine will not read (a NUL, bytes that are not UTF-8, too long): the charge
      // goes back and the client hears why, as for any other text it cannot send.
      give_back_charge(*pending, charge_id);
      send_error(res, 400, refused.problem() == engine::TextProblem::too_long ? "too_long" : "invalid_request",
                 refused.what());
      return finish();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "parsolet-service: analysis failed: %s\n", error.what());
    }
    // An analysis that threw leaves answer empty and arrives here too, so a crash and an answer
    // without a result get the same refund and the same 502.
    if (!answer || !answer->is_object() || !answer->contains("result") || (*answer)["result"].is_null()) {
      give_back_charge(*pending, charge_id);
      send_error(res, 502, "upstream_failed", "分析服务暂时不可用，积分已退回，请稍后重试。");
      return finish();
    }
    // Only these three members are kept, with defaults for the last two when the engine leaves
    // them out.
    json stored = {{"result", (*answer)["result"]},
                   {"aligned", answer->value("aligned", false)},
                   {"problems", answer->value("problems", json::array())}};
    {
      std::lock_guard lock(db_mutex_);
      auto settled = credits_->settle_analysis(charge_id, pending->user_id, pending->cost, pending->key, stored, now());
      // What the store returns replaces this run's own answer, as another may have been stored
      // first. charged, balance and cached are added after that call because they belong to this
      // request and not to the sentence.
      stored = settled.answer;
      // The balance as it is now, not as this charge left it: analyses run side by side and end in
      // any order, and the client shows the balance of the answer that came last.
      stored["charged"] = settled.charged ? pending->cost : 0;
      stored["balance"] = settled.balance;
      stored["cached"] = !settled.stored_first;
    }
    // The charge is settled before the translator is asked: whatever it does, the sentence costs
    // what it costs. The engine thread goes back to the queue meanwhile.
    return answer_with_translation(pending, std::move(stored), true);
  } catch (...) {
    // The database failed the refund or the store: the charge stays pending and the
    // reconciliation gives it back.
    res = failure_answer(std::current_exception());
  }
  // Reached only after the catch above; the other ways out have returned already.
  finish();
}

namespace {

// The note a sentence gets when the translator gave it no translation.
void note_translation_unavailable(json& result) {
  static const std::string unavailable = "译文暂不可用";
  std::string notes = result.value("notes", std::string());
  // Separates existing notes from the phrase with a full stop unless they end in one: "倒装" becomes
  // "倒装。译文暂不可用". The note goes into this answer only and is not stored, so a later request can
  // still get a translation.
  if (!notes.empty() && !notes.ends_with("。") && !notes.ends_with(".")) notes += "。";
  result["notes"] = notes + unavailable;
}

}  // namespace

// Replies at once when no translation is needed, otherwise from the translator's callback.
// ends_flight is true only from run_analysis, whose request opened the flight; a request served
// from the store passes false.
void Service::answer_with_translation(const std::shared_ptr<PendingAnalysis>& pending, json answer,
                                      bool ends_flight) {
  // Captures by value, since a copy lives on in the translator's callback after this function has
  // returned.
  auto send = [this, pending, ends_flight](const json& answer, bool translation_unavailable) {
    http::Response res;
    send_data(res, answer);
    // The waiters go after the translation is stored, so that they find it.
    if (ends_flight) end_flight(pending->key, translation_unavailable);
    pending->reply(std::move(res));
  };
  auto result = answer.find("result");
  // A translator must be configured and the result must be an object that has no translation yet;
  // a stored answer that already holds one is sent as it is.
  const bool wanted = translator_ && result != answer.end() && result->is_object() && !result->contains("translation");
  if (!wanted) return send(answer, false);
  // Set by end_flight when the translator failed moments ago for this text: ten waiters then get
  // the note at once and do not each wait for another failure.
  if (pending->translation_unavailable) {
    note_translation_unavailable(*result);
    return send(answer, true);
  }
  // answer moves into the callback here, so result, which points into it, must not be used
  // afterwards; the callback looks it up again. mutable allows it to change its own copy.
  translator_->translate(pending->text, [this, pending, answer = std::move(answer),
                                         send](std::optional<std::string> translation) mutable {
    json& result = answer["result"];
    if (!translation) {
      note_translation_unavailable(result);
      return send(answer, true);
    }
    result["translation"] = *translation;
    try {
      // The lock ends with the try block, before send: send may call end_flight, whose waiters
      // lock flights_mutex_ and then db_mutex_.
      std::lock_guard lock(db_mutex_);
      credits_->store_translation(pending->key, *translation);
    } catch (const std::exception& error) {
      // Not kept this time; the next asker's request asks again.
      std::fprintf(stderr, "parsolet-service: a translation was not stored: %s\n", error.what());
    }
    send(answer, false);
  });
}

// --- credits -----------------------------------------------------------------------------------------

void Service::ledger(const http::Request& req, http::Response& res) {
  auto who = caller(req);
  if (!who) return send_unauthorized(res);
  auto cursor = read_cursor(req);
  if (!cursor) return send_invalid(res, "cursor 无效。");
  bool more = false;
  std::vector<Credits::LedgerRow> rows;
  {
    std::lock_guard lock(db_mutex_);
    rows = credits_->ledger(who->user_id, *cursor, page_size, more);
  }
  json items = json::array();
  for (const auto& row : rows) {
    // The id goes out as text, the form in which read_cursor takes it back.
    items.push_back({{"id", std::to_string(row.id)},
                     {"delta", row.delta},
                     {"balance_after", row.balance_after},
                     {"reason", row.reason},
                     {"note", row.note ? json(*row.note) : json(nullptr)},
                     {"created_at", iso_time(row.created_at)}});
  }
  // The last row sent is where the next page starts; null tells the client that there is none.
  json next = more ? items.back()["id"] : json(nullptr);
  send_data(res, {{"items", items}, {"next_cursor", next}});
}

// --- recharge ----------------------------------------------------------------------------------------

void Service::packages(const http::Request& req, http::Response& res) {
  auto who = caller(req);
  if (!who) return send_unauthorized(res);
  json packages = json::array();
  for (const auto& offer : options_.packages) {
    packages.push_back({{"id", offer.id},
                        {"name", offer.name},
                        {"price_cents", offer.price_cents},
                        {"credits", offer.credits},
                        {"bonus_credits", offer.bonus_credits},
                        {"badge", offer.badge ? json(*offer.badge) : json(nullptr)}});
  }
  // Needed only for the balance; the packages come from the options. They are listed even while
  // payment is off, and payment_enabled tells the client so.
  std::lock_guard lock(db_mutex_);
  send_data(res, {{"balance", credits_->balance(who->user_id)},
                  {"cost_range", {{"min", options_.cost_min}, {"max", options_.cost_max}}},
                  {"payment_enabled", options_.payment_enabled},
                  {"packages", packages}});
}

void Service::create_order(const http::Request& req, http::Response& res) {
  auto who = caller(req);
  if (!who) return send_unauthorized(res);
  auto body = object_body(req, res);
  if (!body) return;
  // packageId wins over package_id when both are there. With neither, id is null and fails the
  // integer test, which must come before the id is read as a number below.
  json id = body->contains("packageId") ? (*body)["packageId"] : body->value("package_id", json());
  if (!id.is_number_integer()) return send_invalid(res, "packageId 必须是整数。");
  if (!options_.payment_enabled) {
    send_error(res, 503, "payment_disabled", "暂时无法充值，请稍后再试。");
    return;
  }
  auto offer = std::find_if(options_.packages.begin(), options_.packages.end(),
                            [&](const CreditPackage& candidate) { return candidate.id == id.get<std::int64_t>(); });
  if (offer == options_.packages.end()) {
    send_error(res, 404, "no_package", "没有这个套餐。");
    return;
  }
  std::int64_t at = now();
  // The random part keeps two orders placed in the same second apart.
  std::string out_trade_no = "P" + compact_time(at) + random_hex(5);
  std::lock_guard lock(db_mutex_);
  // Expired orders are closed first, so that they do not count against the limit on unpaid ones.
  orders_->close_expired(at);
  // The last time is the expiry: 15 order minutes give at + 900000 ms.
  auto placed = orders_->place(who->user_id, out_trade_no, offer->name, offer->price_cents, offer->credits,
                               offer->bonus_credits, at, at + options_.order_minutes * 60 * 1000,
                               options_.max_pending_orders);
  if (!placed.order) {
    // Rounds up to whole seconds, so a client that waits that long does not return too early: 1500
    // ms gives (1500 + 999) / 1000 = 2. An expiry already reached still gives 1.
    std::int64_t wait = std::max<std::int64_t>((placed.first_expiry - at + 999) / 1000, 1);
    res.set_header("Retry-After", std::to_string(wait));
    send_error(res, 429, "too_many_pending_orders",
               "未支付的订单太多，请先支付已有订单，或等它们过期后再下单。",
               {{"max_pending_orders", options_.max_pending_orders}, {"retry_after", wait}});
    return;
  }
  send_data(res, {{"order", order_record(*placed.order)}, {"qr_url", root() + "/pay/" + out_trade_no + "/qr"}});
}

void Service::list_orders(const http::Request& req, http::Response& res) {
  auto who = caller(req);
  if (!who) return send_unauthorized(res);
  auto cursor = read_cursor(req);
  if (!cursor) return send_invalid(res, "cursor 无效。");
  std::lock_guard lock(db_mutex_);
  // Closes overdue orders before the page is read, so that none is listed as still payable.
  orders_->close_expired(now());
  bool more = false;
  auto page = orders_->page(who->user_id, *cursor, page_size, more);
  json items = json::array();
  for (const auto& order : page) items.push_back(order_record(order));
  json next = more ? json(std::to_string(page.back().id)) : json(nullptr);
  send_data(res, {{"items", items}, {"next_cursor", next}});
}

void Service::one_order(const http::Request& req, http::Response& res) {
  auto who = caller(req);
  if (!who) return send_unauthorized(res);
  std::lock_guard lock(db_mutex_);
  orders_->close_expired(now());
  auto order = orders_->find(req.matches[1]);
  // Another user's order gets the same 404 as one that does not exist, so the answer does not
  // reveal which order numbers are in use.
  if (!order || order->user_id != who->user_id) {
    send_error(res, 404, "not_found", "订单不存在。");
    return;
  }
  send_data(res, order_record(*order));
}

void Service::pay_page(const http::Request& req, http::Response& res) {
  std::string id = req.matches[1];
  std::lock_guard lock(db_mutex_);
  // No session is asked for here: the order number in the path is enough to see the page. Closing
  // overdue orders first makes the status shown current.
  orders_->close_expired(now());
  auto order = orders_->find(id);
  if (!order) {
    res.status = 404;
    res.set_content(not_found_page(), "text/html; charset=utf-8");
    return;
  }
  // The last member tells the page whether its viewer is on loopback, the only place from which
  // pay() accepts a payment.
  PaymentView view{id, order->package_name, order->amount_cents, order->status, root() + "/pay/" + id, is_loopback(req)};
  res.set_header("Cache-Control", "no-store");
  // Entry 0 is the whole path and entry 1 the order number; a third is there only on the /qr
  // route.
  bool frame = req.matches.size() > 2;
  res.set_content(frame ? payment_frame(view) : payment_page(view), "text/html; charset=utf-8");
}

// The payment simulator: a loopback client pays a pending order, once.
void Service::pay(const http::Request& req, http::Response& res) {
  if (!is_loopback(req)) {
    res.status = 403;
    res.set_content("forbidden", "text/plain; charset=utf-8");
    return;
  }
  std::string id = req.matches[1];
  std::lock_guard lock(db_mutex_);
  orders_->close_expired(now());
  // Only an unknown order is an error. For the other outcomes the client is sent back to the page,
  // which shows the status the order has now.
  if (orders_->pay(id, now()) == Orders::Payment::no_such_order) {
    res.status = 404;
    res.set_content(not_found_page(), "text/html; charset=utf-8");
    return;
  }
  // 303 makes the browser fetch the page with GET, so reloading it does not post the payment
  // again. The /qr form returns to the frame it came from.
  res.redirect("/parsolet/pay/" + id + (req.matches.size() > 2 ? "/qr" : ""), 303);
}

void Service::outbox_page(const http::Request& req, http::Response& res) {
  if (!is_loopback(req)) {
    res.status = 403;
    res.set_content("forbidden", "text/plain; charset=utf-8");
    return;
  }
  // Copied under the lock and rendered after its release, so that building the page does not hold
  // up a sign-in that adds to the outbox.
  std::vector<OutboxMail> mails;
  {
    std::lock_guard lock(outbox_mutex_);
    mails.assign(outbox_.begin(), outbox_.end());
  }
  res.set_header("Cache-Control", "no-store");
  // An absent parameter compares unequal, so the HTML page is the default.
  if (req.param("format") == "json") {
    json items = json::array();
    for (const auto& mail : mails) {
      items.push_back({{"to", mail.to}, {"code", mail.code}, {"sent_at", iso_time(mail.sent_at)}});
    }
    send_data(res, items);
    return;
  }
  std::vector<OutboxLine> lines;
  for (const auto& mail : mails) lines.push_back({mail.to, mail.code, iso_time(mail.sent_at)});
  res.set_content(outbox_html(lines), "text/html; charset=utf-8");
}

}  // namespace parsolet::service
