// The service's HTTP front under hostile load on loopback, seen by a well-behaved client:
//
//   parsolet-service-front-probe PORT crowd SECONDS IDLE SLOW
//     `me` latency of one signed-in client on 127.0.0.1 while IDLE silent connections and SLOW
//     ones dripping a request body stay open from 127.0.0.2–254
//   parsolet-service-front-probe PORT memory PID ANALYSES CONNECTIONS
//     the service's resident memory (VmRSS of PID) over many long distinct analyses
//   parsolet-service-front-probe PORT fairness SECONDS CONNECTIONS
//     short analyses of one account while another floods long ones from CONNECTIONS connections
//
// Each prints plain result lines; bench/service_front.sh starts a fresh service for each.
#include "service_client.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double milliseconds_since(Clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

double seconds_since(Clock::time_point begin) { return std::chrono::duration<double>(Clock::now() - begin).count(); }

std::string latency_line(std::vector<double> latencies) {
  if (latencies.empty()) return "no latencies (nothing answered)";
  std::sort(latencies.begin(), latencies.end());
  char line[160];
  std::snprintf(line, sizeof line, "p50 %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms",
                bench::percentile(latencies, 0.5), bench::percentile(latencies, 0.9), bench::percentile(latencies, 0.99),
                latencies.back());
  return line;
}

std::string counts_line(const std::map<std::string, long>& counts) {
  std::string line;
  for (const auto& [what, count] : counts) line += (line.empty() ? "" : ", ") + what + " ×" + std::to_string(count);
  return line.empty() ? "none" : line;
}

// What went wrong with a request, as a short label for the counts.
std::string failure_kind(const httplib::Result& result) {
  if (!result) return httplib::to_string(result.error());
  return "status " + std::to_string(result->status);
}

// Whether an analysis was answered from the service's store rather than by the engine; the
// texts here are all new, so this should never happen.
bool from_store(const httplib::Result& result) {
  if (!result || result->status != 200) return false;
  json answer = json::parse(result->body, nullptr, false);
  return answer.is_object() && answer["data"].is_object() && answer["data"].value("cached", false);
}

httplib::Client client_from(int port, const std::string& source, int timeout_seconds) {
  httplib::Client client("127.0.0.1", port);
  bench::leave_from(client, source);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_connection_timeout(timeout_seconds, 0);
  client.set_read_timeout(timeout_seconds, 0);
  client.set_write_timeout(timeout_seconds, 0);
  return client;
}

// ---- Texts ------------------------------------------------------------------------------------

const char* const vocabulary[] = {
    "the",     "a",      "of",       "and",     "to",      "in",      "is",     "was",      "that",    "it",
    "with",    "for",    "on",       "as",      "by",      "from",    "which",  "because",  "although", "while",
    "teacher", "river",  "committee", "letter", "garden",  "morning", "city",   "machine",  "window",  "story",
    "student", "market", "question", "engine",  "village", "answer",  "friend", "mountain", "paper",   "history",
    "walked",  "found",  "explained", "watched", "carried", "opened",  "built",  "remember", "believe", "decided",
    "quickly", "quietly", "very",    "never",   "often",   "green",   "old",    "heavy",    "bright",  "careful",
    "seven",   "many",   "few",      "under",   "over",    "between", "after",  "before",   "without", "about"};

// A word salad of 550–600 characters with a few commas; the same n gives the same text, and
// different n give different texts, so the service never answers one from its store.
std::string long_text(std::uint32_t n) {
  std::mt19937 random(n * 2654435761u + 17);
  std::uniform_int_distribution<std::size_t> word(0, std::size(vocabulary) - 1);
  std::size_t target = std::uniform_int_distribution<std::size_t>(550, 598)(random);
  std::string text;
  while (true) {
    std::string next = vocabulary[word(random)];
    if (text.size() + 1 + next.size() + 1 > target && text.size() >= 550) break;
    if (text.size() + 1 + next.size() + 1 > 599) break;
    if (!text.empty()) text += random() % 20 == 0 ? ", " : " ";
    text += next;
  }
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text + ".";
}

