/*
 * Serves HTTP/1.1 over TCP with I/O threads that read and write and worker threads that run the
 * handlers. An accepted socket becomes a connection, whose reader parses bytes into a request; a
 * worker dispatches it to a route, and the reply is posted back to the connection to be written. A
 * connection's own fields are touched on its strand and need no lock, while the client counts and
 * the job queue are shared under a mutex each. Call `bind` before `serve`, which blocks until
 * `stop`; the routes are read without a lock, so they must be complete by then and outlive the
 * front.
 */
#include "server/http_front.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace parsolet::service::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: `tolower` is undefined for a negative char, which bytes above 0x7f
           // can be.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Gives -1 for a character that is no hex digit, which `decode` takes as a broken escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; `plus_is_space` for query parts. nullopt for a broken escape.
std::optional<std::string> decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must be present: "%4" fails here, as 0 + 2 reaches its size of 2, while "%41"
      // passes and becomes "A".
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The result points into the same characters, so it must not outlive the message they belong to.
std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

// An address as the service writes it: an IPv4-mapped IPv6 address as plain IPv4.
std::string written(const asio::ip::address& address) {
  // Connection counts and the trusted proxy list compare addresses as text, so one client must not
  // appear in two spellings.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

// Header values never carry a line break onto the wire.
std::string one_line(std::string_view value) {
  std::string out(value);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

}  // namespace

// --- requests and responses ------------------------------------------------------------------------

std::string Request::header(std::string_view name) const {
  // The first header of that name wins. A missing header and an empty one both give an empty
  // string.
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

// Unlike header names, parameter names are matched by exact case. The optional tells a missing
// parameter from an empty one.
std::optional<std::string> Request::param(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Replaces the value of a header already set, whatever the case of its name, so that a name set
// this way is not sent twice.
void Response::set_header(std::string name, std::string value) {
  for (auto& [key, existing] : headers) {
    if (same_name(key, name)) {
      existing = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

void Response::set_content(std::string content, std::string type) {
  body = std::move(content);
  content_type = std::move(type);
}

void Response::redirect(const std::string& location, int redirect_status) {
  status = redirect_status;
  set_header("Location", location);
}

Response error_response(int status, const std::string& code, const std::string& message) {
  Response response;
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  nlohmann::json envelope = {{"error", {{"code", code}, {"message", message}}}};
  // Invalid UTF-8 in the message is replaced rather than letting `dump` throw, because this also
  // runs while another failure is being answered.
  response.set_content(envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       "application/json; charset=utf-8");
  return response;
}

std::string serialize(const Response& response, bool keep_alive, bool head) {
  auto reason = beast::http::obsolete_reason(beast::http::int_to_status(static_cast<unsigned>(response.status)));
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason) + "\r\n";
  if (!response.content_type.empty()) out += "Content-Type: " + one_line(response.content_type) + "\r\n";
  for (const auto& [name, value] : response.headers) {
    // Both are worked out below from the body and `keep_alive`. A second, differing length would
    // leave the client unsure where the answer ends.
    if (same_name(name, "Content-Length") || same_name(name, "Connection")) continue;
    out += one_line(name) + ": " + one_line(value) + "\r\n";
  }
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  // A HEAD answer states the length the body would have but leaves the body out.
  if (!head) out += response.body;
  return out;
}

// Finds the client behind trusted proxies by reading the forwarded list from the right, since each
// proxy appends the peer it saw and anything further left may be the client's own invention. With
// proxies P and Q, peer P and the list "A, B, Q" give B. If the peer is no trusted proxy the list
// is ignored; if all entries are trusted, the leftmost is returned.
std::string client_address(const std::string& peer, std::string_view forwarded,
                           const std::vector<std::string>& trusted_proxies) {
  auto trusted = [&](const std::string& address) {
    return std::find(trusted_proxies.begin(), trusted_proxies.end(), address) != trusted_proxies.end();
  };
  if (!trusted(peer)) return peer;
  std::string nearest = peer;
  while (!forwarded.empty()) {
    auto comma = forwarded.rfind(',');
    std::string_view entry = comma == std::string_view::npos ? forwarded : forwarded.substr(comma + 1);
    forwarded = comma == std::string_view::npos ? std::string_view() : forwarded.substr(0, comma);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    beast::error_code error;
    auto address = asio::ip::make_address(std::string(entry), error);
    if (error) break;  // what the proxy did not write itself cannot be told apart from a lie
    nearest = written(address);
    if (!trusted(nearest)) return nearest;
  }
  return nearest;
}

// --- routes --------------------------------------------------------------------------------------

void Routes::add(std::string method, const std::string& pattern, Handler handler) {
  // Compiles the pattern once, at registration, so a malformed one throws here and not during a
  // request. A route holds either a plain or an asynchronous handler, and `dispatch` tells them
  // apart by which is set.
  routes_.push_back({std::move(method), std::regex(pattern), std::move(handler), {}});
}

void Routes::add_async(std::string method, const std::string& pattern, AsyncHandler handler) {
  routes_.push_back({std::move(method), std::regex(pattern), {}, std::move(handler)});
}

// Lets the reader turn a request away before its body arrives, using the same rules as `dispatch`.
// HEAD is looked up as GET. The search goes on after a wrong method, as a later route may have the
// same path with the right one.
Routes::Match Routes::match(std::string_view method, const std::string& path) const {
  std::string_view routed = method == "HEAD" ? std::string_view("GET") : method;
  bool path_known = false;
  for (const auto& route : routes_) {
    if (!std::regex_match(path, route.pattern)) continue;
    if (route.method == routed) return Match::found;
    path_known = true;
  }
  return path_known ? Match::wrong_method : Match::no_path;
}

std::string Routes::allowed_methods(const std::string& path) const {
  std::string allowed;
  for (const auto& route : routes_) {
    // Lists a method once even when several patterns match the path. Routes for GET and POST give
    // "GET, HEAD, POST".
    if (!std::regex_match(path, route.pattern) || allowed.find(route.method) != std::string::npos) continue;
    if (!allowed.empty()) allowed += ", ";
    allowed += route.method;
    if (route.method == "GET") allowed += ", HEAD";
  }
  return allowed;
}

// Runs on a worker thread and hands the request to the first route whose path and method both
// match. A plain handler is answered for when it returns; an asynchronous one receives `reply` and
// may call it later.
void Routes::dispatch(Request request, Reply reply) const {
  std::string routed = request.method == "HEAD" ? "GET" : request.method;
  bool path_known = false;
  for (const auto& route : routes_) {
    std::smatch found;
    if (!std::regex_match(request.path, found, route.pattern)) continue;
    path_known = true;
    if (route.method != routed) continue;
    // Entry 0 is the whole path; the pattern's groups follow from 1.
    request.matches.assign(found.begin(), found.end());
    try {
      if (route.handler) {
        Response response;
        route.handler(request, response);
        reply(std::move(response));
      } else {
        // `reply` is copied, not moved, so that the catch below can still answer if the handler
        // throws.
        route.async_handler(std::move(request), reply);
      }
    } catch (...) {
      // The registered failure hook, if there is one, turns the exception into an answer;
      // otherwise the client gets a plain 500 without its details.
      reply(failure_ ? failure_(std::current_exception())
                     : error_response(500, "internal_error", "服务器内部错误，请稍后再试。"));
    }
    return;
  }
  if (!path_known) return reply(error_response(404, "not_found", "没有这个接口。"));
  Response response = error_response(405, "method_not_allowed", "不支持这种请求方法。");
  response.set_header("Allow", allowed_methods(request.path));
  reply(std::move(response));
}

// --- one connection's protocol ------------------------------------------------------------------

struct RequestReader::Parser {
  beast::http::request_parser<beast::http::string_body> parser;
};

RequestReader::RequestReader(const FrontLimits& limits, const Routes& routes, std::string remote_address)
    : limits_(limits), routes_(routes), remote_address_(std::move(remote_address)) {
  restart();
}

RequestReader::~RequestReader() = default;

void RequestReader::restart() {
  // A Beast parser handles one message, so each request gets a new one, and the limits have to be
  // set on it again.
  parser_ = std::make_unique<Parser>();
  parser_->parser.header_limit(static_cast<std::uint32_t>(limits_.max_header_bytes));
  parser_->parser.body_limit(limits_.max_body_bytes);
  parser_->parser.eager(false);  // stop after the header, so that it is checked before the body is read
  started_ = false;
  header_checked_ = false;
}

// The connection closes after a refusal, so the parser is left where it stopped and the unread
// rest of the request is never taken for a new one.
RequestReader::Step RequestReader::refuse(int status, const std::string& code, const std::string& message) {
  Step step;
  step.kind = Step::refuse;
  step.answer = error_response(status, code, message);
  return step;
}

// Takes what it can from the front of `input` and removes it; what stays is either an incomplete
// piece or the start of the next request. The result is a complete request, a refusal, or a call
// for more bytes. After a complete one, `take` must run before the next `read`.
RequestReader::Step RequestReader::read(std::string& input) {
  // The deadline depends on this flag: a request that has begun is answered 408, an idle
  // connection is just closed.
  if (!input.empty()) started_ = true;
  auto& parser = parser_->parser;
  Step step;
  for (;;) {
    if (parser.is_header_done() && !header_checked_) {
      header_checked_ = true;
      const auto& message = parser.get();
      std::string target(message.target());
      // Only a path is accepted as target, so a full URL or "*" gets 400.
      if (target.empty() || target.front() != '/') return refuse(400, "bad_request", "请求无效。");
      // The query is cut off before decoding, so an encoded question mark stays in the path:
      // "/a%3Fb" becomes "/a?b".
      auto path = decode(std::string_view(target).substr(0, target.find('?')), false);
      if (!path) return refuse(400, "bad_request", "请求无效。");
      // A request whose body is still on its way is answered now when nothing could serve it; the
      // connection then closes rather than read a body no one wants.
      if (!parser.is_done()) {
        switch (routes_.match(view(message.method_string()), *path)) {
          case Routes::Match::no_path: return refuse(404, "not_found", "没有这个接口。");
          case Routes::Match::wrong_method: return refuse(405, "method_not_allowed", "不支持这种请求方法。");
          case Routes::Match::found: break;
        }
        auto expect = message.find(beast::http::field::expect);
        // Asks for the interim answer only after the checks above, so that a client waiting for it
        // does not send a body that would be refused. If the rest of the body is already in
        // `input`, the step ends as ready and the flag goes unused.
        step.send_continue = expect != message.end() && same_name(view(expect->value()), "100-continue");
      }
      // The header has passed, so the parser may now run through the body without stopping.
      parser.eager(true);
    }
    if (parser.is_done()) {
      step.kind = Step::ready;
      return step;
    }
    if (input.empty()) return step;
    beast::error_code error;
    std::size_t used = parser.put(asio::buffer(input.data(), input.size()), error);
    input.erase(0, used);
    if (error == beast::http::error::need_more) {
      // Nothing used means the parser cannot proceed on what it has, such as half a header; the
      // bytes stay in `input` until more arrive. If some were used, the loop goes on with the
      // rest.
      if (used == 0) return step;
      continue;
    }
    if (error == beast::http::error::body_limit) return refuse(413, "payload_too_large", "请求内容太大。");
    if (error == beast::http::error::header_limit) return refuse(431, "header_too_large", "请求头太大。");
    if (error == beast::http::error::bad_content_length) {
      return refuse(400, "bad_content_length", "请求的 Content-Length 无效。");
    }
    if (error) return refuse(400, "bad_request", "请求无效。");
  }
}

// Turns the parsed message into a `Request` and prepares for the next one. Valid only after `read`
// has returned ready.
Request RequestReader::take() {
  auto message = parser_->parser.release();
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  auto question = request.target.find('?');
  // `read` has already refused a path that does not decode, so the fallback is not expected to
  // apply.
  request.path = decode(std::string_view(request.target).substr(0, question), false).value_or("");
  if (question != std::string::npos) {
    std::string_view query = std::string_view(request.target).substr(question + 1);
    while (!query.empty()) {
      auto amp = query.find('&');
      std::string_view part = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      if (part.empty()) continue;
      auto equals = part.find('=');
      // "a=1&b" gives a = "1" and b = "". A part with a broken escape is dropped and the others
      // are kept, whereas a broken path refuses the whole request.
      auto name = decode(part.substr(0, equals), true);
      auto value = decode(equals == std::string_view::npos ? std::string_view() : part.substr(equals + 1), true);
      if (name && value) request.query.emplace_back(std::move(*name), std::move(*value));
    }
  }
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = std::move(message.body());
  // Repeated headers are joined in the order received, which keeps the nearest proxy's entry at
  // the right end, where `client_address` begins.
  std::string forwarded;
  for (const auto& field : message) {
    if (!same_name(view(field.name_string()), "X-Forwarded-For")) continue;
    if (!forwarded.empty()) forwarded += ",";
    forwarded += std::string(view(field.value()));
  }
  request.remote_address = client_address(remote_address_, forwarded, limits_.trusted_proxies);
  // These two outlive `restart`, because the connection asks for them after this call.
  keep_alive_ = message.keep_alive();
  head_ = request.method == "HEAD";
  restart();
  return request;
}

// --- the front ----------------------------------------------------------------------------------

class Connection;

// Members are destroyed bottom-up: the I/O context goes first, and the connections its
// pending work still holds give their address back to `clients` on the way out.
struct Front::State {
  FrontLimits limits;
  // Held by reference and used by connections and queued jobs alike.
  const Routes& routes;

  // Guards `clients` and `connections`, which change together in `admit` and `release`.
  std::mutex clients_mutex;
  std::map<std::string, std::size_t> clients;  // open connections per address
  std::size_t connections = 0;

  std::mutex jobs_mutex;
  std::condition_variable jobs_ready;
  std::deque<std::function<void()>> jobs;
  // Ends the workers and is guarded by `jobs_mutex`; `stopped` below ends accepting and is read
  // without a lock.
  bool stopping = false;
  std::vector<std::thread> workers;

  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_pause{io};
  std::atomic<bool> stopped{false};

  State(FrontLimits limits_in, const Routes& routes_in) : limits(std::move(limits_in)), routes(routes_in) {}

  // Counts a new connection; false when its address or the whole front has as many as it may.
  enum class Admission { admitted, client_full, front_full };
  Admission admit(const std::string& address) {
    std::lock_guard lock(clients_mutex);
    // Tested before the map is touched, so a full front adds no entry for the address.
    if (connections >= limits.max_connections) return Admission::front_full;
    std::size_t& open = clients[address];
    // Many clients share a proxy's address, so the limit per client does not apply to it; its
    // connections still count toward the total.
    bool proxy = std::find(limits.trusted_proxies.begin(), limits.trusted_proxies.end(), address) !=
                 limits.trusted_proxies.end();
    if (open >= limits.max_connections_per_client && !proxy) return Admission::client_full;
    ++connections;
    ++open;
    return Admission::admitted;
  }
  // Undoes one `admit` and must run exactly once for it. Dropping an entry at zero keeps the map
  // from growing with every address ever seen.
  void release(const std::string& address) {
    std::lock_guard lock(clients_mutex);
    --connections;
    auto found = clients.find(address);
    if (found != clients.end() && --found->second == 0) clients.erase(found);
  }

  void post(std::function<void()> work) {
    {
      std::lock_guard lock(jobs_mutex);
      // A job that comes too late is dropped, and with it the request and the reply it holds.
      if (stopping) return;
      jobs.push_back(std::move(work));
    }
    jobs_ready.notify_one();
  }
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(jobs_mutex);
        jobs_ready.wait(lock, [&] { return stopping || !jobs.empty(); });
        // Stopping comes before the queue, so jobs still waiting are not run.
        if (stopping) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      // Runs without the lock, so the other workers can take jobs meanwhile.
      job();
    }
  }

  void accept();
};

namespace {

std::string address_of(const tcp::socket& socket) {
  beast::error_code error;
  auto endpoint = socket.remote_endpoint(error);
  // The peer may be gone already; such connections are counted together under an empty address.
  if (error) return {};
  return written(endpoint.address());
}

}  // namespace

// Carries one socket through its requests: reading, answering while a worker has the request,
// writing, then reading again or draining before the close. Pending operations and the `Reply`
// hold a shared pointer to it, so it lives until the last of them is gone. At most one request is
// being handled at a time; bytes of the next wait in `input_`.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Members are built in the order they are declared: the timer takes its executor from `socket_`,
  // and the reader gets `address_` because the parameter has been moved from. Keep that order.
  Connection(Front::State& state, tcp::socket socket, std::string address, bool counted)
      : state_(state),
        socket_(std::move(socket)),
        deadline_(socket_.get_executor()),
        address_(std::move(address)),
        counted_(counted),
        reader_(state.limits, state.routes, address_) {}
  ~Connection() {
    // A connection refused for its address was never counted, so it must not lower the count.
    if (counted_) state_.release(address_);
  }

  void start() { wait_for_request(); }

  // Answers without reading (too many connections from one address) and closes.
  void refuse(Response answer) { send(serialize(answer, false, false), After::close); }

 private:
  enum class After { read, close };

  void arm(std::chrono::milliseconds after) {
    deadline_.expires_after(after);
    // Cancelling cannot recall a wait that has already expired and whose handler is queued. The
    // number marks that handler as outdated, so an old deadline cannot hit a later phase.
    std::uint64_t armed = ++deadline_id_;
    deadline_.async_wait([self = shared_from_this(), armed](beast::error_code error) {
      if (error || armed != self->deadline_id_) return;
      self->on_deadline();
    });
  }
  void disarm() {
    ++deadline_id_;
    deadline_.cancel();
  }

  void on_deadline() {
    switch (phase_) {
      case Phase::reading:
        if (reader_.started()) {
          phase_ = Phase::answering;
          // The read under way ends now (its handler sees the phase has moved on), so that the
          // drain after the answer is the only read.
          beast::error_code ignored;
          socket_.cancel(ignored);
          send(serialize(error_response(408, "request_timeout", "请求超时。"), false, false), After::close);
        } else {
          // No byte of a request has come, so there is nothing to answer.
          close();
        }
        return;
      case Phase::writing:
      case Phase::draining:
        close();
        return;
      case Phase::answering:
        return;
    }
  }

  void wait_for_request() {
    phase_ = Phase::reading;
    arm(state_.limits.idle_timeout);
    // Bytes of a further request may have arrived with the last one. They are handled at once,
    // since waiting for a read could last until the timeout.
    if (!input_.empty()) {
      arm(state_.limits.read_timeout);
      return advance();
    }
    read_some();
  }

  void read_some() {
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](beast::error_code error, std::size_t size) {
      self->on_read(error, size);
    });
  }

  void on_read(beast::error_code error, std::size_t size) {
    // The deadline has taken over and is sending its own answer; this late result must not disturb
    // it.
    if (phase_ != Phase::reading) return;
    if (error) return close();  // the peer went away: no one is left to read an answer
    bool first = !reader_.started();
    input_.append(chunk_.data(), size);
    // Armed at the first byte and not again, so the timeout covers the whole request and sending
    // it in small pieces gains no time.
    if (first) arm(state_.limits.read_timeout);
    advance();
  }

  void advance() {
    auto step = reader_.read(input_);
    switch (step.kind) {
      case RequestReader::Step::need_more:
        if (step.send_continue) {
          // The write only refers to the bytes, so the handler shares ownership until it is done.
          // Reading resumes after that, with the read deadline still running.
          auto interim = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
          asio::async_write(socket_, asio::buffer(*interim),
                            [self = shared_from_this(), interim](beast::error_code error, std::size_t) {
                              if (error) return self->close();
                              self->read_some();
                            });
          return;
        }
        return read_some();
      case RequestReader::Step::refuse:
        phase_ = Phase::answering;
        return send(serialize(step.answer, false, false), After::close);
      case RequestReader::Step::ready:
        break;
    }
    // No deadline runs while the handler works; `send` sets the next one.
    disarm();
    phase_ = Phase::answering;
    // Must come before the two calls below, which report what it has just stored.
    Request request = reader_.take();
    bool keep_alive = reader_.keep_alive();
    bool head = reader_.head();
    // Shared by all copies of the reply, so the first call wins and later ones do nothing. It is
    // atomic because those calls may come from different threads.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Reply reply = [self = shared_from_this(), answered, keep_alive, head](Response response) {
      if (answered->exchange(true)) return;
      auto bytes = serialize(response, keep_alive, head);
      // The reply may run on any thread, but the phase, timer and socket belong to the strand, so
      // just the finished bytes are passed over to it.
      asio::post(self->socket_.get_executor(), [self, bytes = std::move(bytes), keep_alive]() mutable {
        self->send(std::move(bytes), keep_alive ? After::read : After::close);
      });
    };
    const Routes& routes = state_.routes;
    state_.post([&routes, request = std::move(request), reply = std::move(reply)]() mutable {
      routes.dispatch(std::move(request), std::move(reply));
    });
  }

  void send(std::string bytes, After after) {
    phase_ = Phase::writing;
    // Kept in a member because the write refers to the bytes until it completes.
    output_ = std::move(bytes);
    arm(state_.limits.write_timeout);
    asio::async_write(socket_, asio::buffer(output_), [self = shared_from_this(), after](beast::error_code error, std::size_t) {
      if (error) return self->close();
      if (after == After::read) return self->wait_for_request();
      self->drain();
    });
  }

  // After the last answer: stop sending, and read what the client still sends until it closes
  // (at most a second and 1 MiB), so that closing does not reset the connection before it
  // has read the answer.
  void drain() {
    phase_ = Phase::draining;
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    arm(std::chrono::milliseconds(1000));
    drain_some();
  }
  void drain_some() {
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](beast::error_code error, std::size_t size) {
      self->drained_ += size;
      if (error || self->drained_ > (1u << 20)) return self->close();
      self->drain_some();
    });
  }

  // Cancelling the timer and closing the socket ends the pending operations, whose handlers then
  // let go of the connection.
  void close() {
    disarm();
    beast::error_code ignored;
    socket_.close(ignored);
  }

  // The phase decides what an expired deadline does: reading may earn a 408, writing and draining
  // close at once, and answering ignores it.
  enum class Phase { reading, answering, writing, draining };
  Front::State& state_;
  tcp::socket socket_;
  asio::steady_timer deadline_;
  std::uint64_t deadline_id_ = 0;
  std::string address_;
  bool counted_;
  RequestReader reader_;
  Phase phase_ = Phase::reading;
  std::string input_;
  std::string output_;
  std::size_t drained_ = 0;
  std::array<char, 16 * 1024> chunk_{};
};

