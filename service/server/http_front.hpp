// The service's HTTP/1.1 front: connections, limits, routing and the error envelope.
//
// A few I/O threads hold every connection (asio; idle ones cost a socket and a buffer, no
// thread). Each connection reads one request at a time under a deadline, so a client that
// sends slowly or not at all is cut off after `read_timeout`; the body is capped whatever its
// framing (Content-Length or chunked), and a length that is unreadable or over the cap is
// answered as soon as the header is in. Complete requests go to a small pool of workers;
// a handler that must wait (an analysis queued for the engine) answers later through its
// Reply instead of holding a worker.
//
// Every answer the front makes itself is the service's JSON envelope:
//   {"error": {"code": "...", "message": "..."}}
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parsolet::service::http {

struct Request {
  std::string method;          // "GET", "POST" …; a HEAD request is routed as GET
  std::string target;          // as sent: path and query
  std::string path;            // percent-decoded, without the query
  std::vector<std::string> matches;  // the route's match: [0] the path, then its groups
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> query;  // decoded name and value pairs
  std::string body;
  std::string remote_address;  // the peer's IP address, without port

  // The first header of that name (any case), or "" when there is none.
  std::string header(std::string_view name) const;
  // The first query parameter of that name, or nullopt when there is none.
  std::optional<std::string> param(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type;

  void set_header(std::string name, std::string value);
  void set_content(std::string content, std::string type);
  void redirect(const std::string& location, int status = 302);
};

// The JSON error envelope as a response.
Response error_response(int status, const std::string& code, const std::string& message);

// Answers a request once, from any thread. A Reply that is dropped without being called closes
// the connection.
using Reply = std::function<void(Response)>;

class Routes {
 public:
  using Handler = std::function<void(const Request&, Response&)>;
  using AsyncHandler = std::function<void(Request, Reply)>;
  // What becomes of an exception a handler throws (it is logged by the caller of this).
  using FailureAnswer = std::function<Response(std::exception_ptr)>;

  // `pattern` is a regular expression for the whole decoded path.
  void add(std::string method, const std::string& pattern, Handler handler);
  void add_async(std::string method, const std::string& pattern, AsyncHandler handler);
  void on_failure(FailureAnswer answer) { failure_ = std::move(answer); }

  enum class Match { found, no_path, wrong_method };
  // Whether a request line could be served, before its body is read.
  Match match(std::string_view method, const std::string& path) const;
  // Runs the handler on this thread; 404, 405 (with Allow) and failures are answered as envelopes.
  void dispatch(Request request, Reply reply) const;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
    AsyncHandler async_handler;
  };
  std::string allowed_methods(const std::string& path) const;
  std::vector<Route> routes_;
  FailureAnswer failure_;
};

struct FrontLimits {
  std::chrono::milliseconds read_timeout{5000};   // from a request's first byte to its last
  std::chrono::milliseconds idle_timeout{5000};   // a kept-alive connection waiting for its next request
  std::chrono::milliseconds write_timeout{10000};  // an answer's last byte must have left by then
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_body_bytes = 64 * 1024;
  std::size_t max_connections_per_client = 32;  // open at once from one address (a trusted proxy: any number)
  // Reverse proxies whose X-Forwarded-For names the client (IP addresses as text); a request
  // from anyone else is the peer's own, whatever it says it forwards.
  std::vector<std::string> trusted_proxies;
  std::size_t max_connections = 4096;           // open at once in all
  int io_threads = 2;
  int workers = 16;
};

// The protocol of one connection without its socket: bytes go in, and out come requests, early
// answers and whether the connection goes on. A request cut off by its sender is not answered:
// the connection simply closes. The front drives one per connection; the fuzzer
// drives it directly.
class RequestReader {
 public:
  RequestReader(const FrontLimits& limits, const Routes& routes, std::string remote_address);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  struct Step {
    enum Kind {
      need_more,  // read more bytes
      ready,      // a whole request is in: take() it
      refuse,     // answer `answer` and close the connection
    } kind = need_more;
    bool send_continue = false;  // the client waits for "100 Continue" before sending its body
    Response answer;
  };
  // Reads what it can of `input` and erases what it read; bytes of a following request stay.
  Step read(std::string& input);
  // The request read; the reader then waits for the next one.
  Request take();
  bool started() const { return started_; }  // a byte of the current request has come
  bool keep_alive() const { return keep_alive_; }  // of the request last taken
  bool head() const { return head_; }              // the request last taken was HEAD

 private:
  struct Parser;
  void restart();
  Step refuse(int status, const std::string& code, const std::string& message);
  const FrontLimits& limits_;
  const Routes& routes_;
  std::string remote_address_;
  std::unique_ptr<Parser> parser_;
  bool started_ = false;
  bool header_checked_ = false;
  bool keep_alive_ = true;
  bool head_ = false;
};

// The client a request comes from: `peer`, unless `peer` is a trusted proxy; then the nearest
// address in the X-Forwarded-For list (`forwarded`, oldest first) that is not a trusted proxy
// itself, or `peer` when the list has none that reads as an address.
std::string client_address(const std::string& peer, std::string_view forwarded,
                           const std::vector<std::string>& trusted_proxies);

// The bytes of an answer on the wire: status line, headers, and the body unless `head`.
std::string serialize(const Response& response, bool keep_alive, bool head);

class Front {
 public:
  Front(FrontLimits limits, const Routes& routes);
  ~Front();
  Front(const Front&) = delete;
  Front& operator=(const Front&) = delete;

  // Binds and listens; false with `error` set when it cannot. port 0: any free port.
  bool bind(const std::string& host, int port, std::string& error);
  int port() const { return port_; }
  // Serves until stop(); blocks.
  void serve();
  // Stops serving; open connections are closed. Safe from any thread, and more than once.
  void stop();
  // After stop(): waits for the handlers under way and runs no more. Not from a handler.
  void stop_workers();

  struct State;  // the sockets, the workers and the count of connections per address

 private:
  std::unique_ptr<State> state_;
  int port_ = 0;
};

}  // namespace parsolet::service::http
