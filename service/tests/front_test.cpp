// The service's HTTP front against hostile and broken clients, over real loopback sockets: requests
// that cannot be read, lengths that lie, bodies that never end, clients that send slowly or not at
// all, too many connections from one address, and one account's analyses crowding out another's.
#include "engine/engine.hpp"
#include "server/analysis_queue.hpp"
#include "server/service.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

namespace parsolet::service {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A client socket from `source` (any 127.0.0.N: the service tells clients apart by address).
class Peer {
 public:
  Peer(int port, const std::string& source = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd_ < 0 || ::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
      throw std::runtime_error("cannot connect from " + source);
    }
  }
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Sends all of `bytes`; false once the service has closed or reset the connection.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Bytes until `done` holds, the connection ends, or `limit` passes.
  std::string receive(std::chrono::milliseconds limit, const std::function<bool(const std::string&)>& done) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (done(buffer_)) break;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      pollfd one{fd_, POLLIN, 0};
      if (::poll(&one, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[16384];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    std::string out;
    out.swap(buffer_);
    return out;
  }

  struct Answer {
    int status = 0;  // 0: none came
    std::string head;
    json body;
  };
  // One whole answer (by its Content-Length), or status 0 when none came within `limit`. Bytes after
  // it stay for the next call.
  Answer answer(std::chrono::milliseconds limit = 5000ms) {
    auto complete = [](const std::string& bytes) -> std::size_t {
      auto end = bytes.find("\r\n\r\n");
      if (end == std::string::npos) return 0;
      std::smatch length;
      std::string head = bytes.substr(0, end);
      if (!std::regex_search(head, length, std::regex("\r\nContent-Length: ([0-9]+)", std::regex::icase))) return 0;
      std::size_t total = end + 4 + std::stoul(length[1]);
      return bytes.size() >= total ? total : 0;
    };
    std::string bytes = receive(limit, [&](const std::string& got) { return complete(got) != 0; });
    Answer result;
    std::size_t total = complete(bytes);
    if (total == 0 || bytes.rfind("HTTP/1.1 ", 0) != 0) return result;
    buffer_ = bytes.substr(total);
    auto end = bytes.find("\r\n\r\n");
    result.status = std::stoi(bytes.substr(9, 3));
    result.head = bytes.substr(0, end);
    result.body = json::parse(bytes.substr(end + 4, total - end - 4), nullptr, false);
    return result;
  }
  // Whether the service closed the connection within `limit` (what it sent before is dropped).
  bool closed_within(std::chrono::milliseconds limit) {
    receive(limit, [](const std::string&) { return false; });
    return closed_;
  }

 private:
  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
};

std::string post(const std::string& path, const std::string& body, const std::string& extra_headers = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + extra_headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string get(const std::string& path, const std::string& token = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") +
         "\r\n";
}

std::string error_code(const Peer::Answer& answer) {
  return answer.body.is_object() && answer.body.contains("error") ? answer.body["error"].value("code", "") : "";
}

// Analyses of sentences with "LONG" wait until the gate opens; the others answer at once.
struct Gate {
  std::promise<void> opened;
  std::shared_future<void> open = opened.get_future().share();
  std::atomic<int> waiting{0};
};

Grammar gated_grammar(std::shared_ptr<Gate> gate, int parallel) {
  return {[](const std::string& text) { return engine::to_json(engine::prepare_text(text)); },
          [gate](const std::string& sentence) -> std::optional<json> {
            if (sentence.find("LONG") != std::string::npos) {
              ++gate->waiting;
              gate->open.wait();
              --gate->waiting;
            }
            return json{{"result", {{"kind", "sentence"}, {"text", sentence}}}, {"aligned", true}};
          },
          parallel};
}

class FrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("parsolet-front-test-" + std::to_string(std::random_device{}()) + std::to_string(::getpid()));
    options_.port = 0;
    options_.data_dir = folder_.string();
    options_.bonus_daily_ip_cap = 100;
    options_.sends_per_hour_per_client = 1000;
  }
  void TearDown() override {
    if (gate_) {
      try {
        gate_->opened.set_value();
      } catch (const std::future_error&) {
      }
    }
    if (service_) service_->stop();
    if (thread_.joinable()) thread_.join();
    service_.reset();
    std::filesystem::remove_all(folder_);
  }
  void start(int parallel = 1) {
    gate_ = std::make_shared<Gate>();
    service_ = std::make_unique<Service>(options_, gated_grammar(gate_, parallel));
    std::string error;
    ASSERT_TRUE(service_->bind(error)) << error;
    thread_ = std::thread([this] { service_->serve(); });
  }
  int port() const { return service_->port(); }