// One accept is pending at a time, and its handler starts the next. The new socket gets a strand
// of its own, so its handlers never overlap even with several I/O threads.
void Front::State::accept() {
  acceptor.async_accept(asio::make_strand(io), [this](beast::error_code error, tcp::socket socket) {
    if (stopped) return;
    if (error) {
      if (error == asio::error::operation_aborted) return;
      // Out of file descriptors or a connection reset before it was taken: try again shortly
      // rather than spin.
      accept_pause.expires_after(std::chrono::milliseconds(50));
      accept_pause.async_wait([this](beast::error_code) {
        if (!stopped) accept();
      });
      return;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::string address = address_of(socket);
    switch (admit(address)) {
      case Admission::front_full:
        // Closed without an answer, so a full front spends no further memory or time on it.
        socket.close(ignored);
        break;
      case Admission::client_full: {
        // Not counted: it is answered and closed within a second or two.
        auto connection = std::make_shared<Connection>(*this, std::move(socket), address, false);
        Response answer = error_response(429, "too_many_connections", "来自同一地址的连接太多，请稍后再试。");
        answer.set_header("Retry-After", "1");
        connection->refuse(std::move(answer));
        break;
      }
      case Admission::admitted:
        // The first pending read keeps the connection alive once this temporary pointer is gone.
        std::make_shared<Connection>(*this, std::move(socket), address, true)->start();
        break;
    }
    accept();
  });
}

Front::Front(FrontLimits limits, const Routes& routes) : state_(std::make_unique<State>(std::move(limits), routes)) {
  // The workers start here and wait for jobs; there is at least one even if the limit is zero or
  // less.
  for (int i = 0; i < std::max(1, state_->limits.workers); ++i) {
    state_->workers.emplace_back([state = state_.get()] { state->work(); });
  }
}

// The threads use the state, so they are joined before it is destroyed. `serve` must have returned
// by then.
Front::~Front() {
  stop();
  stop_workers();
}

void Front::stop_workers() {
  {
    // Taking the lock prevents a missed wake-up: a worker that has just found nothing to do is
    // either waiting already or will see the flag. A job in progress finishes before the join
    // returns.
    std::lock_guard lock(state_->jobs_mutex);
    state_->stopping = true;
  }
  state_->jobs_ready.notify_all();
  for (auto& worker : state_->workers) {
    if (worker.joinable()) worker.join();
  }
}

bool Front::bind(const std::string& host, int port, std::string& error) {
  beast::error_code failure;
  auto address = asio::ip::make_address(host, failure);
  if (failure) {
    error = "cannot listen on " + host + ": not an IP address";
    return false;
  }
  tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  auto& acceptor = state_->acceptor;
  acceptor.open(endpoint.protocol(), failure);
  // Allows listening again soon after a restart, while old connections on the port still linger.
  // Each step here runs only if the one before succeeded, so `failure` keeps the first error.
  if (!failure) acceptor.set_option(asio::socket_base::reuse_address(true), failure);
  if (!failure) acceptor.bind(endpoint, failure);
  if (!failure) acceptor.listen(asio::socket_base::max_listen_connections, failure);
  if (failure) {
    error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + failure.message();
    beast::error_code ignored;
    acceptor.close(ignored);
    return false;
  }
  // Read back from the socket, because port 0 lets the system choose one.
  port_ = acceptor.local_endpoint().port();
  return true;
}

void Front::serve() {
  if (state_->stopped) return;
  // Keeps `run` from returning when no operation happens to be pending.
  auto guard = asio::make_work_guard(state_->io);
  state_->accept();
  std::vector<std::thread> others;
  // Counts from 1 because the calling thread is one of them: a limit of 4 starts three more.
  for (int i = 1; i < std::max(1, state_->limits.io_threads); ++i) {
    others.emplace_back([this] { state_->io.run(); });
  }
  state_->io.run();
  for (auto& thread : others) thread.join();
}

void Front::stop() {
  if (state_->stopped.exchange(true)) return;
  asio::post(state_->io, [state = state_.get()] {
    beast::error_code ignored;
    state->acceptor.close(ignored);
  });
  // Makes `run` return in all I/O threads, and with it `serve`. Handlers still queued are not
  // called; they are destroyed with the I/O context.
  state_->io.stop();
}

}  // namespace parsolet::service::http
