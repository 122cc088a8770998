// A fixed set of worker threads for blocking work (async commands). Workers
// sleep on a condition variable until there is work.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/threads.hpp"

namespace parsolet {

class TaskPool final : public TaskRunner {
public:
    explicit TaskPool(unsigned threads);
    ~TaskPool() override;
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void run(std::function<void()> work) override;

private:
    void work_loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace parsolet
