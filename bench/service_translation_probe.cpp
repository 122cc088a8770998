// What a sentence translator adds to the service's analyses, on loopback:
//
//   parsolet-service-translation-probe stub DELAY_MS
//     an OpenAI-compatible translator that answers every chat-completions request after exactly
//     DELAY_MS, many at once (a thread each from a pool of 64); prints "listening on PORT" and
//     serves until it is killed. GET /stats answers the requests it served and the most it held
//     at once.
//   parsolet-service-translation-probe PORT serial COUNT [STUB_PORT]
//     one account analyses COUNT new distinct sentences one after another
//   parsolet-service-translation-probe PORT concurrent SECONDS CONNECTIONS [STUB_PORT]
//     CONNECTIONS connections, each its own account from its own 127.0.0.x address, analyse new
//     distinct sentences back to back for SECONDS
//
// The two measurements print one line each of key=value pairs, which bench/service_translation.sh
// puts into its table; with STUB_PORT they also report what the translator saw.
#include "service_client.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

double milliseconds_since(Clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

double seconds_since(Clock::time_point begin) { return std::chrono::duration<double>(Clock::now() - begin).count(); }

// ---- The translator ---------------------------------------------------------------------------

int stub(int delay_ms) {
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_tcp_nodelay(true);  // else a reply written in two pieces waits out the delayed ACK
  std::atomic<long> served{0};
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  server.Post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
    int now = ++in_flight;
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    json body = json::parse(request.body, nullptr, false);
    std::string sentence;
    if (body.is_object() && body["messages"].is_array()) {
      for (const auto& message : body["messages"]) {
        if (message.value("role", "") == "user" && message["content"].is_string()) sentence = message["content"];
      }
    }
    json answer = {{"object", "chat.completion"},
                   {"choices", json::array({{{"index", 0},
                                             {"message", {{"role", "assistant"}, {"content", "译文：" + sentence}}},
                                             {"finish_reason", "stop"}}})}};
    response.set_content(answer.dump(), "application/json");
    ++served;
    --in_flight;
  });
  server.Get("/stats", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(json{{"requests", served.load()}, {"most_at_once", most.load()}}.dump(), "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "the translator stub could not bind a loopback port\n");
    return 1;
  }
  std::printf("listening on %d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}

// ---- The clients ------------------------------------------------------------------------------

const char* const subjects[] = {"The engineer", "A quiet neighbour", "Our teacher", "The old farmer", "My sister"};
const char* const verbs[] = {"repaired", "painted", "described", "carried", "noticed"};
const char* const objects[] = {"the wooden bridge", "a long letter", "the broken window", "an empty boat",
                               "the little garden"};

// A new sentence for every n: the number keeps it apart from every other one in the run.
std::string sentence(std::uint32_t n) {
  return std::string(subjects[n % 5]) + " " + verbs[(n / 5) % 5] + " " + objects[(n / 25) % 5] + " near house " +
         std::to_string(n) + ".";
}

httplib::Client client_from(int port, const std::string& source) {
  httplib::Client client("127.0.0.1", port);
  bench::leave_from(client, source);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_connection_timeout(30, 0);
  client.set_read_timeout(30, 0);
  client.set_write_timeout(30, 0);
  return client;
}

struct Tally {
  std::vector<double> latencies;  // of the answered analyses, in ms
  long translated = 0;            // answers that carried a translation
  long failed = 0;
  std::map<std::string, long> failures;

  void merge(const Tally& other) {
    latencies.insert(latencies.end(), other.latencies.begin(), other.latencies.end());
    translated += other.translated;
    failed += other.failed;
    for (const auto& [what, count] : other.failures) failures[what] += count;
  }
};

void analyse(httplib::Client& client, const httplib::Headers& headers, std::uint32_t n, Tally& tally) {
  auto sent = Clock::now();
  auto result = client.Post("/parsolet/api/v1/analyze", headers, json{{"text", sentence(n)}}.dump(), "application/json");
  double took = milliseconds_since(sent);
  if (!result || result->status != 200) {
    ++tally.failed;
    ++tally.failures[result ? "status " + std::to_string(result->status) : httplib::to_string(result.error())];
    return;
  }
  tally.latencies.push_back(took);
  json answer = json::parse(result->body, nullptr, false);
  if (answer.is_object() && answer["data"].is_object() && answer["data"]["result"].is_object() &&
      answer["data"]["result"].contains("translation")) {
    ++tally.translated;
  }
}

// What the translator stub saw, as key=value pairs; empty without one.
std::string stub_stats(int stub_port) {
  if (stub_port <= 0) return "";
  httplib::Client client("127.0.0.1", stub_port);
  auto result = client.Get("/stats");
  if (!result || result->status != 200) return " stub_requests=? stub_most_at_once=?";
  json stats = json::parse(result->body, nullptr, false);
  return " stub_requests=" + std::to_string(stats.value("requests", 0L)) +
         " stub_most_at_once=" + std::to_string(stats.value("most_at_once", 0));
}

void print(const char* mode, Tally tally, double seconds, const std::string& stub) {
  std::sort(tally.latencies.begin(), tally.latencies.end());
  std::string failures;
  for (const auto& [what, count] : tally.failures) failures += (failures.empty() ? "" : ",") + what + "x" + std::to_string(count);
  std::printf("%s answered=%zu failed=%ld seconds=%.2f per_second=%.1f p50=%.1f p90=%.1f translated=%ld%s%s%s\n", mode,
              tally.latencies.size(), tally.failed, seconds, static_cast<double>(tally.latencies.size()) / seconds,
              bench::percentile(tally.latencies, 0.5), bench::percentile(tally.latencies, 0.9), tally.translated,
              stub.c_str(), failures.empty() ? "" : " failures=", failures.c_str());
}

int serial(int port, int count, int stub_port) {
  std::string token = bench::sign_in(port);
  if (token.empty()) return 1;
  httplib::Headers headers = {{"Authorization", "Bearer " + token}};
  httplib::Client client = client_from(port, "127.0.0.1");
  Tally tally;
  auto began = Clock::now();
  for (int n = 0; n < count; ++n) analyse(client, headers, static_cast<std::uint32_t>(n), tally);
  print("serial", tally, seconds_since(began), stub_stats(stub_port));
  return tally.failed == 0 ? 0 : 1;
}

int concurrent(int port, int seconds, int connections, int stub_port) {
  std::vector<std::string> tokens;
  std::vector<std::string> sources;
  for (int c = 0; c < connections; ++c) {
    sources.push_back("127.0.0." + std::to_string(2 + c));
    tokens.push_back(bench::sign_in(port, sources.back()));
    if (tokens.back().empty()) return 1;
  }
  // Distinct from the serial run's sentences and from each other's: connection c takes every
  // connections-th number from its own start.
  std::atomic<bool> stop{false};
  std::mutex merge;
  Tally total;
  std::vector<std::thread> workers;
  auto began = Clock::now();
  for (int c = 0; c < connections; ++c) {
    workers.emplace_back([&, c] {
      httplib::Client client = client_from(port, sources[c]);
      httplib::Headers headers = {{"Authorization", "Bearer " + tokens[c]}};
      Tally mine;
      for (std::uint32_t n = 100000 + c; !stop; n += connections) analyse(client, headers, n, mine);
      std::lock_guard lock(merge);
      total.merge(mine);
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;  // each connection finishes the analysis it has out, which is counted
  for (auto& worker : workers) worker.join();
  print("concurrent", total, seconds_since(began), stub_stats(stub_port));
  return total.failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  auto number = [&](int at, int low, int high) { return std::clamp(std::atoi(argv[at]), low, high); };
  if (argc == 3 && std::string(argv[1]) == "stub") return stub(number(2, 0, 60000));
  std::string mode = argc > 2 ? argv[2] : "";
  int port = argc > 1 ? std::atoi(argv[1]) : 0;
  if (mode == "serial" && (argc == 4 || argc == 5)) return serial(port, number(3, 1, 100000), argc == 5 ? std::atoi(argv[4]) : 0);
  if (mode == "concurrent" && (argc == 5 || argc == 6)) {
    return concurrent(port, number(3, 1, 120), number(4, 1, 64), argc == 6 ? std::atoi(argv[5]) : 0);
  }
  std::fprintf(stderr,
               "usage: parsolet-service-translation-probe stub DELAY_MS\n"
               "       parsolet-service-translation-probe PORT serial COUNT [STUB_PORT]\n"
               "       parsolet-service-translation-probe PORT concurrent SECONDS CONNECTIONS [STUB_PORT]\n");
  return 2;
}
