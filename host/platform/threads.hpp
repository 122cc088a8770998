// Where work runs: the UI thread (the event loop) and the pool for blocking
// work that must never hold up the UI thread.
#pragma once

#include <chrono>
#include <functional>

namespace parsolet {

class UiThread {
public:
    virtual ~UiThread() = default;
    // Runs `work` on the UI thread, after whatever was posted before it.
    // Callable from any thread; never runs `work` before returning.
    virtual void post(std::function<void()> work) = 0;
};

class UiTimer {
public:
    virtual ~UiTimer() = default;
    // Runs `work` on the UI thread once `delay` has passed. Callable from any
    // thread; answers false when the work could not be scheduled.
    virtual bool post_after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

// Ends the program: the event loop stops and the process exits with `status`.
class ProgramExit {
public:
    virtual ~ProgramExit() = default;
    virtual void exit(int status) = 0;
};

class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    // Runs `work` on a worker thread.
    virtual void run(std::function<void()> work) = 0;
};

}  // namespace parsolet