const char* const subjects[] = {"The teacher", "My brother", "A small dog", "The committee", "Our neighbour"};
const char* const verbs[] = {"explained", "found", "watched", "described", "remembered"};
const char* const objects[] = {"the old map", "a quiet street", "the new plan", "a long letter", "the broken clock"};

// "The teacher explained the old map 17.": short, and new for every n.
std::string short_text(std::uint32_t n) {
  return std::string(subjects[n % 5]) + " " + verbs[(n / 5) % 5] + " " + objects[(n / 25) % 5] + " " +
         std::to_string(n) + ".";
}

// ---- The crowd: idle and slow connections held open from many addresses -----------------------

// Holds IDLE connections that send nothing and SLOW ones that send a request header announcing a
// 1000-byte body and then one body byte a second, all in one thread over epoll. A connection the
// service closes or refuses is opened again at once (from the next address), though no slot more
// than four times a second, so that a service that refuses at once is not met with a busy loop.
class Crowd {
 public:
  Crowd(int port, int idle, int slow) : port_(port) {
    slots_.resize(idle + slow);
    for (int i = idle; i < idle + slow; ++i) slots_[i].slow = true;
  }

  // Runs until `stop`, counting the fewest connections open while `measuring`; the counts are
  // read once it has returned.
  void run(const std::atomic<bool>& stop, const std::atomic<bool>& measuring, std::atomic<int>& open_now) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    auto now = Clock::now();
    for (std::size_t i = 0; i < slots_.size(); ++i) connect_slot(i, now);
    std::vector<epoll_event> events(256);
    while (!stop) {
      int ready = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 20);
      now = Clock::now();
      for (int e = 0; e < ready; ++e) handle(events[e].data.u32, events[e].events, now);
      int open = 0;
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        if (slot.state == State::waiting && slot.due <= now) connect_slot(i, now);
        if (slot.state == State::open && slot.slow && slot.due <= now) drip(i, now);
        if (slot.state == State::open) ++open;
      }
      open_now = open;
      if (measuring) fewest_open_ = std::min(fewest_open_, open);
    }
    for (auto& slot : slots_) {
      if (slot.fd >= 0) close(slot.fd);
    }
    close(epoll_);
  }

  void print(double seconds) const {
    std::printf("crowd held: %zu wanted open, at least %d open while measuring\n", slots_.size(), fewest_open_);
    std::printf("crowd: %zu connections held over %.1f s from %d source addresses: %ld connects, %ld refused (%s), "
                "%ld closed by the service (idle %ld after %.1f s on average, slow %ld after %.1f s), "
                "%ld answered before closing (%s)\n",
                slots_.size(), seconds, last_source - first_source + 1, connects_, refused_,
                counts_line(refusals_).c_str(), closed_idle_ + closed_slow_, closed_idle_,
                closed_idle_ ? lifetime_idle_ / closed_idle_ : 0.0, closed_slow_,
                closed_slow_ ? lifetime_slow_ / closed_slow_ : 0.0, answered_, counts_line(answers_).c_str());
  }

 private:
  static constexpr int first_source = 2;
  static constexpr int last_source = 254;
  static constexpr auto least_between_connects = 250ms;

  enum class State { waiting, connecting, open };
  struct Slot {
    bool slow = false;
    State state = State::waiting;
    int fd = -1;
    Clock::time_point attempted;  // the last connect
    Clock::time_point opened;
    Clock::time_point due;  // of the next connect (waiting) or the next body byte (open, slow)
    bool answered = false;
  };

  void connect_slot(std::size_t i, Clock::time_point now) {
    Slot& slot = slots_[i];
    slot.attempted = now;
    slot.answered = false;
    slot.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (slot.fd < 0) {
      refused(i, std::string("socket: ") + std::strerror(errno), now);
      return;
    }
    int on = 1;
    setsockopt(slot.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl((127u << 24) | next_source_);
    next_source_ = next_source_ == last_source ? first_source : next_source_ + 1;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port_));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ++connects_;
    if (bind(slot.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        (connect(slot.fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS)) {
      refused(i, std::strerror(errno), now);
      return;
    }
    slot.state = State::connecting;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    event.data.u32 = static_cast<std::uint32_t>(i);
    epoll_ctl(epoll_, EPOLL_CTL_ADD, slot.fd, &event);
  }

  void handle(std::size_t i, std::uint32_t events, Clock::time_point now) {
    Slot& slot = slots_[i];
    if (slot.state == State::connecting) {
      int error = 0;
      socklen_t size = sizeof error;
      getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0) {
        refused(i, std::strerror(error), now);
        return;
      }
      if (!(events & EPOLLOUT)) return;
      slot.state = State::open;
      slot.opened = now;
      epoll_event event{};
      event.events = EPOLLIN | EPOLLRDHUP;
      event.data.u32 = static_cast<std::uint32_t>(i);
      epoll_ctl(epoll_, EPOLL_CTL_MOD, slot.fd, &event);
      if (slot.slow) {
        static const std::string header =
            "POST /parsolet/api/v1/auth/email/send HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n";
        send(slot.fd, header.data(), header.size(), MSG_NOSIGNAL);
        slot.due = now + 1s;
      }
      return;
    }
    if (slot.state != State::open) return;
    char buffer[4096];
    while (true) {
      ssize_t got = recv(slot.fd, buffer, sizeof buffer, 0);
      if (got > 0) {
        if (!slot.answered) {
          slot.answered = true;
          ++answered_;
          std::string head(buffer, std::min<std::size_t>(static_cast<std::size_t>(got), 12));
          ++answers_[head.rfind("HTTP/1.", 0) == 0 ? "status " + head.substr(9, 3) : "not HTTP"];
        }
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      break;  // end of stream or reset: the service let go of it
    }
    closed(i, now);
  }

  void drip(std::size_t i, Clock::time_point now) {
    Slot& slot = slots_[i];
    if (send(slot.fd, " ", 1, MSG_NOSIGNAL) != 1 && errno != EAGAIN) {
      closed(i, now);
      return;
    }
    slot.due += 1s;
  }

  void closed(std::size_t i, Clock::time_point now) {
    Slot& slot = slots_[i];
    double lifetime = std::chrono::duration<double>(now - slot.opened).count();
    if (slot.slow) {
      ++closed_slow_;
      lifetime_slow_ += lifetime;
    } else {
      ++closed_idle_;
      lifetime_idle_ += lifetime;
    }
    again(i, now);
  }

  void refused(std::size_t i, const std::string& why, Clock::time_point now) {
    ++refused_;
    ++refusals_[why];
    again(i, now);
  }

  void again(std::size_t i, Clock::time_point now) {
    Slot& slot = slots_[i];
    if (slot.fd >= 0) close(slot.fd);  // closing also takes it out of the epoll set
    slot.fd = -1;
    slot.state = State::waiting;
    slot.due = std::max(now, slot.attempted + least_between_connects);
  }

  int port_;
  int epoll_ = -1;
  std::vector<Slot> slots_;
  std::uint32_t next_source_ = first_source;
  long connects_ = 0;
  long refused_ = 0;
  std::map<std::string, long> refusals_;
  long closed_idle_ = 0;
  long closed_slow_ = 0;
  double lifetime_idle_ = 0;
  double lifetime_slow_ = 0;
  long answered_ = 0;
  std::map<std::string, long> answers_;
  int fewest_open_ = std::numeric_limits<int>::max();
};

