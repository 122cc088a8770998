// Analyses waiting for the engine, served fairly between accounts.
//
// A few engine threads take analyses from the queue. The next one is always from the waiting
// account that has had the least engine time lately (time decays with a half-life), so one
// account flooding long sentences cannot hold up someone else's short one: the newcomer goes
// first. An account runs at most `running_per_account` analyses at once, which keeps an engine
// free for everyone else whenever there are two or more, and holds at most
// `queued_per_account` waiting or running; beyond that submit() refuses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace parsolet::service {

class AnalysisQueue {
 public:
  struct Limits {
    int threads = 1;
    std::size_t running_per_account = 1;
    std::size_t queued_per_account = 16;
    std::chrono::milliseconds half_life{10000};
  };
  explicit AnalysisQueue(Limits limits);
  // Lets running analyses finish; waiting ones are dropped unrun.
  ~AnalysisQueue();
  AnalysisQueue(const AnalysisQueue&) = delete;
  AnalysisQueue& operator=(const AnalysisQueue&) = delete;

  // Queues `analysis` for an engine thread; false, with nothing queued, when the account already
  // has `queued_per_account` analyses waiting or running.
  bool submit(std::int64_t account, std::function<void()> analysis);

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiting {
    std::uint64_t order;
    std::function<void()> analysis;
  };
  struct Account {
    std::deque<Waiting> waiting;
    std::size_t running = 0;
    double used_ms = 0;  // engine time, decayed to `updated`
    Clock::time_point updated{};
  };
  void decay(Account& account, Clock::time_point now) const;
  // The account whose analysis runs next, or accounts_.end(); under mutex_.
  std::map<std::int64_t, Account>::iterator next_account(Clock::time_point now);
  void run();

  Limits limits_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::map<std::int64_t, Account> accounts_;
  std::uint64_t next_order_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace parsolet::service