  // Signs in through the outbox from 127.0.0.1; answers the session token.
  std::string sign_in(const std::string& email) {
    Peer peer(port());
    peer.send(post("/parsolet/api/v1/auth/email/send", json{{"email", email}, {"consent", {{"terms", true}}}}.dump()));
    EXPECT_EQ(peer.answer().status, 200);
    peer.send(get("/parsolet/outbox?format=json"));
    std::string code;
    auto outbox = peer.answer();
    for (const auto& mail : outbox.body["data"]) {
      if (mail["to"] == email) code = mail["code"];
    }
    // A device of its own for each account, so that each gets the sign-up bonus.
    std::string device(64, "0123456789abcdef"[++accounts_ % 16]);
    peer.send(post("/parsolet/api/v1/auth/email/verify",
                   json{{"email", email}, {"code", code}, {"deviceId", device}, {"platform", "windows"}}.dump()));
    auto verified = peer.answer();
    EXPECT_EQ(verified.status, 200) << verified.body.dump();
    return verified.body["data"].value("token", "");
  }
  int me_status(const std::string& token, std::chrono::milliseconds limit = 3000ms) {
    Peer peer(port());
    peer.send(get("/parsolet/api/v1/me", token));
    return peer.answer(limit).status;
  }

  std::filesystem::path folder_;
  ServiceOptions options_;
  int accounts_ = 0;
  std::shared_ptr<Gate> gate_;
  std::unique_ptr<Service> service_;
  std::thread thread_;
};