int crowd(int port, int seconds, int idle, int slow) {
  std::string token = bench::sign_in(port);
  if (token.empty()) return 1;
  httplib::Headers headers = {{"Authorization", "Bearer " + token}};

  Crowd crowd(port, idle, slow);
  std::atomic<bool> stop{false};
  std::atomic<bool> measuring{false};
  std::atomic<int> open_now{0};
  auto crowd_began = Clock::now();
  std::thread holder([&] { crowd.run(stop, measuring, open_now); });
  // Let the crowd gather before measuring.
  while (open_now < idle + slow && Clock::now() - crowd_began < 3s) std::this_thread::sleep_for(10ms);

  httplib::Client client = client_from(port, "127.0.0.1", 3);
  std::vector<double> latencies;
  std::map<std::string, long> failures;
  measuring = true;
  auto began = Clock::now();
  auto deadline = began + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    auto sent = Clock::now();
    auto result = client.Get("/parsolet/api/v1/me", headers);
    if (result && result->status == 200) {
      latencies.push_back(milliseconds_since(sent));
    } else {
      ++failures[failure_kind(result)];
    }
  }
  double measured = seconds_since(began);
  stop = true;
  holder.join();

  long failed = 0;
  for (const auto& [what, count] : failures) failed += count;
  std::printf("crowd me: %zu answered in %.1f s on one keep-alive connection from 127.0.0.1 (3 s timeout), %s; "
              "failures %ld (%s)\n",
              latencies.size(), measured, latency_line(latencies).c_str(), failed, counts_line(failures).c_str());
  crowd.print(seconds_since(crowd_began));
  return 0;
}

