// The service through real HTTP on a free loopback port, with a temporary data folder and a clock
// the tests move by hand.
#include "engine/engine.hpp"
#include "postgres_server.hpp"
#include "translator_server.hpp"
#include "server/service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>

namespace parsolet::service {
namespace {

using nlohmann::json;

// Device ids in a shape the service accepts: the bonus test shows that 63 characters, or 64
// capitals, count as no device at all. There are two of them, so that two accounts in one test can
// both get the sign-up bonus.
const std::string device_a(64, 'a');
const std::string device_b(64, 'b');

// A grammar whose analysis is instant; a sentence containing "FAIL" makes it fail, one containing
// "THROW" makes it throw, one containing "BADBYTES" answers text that is not UTF-8, one containing
// "REFUSE" is refused as the engine refuses text it will not read.
Grammar quick_grammar() {
  // Preparing goes through the real splitter, so only the analysis is faked. Grammar's parallel
  // member, which one test sets itself, keeps its default here.
  return {[](const std::string& text) { return engine::to_json(engine::prepare_text(text)); },
          [](const std::string& sentence) -> std::optional<json> {
            // The marker words are looked for in this order, so a sentence with two of them
            // behaves as the first match says. No result and an exception are two different ways
            // to fail, and AFailedAnalysisRefundsAndAnswersUpstreamFailed expects the same 502 and
            // the same refund for both.
            if (sentence.find("FAIL") != std::string::npos) return std::nullopt;
            if (sentence.find("THROW") != std::string::npos) throw std::runtime_error("parser gave up");
            if (sentence.find("REFUSE") != std::string::npos) {
              throw engine::RefusedText(engine::TextProblem::too_long, engine::max_analysis_bytes);
            }
            if (sentence.find("BADBYTES") != std::string::npos) {
              // The byte 0xFF cannot occur in UTF-8, and nlohmann's dump throws on such a string
              // by default. The service therefore meets the problem when it writes the answer out,
              // not when it receives it.
              return json{{"result", {{"kind", "sentence"}, {"text", "bad \xff"}}}, {"aligned", true}};
            }
            return json{{"result", {{"kind", "sentence"}, {"text", sentence}}}, {"aligned", true}, {"problems", json::array()}};
          }};
}

// What a test looks at in an HTTP answer. body is the parsed JSON, or a discarded value when the
// answer is a page; text is the raw body in either case; retry_after is the header as text, empty
// when it was not sent.
struct Reply {
  int status = 0;
  json body;
  std::string retry_after;
  std::string text;
};

// Runs one service for as long as the object lives: the constructor binds and then serves on a
// thread of its own, the destructor stops the service and waits for that thread. The clock is held
// by reference, so it must outlive this object; in ServiceTest clock_ is declared before running_
// and is therefore destroyed after it.
class Running {
 public:
  Running(ServiceOptions options, Grammar grammar, std::atomic<std::int64_t>& clock)
      : service_(std::move(options), std::move(grammar), [&clock] { return clock.load(); }) {
    std::string error;
    // Binding happens here and not on the thread, so port() is valid as soon as the constructor
    // returns and a bind error reaches the caller as an exception. No thread has been started at
    // that point, so nothing is left to join.
    if (!service_.bind(error)) throw std::runtime_error(error);
    thread_ = std::thread([this] { service_.serve(); });
  }
  ~Running() {
    // stop makes serve return on the other thread. Without it join would wait for ever, and
    // destroying a thread object that is still joinable would end the program.
    service_.stop();
    thread_.join();
  }
  int port() const { return service_.port(); }

 private:
  Service service_;
  std::thread thread_;
};

// A mail server on a free loopback port that takes every message and keeps the last one.
class FakeMailServer {
 public:
  FakeMailServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zero port left by the initialiser lets the system choose a free one, and getsockname
    // then tells which it chose. The port is stored before the thread starts, so port() needs no
    // lock.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("no loopback port for the mail server");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // shutdown wakes the accept that serve is waiting in; it then fails, serve returns and join can
  // finish. Joining first would wait for a connection that does not come.
  ~FakeMailServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  int port() const { return port_; }
  std::string last_message() {
    std::lock_guard lock(mutex_);
    return message_;
  }

