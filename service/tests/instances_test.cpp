// Two service instances on one PostgreSQL database, each a process of its own with its own
// connection, as a deployment behind a proxy runs them: money and sign-in limits are decided in the database, so
// requests spread over both never overdraw an account, pay an order twice, or get more guesses
// at a code than one instance would give.
#include "postgres_server.hpp"
#include "server/schema.hpp"
#include "server/service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

namespace parsolet::service {
namespace {

using nlohmann::json;

Grammar instant_grammar(std::shared_ptr<std::atomic<int>> analyses = nullptr) {
  return {[](const std::string& text) { return json{{"text", text}, {"sentences", json::array()}}; },
          [analyses](const std::string& sentence) -> std::optional<json> {
            if (analyses) ++*analyses;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return json{{"result", {{"kind", "sentence"}, {"text", sentence}}}, {"aligned", true}};
          },
          4};
}

// One service instance with its own database connection: in a process of its own (as a real
// deployment runs it), or in this one when the test must share a gate with its grammar.
class Instance {
 public:
  enum class Where { own_process, this_process };
  Instance(const ServiceOptions& options, Grammar grammar, Where where = Where::own_process) {
    if (where == Where::this_process) {
      service_ = std::make_unique<Service>(options, std::move(grammar));
      std::string error;
      if (!service_->bind(error)) throw std::runtime_error(error);
      port_ = service_->port();
      thread_ = std::thread([this] { service_->serve(); });
      return;
    }
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) throw std::runtime_error("no pipe");
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("fork failed");
    if (child_ == 0) {
      ::close(pipe_ends[0]);
      int port = -1;
      try {
        Service service(options, std::move(grammar));
        std::string error;
        if (service.bind(error)) port = service.port();
        if (::write(pipe_ends[1], &port, sizeof port) != sizeof port || port < 0) ::_exit(3);
        service.serve();
      } catch (...) {
        if (port < 0 && ::write(pipe_ends[1], &port, sizeof port) != sizeof port) ::_exit(4);
      }
      ::_exit(0);
    }
    ::close(pipe_ends[1]);
    if (::read(pipe_ends[0], &port_, sizeof port_) != static_cast<ssize_t>(sizeof port_) || port_ < 0) {
      ::close(pipe_ends[0]);
      stop_child();
      throw std::runtime_error("the instance did not start");
    }
    ::close(pipe_ends[0]);
  }
  ~Instance() {
    if (service_) {
      service_->stop();
      thread_.join();
    }
    stop_child();
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  int port() const { return port_; }

  // status and body
  std::pair<int, json> call(const std::string& method, const std::string& path, const std::string& body = "",
                            const std::string& token = "") const {
    httplib::Client client("127.0.0.1", port());
    client.set_read_timeout(30, 0);
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    auto result = method == "GET" ? client.Get(path.c_str(), headers)
                                  : client.Post(path.c_str(), headers, body, "application/json");
    if (!result) return {0, json()};
    return {result->status, json::parse(result->body, nullptr, false)};
  }

 private:
  void stop_child() {
    if (child_ <= 0) return;
    ::kill(child_, SIGTERM);
    ::waitpid(child_, nullptr, 0);
    child_ = 0;
  }
  std::unique_ptr<Service> service_;
  std::thread thread_;
  pid_t child_ = 0;
  int port_ = 0;
};

class InstancesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.port = 0;
    options_.data_dir = std::filesystem::temp_directory_path().string();
    options_.database = test_support::PostgresServer::shared().fresh_database();
    options_.bonus_daily_ip_cap = 100;
    options_.sends_per_hour_per_client = 1000;
  }
  // Signs in through `instance` with a code mailed by `instance` (the outbox is each instance's own).
  std::string sign_in(const Instance& instance, const std::string& email) {
    instance.call("POST", "/parsolet/api/v1/auth/email/send", json{{"email", email}, {"consent", {{"terms", true}}}}.dump());
    auto [status, outbox] = instance.call("GET", "/parsolet/outbox?format=json");
    std::string code;
    for (const auto& mail : outbox["data"]) {
      if (mail["to"] == email) code = mail["code"];
    }
    auto [verified, answer] = instance.call(
        "POST", "/parsolet/api/v1/auth/email/verify",
        json{{"email", email}, {"code", code}, {"deviceId", std::string(64, 'd')}, {"platform", "windows"}}.dump());
    EXPECT_EQ(verified, 200) << answer.dump();
    return answer["data"].value("token", "");
  }
  std::int64_t ledger_sum(const Instance& instance, const std::string& token) {
    std::int64_t sum = 0;
    std::string cursor;
    for (int pages = 0; pages < 100; ++pages) {
      auto [status, page] = instance.call(
          "GET", "/parsolet/api/v1/credits/ledger" + (cursor.empty() ? "" : "?cursor=" + cursor), "", token);
      for (const auto& row : page["data"]["items"]) sum += row["delta"].get<std::int64_t>();
      if (page["data"]["next_cursor"].is_null()) break;
      cursor = page["data"]["next_cursor"].dump();
    }
    return sum;
  }
  ServiceOptions options_;
};