// ---- Memory over many long analyses -----------------------------------------------------------

// Resident memory of a process in MiB, whole and split into its heap and other private pages
// (anonymous) and the pages of mapped files (the dictionary index, the libraries).
struct Resident {
  double whole = 0;
  double anonymous = 0;
  double files = 0;
};

Resident resident(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Resident resident;
  std::string line;
  auto mib = [&](std::size_t skip) { return std::atof(line.c_str() + skip) / 1024.0; };
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) resident.whole = mib(6);
    if (line.rfind("RssAnon:", 0) == 0) resident.anonymous = mib(8);
    if (line.rfind("RssFile:", 0) == 0) resident.files = mib(8);
  }
  return resident;
}

std::string resident_line(const Resident& resident) {
  char line[100];
  std::snprintf(line, sizeof line, "%.1f MiB (anonymous %.1f, files %.1f)", resident.whole, resident.anonymous,
                resident.files);
  return line;
}

int memory(int port, int pid, int analyses, int connections) {
  constexpr auto longest = 100s;  // the whole run stays bounded even on a slow machine
  std::string token = bench::sign_in(port);
  if (token.empty()) return 1;
  httplib::Headers headers = {{"Authorization", "Bearer " + token}};

  Resident before = resident(pid);
  Resident after_hundred;
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::mutex merge;
  std::vector<double> latencies;
  std::map<std::string, long> failures;
  std::atomic<int> stored{0};
  auto began = Clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < connections; ++w) {
    workers.emplace_back([&] {
      httplib::Client client = client_from(port, "127.0.0.1", 30);
      std::vector<double> mine;
      std::map<std::string, long> failed;
      for (int n = next++; n < analyses && Clock::now() - began < longest; n = next++) {
        auto sent = Clock::now();
        auto result = client.Post("/parsolet/api/v1/analyze", headers, json{{"text", long_text(n)}}.dump(),
                                  "application/json");
        mine.push_back(milliseconds_since(sent));
        if (!result || result->status != 200) ++failed[failure_kind(result)];
        if (from_store(result)) ++stored;
        if (++done == 100) after_hundred = resident(pid);
      }
      std::lock_guard lock(merge);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
      for (const auto& [what, count] : failed) failures[what] += count;
    });
  }
  for (auto& worker : workers) worker.join();
  double elapsed = seconds_since(began);
  Resident after_all = resident(pid);

  long failed = 0;
  for (const auto& [what, count] : failures) failed += count;
  std::sort(latencies.begin(), latencies.end());
  std::printf("memory: VmRSS before %s\n", resident_line(before).c_str());
  std::printf("memory: VmRSS after 100 analyses %s\n", resident_line(after_hundred).c_str());
  std::printf("memory: VmRSS after %d analyses %s\n", done.load(), resident_line(after_all).c_str());
  std::printf("memory analyses: %d of %d long texts in %.1f s from %d connections, non-200 %ld (%s), "
              "from the store %d, p50 %.0f ms, p90 %.0f ms\n",
              done.load(), analyses, elapsed, connections, failed, counts_line(failures).c_str(), stored.load(),
              bench::percentile(latencies, 0.5), bench::percentile(latencies, 0.9));
  return done == analyses ? 0 : 1;
}

// ---- Short analyses beside another account's flood of long ones --------------------------------

