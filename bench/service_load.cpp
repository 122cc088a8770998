// A bounded load generator for the service on loopback: signs in through the outbox, then drives
// one endpoint from several connections for a fixed time and prints requests per second and
// latency percentiles.
//
//   parsolet-service-load PORT[,PORT…] SCENARIO SECONDS CONNECTIONS [ACCOUNTS]
//   SCENARIO: me | analyze-cached | analyze-fresh
#include "service_client.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Each list holds five entries, and the arithmetic for fresh sentences relies on that: it takes
// indexes modulo 5 and steps by 5, 25 and 125.
const char* const subjects[] = {"The teacher", "My brother", "A small dog", "The committee", "Our neighbour"};
const char* const verbs[] = {"explained", "found", "watched", "described", "remembered"};
const char* const objects[] = {"the old map", "a quiet street", "the new plan", "a long letter", "the broken clock"};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: parsolet-service-load PORT[,PORT…] me|analyze-cached|analyze-fresh SECONDS CONNECTIONS [ACCOUNTS]\n");
    return 2;
  }
  // Several ports: instances of one service on one database; connections go to them in turn.
  std::vector<int> ports;
  // Each pass takes the text before the first comma and keeps the rest: "8080,8081" gives 8080,
  // then 8081. Without a comma, substr takes everything and the empty list ends the loop.
  for (std::string list = argv[1]; !list.empty();) {
    auto comma = list.find(',');
    ports.push_back(std::atoi(list.substr(0, comma).c_str()));
    list = comma == std::string::npos ? "" : list.substr(comma + 1);
  }
  std::string scenario = argv[2];
  // atoi gives 0 for text that is no number, which the clamp raises to 1; 500 seconds becomes 120.
  int seconds = std::clamp(std::atoi(argv[3]), 1, 120);
  int connections = std::clamp(std::atoi(argv[4]), 1, 64);
  // Several accounts, as several users: one account analyses on all the service's threads but one.
  int accounts = argc == 6 ? std::clamp(std::atoi(argv[5]), 1, 64) : 1;
  std::vector<std::string> tokens;
  for (int a = 0; a < accounts; ++a) {
    // Every account signs in through the first port, before the clock starts, so this time stays
    // out of the rate.
    tokens.push_back(bench::sign_in(ports.front()));
    if (tokens.back().empty()) {
      std::fprintf(stderr, "parsolet-service-load: cannot sign in\n");
      return 1;
    }
  }
  std::atomic<long> counter{0};
  std::atomic<long> failures{0};
  std::mutex merge;
  std::vector<double> latencies;
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  auto started = Clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < connections; ++w) {
    workers.emplace_back([&, w] {
      // Ports and accounts are both dealt out by worker number: with 2 ports and 4 accounts,
      // worker 5 gets port index 1 and account index 1.
      httplib::Client client("127.0.0.1", ports[static_cast<std::size_t>(w) % ports.size()]);
      httplib::Headers headers = {{"Authorization", "Bearer " + tokens[static_cast<std::size_t>(w) % tokens.size()]}};
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      client.set_read_timeout(90, 0);
      std::vector<double> mine;
      // The deadline is checked only between requests, so one already sent is waited for and
      // counted, and the elapsed time can run past the requested seconds.
      while (Clock::now() < deadline) {
        // The counter is shared by all workers, so no two requests get the same n.
        long n = counter++;
        auto begin = Clock::now();
        auto send = [&]() -> httplib::Result {
          if (scenario == "me") return client.Get("/parsolet/api/v1/me", headers);
          std::string text = "The teacher explained the old map.";
          if (scenario == "analyze-fresh") {
            // For n = 37 the indexes are 2, 2 and 1: "A small dog watched a quiet street". At n =
            // 125 the words come round again, but n / 125 has grown by one; the clock part sets
            // apart runs started at different times.
            text = std::string(subjects[n % 5]) + " " + verbs[(n / 5) % 5] + " " + objects[(n / 25) % 5] + " on day " +
                   std::to_string(n / 125 + std::time(nullptr) % 100000) + ".";
          }
          return client.Post("/parsolet/api/v1/analyze", headers, json{{"text", text}}.dump(), "application/json");
        };
        httplib::Result result = send();
        // A failed request still adds its latency below, so failures count in the percentiles and
        // the request rate.
        if (!result || result->status != 200) ++failures;
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
      }
      // Each worker gathers its own latencies and takes the lock once, after its last request, so
      // the merge does not slow the requests it measures.
      std::lock_guard lock(merge);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (auto& worker : workers) worker.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  std::sort(latencies.begin(), latencies.end());
  auto percentile = [&](double p) { return bench::percentile(latencies, p); };
  std::printf("%-15s %3d conns %6zu requests %8.1f req/s  p50 %7.2f ms  p90 %7.2f ms  p99 %7.2f ms  failures %ld\n",
              scenario.c_str(), connections, latencies.size(), latencies.size() / elapsed, percentile(0.5),
              percentile(0.9), percentile(0.99), failures.load());
  return failures.load() == 0 ? 0 : 1;
}
