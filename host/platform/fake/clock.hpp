// A clock that moves only when told to. Sleeping advances it, running on the
// way whatever the test scheduled for the instants passed.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <vector>

#include "platform/clock.hpp"

namespace parsolet::fake {

class Clock final : public parsolet::Clock {
public:
    // Starts well after the steady clock's epoch, so that deadlines computed
    // from it lie in the real past.
    Clock() : now_(Instant{} + std::chrono::seconds(10)) {}

    Instant now() override { return now_; }
    void sleep_for(Millis duration) override {
        sleeps.push_back(duration);
        advance(duration);
    }

    void advance(Millis duration) {
        const Instant target = now_ + duration;
        while (!scheduled_.empty() && scheduled_.begin()->first <= target) {
            auto next = scheduled_.begin();
            now_ = std::max(now_, next->first);
            auto action = std::move(next->second);
            scheduled_.erase(next);
            action();
        }
        now_ = std::max(now_, target);
    }
    // Runs `action` when the clock passes `when` (at once on the next advance if already past).
    void at(Instant when, std::function<void()> action) { scheduled_.emplace(when, std::move(action)); }
    void after(Millis delay, std::function<void()> action) { at(now_ + delay, std::move(action)); }

    std::vector<Millis> sleeps;

private:
    Instant now_;
    std::multimap<Instant, std::function<void()>> scheduled_;
};

}  // namespace parsolet::fake