int fairness(int port, int seconds, int connections) {
  std::string flooder = bench::sign_in(port, "127.0.0.2");
  std::string patient = bench::sign_in(port, "127.0.0.3");
  if (flooder.empty() || patient.empty()) return 1;

  // Account A, from 127.0.0.2: long new texts from every connection, back to back. A 429 is
  // counted and the connection goes straight on, as a hostile client would.
  httplib::Headers flood_headers = {{"Authorization", "Bearer " + flooder}};
  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> next_long{1000000};
  std::mutex merge;
  std::map<std::string, long> flood_answers;
  std::vector<httplib::Client> flood_clients;
  for (int c = 0; c < connections; ++c) flood_clients.push_back(client_from(port, "127.0.0.2", 30));
  auto flood_began = Clock::now();
  std::vector<std::thread> flood;
  for (auto& flood_client : flood_clients) {
    flood.emplace_back([&, client = &flood_client] {
      std::map<std::string, long> mine;
      while (!stop) {
        auto result = client->Post("/parsolet/api/v1/analyze", flood_headers,
                                   json{{"text", long_text(next_long++)}}.dump(), "application/json");
        if (stop && !result) break;  // cut short by the end of the run
        if (!result) {
          ++mine[httplib::to_string(result.error())];
        } else if (result->status == 429) {
          ++mine[result->has_header("Retry-After") ? "status 429 with Retry-After" : "status 429 without Retry-After"];
        } else {
          ++mine["status " + std::to_string(result->status)];
        }
      }
      std::lock_guard lock(merge);
      for (const auto& [what, count] : mine) flood_answers[what] += count;
    });
  }
  std::this_thread::sleep_for(500ms);  // the flood under way before B begins

  // Account B, from 127.0.0.3: one short new sentence at a time.
  httplib::Headers headers = {{"Authorization", "Bearer " + patient}};
  httplib::Client client = client_from(port, "127.0.0.3", 15);
  std::vector<double> latencies;
  std::map<std::string, long> failures;
  int stored = 0;
  auto began = Clock::now();
  auto deadline = began + std::chrono::seconds(seconds);
  for (std::uint32_t n = 0; Clock::now() < deadline; ++n) {
    auto sent = Clock::now();
    auto result =
        client.Post("/parsolet/api/v1/analyze", headers, json{{"text", short_text(n)}}.dump(), "application/json");
    if (result && result->status == 200) {
      latencies.push_back(milliseconds_since(sent));
    } else {
      ++failures[failure_kind(result)];
    }
    if (from_store(result)) ++stored;
  }
  double measured = seconds_since(began);
  stop = true;
  for (auto& flood_client : flood_clients) flood_client.stop();
  for (auto& thread : flood) thread.join();
  double flooded = seconds_since(flood_began);

  long failed = 0;
  for (const auto& [what, count] : failures) failed += count;
  long flood_requests = 0;
  for (const auto& [what, count] : flood_answers) flood_requests += count;
  std::printf("fairness B: %zu short analyses answered in %.1f s, one at a time from 127.0.0.3, %s; "
              "failures %ld (%s); from the store %d\n",
              latencies.size(), measured, latency_line(latencies).c_str(), failed, counts_line(failures).c_str(),
              stored);
  std::printf("fairness A: %ld long analyses asked in %.1f s from %d connections on 127.0.0.2: %s\n", flood_requests,
              flooded, connections, counts_line(flood_answers).c_str());
  return 0;
}

// Hundreds of sockets at once: take every descriptor the hard limit allows.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  raise_descriptor_limit();
  std::string mode = argc > 2 ? argv[2] : "";
  auto number = [&](int at, int low, int high) { return std::clamp(std::atoi(argv[at]), low, high); };
  int port = argc > 1 ? std::atoi(argv[1]) : 0;
  if (mode == "crowd" && argc == 6) return crowd(port, number(3, 1, 120), number(4, 0, 5000), number(5, 0, 5000));
  if (mode == "memory" && argc == 6) return memory(port, std::atoi(argv[3]), number(4, 1, 100000), number(5, 1, 64));
  if (mode == "fairness" && argc == 5) return fairness(port, number(3, 1, 120), number(4, 1, 64));
  std::fprintf(stderr,
               "usage: parsolet-service-front-probe PORT crowd SECONDS IDLE SLOW\n"
               "       parsolet-service-front-probe PORT memory PID ANALYSES CONNECTIONS\n"
               "       parsolet-service-front-probe PORT fairness SECONDS CONNECTIONS\n");
  return 2;
}