// Two instances starting on one empty database at once both come up, and the schema is made once.
TEST_F(InstancesTest, TwoInstancesStartingAtOnceMigrateTheSchemaOnce) {
  auto first = std::async(std::launch::async, [&] { return std::make_unique<Instance>(options_, instant_grammar()); });
  auto second = std::async(std::launch::async, [&] { return std::make_unique<Instance>(options_, instant_grammar()); });
  auto a = first.get();
  auto b = second.get();
  EXPECT_EQ(a->call("GET", "/parsolet/api/v1/app/windows").first, 200);
  EXPECT_EQ(b->call("GET", "/parsolet/api/v1/app/windows").first, 200);
  auto database = options_.database.substr(std::string("postgresql:///").size());
  database = database.substr(0, database.find('?'));
  EXPECT_NO_THROW(test_support::PostgresServer::shared().run_sql(
      "DO $$ BEGIN IF (SELECT COUNT(*) FROM schema_version) <> " + std::to_string(schema_migrations().size()) +
          " THEN RAISE 'versions'; END IF; END $$",
      database));
}

// Analyses of one account spread over both instances, with a balance that covers only some of
// them: never below zero, and the balance is the sum of the ledger.
TEST_F(InstancesTest, AnalysesAcrossInstancesNeverOverdraw) {
  options_.signup_bonus = 100;  // ten analyses at 10, fewer of the longer ones
  Instance a(options_, instant_grammar());
  Instance b(options_, instant_grammar());
  std::string token = sign_in(a, "shared@example.com");
  std::vector<std::future<int>> answers;
  for (int i = 0; i < 24; ++i) {
    const Instance& target = i % 2 ? b : a;
    answers.push_back(std::async(std::launch::async, [&, i] {
      std::string text = "Sentence number " + std::to_string(i) + " is here to be analysed, and costs a little.";
      return target.call("POST", "/parsolet/api/v1/analyze", json{{"text", text}}.dump(), token).first;
    }));
  }
  int paid = 0, refused = 0;
  for (auto& answer : answers) {
    int status = answer.get();
    if (status == 200) ++paid;
    if (status == 402 || status == 429 || status == 503) ++refused;
  }
  EXPECT_GT(paid, 0);
  EXPECT_EQ(paid + refused, 24);
  std::int64_t balance = b.call("GET", "/parsolet/api/v1/me", "", token).second["data"]["credits"];
  EXPECT_GE(balance, 0);
  EXPECT_EQ(balance, ledger_sum(a, token)) << "balance = bonus + every ledger change";
}

// One order paid through both instances at once credits once.
TEST_F(InstancesTest, AnOrderPaidThroughBothInstancesAtOnceCreditsOnce) {
  Instance a(options_, instant_grammar());
  Instance b(options_, instant_grammar());
  std::string token = sign_in(a, "payer@example.com");
  auto [created, order] = a.call("POST", "/parsolet/api/v1/recharge/orders", R"({"packageId":1})", token);
  ASSERT_EQ(created, 200) << order.dump();
  const json& placed = order["data"]["order"];
  std::string number = placed["out_trade_no"];
  std::int64_t before = a.call("GET", "/parsolet/api/v1/me", "", token).second["data"]["credits"];
  std::vector<std::future<int>> payments;
  for (int i = 0; i < 6; ++i) {
    const Instance& target = i % 2 ? b : a;
    payments.push_back(std::async(std::launch::async, [&target, number] {
      httplib::Client client("127.0.0.1", target.port());
      auto paid = client.Post(("/parsolet/pay/" + number).c_str(), "", "application/x-www-form-urlencoded");
      return paid ? paid->status : 0;
    }));
  }
  for (auto& payment : payments) payment.get();
  std::int64_t after = b.call("GET", "/parsolet/api/v1/me", "", token).second["data"]["credits"];
  EXPECT_EQ(after - before, placed["credits"].get<std::int64_t>() + placed["bonus_credits"].get<std::int64_t>());
  EXPECT_EQ(after, ledger_sum(b, token));
}