// Each request is answered with the envelope as soon as what is wrong with it can be seen: none
// of these waits for a body or a timeout (the read timeout here is a minute).
TEST_F(FrontTest, BrokenRequestsAreAnsweredAtOnceWithTheEnvelope) {
  options_.read_timeout_seconds = 60;
  start();
  struct Case {
    const char* what;
    std::string request;
    int status;
    std::string code;
  };
  const std::string send_path = "/parsolet/api/v1/auth/email/send";
  const Case cases[] = {
      {"an unparsable request line", "GARBAGE\r\n\r\n", 400, "bad_request"},
      {"a request line with no version", "GET /parsolet/api/v1/me\r\n\r\n", 400, "bad_request"},
      {"a target that is not a path", "GET http://elsewhere/ HTTP/1.1\r\nHost: x\r\n\r\n", 400, "bad_request"},
      {"a broken percent escape", "GET /parsolet/%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400, "bad_request"},
      {"a wrong method", "DELETE /parsolet/api/v1/me HTTP/1.1\r\nHost: x\r\n\r\n", 405, "method_not_allowed"},
      {"a wrong method with a body on its way",
       "PUT /parsolet/api/v1/analyze HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n", 405, "method_not_allowed"},
      {"an unknown path", "GET /parsolet/nothing-here HTTP/1.1\r\nHost: x\r\n\r\n", 404, "not_found"},
      {"an unknown path with a body on its way",
       "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n", 404, "not_found"},
      {"a POST with no length (no body)", "POST " + send_path + " HTTP/1.1\r\nHost: x\r\n\r\n", 400, "invalid_email"},
      {"a PUT with no length", "PUT " + send_path + " HTTP/1.1\r\nHost: x\r\n\r\n", 405, "method_not_allowed"},
      {"a negative length", "POST " + send_path + " HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", 400,
       "bad_content_length"},
      {"a length of 10^20",
       "POST " + send_path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000000000000000\r\n\r\n", 400,
       "bad_content_length"},
      {"a length over the cap", "POST " + send_path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n",
       413, "payload_too_large"},
      {"two lengths that differ",
       "POST " + send_path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400,
       "bad_content_length"},
      {"a length beside chunked framing",
       "POST " + send_path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
       400, "bad_request"},
      {"a header over 16 KiB", "GET /parsolet/api/v1/me HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(20000, 'p') +
                                   "\r\n\r\n",
       431, "header_too_large"},
  };
  for (const auto& c : cases) {
    Peer peer(port());
    peer.send(c.request);
    auto answer = peer.answer(3000ms);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(error_code(answer), c.code) << c.what << ": " << answer.body.dump();
    EXPECT_NE(answer.head.find("application/json"), std::string::npos) << c.what;
  }
  Peer peer(port());
  peer.send("DELETE /parsolet/api/v1/analyze HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(peer.answer().head.find("\r\nAllow: POST"), std::string::npos);
}

// A 100 MiB chunked body to the route anyone may call: the service answers 413 once the cap is
// passed and stops reading, so the sender cannot push the rest.
TEST_F(FrontTest, AChunkedBodyIsCappedLikeAnyOther) {
  start();
  Peer peer(port());
  peer.send("POST /parsolet/api/v1/auth/email/send HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
  std::size_t sent = 0;
  auto sender = std::async(std::launch::async, [&] {
    while (sent < 100u * 1024 * 1024 && peer.send(chunk)) sent += 0x10000;
    return sent;
  });
  auto answer = peer.answer(5000ms);
  EXPECT_EQ(answer.status, 413);
  EXPECT_EQ(error_code(answer), "payload_too_large");
  ASSERT_EQ(sender.wait_for(10s), std::future_status::ready) << "the service kept reading";
  EXPECT_LT(sender.get(), 100u * 1024 * 1024);
}

// Forty clients that send a header and no body, and forty that send nothing, hold nothing up: a
// signed-in client is answered at once (the read timeout is a minute, so nothing was cut yet).
TEST_F(FrontTest, SlowAndIdleClientsHoldNothingUp) {
  options_.read_timeout_seconds = 60;
  options_.idle_timeout_seconds = 60;
  start();
  std::string token = sign_in("busy@example.com");
  std::vector<std::unique_ptr<Peer>> held;
  for (int i = 0; i < 80; ++i) {
    // From many addresses, so that the cap per address is not what saves the service.
    held.push_back(std::make_unique<Peer>(port(), "127.0.1." + std::to_string(1 + i)));
    if (i % 2 == 0) held.back()->send(post("/parsolet/api/v1/auth/email/send", "").substr(0, 60) + "\r\nContent-Length: 100\r\n\r\n");
  }
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(me_status(token, 2000ms), 200);
}

// A client that stops half-way through its request hears 408 and is closed; a connection that
// sends nothing is closed; a kept-alive connection that goes quiet after its answer is closed.
TEST_F(FrontTest, ConnectionsThatStallAreCutAfterTheirTimeout) {
  options_.read_timeout_seconds = 1;
  options_.idle_timeout_seconds = 1;
  start();
  Peer slow(port()), idle(port()), kept(port());
  slow.send("POST /parsolet/api/v1/auth/email/send HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"em");
  kept.send(get("/parsolet/"));
  EXPECT_EQ(kept.answer().status, 200);
  auto cut = slow.answer(4000ms);
  EXPECT_EQ(cut.status, 408);
  EXPECT_EQ(error_code(cut), "request_timeout");
  EXPECT_TRUE(slow.closed_within(2000ms));
  EXPECT_TRUE(idle.closed_within(4000ms));
  EXPECT_TRUE(kept.closed_within(4000ms));
}

TEST_F(FrontTest, ConnectionsPerClientAddressAreCapped) {
  options_.connections_per_client = 4;
  start();
  std::vector<std::unique_ptr<Peer>> open;
  for (int i = 0; i < 4; ++i) open.push_back(std::make_unique<Peer>(port(), "127.0.2.5"));
  std::this_thread::sleep_for(100ms);
  Peer fifth(port(), "127.0.2.5");
  auto refused = fifth.answer(3000ms);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(error_code(refused), "too_many_connections");
  EXPECT_TRUE(fifth.closed_within(2000ms));
  Peer elsewhere(port(), "127.0.2.6");
  elsewhere.send(get("/parsolet/"));
  EXPECT_EQ(elsewhere.answer().status, 200) << "another address is not held to the first one's count";
  open.pop_back();
  std::this_thread::sleep_for(100ms);
  Peer again(port(), "127.0.2.5");
  again.send(get("/parsolet/"));
  EXPECT_EQ(again.answer().status, 200) << "a closed connection gives its place back";
}

// What well-behaved clients do still works: several requests on one connection, sent together;
// a body sent only after "100 Continue"; HEAD.
TEST_F(FrontTest, KeepAlivePipeliningContinueAndHeadWork) {
  start();
  Peer peer(port());
  peer.send(get("/parsolet/terms") + get("/parsolet/api/v1/app/windows"));
  EXPECT_EQ(peer.answer().status, 200);
  auto second = peer.answer();
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body["data"]["latest_version"], "1.0.1");

  std::string body = json{{"email", "continue@example.com"}, {"consent", {{"terms", true}}}}.dump();
  peer.send("POST /parsolet/api/v1/auth/email/send HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n");
  std::string interim = peer.receive(3000ms, [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; });
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  peer.send(body);
  EXPECT_EQ(peer.answer().status, 200);

  peer.send("HEAD /parsolet/terms HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string head = peer.receive(3000ms, [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; });
  EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "") << "HEAD answers no body";
}

// One account floods long analyses; another account's short one is answered while all of the
// flood is still running or waiting, and the flood beyond its share is refused (429), uncharged.
TEST_F(FrontTest, OneAccountsFloodNeitherStarvesAnotherNorQueuesWithoutLimit) {
  options_.analyses_per_account = 3;
  start(/*parallel=*/2);
  std::string flooder = sign_in("flood@example.com");
  std::string reader = sign_in("reader@example.com");
  std::vector<std::unique_ptr<Peer>> flood;
  for (int i = 0; i < 4; ++i) {
    flood.push_back(std::make_unique<Peer>(port()));
    flood.back()->send(post("/parsolet/api/v1/analyze", json{{"text", "A LONG sentence number " + std::to_string(i) + "."}}.dump(),
                            "Authorization: Bearer " + flooder + "\r\n"));
  }
  auto refused = std::make_unique<Peer::Answer>();
  for (auto& peer : flood) {
    auto answer = peer->answer(300ms);
    if (answer.status != 0) *refused = answer;
  }
  EXPECT_EQ(refused->status, 429) << "the fourth analysis is over the account's share";
  EXPECT_EQ(error_code(*refused), "rate_limited");
  EXPECT_EQ(gate_->waiting.load(), 1) << "the flooding account runs on one engine only";

  Peer short_one(port());
  short_one.send(post("/parsolet/api/v1/analyze", json{{"text", "The cat sat."}}.dump(), "Authorization: Bearer " + reader + "\r\n"));
  auto answered = short_one.answer(3000ms);
  EXPECT_EQ(answered.status, 200) << answered.body.dump();

  gate_->opened.set_value();
  int done = 0;
  for (auto& peer : flood) done += peer->answer(3000ms).status == 200;
  EXPECT_EQ(done, 3);
  Peer me(port());
  me.send(get("/parsolet/api/v1/me", flooder));
  auto account = me.answer();
  Peer ledger(port());
  ledger.send(get("/parsolet/api/v1/credits/ledger", flooder));
  std::int64_t spent = 0;
  auto rows = ledger.answer();
  for (const auto& row : rows.body["data"]["items"]) spent += row["delta"].get<std::int64_t>();
  EXPECT_EQ(account.body["data"]["credits"].get<std::int64_t>(), spent) << "the refused analysis cost nothing";
}

// Behind a trusted proxy the client is the one its X-Forwarded-For names: limits per client count
// real clients, the proxy's many connections are not capped as one client's, and no one else can
// claim an address by sending the header.
TEST_F(FrontTest, ATrustedProxyNamesTheClientAndNoOneElseCan) {
  options_.trusted_proxies = {"127.0.3.1"};
  options_.connections_per_client = 2;
  options_.sends_per_hour_per_client = 1;
  start();
  std::vector<std::unique_ptr<Peer>> through_proxy;
  for (int i = 0; i < 4; ++i) through_proxy.push_back(std::make_unique<Peer>(port(), "127.0.3.1"));
  auto send_code = [&](Peer& peer, const std::string& email, const std::string& forwarded_for) {
    peer.send(post("/parsolet/api/v1/auth/email/send", json{{"email", email}, {"consent", {{"terms", true}}}}.dump(),
                   "X-Forwarded-For: " + forwarded_for + "\r\n"));
    return peer.answer().status;
  };
  EXPECT_EQ(send_code(*through_proxy[0], "a@example.com", "203.0.113.9"), 200);
  EXPECT_EQ(send_code(*through_proxy[1], "b@example.com", "198.51.100.7"), 200) << "another client, its own limit";
  EXPECT_EQ(send_code(*through_proxy[2], "c@example.com", "203.0.113.9"), 429) << "the same client, over its limit";
  EXPECT_EQ(send_code(*through_proxy[3], "d@example.com", "10.9.9.9, 192.0.2.44"), 200) << "the nearest address counts";

  // The loopback-only outbox is not loopback through the proxy, whose clients are elsewhere.
  through_proxy[0]->send("GET /parsolet/outbox?format=json HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 203.0.113.9\r\n\r\n");
  EXPECT_EQ(through_proxy[0]->answer().status, 403);
  // Anyone else's X-Forwarded-For is ignored: this loopback client stays one.
  Peer direct(port(), "127.0.3.2");
  direct.send("GET /parsolet/outbox?format=json HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 203.0.113.9\r\n\r\n");
  EXPECT_EQ(direct.answer().status, 200);
}

TEST(ClientAddress, OnlyATrustedProxysHeaderCounts) {
  const std::vector<std::string> proxies = {"10.0.0.5", "10.0.0.6"};
  struct Case {
    std::string peer, forwarded, client;
  };
  const Case cases[] = {
      {"203.0.113.9", "1.2.3.4", "203.0.113.9"},           // not a proxy: its header is ignored
      {"10.0.0.5", "", "10.0.0.5"},                          // a proxy that names no one
      {"10.0.0.5", "198.51.100.7", "198.51.100.7"},
      {"10.0.0.5", "1.1.1.1, 198.51.100.7", "198.51.100.7"},  // the client may have written the first
      {"10.0.0.5", "198.51.100.7, 10.0.0.6", "198.51.100.7"}, // two proxies in a row
      {"10.0.0.5", "198.51.100.7, not-an-address", "10.0.0.5"},
      {"10.0.0.5", " ::ffff:192.0.2.1 ", "192.0.2.1"},
      {"10.0.0.5", "2001:db8::1", "2001:db8::1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::client_address(c.peer, c.forwarded, proxies), c.client) << c.peer << " / " << c.forwarded;
  }
}

// --- the queue itself ---

TEST(AnalysisQueueTest, TheAccountWithTheLeastEngineTimeGoesNext) {
  AnalysisQueue queue({1, 1, 16, 10000ms});
  std::mutex mutex;
  std::vector<std::string> order;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto record = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(mutex);
      order.push_back(name);
    };
  };
  ASSERT_TRUE(queue.submit(1, [&, released] {
    released.wait();
    std::this_thread::sleep_for(20ms);
    record("a1")();
  }));
  for (int i = 2; i <= 4; ++i) ASSERT_TRUE(queue.submit(1, record("a" + std::to_string(i))));
  ASSERT_TRUE(queue.submit(2, record("b1")));
  ASSERT_TRUE(queue.submit(2, record("b2")));
  release.set_value();
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(mutex);
      if (order.size() == 6) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[0], "a1");
  EXPECT_EQ(order[1], "b1") << "the account that has had no engine time goes before the one that had 20 ms";
}

TEST(AnalysisQueueTest, AnAccountKeepsAnEngineFreeForOthersAndIsCappedInAll) {
  AnalysisQueue queue({2, 1, 2, 10000ms});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running_of_a{0}, most_of_a{0};
  std::promise<void> b_ran;
  auto a_job = [&, released] {
    int now = ++running_of_a;
    most_of_a = std::max(most_of_a.load(), now);
    released.wait();
    --running_of_a;
  };
  ASSERT_TRUE(queue.submit(1, a_job));
  ASSERT_TRUE(queue.submit(1, a_job));
  EXPECT_FALSE(queue.submit(1, a_job)) << "two waiting or running is this account's limit";
  ASSERT_TRUE(queue.submit(2, [&] { b_ran.set_value(); }));
  EXPECT_EQ(b_ran.get_future().wait_for(3s), std::future_status::ready) << "the second engine was free for b";
  EXPECT_EQ(most_of_a.load(), 1);
  release.set_value();
}

}  // namespace
}  // namespace parsolet::service
