// Time for the selection logic: a monotonic now and a sleep. The logic never
// reads the system clock itself, so tests drive it with a fake clock.
#pragma once

#include <chrono>
#include <thread>

namespace parsolet {

using Instant = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() = 0;
    // Blocks the calling thread for `duration` (used only by the capture's
    // short, bounded waits on the selection worker).
    virtual void sleep_for(Millis duration) = 0;
};

class SteadyClock final : public Clock {
public:
    Instant now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(Millis duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace parsolet