// The same new sentence asked of both instances at the same moment is analysed by both but
// charged once: the instance that stores its answer second gives its charge back and answers the
// stored one.
TEST_F(InstancesTest, OneSentenceAskedOfBothInstancesAtOnceIsChargedOnce) {
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> open = gate->get_future().share();
  auto started = std::make_shared<std::atomic<int>>(0);
  auto gated = [open, started] {
    Grammar grammar = instant_grammar();
    grammar.analyze = [open, started](const std::string& sentence) -> std::optional<json> {
      ++*started;
      open.wait();
      return json{{"result", {{"kind", "sentence"}, {"text", sentence}}}, {"aligned", true}};
    };
    return grammar;
  };
  Instance a(options_, gated(), Instance::Where::this_process);
  Instance b(options_, gated(), Instance::Where::this_process);
  std::string token = sign_in(a, "twice@example.com");
  const std::string body = json{{"text", "Both instances were asked for this sentence."}}.dump();
  auto first = std::async(std::launch::async, [&] { return a.call("POST", "/parsolet/api/v1/analyze", body, token); });
  auto second = std::async(std::launch::async, [&] { return b.call("POST", "/parsolet/api/v1/analyze", body, token); });
  for (int tries = 0; tries < 500 && started->load() < 2; ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(started->load(), 2) << "each instance analyses";
  gate->set_value();
  auto [status_a, answer_a] = first.get();
  auto [status_b, answer_b] = second.get();
  ASSERT_EQ(status_a, 200);
  ASSERT_EQ(status_b, 200);
  EXPECT_EQ(answer_a["data"]["result"], answer_b["data"]["result"]);
  std::int64_t charged = answer_a["data"]["charged"].get<std::int64_t>() + answer_b["data"]["charged"].get<std::int64_t>();
  EXPECT_GT(charged, 0);
  EXPECT_TRUE(answer_a["data"]["charged"] == 0 || answer_b["data"]["charged"] == 0) << "one of them is free";
  std::int64_t balance = a.call("GET", "/parsolet/api/v1/me", "", token).second["data"]["credits"];
  EXPECT_EQ(balance, 1000 - charged);
  EXPECT_EQ(balance, ledger_sum(b, token));
}

// Wrong codes count in the database: a client guessing through both instances gets no more
// guesses than through one.
TEST_F(InstancesTest, WrongCodesCountAcrossInstances) {
  options_.code_attempts = 4;
  Instance a(options_, instant_grammar());
  Instance b(options_, instant_grammar());
  const std::string email = "guessed@example.com";
  a.call("POST", "/parsolet/api/v1/auth/email/send", json{{"email", email}, {"consent", {{"terms", true}}}}.dump());
  auto [listed, outbox] = a.call("GET", "/parsolet/outbox?format=json");
  std::string code = outbox["data"][0]["code"];
  std::string wrong = code == "000000" ? "111111" : "000000";
  for (int i = 0; i < 4; ++i) {
    const Instance& target = i % 2 ? b : a;
    EXPECT_EQ(target.call("POST", "/parsolet/api/v1/auth/email/verify", json{{"email", email}, {"code", wrong}}.dump()).first, 400);
  }
  // The right code now fails on either instance: this client's guesses are used up.
  EXPECT_NE(b.call("POST", "/parsolet/api/v1/auth/email/verify", json{{"email", email}, {"code", code}}.dump()).first, 200);
  EXPECT_NE(a.call("POST", "/parsolet/api/v1/auth/email/verify", json{{"email", email}, {"code", code}}.dump()).first, 200);
}

// One instance is killed (SIGKILL, a child process) with analyses charged and unanswered; the
// other instance, still serving, gives those charges back, and its own analyses are untouched.
TEST_F(InstancesTest, AKilledInstancesChargesAreGivenBackByTheOther) {
  std::atomic<std::int64_t> clock{std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()};
  Service survivor(options_, instant_grammar(), [&] { return clock.load(); });
  std::string error;
  ASSERT_TRUE(survivor.bind(error)) << error;
  std::thread serving([&] { survivor.serve(); });
  auto call = [&](int port, const std::string& method, const std::string& path, const std::string& body,
                  const std::string& token) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    auto result = method == "GET" ? client.Get(path.c_str(), headers)
                                  : client.Post(path.c_str(), headers, body, "application/json");
    return result ? std::make_pair(result->status, json::parse(result->body, nullptr, false)) : std::make_pair(0, json());
  };
  const std::string email = "crash@example.com";
  call(survivor.port(), "POST", "/parsolet/api/v1/auth/email/send", json{{"email", email}, {"consent", {{"terms", true}}}}.dump(), "");
  std::string code = call(survivor.port(), "GET", "/parsolet/outbox?format=json", "", "").second["data"][0]["code"];
  std::string token = call(survivor.port(), "POST", "/parsolet/api/v1/auth/email/verify",
                           json{{"email", email}, {"code", code}, {"deviceId", std::string(64, 'e')}}.dump(), "")
                          .second["data"]["token"];

  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Grammar stuck = instant_grammar();
    stuck.analyze = [](const std::string&) -> std::optional<json> {
      for (;;) ::pause();
    };
    Service doomed(options_, stuck);
    std::string failure;
    if (!doomed.bind(failure)) ::_exit(2);
    int port = doomed.port();
    if (::write(pipe_ends[1], &port, sizeof port) != sizeof port) ::_exit(3);
    doomed.serve();
    ::_exit(4);
  }
  ::close(pipe_ends[1]);
  int doomed_port = 0;
  ASSERT_EQ(::read(pipe_ends[0], &doomed_port, sizeof doomed_port), static_cast<ssize_t>(sizeof doomed_port));
  ::close(pipe_ends[0]);
  std::vector<std::thread> burst;
  for (int i = 0; i < 3; ++i) {
    burst.emplace_back([&, i] {
      call(doomed_port, "POST", "/parsolet/api/v1/analyze",
           json{{"text", "This analysis will never answer, number " + std::to_string(i) + "."}}.dump(), token);
    });
  }
  auto balance = [&] { return call(survivor.port(), "GET", "/parsolet/api/v1/me", "", token).second["data"]["credits"].get<std::int64_t>(); };
  for (int tries = 0; tries < 500 && balance() > 1000 - 3 * 10; ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::int64_t charged = 1000 - balance();
  ASSERT_GE(charged, 30) << "the three analyses were charged";
  // Meanwhile the survivor answers analyses of its own, charged normally.
  auto own = call(survivor.port(), "POST", "/parsolet/api/v1/analyze", json{{"text", "The survivor answers this one."}}.dump(), token);
  ASSERT_EQ(own.first, 200);
  // While the other instance lives, its charges await their answers: the survivor's
  // reconciliation leaves them alone.
  clock += 61 * 1000;
  EXPECT_EQ(balance(), 1000 - charged - own.second["data"]["charged"].get<std::int64_t>());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  for (auto& thread : burst) thread.join();

  // The survivor's reconciliation, a minute on, finds the killed run gone and gives its charges back.
  for (int minutes = 0; minutes < 5 && balance() != 1000 - own.second["data"]["charged"].get<std::int64_t>(); ++minutes) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    clock += 61 * 1000;
  }
  EXPECT_EQ(balance(), 1000 - own.second["data"]["charged"].get<std::int64_t>());
  std::int64_t sum = 0;
  auto ledger = call(survivor.port(), "GET", "/parsolet/api/v1/credits/ledger", "", token);
  for (const auto& row : ledger.second["data"]["items"]) sum += row["delta"].get<std::int64_t>();
  EXPECT_EQ(sum, balance()) << "no half-written ledger entry";
  survivor.stop();
  serving.join();
}

}  // namespace
}  // namespace parsolet::service
