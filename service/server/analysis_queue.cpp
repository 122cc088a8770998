#include "server/analysis_queue.hpp"

#include <algorithm>
#include <cmath>

namespace parsolet::service {

namespace {
// Accounts with nothing waiting or running are forgotten once their engine time has decayed
// below this, when the table has grown past `sweep_above`.
constexpr double forgotten_below_ms = 1.0;
constexpr std::size_t sweep_above = 4096;
}  // namespace

AnalysisQueue::AnalysisQueue(Limits limits) : limits_(limits) {
  limits_.threads = std::max(1, limits_.threads);
  limits_.running_per_account = std::max<std::size_t>(1, limits_.running_per_account);
  limits_.queued_per_account = std::max<std::size_t>(1, limits_.queued_per_account);
  for (int i = 0; i < limits_.threads; ++i) threads_.emplace_back([this] { run(); });
}

AnalysisQueue::~AnalysisQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

bool AnalysisQueue::submit(std::int64_t account, std::function<void()> analysis) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    Account& entry = accounts_[account];
    if (entry.waiting.size() + entry.running >= limits_.queued_per_account) return false;
    entry.waiting.push_back({next_order_++, std::move(analysis)});
  }
  ready_.notify_one();
  return true;
}

void AnalysisQueue::decay(Account& account, Clock::time_point now) const {
  if (account.updated != Clock::time_point{} && account.used_ms > 0) {
    double elapsed = std::chrono::duration<double, std::milli>(now - account.updated).count();
    double half_life = static_cast<double>(std::max<std::int64_t>(1, limits_.half_life.count()));
    account.used_ms *= std::exp2(-elapsed / half_life);
  }
  account.updated = now;
}

std::map<std::int64_t, AnalysisQueue::Account>::iterator AnalysisQueue::next_account(Clock::time_point now) {
  auto best = accounts_.end();
  for (auto it = accounts_.begin(); it != accounts_.end(); ++it) {
    Account& account = it->second;
    if (account.waiting.empty() || account.running >= limits_.running_per_account) continue;
    decay(account, now);
    if (best == accounts_.end() || account.used_ms < best->second.used_ms ||
        (account.used_ms == best->second.used_ms &&
         account.waiting.front().order < best->second.waiting.front().order)) {
      best = it;
    }
  }
  return best;
}

void AnalysisQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    auto chosen = accounts_.end();
    ready_.wait(lock, [&] {
      if (stopping_) return true;
      chosen = next_account(Clock::now());
      return chosen != accounts_.end();
    });
    if (stopping_) return;
    std::int64_t id = chosen->first;
    Account& account = chosen->second;
    auto analysis = std::move(account.waiting.front().analysis);
    account.waiting.pop_front();
    ++account.running;
    lock.unlock();

    auto started = Clock::now();
    analysis();
    analysis = nullptr;  // what it holds goes before the lock is taken again
    auto ended = Clock::now();

    lock.lock();
    // std::map keeps its elements in place, and an account with one running is never swept.
    Account& finished = accounts_[id];
    decay(finished, ended);
    finished.used_ms += std::chrono::duration<double, std::milli>(ended - started).count();
    --finished.running;
    if (accounts_.size() > sweep_above) {
      for (auto it = accounts_.begin(); it != accounts_.end();) {
        decay(it->second, ended);
        bool idle = it->second.waiting.empty() && it->second.running == 0;
        it = idle && it->second.used_ms < forgotten_below_ms ? accounts_.erase(it) : std::next(it);
      }
    }
    // This thread may take the next one itself; another may be waiting on the account just freed.
    ready_.notify_all();
  }
}

}  // namespace parsolet::service