 private:
  void serve() {
    for (;;) {
      int peer = ::accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      talk(peer);
      ::close(peer);
    }
  }
  // Speaks just enough SMTP for a client to deliver a message. The greeting goes out first;
  // outside DATA a complete line gets an answer, and inside DATA lines are collected until a lone
  // dot. EHLO is answered without a list of extensions, so the client is offered neither TLS nor a
  // login.
  void talk(int peer) {
    auto say = [&](const std::string& line) { return ::send(peer, line.data(), line.size(), MSG_NOSIGNAL) >= 0; };
    std::string buffer, transcript;
    bool in_data = false;
    say("220 fake ESMTP\r\n");
    char chunk[4096];
    for (;;) {
      ssize_t n = ::recv(peer, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
      // TCP keeps no line borders: one recv may bring half a line or several lines. Whole lines
      // are taken off the front of the buffer, and a rest without its line end stays there for the
      // next recv.
      std::size_t end;
      while ((end = buffer.find("\r\n")) != std::string::npos) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        // The commands are recorded as well as the message, so a test can find the RCPT TO line.
        // Line ends become a single newline, which is why the empty line that ends the headers can
        // be found as two newlines in a row.
        transcript += line + "\n";
        if (in_data) {
          if (line == ".") {
            in_data = false;
            std::lock_guard lock(mutex_);
            // Stored before the 250 is sent. The service answers its own request after the mail
            // server has accepted the message, so a test that has seen that answer finds the
            // message here without waiting.
            message_ = transcript;
            say("250 queued\r\n");
          }
        } else if (line.rfind("EHLO", 0) == 0 || line.rfind("HELO", 0) == 0) {
          say("250 fake\r\n");
        } else if (line == "DATA") {
          in_data = true;
          say("354 go on\r\n");
        } else if (line == "QUIT") {
          say("221 bye\r\n");
          return;
        } else {
          say("250 ok\r\n");
        }
      }
    }
  }
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string message_;
};

// Every test runs twice: on the SQLite file of the embedded service, and on a PostgreSQL database
// of a server the tests start themselves.
class ServiceTest : public ::testing::TestWithParam<std::string> {
 protected:
  bool postgres() const { return GetParam() == "postgresql"; }
  void SetUp() override {
    // A random number and the process id together keep test programs that run side by side out of
    // each other's folders.
    folder_ = std::filesystem::temp_directory_path() /
              ("parsolet-service-test-" + std::to_string(std::random_device{}()) + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    options_.port = 0;
    options_.data_dir = folder_.string();
    if (postgres()) options_.database = test_support::PostgresServer::shared().fresh_database();
    // Most requests of the tests come from one loopback address, so the limits per client are set
    // high enough to stay out of the way. A test about a limit lowers it before start(), because
    // the service takes its own copy of the options when it is built.
    options_.sends_per_hour_per_client = 1000;
    options_.bonus_daily_ip_cap = 100;
  }
  void TearDown() override {
    // The service is stopped first, so that it no longer has its files open when the folder is
    // deleted. The locals of the test body are gone by now, which is why some tests reset running_
    // themselves while their fake servers still exist.
    running_.reset();
    std::filesystem::remove_all(folder_);
  }

  // options_ is copied into the new service, so later changes to it count from the next start. The
  // new Running is built before the old one is replaced, so a test whose service is still running
  // has to reset running_ first; restart does that itself and reuses the grammar kept here.
  void start(Grammar grammar = quick_grammar()) {
    grammar_ = grammar;
    running_ = std::make_unique<Running>(options_, grammar, clock_);
  }
  // The service over the real grammar engine, read by two analysis threads as the service's own is.
  void start_with_engine(engine::EngineOptions engine_options = {}) {
    std::string error;
    std::shared_ptr<const engine::Engine> grammar_engine = engine::Engine::open(error, engine_options);
    // ASSERT leaves this function but not the test that called it. Callers therefore wrap the call
    // in ASSERT_NO_FATAL_FAILURE; without it they would go on with no service running.
    ASSERT_TRUE(grammar_engine) << error;
    start({[grammar_engine](const std::string& text) { return engine::to_json(grammar_engine->prepare(text)); },
           [grammar_engine](const std::string& sentence) -> std::optional<json> {
             return engine::to_json(grammar_engine->analyze(sentence));
           },
           2});
  }
  void restart() {
    // The old service is stopped before the new one opens the same data, as one process following
    // another would. What was stored is kept, while the port may change, because the options ask
    // for a free one.
    running_.reset();
    running_ = std::make_unique<Running>(options_, grammar_, clock_);
  }
  // The clock counts milliseconds. It is atomic because service threads read it while the test
  // moves it, and a test that lets a day go by does not have to wait.
  void advance_seconds(std::int64_t seconds) { clock_ += seconds * 1000; }

  // Sends one request to the running service and waits for the answer. A path that begins with
  // /parsolet is used as it stands; others are taken below the API prefix, so "me" becomes
  // /parsolet/api/v1/me. A method other than GET is sent as a POST with a JSON body, and an empty
  // token leaves the Authorization header out.
  Reply call(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& token = "") {
    httplib::Client client("127.0.0.1", running_->port());
    client.set_read_timeout(30, 0);
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    std::string url = path.rfind("/parsolet", 0) == 0 ? path : "/parsolet/api/v1/" + path;
    httplib::Result result = method == "GET" ? client.Get(url.c_str(), headers)
                                             : client.Post(url.c_str(), headers, body, "application/json");
    // No answer at all is an exception, not a Reply with status 0.
    // StoppingWhileATranslationIsUnderWayKeepsTheChargedAnalysis depends on this to notice a
    // dropped connection.
    if (!result) throw std::runtime_error("no answer from " + url);
    Reply reply;
    reply.status = result->status;
    reply.text = result->body;
    // The last argument turns parse exceptions off: a page that is not JSON gives a discarded
    // value, and the test goes on with text.
    reply.body = json::parse(result->body, nullptr, false);
    reply.retry_after = result->get_header_value("Retry-After");
    return reply;
  }
  // Gives the data member of a successful answer. On another status it records a failure that
  // shows the body, and without a data member it gives null JSON.
  json data(const Reply& reply) {
    EXPECT_EQ(reply.status, 200) << reply.text;
    return reply.body.is_object() && reply.body.contains("data") ? reply.body["data"] : json();
  }

  // The newest code mailed to the address (addresses are kept in lower case).
  std::string outbox_code(std::string email) {
    for (char& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The first match is taken, which relies on the outbox listing the newest mail first. Without
    // a match the result is an empty string.
    for (const auto& mail : data(call("GET", "/parsolet/outbox?format=json"))) {
      if (mail["to"] == email) return mail["code"];
    }
    return {};
  }

  // Signs in through the outbox; answers the whole sign-in answer.
  json sign_in(const std::string& email, const std::optional<std::string>& device_id = device_a) {
    auto sent = call("POST", "auth/email/send", json{{"email", email}, {"consent", {{"terms", true}}}}.dump());
    EXPECT_EQ(sent.status, 200) << sent.text;
    // 61 seconds get past the one-minute wait between two codes for one address, so a test may
    // sign the same account in again at once. A code lives ten minutes and is still good by then.
    advance_seconds(61);
    json body = {{"email", email}, {"code", outbox_code(email)}, {"device", "test"}, {"consent", {{"terms", true}}}};
    // nullopt leaves the device out altogether: the account is still created but without the
    // sign-up bonus, which is how a test gets an account with no credits.
    if (device_id) {
      body["deviceId"] = *device_id;
      body["platform"] = "windows";
    }
    return data(call("POST", "auth/email/verify", body.dump()));
  }

  std::string analyze_body(const std::string& text) { return json{{"text", text}}.dump(); }

  // Follows the cursors from the first page to the last and returns the rows newest first, in the
  // order of the pages. The newest change is therefore at the front, and a test can compare
  // neighbouring rows by position.
  std::vector<json> whole_ledger(const std::string& token) {
    std::vector<json> rows;
    std::string cursor;
    // The bound keeps a cursor that does not advance from looping for ever. After a failed call
    // page is null, both lookups in it give null, and the loop ends.
    for (int pages = 0; pages < 100; ++pages) {
      json page = data(call("GET", "credits/ledger" + (cursor.empty() ? "" : "?cursor=" + cursor), "", token));
      for (const auto& row : page["items"]) rows.push_back(row);
      if (page["next_cursor"].is_null()) break;
      cursor = page["next_cursor"];
    }
    return rows;
  }

  // A POST from another loopback address (127.0.0.N), as a different client would send it: the
  // service tells clients apart by the socket's peer address.
  Reply call_from(const std::string& source, const std::string& path, const std::string& body) {
    // Plain sockets are used so that the local address can be chosen. Linux treats the whole 127
    // network as loopback, so the other addresses in it need no setup. The local port stays 0, and
    // the system picks one.
    int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    if (peer < 0) throw std::runtime_error("no socket");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(running_->port()));
    if (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr) != 1 ||
        ::bind(peer, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(peer, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
      ::close(peer);
      throw std::runtime_error("cannot connect from " + source);
    }
    // Connection: close asks the service to close after the answer, and the reading loop below
    // takes that close as the end of the answer. On a connection kept open it would wait on.
    // Content-Length counts bytes, which is what size() gives.
    std::string request = "POST /parsolet/api/v1/" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    for (std::size_t sent = 0; sent < request.size();) {
      ssize_t n = ::send(peer, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char chunk[4096];
    for (ssize_t n; (n = ::recv(peer, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
    ::close(peer);
    Reply reply;
    std::size_t head_end = answer.find("\r\n\r\n");
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) throw std::runtime_error("no answer");
    // The prefix "HTTP/1.1 " is nine characters long and was checked above, so the three digits of
    // the status start at index 9.
    reply.status = std::stoi(answer.substr(9, 3));
    std::string head = answer.substr(0, head_end);
    std::smatch retry;
    // Only the head is searched, so the same words in the body cannot match. Header names ignore
    // case, and the leading line break ties the match to the start of a header line.
    if (std::regex_search(head, retry, std::regex("\r\nRetry-After: ([0-9]+)", std::regex::icase))) reply.retry_after = retry[1];
    reply.text = answer.substr(head_end + 4);
    reply.body = json::parse(reply.text, nullptr, false);
    return reply;
  }
  Reply send_from(const std::string& source, const std::string& email) {
    return call_from(source, "auth/email/send", json{{"email", email}, {"consent", {{"terms", true}}}}.dump());
  }
  Reply verify_from(const std::string& source, const std::string& email, const std::string& code) {
    return call_from(source, "auth/email/verify", json{{"email", email}, {"code", code}}.dump());
  }

  std::filesystem::path folder_;
  ServiceOptions options_;
  Grammar grammar_;
  std::atomic<std::int64_t> clock_{1772845500000};  // 2026-03-07T01:05:00Z
  std::unique_ptr<Running> running_;
};

TEST_P(ServiceTest, SignInThroughTheOutboxCreatesTheAccountWithItsBonus) {
  start();
  json auth = sign_in("Reader@Example.com");
  EXPECT_EQ(auth["signup_bonus"], 1000);
  EXPECT_TRUE(auth["signup_bonus_skipped"].is_null());
  EXPECT_EQ(auth["token"].get<std::string>().size(), 64u);
  json me = data(call("GET", "me", "", auth["token"]));
  EXPECT_EQ(me, (json{{"email", "reader@example.com"}, {"credits", 1000}, {"cost_range", {{"min", 10}, {"max", 25}}}}));

  // The code was used up; signing in again finds the account and gives no second bonus.
  auto reused = call("POST", "auth/email/verify", json{{"email", "reader@example.com"}, {"code", outbox_code("reader@example.com")}}.dump());
  EXPECT_EQ(reused.body["error"]["code"], "invalid_code");
  // A different device could earn a bonus of its own, so the 0 here comes from the account
  // existing already. The reason for skipping is null because no bonus was due, as opposed to one
  // that was withheld.
  json again = sign_in("reader@example.com", device_b);
  EXPECT_EQ(again["signup_bonus"], 0);
  EXPECT_TRUE(again["signup_bonus_skipped"].is_null());
  EXPECT_EQ(again["user"]["credits"], 1000);

  // Logging out ends that session only.
  EXPECT_EQ(call("POST", "auth/logout", "{}", again["token"]).status, 200);
  EXPECT_EQ(call("GET", "me", "", again["token"]).body["error"]["code"], "unauthorized");
  EXPECT_EQ(call("GET", "me", "", auth["token"]).status, 200);
}

TEST_P(ServiceTest, WithAMailServerTheCodeIsMailedAndKeptOutOfTheOutbox) {
  FakeMailServer mail;
  options_.smtp = SmtpSettings{"smtp://127.0.0.1:" + std::to_string(mail.port()), "noreply@parsolet.invalid", "", ""};
  start();
  ASSERT_EQ(call("POST", "auth/email/send", R"({"email":"mailed@example.com","consent":{"terms":true}})").status, 200);
  std::string message = mail.last_message();
  EXPECT_NE(message.find("RCPT TO:<mailed@example.com>"), std::string::npos) << message;
  // The body is base64 UTF-8 text; the code is the only run of six digits in it once decoded.
  std::size_t start_of_body = message.find("\n\n");
  ASSERT_NE(start_of_body, std::string::npos);
  std::string encoded;
  // Line breaks and the closing dot of the SMTP message are dropped here, which leaves one run of
  // base64 characters.
  for (char c : message.substr(start_of_body)) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') encoded.push_back(c);
  }
  std::string decoded;
  int bits = 0, value = 0;
  // Each character adds six bits, and a byte is put out as soon as eight are there: after two
  // characters 12 bits are waiting, one byte goes out and 4 stay. The mask drops the bits that
  // were put out before. The padding sign is not in the alphabet and ends the loop.
  for (char c : encoded) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto index = alphabet.find(c);
    if (index == std::string::npos) break;
    value = (value << 6) | static_cast<int>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      decoded.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  std::smatch found;
  ASSERT_TRUE(std::regex_search(decoded, found, std::regex("[0-9]{6}"))) << decoded;
  EXPECT_TRUE(data(call("GET", "/parsolet/outbox?format=json")).empty());
  json auth = data(call("POST", "auth/email/verify", json{{"email", "mailed@example.com"}, {"code", found.str()}}.dump()));
  EXPECT_EQ(auth["user"]["email"], "mailed@example.com");
}

TEST_P(ServiceTest, AMailServerThatCannotBeReachedAnswersMailFailedAndAllowsARetry) {
  int closed_port = 0;
  {
    // A server is opened and closed again to get a port that was free a moment ago and on which
    // nobody listens now, so connecting to it fails.
    FakeMailServer gone;
    closed_port = gone.port();
  }
  options_.smtp = SmtpSettings{"smtp://127.0.0.1:" + std::to_string(closed_port), "noreply@parsolet.invalid", "", ""};
  start();
  // Both attempts are made without moving the clock: the second would get 429 if a mail that
  // failed counted as a send for the one-minute wait.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Reply reply = call("POST", "auth/email/send", R"({"email":"lost@example.com","consent":{"terms":true}})");
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.body["error"]["code"], "mail_failed");
  }
}

TEST_P(ServiceTest, SignUpBonusOncePerDeviceAndWithinTheDailyCapPerAddress) {
  options_.bonus_daily_ip_cap = 2;
  start();
  struct Case {
    std::string email;
    std::optional<std::string> device;
    std::int64_t bonus;
    json skipped;
  };
  // The order matters, because the cases build on one another. The cap is 2 per day: the first
  // account takes one bonus, the next four get none and do not count, the sixth takes the second
  // bonus, and the seventh gets none though its device is new. A device id that is too short or in
  // capitals counts as no device.
  const Case cases[] = {
      {"one@example.com", device_a, 1000, nullptr},
      {"two@example.com", device_a, 0, "device"},
      {"three@example.com", std::nullopt, 0, "no_device"},
      {"four@example.com", std::string(63, 'c'), 0, "no_device"},
      {"five@example.com", std::string(64, 'C'), 0, "no_device"},
      {"six@example.com", device_b, 1000, nullptr},
      {"seven@example.com", std::string(64, 'd'), 0, "ip"},
  };
  for (const auto& c : cases) {
    json auth = sign_in(c.email, c.device);
    EXPECT_EQ(auth["signup_bonus"], c.bonus) << c.email;
    EXPECT_EQ(auth["signup_bonus_skipped"], c.skipped) << c.email;
    EXPECT_EQ(auth["user"]["credits"], c.bonus) << c.email;
  }
  advance_seconds(24 * 3600);  // a new day lifts the address cap
  EXPECT_EQ(sign_in("eight@example.com", std::string(64, 'e'))["signup_bonus"], 1000);
}

TEST_P(ServiceTest, CodesExpireAndAllowOnlyAFewAttempts) {
  start();
  auto send = [&](const std::string& email) {
    return call("POST", "auth/email/send", json{{"email", email}, {"consent", {{"terms", true}}}}.dump());
  };
  auto verify = [&](const std::string& email, const std::string& code) {
    return call("POST", "auth/email/verify", json{{"email", email}, {"code", code}}.dump());
  };
  ASSERT_EQ(send("late@example.com").status, 200);
  std::string code = outbox_code("late@example.com");
  advance_seconds(10 * 60 + 1);
  EXPECT_EQ(verify("late@example.com", code).body["error"]["code"], "invalid_code");

  ASSERT_EQ(send("guess@example.com").status, 200);
  code = outbox_code("guess@example.com");
  std::string wrong = code == "000000" ? "000001" : "000000";
  // Five wrong guesses use up the attempts. After them even the right code is refused, though it
  // has not expired, and the answer is the same as for a wrong one.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(verify("guess@example.com", wrong).status, 400);
  EXPECT_EQ(verify("guess@example.com", code).body["error"]["code"], "invalid_code");
}

TEST_P(ServiceTest, SendingCodesIsRateLimitedPerAddressAndPerClient) {
  options_.sends_per_hour_per_client = 3;
  start();
  auto send = [&](const std::string& email) {
    return call("POST", "auth/email/send", json{{"email", email}, {"consent", {{"terms", true}}}}.dump());
  };
  EXPECT_EQ(send("a@example.com").status, 200);
  Reply again = send("a@example.com");
  EXPECT_EQ(again.status, 429);
  EXPECT_EQ(again.body["error"]["code"], "rate_limited");
  EXPECT_EQ(again.body["error"]["retry_after"], 60);
  EXPECT_EQ(again.retry_after, "60");
  advance_seconds(60);
  EXPECT_EQ(send("a@example.com").status, 200);
  EXPECT_EQ(send("b@example.com").status, 200);
  Reply client_limit = send("c@example.com");
  EXPECT_EQ(client_limit.body["error"]["code"], "rate_limited");
  // Three sends fill the client's hour: one at 0 seconds and two at 60. The refused one at the
  // start was not counted, or the send to the second address would have failed. The first send
  // leaves the hour at 3600 seconds and the clock stands at 60, so 3540 are left.
  EXPECT_EQ(client_limit.retry_after, std::to_string(3600 - 60));
}

// Another process holding the database's write lock (a backup, a shell) costs a
// writing request a quick 503 instead of a wait under the service's own lock,
// reads go on, and nothing is half done: the same request works once it is let go.
TEST_P(ServiceTest, ALockedDatabaseAnswersBusyAtOnceAndReadsGoOn) {
  start();
  const std::string token = sign_in("locked@example.com")["token"];
  // Another process takes the writer lock: an administrator's shell on the file, or on
  // PostgreSQL a session holding the lock every instance writes under.
  sqlite3* outside = nullptr;
  std::unique_ptr<PGconn, decltype(&PQfinish)> other(nullptr, &PQfinish);
  if (postgres()) {
    other.reset(PQconnectdb(options_.database.c_str()));
    ASSERT_EQ(PQstatus(other.get()), CONNECTION_OK);
    // The advisory lock belongs to the transaction, so BEGIN has to come first, and the ROLLBACK
    // below lets the lock go.
    PQclear(PQexec(other.get(), "BEGIN"));
    PQclear(PQexec(other.get(), "SELECT pg_advisory_xact_lock(7307261)"));
  } else {
    // The file name is the one the service uses inside data_dir. BEGIN IMMEDIATE takes SQLite's
    // write lock at once, without having to write anything.
    ASSERT_EQ(sqlite3_open((folder_ / "parsolet-service.sqlite3").c_str(), &outside), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(outside, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }

  auto refused = call("POST", "analyze", analyze_body("The locked door stayed shut."), token);
  EXPECT_EQ(refused.status, 503) << refused.text;
  EXPECT_EQ(refused.body["error"]["code"], "service_busy");
  EXPECT_EQ(refused.retry_after, "1");
  EXPECT_EQ(data(call("GET", "me", "", token))["credits"], 1000) << "a read waits for nobody";

  if (postgres()) {
    PQclear(PQexec(other.get(), "ROLLBACK"));
  } else {
    ASSERT_EQ(sqlite3_exec(outside, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(outside);
  }
  auto answered = call("POST", "analyze", analyze_body("The locked door stayed shut."), token);
  EXPECT_EQ(answered.status, 200) << answered.text;
  const auto ledger = whole_ledger(token);
  const auto charges = std::count_if(ledger.begin(), ledger.end(), [](const json& row) { return row["delta"].get<std::int64_t>() < 0; });
  EXPECT_EQ(charges, 1) << "the refused request charged nothing";
}

// Every failure answers the envelope {error: {code, message}} with the status the pages read.
TEST_P(ServiceTest, FailuresAnswerTheErrorEnvelope) {
  start();
  std::string token = sign_in("errors@example.com")["token"];
  struct Case {
    std::string method, path, body;
    bool signed_in;
    int status;
    std::string code;
  };
  const std::string long_text = "word " + std::string(700, 'a');
  // The rows cover requests without a session, broken JSON, values of the wrong type, text that is
  // not English and ids that do not exist. The bytes FF FE are not UTF-8, so that body is refused
  // as JSON before its text is looked at. long_text has 705 characters, over the limit of 600.
  const Case cases[] = {
      {"GET", "me", "", false, 401, "unauthorized"},
      {"POST", "analyze", analyze_body("Hello there."), false, 401, "unauthorized"},
      {"GET", "credits/ledger", "", false, 401, "unauthorized"},
      {"GET", "recharge/packages", "", false, 401, "unauthorized"},
      {"POST", "auth/email/send", "{\"email\":", false, 400, "invalid_json"},
      {"POST", "auth/email/send", "[1,2]", false, 400, "invalid_request"},
      {"POST", "auth/email/send", R"({"email":"no-at-sign","consent":{"terms":true}})", false, 400, "invalid_email"},
      {"POST", "auth/email/send", R"({"email":42,"consent":{"terms":true}})", false, 400, "invalid_email"},
      {"POST", "auth/email/send", R"({"email":"x@example.com"})", false, 400, "consent_required"},
      {"POST", "auth/email/verify", R"({"email":"x@example.com","code":123456})", false, 400, "invalid_request"},
      {"POST", "auth/email/verify", R"({"email":"x@example.com","code":"123456"})", false, 400, "invalid_code"},
      {"GET", "estimate?chars=-1", "", false, 400, "invalid_request"},
      {"GET", "estimate", "", false, 400, "invalid_request"},
      {"POST", "analyze", R"({"text":5})", true, 400, "invalid_request"},
      {"POST", "analyze", R"({"text":"   "})", true, 400, "invalid_request"},
      {"POST", "analyze", "\"just a string\"", true, 400, "invalid_request"},
      {"POST", "analyze", analyze_body("这句话不是英文。"), true, 422, "not_english"},
      {"POST", "analyze", analyze_body(long_text), true, 400, "too_long"},
      {"POST", "analyze", "{\"text\":\"\xff\xfe\"}", true, 400, "invalid_json"},
      {"POST", "text/prepare", R"({"text":null})", true, 400, "invalid_request"},
      {"POST", "text/prepare", analyze_body("日本語の文章です。"), true, 422, "not_english"},
      {"GET", "credits/ledger?cursor=abc", "", true, 400, "invalid_request"},
      {"POST", "recharge/orders", R"({"packageId":"1"})", true, 400, "invalid_request"},
      {"POST", "recharge/orders", R"({"packageId":99})", true, 404, "no_package"},
      {"GET", "recharge/orders/P0000", "", true, 404, "not_found"},
      {"GET", "no/such/endpoint", "", true, 404, "not_found"},
  };
  for (const auto& c : cases) {
    Reply reply = call(c.method, c.path, c.body, c.signed_in ? token : "");
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path << " " << c.body;
    ASSERT_TRUE(reply.body.is_object() && reply.body["error"].is_object()) << reply.text;
    EXPECT_EQ(reply.body["error"]["code"], c.code) << c.method << " " << c.path << " " << c.body;
    EXPECT_TRUE(reply.body["error"]["message"].is_string() && !reply.body["error"]["message"].get<std::string>().empty());
  }
}

TEST_P(ServiceTest, HugeAndMalformedBodiesAreRefusedAndTheServiceKeepsAnswering) {
  start();
  std::string token = sign_in("robust@example.com")["token"];
  Reply huge = call("POST", "analyze", analyze_body(std::string(200 * 1024, 'a')), token);
  EXPECT_EQ(huge.status, 413);
  EXPECT_EQ(huge.body["error"]["code"], "payload_too_large");
  // These bodies are empty, cut off, of the wrong type, nested 60000 deep, made of control
  // characters, or hold a number too large for an integer. The token is sent along so that
  // endpoints that need an account do not stop at 401 before they read the body.
  const std::string bodies[] = {"", "null", "{", "}", "{\"text\":[]}", "{\"text\":{}}", std::string(60000, '['),
                                "{\"packageId\":1e300}", "\x01\x02\x03"};
  const char* paths[] = {"auth/email/send", "auth/email/verify", "analyze", "text/prepare", "recharge/orders"};
  for (const char* path : paths) {
    for (const auto& body : bodies) {
      Reply reply = call("POST", path, body, token);
      EXPECT_GE(reply.status, 400) << path << " " << body.substr(0, 20);
      EXPECT_LT(reply.status, 500) << path << " " << body.substr(0, 20) << " " << reply.text;
    }
  }
  EXPECT_EQ(call("GET", "me", "", token).status, 200);
}

TEST_P(ServiceTest, AnalysisChargesTheEstimateAndAnswersASentenceSeenBeforeFree) {
  start();
  std::string token = sign_in("reader@example.com")["token"];
  std::string sentence = "The cat sat on the mat.";
  json estimate = data(call("GET", "estimate?chars=" + std::to_string(sentence.size())));
  EXPECT_EQ(estimate["max_chars"], 600);
  // Lengths above the limit are taken as 600, so 5000 costs 25, the top of the cost range that the
  // account page reports.
  EXPECT_EQ(data(call("GET", "estimate?chars=5000"))["chars"], 600);
  EXPECT_EQ(data(call("GET", "estimate?chars=5000"))["credits"], 25);

  json first = data(call("POST", "analyze", analyze_body(sentence), token));
  EXPECT_EQ(first["charged"], estimate["credits"]);
  EXPECT_EQ(first["balance"], 1000 - estimate["credits"].get<int>());
  EXPECT_EQ(first["cached"], false);
  EXPECT_EQ(first["result"]["text"], sentence);
  // Without a translator a sentence has no translation, and nothing says one is missing.
  EXPECT_FALSE(first["result"].contains("translation")) << first.dump();
  EXPECT_FALSE(first["result"].contains("notes")) << first.dump();

  // Blanks and the line break around the sentence make no difference to the lookup, so this
  // request finds the stored answer and costs nothing.
  json second = data(call("POST", "analyze", analyze_body("  " + sentence + "\n"), token));
  EXPECT_EQ(second["cached"], true);
  EXPECT_EQ(second["charged"], 0);
  EXPECT_EQ(second["balance"], first["balance"]);
  EXPECT_EQ(second["result"], first["result"]);
}

// Two analyses side by side: the one charged first ends last, and its answer carries the balance
// after both charges, which the client shows as the answer that came last.
TEST_P(ServiceTest, AnAnalysisThatEndsLastAnswersTheBalanceAfterTheChargesBeforeIt) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto waiting = std::make_shared<std::atomic<bool>>(false);
  Grammar grammar = quick_grammar();
  auto quick = grammar.analyze;
  // Holds back the sentence with "slowly" and passes others straight on. waiting is set before the
  // wait, so the test can tell that the slow analysis, and with it its charge, is under way.
  grammar.analyze = [quick, released, waiting](const std::string& sentence) {
    if (sentence.find("slowly") != std::string::npos) {
      waiting->store(true);
      released.wait();
    }
    return quick(sentence);
  };
  grammar.parallel = 3;  // one account runs all but one engine at once: two here
  start(grammar);
  std::string token = sign_in("reader@example.com")["token"];
  json slow;
  std::thread first([&] { slow = data(call("POST", "analyze", analyze_body("The river runs slowly."), token)); });
  while (!waiting->load()) std::this_thread::yield();
  // Sent once the slow analysis has begun, so its charge is the second one although its answer
  // comes first.
  json quick_answer = data(call("POST", "analyze", analyze_body("The cat sat."), token));
  release->set_value();
  first.join();
  // The ledger is newest first, so row 0 is the second charge, whose balance_after includes both.
  // The slow answer must show that balance and not the one at the moment of its own charge: if
  // both cost 11, say, it gives 978 and not 989.
  const json ledger = data(call("GET", "credits/ledger", "", token))["items"];
  ASSERT_GE(ledger.size(), 3u);
  EXPECT_EQ(slow["balance"], ledger[0]["balance_after"]) << ledger.dump();
  EXPECT_EQ(slow["balance"], 1000 - slow["charged"].get<int>() - quick_answer["charged"].get<int>());
  EXPECT_EQ(data(call("GET", "me", "", token))["credits"], slow["balance"]);
}

TEST_P(ServiceTest, AFailedAnalysisRefundsAndAnswersUpstreamFailed) {
  start();
  std::string token = sign_in("reader@example.com")["token"];
  const char* sentences[] = {"This will FAIL today.", "This will THROW today."};
  for (const char* sentence : sentences) {
    Reply failed = call("POST", "analyze", analyze_body(sentence), token);
    EXPECT_EQ(failed.status, 502) << sentence;
    EXPECT_EQ(failed.body["error"]["code"], "upstream_failed") << sentence;
    EXPECT_EQ(data(call("GET", "me", "", token))["credits"], 1000) << sentence;
    // Newest first: the refund, then its charge, and below them at least the sign-up bonus. The
    // refund is a row of its own and the charge stays in the ledger, so the rows still add up to
    // the balance.
    auto rows = whole_ledger(token);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0]["reason"], "refund");
    EXPECT_EQ(rows[1]["reason"], "analysis");
    EXPECT_EQ(rows[0]["delta"], -rows[1]["delta"].get<int>());
    EXPECT_EQ(rows[0]["balance_after"], 1000);
  }
  // An answer that cannot be written as JSON as it stands is still delivered, never a 500.
  Reply odd = call("POST", "analyze", analyze_body("Some BADBYTES here."), token);
  EXPECT_EQ(odd.status, 200) << odd.text;
}

TEST_P(ServiceTest, AnalysisBeyondTheBalanceAnswersInsufficientCredits) {
  start();
  std::string token = sign_in("poor@example.com", std::nullopt)["token"];
  Reply reply = call("POST", "analyze", analyze_body("I have no credits."), token);
  EXPECT_EQ(reply.status, 402);
  EXPECT_EQ(reply.body["error"]["code"], "insufficient_credits");
  EXPECT_EQ(reply.body["error"]["balance"], 0);
  EXPECT_EQ(reply.body["error"]["estimated_cost"], 11);
  // A bonus that was not given and an analysis that was not paid for leave no rows, not even with
  // a delta of 0.
  EXPECT_TRUE(whole_ledger(token).empty());
}

TEST_P(ServiceTest, LedgerPagesWalkEveryChangeAndSumToTheBalance) {
  start();
  std::string token = sign_in("busy@example.com")["token"];
  // The number makes the 45 sentences differ; a repeated one would come free from the store and
  // leave no row.
  for (int i = 0; i < 45; ++i) {
    ASSERT_EQ(call("POST", "analyze", analyze_body("Sentence number " + std::to_string(i) + " is here."), token).status, 200);
  }
  call("POST", "analyze", analyze_body("This one will FAIL."), token);
  json first_page = data(call("GET", "credits/ledger", "", token));
  EXPECT_EQ(first_page["items"].size(), 20u);
  EXPECT_TRUE(first_page["next_cursor"].is_string());
  auto rows = whole_ledger(token);
  // The bonus, 45 charges, and for the failed analysis a charge and its refund: 48 rows, on pages
  // of 20, 20 and 8.
  ASSERT_EQ(rows.size(), 1u + 45u + 2u);
  std::int64_t sum = 0;
  std::set<std::string> ids;
  for (const auto& row : rows) {
    sum += row["delta"].get<std::int64_t>();
    ids.insert(row["id"]);
  }
  std::int64_t balance = data(call("GET", "me", "", token))["credits"];
  EXPECT_EQ(sum, balance);
  EXPECT_EQ(ids.size(), rows.size());
  EXPECT_EQ(rows.front()["balance_after"], balance);
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    // Undoing a row's change must give the balance of the next older row: a charge of 11 that left
    // 989 needs 1000 below it. A row lost between two pages would break this chain.
    EXPECT_EQ(rows[i]["balance_after"].get<std::int64_t>() - rows[i]["delta"].get<std::int64_t>(), rows[i + 1]["balance_after"]);
  }
}

TEST_P(ServiceTest, ManyClientsAnalysingOnOneAccountNeverOverdrawIt) {
  start();
  std::string token = sign_in("shared@example.com")["token"];
  std::atomic<std::int64_t> charged{0};
  std::atomic<int> refused{0}, unexpected{0};
  std::vector<std::thread> clients;
  // Client and line number make the sentences differ, so none is free from the store. 12 times 12
  // makes 144, and at the lowest price of 10 that is 1440 credits, more than the 1000 in the
  // account, so some requests have to be refused.
  for (int t = 0; t < 12; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < 12; ++i) {
        Reply reply = call("POST", "analyze",
                           analyze_body("Client " + std::to_string(t) + " reads line " + std::to_string(i) + " now."), token);
        if (reply.status == 200) {
          charged += reply.body["data"]["charged"].get<std::int64_t>();
        } else if (reply.status == 402) {
          ++refused;
        } else {
          ++unexpected;
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  std::int64_t balance = data(call("GET", "me", "", token))["credits"];
  EXPECT_EQ(unexpected, 0);
  EXPECT_GT(refused, 0);  // 144 sentences cost more than the 1000 the account holds
  EXPECT_GE(balance, 0);
  // The balance, the charges reported to the clients and the ledger must agree. If the balance
  // were checked apart from taking the charge, two clients could spend the same credits, and the
  // difference would show here.
  EXPECT_EQ(balance, 1000 - charged);
  std::int64_t sum = 0;
  for (const auto& row : whole_ledger(token)) sum += row["delta"].get<std::int64_t>();
  EXPECT_EQ(sum, balance);
}

TEST_P(ServiceTest, AdminAdjustmentsAreLedgerRowsAndNeverOverdraw) {
  start();
  std::string token = sign_in("fix@example.com")["token"];
  Service offline(options_, quick_grammar());  // the --adjust path: the same data folder, no listening
  std::string error;
  struct Case {
    std::string email;
    std::int64_t delta;
    std::optional<std::int64_t> balance;
  };
  // The cases run in order on one account: 1000 + 250 gives 1250, taking 1300 is refused and
  // changes nothing, and taking 1250 leaves exactly 0. The address is matched whatever its case,
  // and an unknown one is an error. nullopt stands for a refusal.
  const Case cases[] = {{"FIX@example.com", 250, 1250}, {"fix@example.com", -1300, std::nullopt},
                        {"fix@example.com", -1250, 0}, {"nobody@example.com", 5, std::nullopt}};
  for (const auto& c : cases) {
    error.clear();
    EXPECT_EQ(offline.adjust_credits(c.email, c.delta, "客服补偿", error), c.balance) << c.email << " " << c.delta;
    EXPECT_EQ(error.empty(), c.balance.has_value());
  }
  auto rows = whole_ledger(token);
  // The bonus and the two adjustments that went through; the refused one left no row. The running
  // service sees them although another Service object made them, because both work on the same
  // data.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["reason"], "admin_adjust");
  EXPECT_EQ(rows[0]["note"], "客服补偿");
  EXPECT_EQ(data(call("GET", "me", "", token))["credits"], 0);
}

TEST_P(ServiceTest, AnOrderPaidTwiceCreditsOnce) {
  start();
  std::string token = sign_in("buyer@example.com")["token"];
  json catalog = data(call("GET", "recharge/packages", "", token));
  EXPECT_EQ(catalog["payment_enabled"], true);
  EXPECT_EQ(catalog["balance"], 1000);
  ASSERT_EQ(catalog["packages"].size(), 4u);

  json placed = data(call("POST", "recharge/orders", R"({"packageId":2})", token));
  json order = placed["order"];
  std::string id = order["out_trade_no"];
  EXPECT_EQ(order["status"], "pending");
  EXPECT_EQ(order["amount_cents"], 1990);
  EXPECT_EQ(order["balance"], 1000);
  std::string qr_url = placed["qr_url"];
  std::string frame_path = qr_url.substr(qr_url.find("/parsolet/"));
  std::string pay_path = "/parsolet/pay/" + id;
  EXPECT_EQ(frame_path, pay_path + "/qr");

  Reply frame = call("GET", frame_path);
  EXPECT_EQ(frame.status, 200);
  EXPECT_NE(frame.text.find("<svg id=\"qr\""), std::string::npos);
  EXPECT_NE(frame.text.find("id=\"pay\""), std::string::npos);
  Reply page = call("GET", pay_path);
  EXPECT_NE(page.text.find("<svg id=\"qr\""), std::string::npos);
  EXPECT_NE(page.text.find("id=\"pay\""), std::string::npos);

  // Paid from the frame and again from the page: credited once.
  EXPECT_EQ(call("POST", frame_path).status, 303);
  EXPECT_EQ(call("POST", pay_path).status, 303);
  json paid = data(call("GET", "recharge/orders/" + id, "", token));
  EXPECT_EQ(paid["status"], "paid");
  EXPECT_TRUE(paid["paid_at"].is_string());
  // 1000 from the bonus, 20000 bought and 2000 on top: the 22000 arrive once, though both payment
  // paths were used.
  EXPECT_EQ(paid["balance"], 1000 + 20000 + 2000);
  auto rows = whole_ledger(token);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["reason"], "recharge");
  EXPECT_EQ(rows[0]["delta"], 22000);
  EXPECT_EQ(call("GET", pay_path).text.find("id=\"pay\""), std::string::npos);
  EXPECT_NE(call("GET", frame_path).text.find("data-status=\"paid\""), std::string::npos);

  // Another account cannot read the order.
  std::string other = sign_in("other@example.com", device_b)["token"];
  EXPECT_EQ(call("GET", "recharge/orders/" + id, "", other).status, 404);
}

TEST_P(ServiceTest, UnpaidOrdersCloseWhenTheyExpireAndCannotBePaidThen) {
  start();
  std::string token = sign_in("late@example.com")["token"];
  std::string id = data(call("POST", "recharge/orders", R"({"packageId":1})", token))["order"]["out_trade_no"];
  // Exactly the order's lifetime, as the clock has not moved since it was placed: an order is
  // already expired at its last moment, not just after it.
  advance_seconds(15 * 60);
  EXPECT_EQ(data(call("GET", "recharge/orders/" + id, "", token))["status"], "closed");
  call("POST", "/parsolet/pay/" + id);
  EXPECT_EQ(data(call("GET", "me", "", token))["credits"], 1000);
  json list = data(call("GET", "recharge/orders", "", token));
  ASSERT_EQ(list["items"].size(), 1u);
  EXPECT_EQ(list["items"][0]["status"], "closed");
  EXPECT_TRUE(list["next_cursor"].is_null());
}

TEST_P(ServiceTest, OrderListPagesByCursor) {
  // The 25 orders have to be open at the same time to fill more than one page of 20.
  options_.max_pending_orders = 25;
  start();
  std::string token = sign_in("many@example.com")["token"];
  for (int i = 0; i < 25; ++i) call("POST", "recharge/orders", R"({"packageId":1})", token);
  json first = data(call("GET", "recharge/orders", "", token));
  ASSERT_EQ(first["items"].size(), 20u);
  json second = data(call("GET", "recharge/orders?cursor=" + first["next_cursor"].get<std::string>(), "", token));
  EXPECT_EQ(second["items"].size(), 5u);
  EXPECT_TRUE(second["next_cursor"].is_null());
  EXPECT_NE(first["items"][19]["out_trade_no"], second["items"][0]["out_trade_no"]);
}

TEST_P(ServiceTest, ARestartKeepsAccountsSessionsLedgerAndStoredAnalyses) {
  start();
  std::string token = sign_in("keep@example.com")["token"];
  json first = data(call("POST", "analyze", analyze_body("Keep this sentence."), token));
  std::string id = data(call("POST", "recharge/orders", R"({"packageId":1})", token))["order"]["out_trade_no"];
  restart();
  EXPECT_EQ(data(call("GET", "me", "", token))["credits"], first["balance"]);
  EXPECT_EQ(data(call("POST", "analyze", analyze_body("Keep this sentence."), token))["cached"], true);
  EXPECT_EQ(data(call("GET", "recharge/orders/" + id, "", token))["status"], "pending");
  EXPECT_EQ(whole_ledger(token).size(), 2u);
}

TEST_P(ServiceTest, DocumentsAndReleaseAreServed) {
  options_.latest_version = "1.0.2";
  start();
  EXPECT_EQ(data(call("GET", "app/windows"))["latest_version"], "1.0.2");
  struct Case {
    std::string path, needle;
  };
  const Case cases[] = {{"/parsolet/", "1.0.2"}, {"/parsolet/terms", "用户协议"}, {"/parsolet/privacy", "隐私政策"},
                        {"/parsolet/outbox", "发件箱"}};
  for (const auto& c : cases) {
    Reply page = call("GET", c.path);
    EXPECT_EQ(page.status, 200) << c.path;
    EXPECT_NE(page.text.find(c.needle), std::string::npos) << c.path;
  }
  EXPECT_EQ(call("GET", "/parsolet/pay/P123").status, 404);
  // Without a translator the home page promises no sentence translations and says how to get them.
  const std::string home = call("GET", "/parsolet/").text;
  EXPECT_NE(home.find("没有配置翻译服务"), std::string::npos);
  EXPECT_NE(home.find("--translator"), std::string::npos);
  EXPECT_EQ(home.find("中文译文和讲解"), std::string::npos);
  EXPECT_EQ(call("GET", "/parsolet/privacy").text.find("翻译服务"), std::string::npos);

  test_support::TranslatorServer translator(TranslatorKind::libretranslate);
  options_.translator = translator.settings();
  restart();
  const std::string translated_home = call("GET", "/parsolet/").text;
  EXPECT_NE(translated_home.find("中文译文和讲解"), std::string::npos);
  EXPECT_EQ(translated_home.find("没有配置翻译服务"), std::string::npos);
  EXPECT_NE(call("GET", "/parsolet/privacy").text.find("发送给本服务接入的翻译服务"), std::string::npos);
  // The translator is a local and is destroyed before TearDown runs, so the service that knows its
  // address is stopped here.
  running_.reset();
}

TEST_P(ServiceTest, PrepareAndAnalyzeGoThroughTheGrammarEngine) {
  engine::EngineOptions engine_options;
  engine_options.dictionary_path = PARSOLET_DICTIONARY_INDEX;
  ASSERT_NO_FATAL_FAILURE(start_with_engine(engine_options));
  std::string token = sign_in("engine@example.com")["token"];
  json prepared = data(call("POST", "text/prepare", analyze_body("I saw a cat. It ran away!"), token));
  EXPECT_EQ(prepared["sentences"], (json{"I saw a cat.", "It ran away!"}));
  EXPECT_EQ(prepared["total"], 2);
  json analysed = data(call("POST", "analyze", analyze_body("She reads books."), token));
  EXPECT_EQ(analysed["result"]["kind"], "sentence");
  EXPECT_TRUE(analysed["result"]["segments"].is_array());
  EXPECT_GT(analysed["charged"].get<int>(), 0);
}

// A grammar whose analyses wait until the test opens the gate, counting the analyses it was asked for.
struct GatedGrammar {
  // opened is made from gate, so gate has to be declared first. The future is shared, because
  // several analyses may wait on it. The gate can be opened once, as a second set_value throws.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> calls{0};
  // The returned function points back to this object, so the object must stay where it is and
  // outlive the analyses the service still runs.
  Grammar grammar() {
    Grammar inner = quick_grammar();
    return {inner.prepare, [this, analyze = inner.analyze](const std::string& sentence) {
              // Counted before waiting, so a test can see that an analysis has begun while the
              // gate is still shut.
              ++calls;
              opened.wait();
              return analyze(sentence);
            }};
  }
};

// Counts the charges for analyses. Refunds have a reason of their own and stay out of the count,
// so a charge that was given back still counts here.
int analysis_rows(const std::vector<json>& rows) {
  return static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const json& row) { return row["reason"] == "analysis"; }));
}

TEST_P(ServiceTest, ParallelRequestsForOneNewSentenceAnalyseAndChargeOnce) {
  GatedGrammar gated;
  start(gated.grammar());
  std::string token = sign_in("parallel@example.com")["token"];
  std::string other = sign_in("other@example.com", device_b)["token"];
  const std::string sentence = "Ten readers asked for this sentence at once.";
  std::vector<std::future<Reply>> replies;
  for (int i = 0; i < 10; ++i) {
    // Nine requests come from one account and the last from another, since sharing an analysis is
    // not bound to the account. i is copied, because the loop changes it while the requests run.
    replies.push_back(std::async(std::launch::async, [&, i] {
      return call("POST", "analyze", analyze_body(sentence), i == 9 ? other : token);
    }));
  }
  // Let every request reach the service before the first analysis may answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A request that arrives later than this is answered from the store. That is free as well, so
  // the checks hold either way.
  gated.gate.set_value();
  std::int64_t charged = 0;
  int charged_answers = 0;
  json result;
  for (auto& pending : replies) {
    json answer = data(pending.get());
    if (result.is_null()) result = answer["result"];
    EXPECT_EQ(answer["result"], result);
    charged += answer["charged"].get<std::int64_t>();
    if (answer["charged"] != 0) ++charged_answers;
  }
  EXPECT_EQ(gated.calls.load(), 1);
  EXPECT_EQ(charged_answers, 1);
  EXPECT_GT(charged, 0);
  // Both accounts began with 1000. Which of them pays depends on whose request came first, so the
  // test adds up what both spent and compares it with what the answers report.
  std::int64_t spent = 2000 - data(call("GET", "me", "", token))["credits"].get<std::int64_t>() -
                       data(call("GET", "me", "", other))["credits"].get<std::int64_t>();
  EXPECT_EQ(spent, charged);
  EXPECT_EQ(analysis_rows(whole_ledger(token)) + analysis_rows(whole_ledger(other)), 1);
}

// The service is killed (SIGKILL, in a child process) while its analyses have been charged and not
// answered; the next start on the same data folder gives the charges back.
TEST_P(ServiceTest, ChargesOfAnalysesThatNeverAnsweredAreRefundedAtTheNextStart) {
  start();
  std::string token = sign_in("crash@example.com")["token"];
  // The service in this process is stopped before the fork. fork copies just the calling thread,
  // so a running service would be left in the child without its threads, and two services would
  // share the same data.
  running_.reset();
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must not return from here, or it would run the rest of the test program a second
  // time. Hence _exit, with a different code for each step that can fail.
  if (child == 0) {
    Grammar stuck = quick_grammar();
    stuck.analyze = [](const std::string&) -> std::optional<json> {
      // A charge is taken before its analysis runs, so an analysis that does not return leaves the
      // charge open.
      for (;;) ::pause();
    };
    Service service(options_, stuck, [this] { return clock_.load(); });
    std::string error;
    if (!service.bind(error)) ::_exit(2);
    int port = service.port();
    if (::write(pipe_ends[1], &port, sizeof port) != sizeof port) ::_exit(3);
    service.serve();
    ::_exit(4);
  }
  ::close(pipe_ends[1]);
  int port = 0;
  // The parent's copy of the write end was closed first. If the child dies before it has written,
  // read then returns 0 and the test fails here, where it would otherwise wait for ever.
  ASSERT_EQ(::read(pipe_ends[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(pipe_ends[0]);
  // Uses a client of its own, since running_ is empty and call would have no port. The result is
  // ignored: the connection breaks when the child is killed, and that also lets the two threads
  // finish.
  auto ask = [&](const std::string& sentence) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    httplib::Headers headers = {{"Authorization", "Bearer " + token}};
    client.Post("/parsolet/api/v1/analyze", headers, analyze_body(sentence), "application/json");
  };
  std::thread first(ask, "This analysis will never answer.");
  std::thread second(ask, "Neither will this one, I am afraid.");
  int charges = 0;
  // Waits until both charges are in the ledger, looking again after 10 milliseconds and giving up
  // after 1000 tries. Killing the child earlier could leave too few charges to refund.
  for (int tries = 0; tries < 1000 && charges < 2; ++tries) {
    httplib::Client client("127.0.0.1", port);
    auto page = client.Get("/parsolet/api/v1/credits/ledger", {{"Authorization", "Bearer " + token}});
    if (page && page->status == 200) {
      charges = analysis_rows(json::parse(page->body)["data"]["items"].get<std::vector<json>>());
    }
    if (charges < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  first.join();
  second.join();
  // Checked after the joins, because leaving the test with the threads still joinable would end
  // the program.
  ASSERT_EQ(charges, 2);

  start();
  // The killed service's session may outlive it for a moment on the database server, and while it
  // does its charges count as awaiting their answer; the reconciliation a minute on finds it gone.
  for (int minutes = 0; minutes < 5 && data(call("GET", "me", "", token))["credits"] != 1000; ++minutes) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    advance_seconds(61);
  }
  EXPECT_EQ(data(call("GET", "me", "", token))["credits"], 1000);
  auto rows = whole_ledger(token);
  std::int64_t charged = 0, refunded = 0;
  for (const auto& row : rows) {
    if (row["reason"] == "analysis") charged -= row["delta"].get<std::int64_t>();
    if (row["reason"] == "refund") refunded += row["delta"].get<std::int64_t>();
  }
  EXPECT_GT(charged, 0);
  EXPECT_EQ(refunded, charged);
  EXPECT_EQ(rows.front()["balance_after"], 1000);
  // Once only: another restart finds nothing left to give back.
  restart();
  EXPECT_EQ(whole_ledger(token).size(), rows.size());
}

// A running service gives back a charge whose analysis is long overdue; an answer that still comes
// after that is free.
TEST_P(ServiceTest, AnOverdueChargeIsRefundedWhileRunningAndItsLateAnswerIsFree) {
  GatedGrammar gated;
  start(gated.grammar());
  std::string token = sign_in("overdue@example.com")["token"];
  auto late = std::async(std::launch::async, [&] { return call("POST", "analyze", analyze_body("This takes ages."), token); });
  for (int tries = 0; tries < 1000 && gated.calls.load() == 0; ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(gated.calls.load(), 1);
  EXPECT_LT(data(call("GET", "me", "", token))["credits"], 1000);
  // Past the age at which a charge counts as overdue, plus more than the minute between two
  // reconciliations, so the next request finds the refund made.
  advance_seconds(options_.charge_stale_minutes * 60 + 61);
  EXPECT_EQ(data(call("GET", "me", "", token))["credits"], 1000);
  gated.gate.set_value();
  json answer = data(late.get());
  // The charge has been given back already, so the answer reports 0 and the full balance. The
  // ledger keeps the charge and its refund beside the bonus, which makes three rows.
  EXPECT_EQ(answer["charged"], 0);
  EXPECT_EQ(answer["balance"], 1000);
  auto rows = whole_ledger(token);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["reason"], "refund");
  EXPECT_EQ(rows[0]["delta"], -rows[1]["delta"].get<std::int64_t>());
}

TEST_P(ServiceTest, PendingOrdersPerAccountAreCapped) {
  options_.max_pending_orders = 3;
  start();
  std::string token = sign_in("orders@example.com")["token"];
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(data(call("POST", "recharge/orders", R"({"packageId":1})", token))["order"]["out_trade_no"]);
  Reply over = call("POST", "recharge/orders", R"({"packageId":1})", token);
  EXPECT_EQ(over.status, 429);
  EXPECT_EQ(over.body["error"]["code"], "too_many_pending_orders");
  EXPECT_FALSE(over.body["error"]["message"].get<std::string>().empty());
  // Another account is not held up by this one's orders.
  std::string other = sign_in("other@example.com", device_b)["token"];
  EXPECT_EQ(call("POST", "recharge/orders", R"({"packageId":1})", other).status, 200);
  // A paid order leaves room for one more; expired ones leave room for all.
  EXPECT_EQ(call("POST", "/parsolet/pay/" + ids[0]).status, 303);
  EXPECT_EQ(call("POST", "recharge/orders", R"({"packageId":1})", token).status, 200);
  EXPECT_EQ(call("POST", "recharge/orders", R"({"packageId":1})", token).status, 429);
  // A full order lifetime after the newest order was placed, so the older ones are expired as
  // well.
  advance_seconds(options_.order_minutes * 60);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call("POST", "recharge/orders", R"({"packageId":2})", token).status, 200);
  EXPECT_EQ(call("POST", "recharge/orders", R"({"packageId":2})", token).status, 429);
}

TEST_P(ServiceTest, LedgerNotesKeepTheWholeTextAndAreCutOnlyAtACharacterBoundary) {
  start();
  std::string token = sign_in("notes@example.com")["token"];
  // Notes hold at most 120 bytes. An e with an accent takes two in UTF-8: after 119 letters it
  // would end at byte 121, so the note stops at 119. A curly quote takes three: after 118 letters
  // it is dropped, and after 117 it ends exactly at byte 120 and stays.
  const std::string long_word(119, 'a');
  struct Case {
    std::string text;
    std::string note;
  } cases[] = {
      {"We met at the caf\u00e9", "We met at the caf\u00e9"},
      {"He said \u201cyes\u201d", "He said \u201cyes\u201d"},
      {"Quoted \u2018word\u2019", "Quoted \u2018word\u2019"},
      {std::string(120, 'b'), std::string(120, 'b')},
      {std::string(130, 'c'), std::string(120, 'c')},
      {long_word + "\u00e9 is where it cuts.", long_word},
      {std::string(118, 'd') + "\u201d is kept whole.", std::string(118, 'd')},
      {std::string(117, 'e') + "\u201d is kept whole.", std::string(117, 'e') + "\u201d"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(call("POST", "analyze", analyze_body(c.text), token).status, 200) << c.text;
    EXPECT_EQ(whole_ledger(token).front()["note"], c.note) << c.text;
  }
}

TEST_P(ServiceTest, EMailAddressesNeedAReasonableSyntax) {
  start();
  // The longest parts the service accepts: 63 characters in a label of the domain and 64 before
  // the at sign. With a last label of 61 the address has 64 + 1 + 63 + 1 + 63 + 1 + 61 = 254
  // characters and passes; one more is refused.
  const std::string label63(63, 'x');
  const std::string local64(64, 'l');
  struct Case {
    std::string email;
    bool valid;
  } cases[] = {
      {"reader@example.com", true},
      {"First.Last+tag@mail.example.co.uk", true},
      {"x-y_z%1@sub-domain.example.org", true},
      {"a@b.cd", true},
      {local64 + "@example.com", true},
      {local64 + "@" + label63 + "." + label63 + "." + std::string(61, 'y'), true},  // 254 in all
      {"a@-.-", false},
      {"..@example.com", false},
      {".a@example.com", false},
      {"a.@example.com", false},
      {"a..b@example.com", false},
      {"a@example", false},
      {"a@-example.com", false},
      {"a@example-.com", false},
      {"a@exa_mple.com", false},
      {"a@example..com", false},
      {"a@.example.com", false},
      {"a@example.com.", false},
      {"@example.com", false},
      {"a@@example.com", false},
      {"a@b@example.com", false},
      {"a b@example.com", false},
      {local64 + "l@example.com", false},
      {"a@" + label63 + "x.com", false},
      {local64 + "@" + label63 + "." + label63 + "." + std::string(62, 'y'), false},  // 255 in all
  };
  for (const auto& c : cases) {
    // No address occurs twice in the table, so the one-minute wait per address does not interfere,
    // and SetUp has raised the limit per client.
    Reply reply = call("POST", "auth/email/send", json{{"email", c.email}, {"consent", {{"terms", true}}}}.dump());
    if (c.valid) {
      EXPECT_EQ(reply.status, 200) << c.email << " " << reply.text;
    } else {
      EXPECT_EQ(reply.status, 400) << c.email;
      EXPECT_EQ(reply.body["error"]["code"], "invalid_email") << c.email;
    }
  }
}

// A code that is neither of `codes`.
std::string wrong_code(std::initializer_list<std::string> codes) {
  // Tries 000000, 000001 and so on, padded to six digits, and returns the first that is not in the
  // list. If the list holds 000000 and 000001, the result is 000002.
  for (int n = 0;; ++n) {
    char text[16];
    std::snprintf(text, sizeof text, "%06d", n);
    if (std::find(codes.begin(), codes.end(), text) == codes.end()) return text;
  }
}

TEST_P(ServiceTest, AResendNeitherCancelsNorLetsAStrangerBurnAnotherClientsCode) {
  start();
  const std::string email = "owner@example.com";
  ASSERT_EQ(send_from("127.0.0.2", email).status, 200);
  std::string owners = outbox_code(email);
  // The one-minute wait belongs to the address, not to the client, so the second client's send has
  // to wait for it too.
  advance_seconds(61);
  ASSERT_EQ(send_from("127.0.0.3", email).status, 200);
  std::string strangers = outbox_code(email);
  // Five failures use up the second client's attempts. They are counted per client, so the first
  // client's code still signs in below.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(verify_from("127.0.0.3", email, wrong_code({owners, strangers})).body["error"]["code"], "invalid_code");
  }
  Reply signed_in = verify_from("127.0.0.2", email, owners);
  EXPECT_EQ(signed_in.status, 200) << signed_in.text;
  EXPECT_EQ(signed_in.body["data"]["token"].get<std::string>().size(), 64u);
  // Once one code signs in, every code of the address is spent.
  EXPECT_EQ(verify_from("127.0.0.2", email, strangers).body["error"]["code"], "invalid_code");

  // Only a few codes are live at once; a send beyond them is refused, and cancels nothing.
  const std::string busy = "busy@example.com";
  ASSERT_EQ(send_from("127.0.0.2", busy).status, 200);
  std::string earliest = outbox_code(busy);
  for (int i = 0; i < 2; ++i) {
    advance_seconds(61);
    ASSERT_EQ(send_from("127.0.0.4", busy).status, 200);
  }
  advance_seconds(61);
  Reply refused = send_from("127.0.0.5", busy);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body["error"]["code"], "rate_limited");
  // The three live codes were sent at 0, 61 and 122 seconds, and the clock stands at 183. There is
  // room again when the first code runs out at 600 seconds, so 417 are left.
  EXPECT_EQ(refused.retry_after, std::to_string(10 * 60 - 3 * 61));
  EXPECT_EQ(verify_from("127.0.0.2", busy, earliest).status, 200);
}

TEST_P(ServiceTest, WrongCodesCountAcrossResendsAndAgainstADailyCapPerAddress) {
  // Low enough for two clients to reach: five failures of the first and three of the second. The
  // right code that the first client sends after its five is refused but not counted, or the
  // second client's third try would already get 429.
  options_.code_failures_per_day = 8;
  start();
  const std::string email = "guessed@example.com";
  // One client: a resend does not give it fresh attempts.
  ASSERT_EQ(send_from("127.0.0.2", email).status, 200);
  std::string first = outbox_code(email);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(verify_from("127.0.0.2", email, wrong_code({first})).status, 400);
  advance_seconds(61);
  ASSERT_EQ(send_from("127.0.0.2", email).status, 200);
  std::string second = outbox_code(email);
  EXPECT_EQ(verify_from("127.0.0.2", email, second).body["error"]["code"], "invalid_code");
  // Other clients: together they reach the address's cap for the day, and then even the right
  // code is refused until the day has passed.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(verify_from("127.0.0.3", email, wrong_code({first, second})).status, 400);
  Reply capped = verify_from("127.0.0.4", email, second);
  EXPECT_EQ(capped.status, 429);
  EXPECT_EQ(capped.body["error"]["code"], "rate_limited");
  // The first failures happened at 0 seconds and the clock stands at 61, so 86339 seconds of the
  // day are left. The day runs from the failures, not from midnight.
  EXPECT_EQ(capped.retry_after, std::to_string(24 * 3600 - 61));
  advance_seconds(24 * 3600);
  ASSERT_EQ(send_from("127.0.0.2", email).status, 200);
  EXPECT_EQ(verify_from("127.0.0.2", email, outbox_code(email)).status, 200);
}

TEST_P(ServiceTest, SendingCodesIsLimitedPerAddressWhateverTheClient) {
  options_.code_minutes = 1;  // one live code at a time: only the sending limits are in play
  start();
  const std::string email = "target@example.com";
  ASSERT_EQ(send_from("127.0.0.2", email).status, 200);
  Reply too_soon = send_from("127.0.0.3", email);
  EXPECT_EQ(too_soon.status, 429);
  EXPECT_EQ(too_soon.retry_after, "60");
  // With the first one, these make five sends at 0, 61, 122, 183 and 244 seconds, from five
  // different clients. They fill the address's hour.
  for (int i = 0; i < 4; ++i) {
    advance_seconds(61);
    EXPECT_EQ(send_from("127.0.0." + std::to_string(4 + i), email).status, 200) << i;
  }
  advance_seconds(61);
  Reply hourly = send_from("127.0.0.9", email);
  EXPECT_EQ(hourly.status, 429);
  EXPECT_EQ(hourly.body["error"]["code"], "rate_limited");
  // The clock stands at 305 seconds and the first send leaves the hour at 3600, so 3295 are left.
  // The send refused at the start was not counted, or the fifth one would have failed.
  EXPECT_EQ(hourly.retry_after, std::to_string(3600 - 5 * 61));
  // The limit is the address's: the same client may still send to another one.
  EXPECT_EQ(send_from("127.0.0.9", "someone.else@example.com").status, 200);
}

// A text the engine refuses after the charge was taken costs nothing, and its charge is given back
// once: not a second time by the reconciliation at the next start.
TEST_P(ServiceTest, AChargeGivenBackForRefusedTextIsNotGivenBackAgain) {
  start();
  std::string token = sign_in("refused@example.com")["token"];
  // The refusal is an exception thrown by the analysis, after the charge. It is answered with 400
  // and not with the 502 of a failed analysis, because asking again with the same text would not
  // help.
  Reply refused = call("POST", "analyze", analyze_body("The engine will REFUSE this one."), token);
  EXPECT_EQ(refused.status, 400) << refused.text;
  EXPECT_EQ(refused.body["error"]["code"], "too_long");
  EXPECT_EQ(data(call("GET", "me", "", token))["credits"], 1000);
  restart();
  EXPECT_EQ(data(call("GET", "me", "", token))["credits"], 1000) << "refunded twice";
}

// The tables as the service made them before charges awaited their answers, codes could be live side
// by side and pending orders had indexes of their own.
const char* const earlier_schema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  credits INTEGER NOT NULL CHECK (credits >= 0),
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS codes (
  email TEXT PRIMARY KEY,
  salt TEXT NOT NULL,
  code_hash TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts_left INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS code_sends (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL,
  client TEXT NOT NULL,
  sent_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS code_sends_email ON code_sends(email, sent_at);
CREATE INDEX IF NOT EXISTS code_sends_client ON code_sends(client, sent_at);
CREATE TABLE IF NOT EXISTS signup_bonuses (
  id INTEGER PRIMARY KEY,
  device_id TEXT NOT NULL UNIQUE,
  client TEXT NOT NULL,
  day INTEGER NOT NULL,
  user_id INTEGER NOT NULL REFERENCES users(id));
CREATE INDEX IF NOT EXISTS signup_bonuses_client ON signup_bonuses(client, day);
CREATE TABLE IF NOT EXISTS ledger (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id),
  delta INTEGER NOT NULL,
  balance_after INTEGER NOT NULL,
  reason TEXT NOT NULL,
  note TEXT,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS ledger_user ON ledger(user_id, id);
CREATE TABLE IF NOT EXISTS analyses (
  text_hash TEXT PRIMARY KEY,
  answer TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS orders (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  out_trade_no TEXT NOT NULL UNIQUE,
  user_id INTEGER NOT NULL REFERENCES users(id),
  package_name TEXT NOT NULL,
  amount_cents INTEGER NOT NULL,
  credits INTEGER NOT NULL,
  bonus_credits INTEGER NOT NULL,
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  paid_at INTEGER,
  expires_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS orders_user ON orders(user_id, id);
)sql";

TEST_P(ServiceTest, ADatabaseOfTheEarlierSchemaIsMigratedInPlace) {
  if (postgres()) GTEST_SKIP() << "only SQLite files were ever written with the earlier schema";
  {
    auto earlier = Database::open((folder_ / "parsolet-service.sqlite3").string());
    earlier->execute(earlier_schema);
    earlier->execute("INSERT INTO users (id, email, credits, created_at) VALUES (7, 'old@example.com', 500, 1)");
    // Times are in milliseconds since 1970, so an order that expires at 2 is long overdue and must
    // be found closed below.
    earlier->execute(
        "INSERT INTO orders (out_trade_no, user_id, package_name, amount_cents, credits, bonus_credits, status,"
        " created_at, expires_at) VALUES ('Pold', 7, 'p', 990, 10000, 0, 'pending', 1, 2)");
  }
  start();
  // The account is found by its address, so it keeps its 500 credits and gets no bonus, though the
  // device is new to this database.
  json auth = sign_in("old@example.com");
  std::string token = auth["token"];
  EXPECT_EQ(auth["user"]["credits"], 500);
  json analysed = data(call("POST", "analyze", analyze_body("An old account still pays."), token));
  EXPECT_EQ(analysed["balance"], 500 - analysed["charged"].get<std::int64_t>());
  EXPECT_EQ(data(call("GET", "recharge/orders/Pold", "", token))["status"], "closed");
  EXPECT_EQ(call("POST", "recharge/orders", R"({"packageId":1})", token).status, 200);

  auto look = Database::open((folder_ / "parsolet-service.sqlite3").string());
  auto plan = look->prepare("EXPLAIN QUERY PLAN UPDATE orders SET status = 'closed' WHERE status = 'pending' AND expires_at <= ?1");
  // EXPLAIN QUERY PLAN reports how the statement would run and does not run it, so the bound time
  // changes no order. Column 3 holds the description of a step, and the index's name in it shows
  // that expired orders are found without reading the whole table.
  plan.bind(1, std::int64_t{0});
  std::string steps;
  while (plan.next()) steps += plan.text(3) + "\n";
  EXPECT_NE(steps.find("orders_pending_expiry"), std::string::npos) << steps;
  // sqlite_master lists the tables of the file. These three names do not occur in the earlier
  // schema, so finding them shows that opening the old file added them.
  auto tables = look->prepare("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('pending_charges', 'sign_in_codes', 'code_failures')");
  ASSERT_TRUE(tables.next());
  EXPECT_EQ(tables.integer(0), 3);
}

// Text the engine refuses to read comes back as a 400 in the error envelope, with the charge
// returned: never analysed up to a NUL and charged for the whole.
TEST_P(ServiceTest, TextTheEngineRefusesIsA400AndCostsNothing) {
  ASSERT_NO_FATAL_FAILURE(start_with_engine());
  std::string token = sign_in("nul@example.com")["token"];
  struct Row {
    std::string text;
    int status;
    const char* code;  // empty: an answer
  };
  // The length is given beside a text with a NUL, since a literal alone would end at the first
  // one: 12 characters, the NUL and 31 more make 44. JSON carries a NUL as an escape, so the body
  // itself is valid and the refusal is about the text.
  const Row rows[] = {
      {std::string("The cat sat.\0 Then it ran away from the dog.", 44), 400, "invalid_request"},
      {std::string("A NUL at the very end\0", 22), 400, "invalid_request"},
      {std::string("\0\0\0 and words after it.", 23), 400, "invalid_request"},
      {"The cat sat. Then it ran away from the dog.", 200, ""},
  };
  for (const Row& row : rows) {
    std::int64_t before = data(call("GET", "me", "", token))["credits"];
    Reply reply = call("POST", "analyze", analyze_body(row.text), token);
    EXPECT_EQ(reply.status, row.status) << reply.text;
    std::int64_t after = data(call("GET", "me", "", token))["credits"];
    if (row.status == 200) {
      EXPECT_LT(after, before);
      continue;
    }
    EXPECT_EQ(reply.body["error"]["code"], row.code) << reply.text;
    EXPECT_NE(reply.body["error"]["message"].get<std::string>().find("U+0000"), std::string::npos) << reply.text;
    EXPECT_EQ(after, before) << reply.text;
    // Nothing was stored for it: asking again is refused again, not answered from the store.
    EXPECT_EQ(call("POST", "analyze", analyze_body(row.text), token).status, 400);
  }
}

// --- translations ------------------------------------------------------------------------------------

using test_support::TranslatorBehaviour;
using test_support::TranslatorServer;

// What the service puts into notes when a translator is configured but gave no translation.
// Without a translator the answer has no notes at all.
const char* const translation_unavailable = "译文暂不可用";

TEST_P(ServiceTest, ASentenceGetsItsTranslationOnceAndKeepsItWithTheAnalysis) {
  // The engine doubts its reading: the caution stays with the analysis, stored and translated.
  const std::string caution = "这句结构较复杂，分析可能有误，请对照原句核对。";
  Grammar doubtful = quick_grammar();
  // The capture copies the old function before the member is replaced; a reference to the member
  // would make the new function call itself.
  doubtful.analyze = [quick = doubtful.analyze, caution](const std::string& sentence) {
    std::optional<json> answer = quick(sentence);
    if (answer) (*answer)["result"]["caution"] = caution;
    return answer;
  };
  for (auto kind : {TranslatorKind::openai, TranslatorKind::libretranslate}) {
    SCOPED_TRACE(kind == TranslatorKind::openai ? "openai" : "libretranslate");
    TranslatorServer translator(kind);
    options_.translator = translator.settings();
    start(doubtful);
    // The two rounds share one database. A different sentence keeps the second from finding the
    // first one's stored analysis, and a different device gives the second account a bonus to pay
    // with.
    const std::string sentence = kind == TranslatorKind::openai ? "The cat sat on the mat." : "The dog sat on the rug.";
    std::string token = kind == TranslatorKind::openai ? sign_in("first@example.com", device_a)["token"]
                                                       : sign_in("second@example.com", device_b)["token"];
    const std::int64_t cost = data(call("GET", "estimate?chars=" + std::to_string(sentence.size())))["credits"];
    const std::int64_t before = data(call("GET", "me", "", token))["credits"];

    json first = data(call("POST", "analyze", analyze_body(sentence), token));
    EXPECT_EQ(first["result"]["translation"], test_support::chinese_for(sentence));
    EXPECT_EQ(first["result"]["text"], sentence) << "the analysis itself is the engine's";
    EXPECT_EQ(first["result"]["caution"], caution);
    EXPECT_EQ(first["charged"], cost);
    EXPECT_EQ(first["balance"], before - cost);
    EXPECT_EQ(translator.requests(), 1);

    // Asked again, and after a restart: the stored translation, free, without asking the translator.
    json again = data(call("POST", "analyze", analyze_body(sentence), token));
    restart();
    json after_restart = data(call("POST", "analyze", analyze_body(sentence), token));
    for (const json& answer : {again, after_restart}) {
      EXPECT_EQ(answer["cached"], true);
      EXPECT_EQ(answer["charged"], 0);
      EXPECT_EQ(answer["result"], first["result"]);
    }
    EXPECT_EQ(translator.requests(), 1);
    // Stopped while the translator still exists, as it is destroyed at the end of this round. The
    // next round calls start(), which builds its service before it lets go of an old one.
    running_.reset();
  }
}

// Whatever the translator does, the analysis arrives with its normal charge; only the translation
// is missing, and the notes say so.
TEST_P(ServiceTest, ATranslatorThatFailsNeverFailsNorChangesTheAnalysis) {
  struct Case {
    const char* name;
    TranslatorBehaviour behaviour;
    bool down = false;
    bool translated = false;
  };
  // Six ways to fail, and one answer with markup and control characters that must still give the
  // plain translation. For "down" the address is replaced by one where nobody listens, so the
  // behaviour named beside it does not matter.
  const Case cases[] = {
      {"slow past the timeout", TranslatorBehaviour::slow},
      {"500", TranslatorBehaviour::server_error},
      {"401 for the key", TranslatorBehaviour::bad_key},
      {"malformed JSON", TranslatorBehaviour::malformed_json},
      {"1 MB answer", TranslatorBehaviour::huge},
      {"down", TranslatorBehaviour::normal, true},
      {"markup and control characters", TranslatorBehaviour::markup, false, true},
  };
  for (auto kind : {TranslatorKind::openai, TranslatorKind::libretranslate}) {
    TranslatorServer translator(kind);
    // Five times the 400 milliseconds that the service is given to wait below, so the slow case
    // ends in a timeout.
    translator.slowness(std::chrono::milliseconds(2000));
    std::string email = kind == TranslatorKind::openai ? "openai@example.com" : "libre@example.com";
    std::string token;  // the session outlives the restarts
    for (const auto& each : cases) {
      SCOPED_TRACE(std::string(kind == TranslatorKind::openai ? "openai: " : "libretranslate: ") + each.name);
      options_.translator = translator.settings(400);
      if (each.down) options_.translator.url = test_support::dead_loopback_url();
      running_.reset();
      start();
      if (token.empty()) token = sign_in(email, kind == TranslatorKind::openai ? device_a : device_b)["token"];
      translator.behave(each.behaviour);
      // The case's name and the kind of translator make the sentence new, so no round is answered
      // from the store.
      const std::string sentence = std::string("The reader asked ") +
                                   (kind == TranslatorKind::openai ? "a model" : "a translator") + " about " + each.name + ".";
      const std::int64_t cost = data(call("GET", "estimate?chars=" + std::to_string(sentence.size())))["credits"];
      const std::int64_t before = data(call("GET", "me", "", token))["credits"];
      const std::size_t rows_before = whole_ledger(token).size();

      Reply reply = call("POST", "analyze", analyze_body(sentence), token);
      ASSERT_EQ(reply.status, 200) << reply.text;
      json answer = reply.body["data"];
      EXPECT_EQ(answer["result"]["text"], sentence);
      EXPECT_EQ(answer["charged"], cost);
      EXPECT_EQ(answer["balance"], before - cost);
      EXPECT_EQ(data(call("GET", "me", "", token))["credits"], before - cost);
      EXPECT_EQ(whole_ledger(token).size(), rows_before + 1) << "one charge, nothing given back or taken again";
      if (each.translated) {
        EXPECT_EQ(answer["result"]["translation"], test_support::chinese_for(sentence));
        EXPECT_FALSE(answer["result"].contains("notes"));
      } else {
        EXPECT_FALSE(answer["result"].contains("translation")) << answer.dump();
        EXPECT_EQ(answer["result"]["notes"], translation_unavailable);
      }
    }
    running_.reset();
    // So that the slow answer's sleep does not outlive the loop's server.
    translator.behave(TranslatorBehaviour::normal);
  }
}

TEST_P(ServiceTest, ASentenceWhoseTranslationFailedGetsOneWhenAskedAgain) {
  TranslatorServer translator(TranslatorKind::openai);
  options_.translator = translator.settings();
  start();
  std::string token = sign_in("again@example.com")["token"];
  const std::string sentence = "The translator was down this morning.";
  translator.behave(TranslatorBehaviour::server_error);
  json first = data(call("POST", "analyze", analyze_body(sentence), token));
  EXPECT_EQ(first["result"]["notes"], translation_unavailable);

  translator.behave(TranslatorBehaviour::normal);
  // The analysis is in the store without a translation, so just the translator is asked again, and
  // the account pays nothing for it.
  json second = data(call("POST", "analyze", analyze_body(sentence), token));
  EXPECT_EQ(second["cached"], true);
  EXPECT_EQ(second["charged"], 0);
  EXPECT_EQ(second["result"]["translation"], test_support::chinese_for(sentence));
  EXPECT_FALSE(second["result"].contains("notes")) << "the note was the answer's, not the stored analysis's";
  json third = data(call("POST", "analyze", analyze_body(sentence), token));
  EXPECT_EQ(third["result"], second["result"]);
  EXPECT_EQ(translator.requests(), 2);
}

// Requests that waited for one analysis of their sentence share its one translation, or its lack.
TEST_P(ServiceTest, ParallelRequestsForOneSentenceAskTheTranslatorOnce) {
  std::string token;
  for (auto behaviour : {TranslatorBehaviour::normal, TranslatorBehaviour::server_error}) {
    SCOPED_TRACE(behaviour == TranslatorBehaviour::normal ? "translated" : "failing");
    TranslatorServer translator(TranslatorKind::openai);
    translator.behave(behaviour);
    options_.translator = translator.settings();
    // gated and the translator live for one round, so the service that uses them is stopped at the
    // end of it, before they are destroyed.
    GatedGrammar gated;
    running_.reset();
    start(gated.grammar());
    if (token.empty()) token = sign_in("waiters@example.com")["token"];
    const std::string sentence = std::string("Five readers asked for this sentence at once") +
                                 (behaviour == TranslatorBehaviour::normal ? "." : " again.");
    std::vector<std::future<Reply>> replies;
    for (int i = 0; i < 5; ++i) {
      replies.push_back(std::async(std::launch::async, [&] { return call("POST", "analyze", analyze_body(sentence), token); }));
    }
    // Gives the five requests time to reach the service and join the one analysis. It matters most
    // in the failing round: a request that came after the answers would ask the translator again,
    // and the count of 1 below would not hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    gated.gate.set_value();
    for (auto& pending : replies) {
      json result = data(pending.get())["result"];
      if (behaviour == TranslatorBehaviour::normal) {
        EXPECT_EQ(result["translation"], test_support::chinese_for(sentence));
      } else {
        EXPECT_EQ(result["notes"], translation_unavailable);
      }
    }
    EXPECT_EQ(translator.requests(), 1);
    running_.reset();
  }
}

// The service stops while a sentence waits for its translation: it stops cleanly, and the analysis
// it had charged is stored, so that asking again is free.
TEST_P(ServiceTest, StoppingWhileATranslationIsUnderWayKeepsTheChargedAnalysis) {
  TranslatorServer translator(TranslatorKind::openai);
  translator.behave(TranslatorBehaviour::slow);
  translator.slowness(std::chrono::milliseconds(5000));
  // The translator takes 5 seconds and the service would wait 10, so it is the stop below, and
  // neither a timeout nor an answer, that ends the wait.
  options_.translator = translator.settings(10000);
  start();
  std::string token = sign_in("stopping@example.com")["token"];
  const std::string sentence = "The service stopped in the middle of a translation.";
  auto pending = std::async(std::launch::async, [&] {
    try {
      return call("POST", "analyze", analyze_body(sentence), token).status;
    } catch (const std::exception&) {
      return 0;  // the connection closed without an answer
    }
  });
  while (translator.requests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  running_.reset();
  EXPECT_EQ(pending.get(), 0);

  // With no translator configured the repeat shows the stored analysis alone and does not wait for
  // a slow answer again.
  options_.translator = {};
  restart();
  json again = data(call("POST", "analyze", analyze_body(sentence), token));
  EXPECT_EQ(again["cached"], true);
  EXPECT_EQ(again["charged"], 0);
  const std::vector<json> ledger = whole_ledger(token);
  EXPECT_EQ(analysis_rows(ledger), 1);
  EXPECT_EQ(again["balance"], ledger.front()["balance_after"]) << "one charge, not given back";
  running_.reset();
  translator.behave(TranslatorBehaviour::normal);
}

// The two values become the endings of the test names, and postgres() compares with the second, so
// both places need the same spelling.
INSTANTIATE_TEST_SUITE_P(Storage, ServiceTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace parsolet::service
