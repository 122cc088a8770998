// The selection queue: unbounded, many senders, one receiver. Posting takes a
// mutex for a moment and never waits for the receiver.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

#include "selection/selection_messages.hpp"

namespace parsolet {

class SelectionQueue {
public:
    struct Timeout {};
    struct Closed {};
    using Taken = std::variant<SelectionMessage, Timeout, Closed>;

    // False when the queue is closed; the message (and any reply channel in it) is dropped.
    bool post(SelectionMessage message) {
        {
            std::lock_guard guard(mutex_);
            if (closed_) return false;
            messages_.push_back(std::move(message));
        }
        arrived_.notify_one();
        return true;
    }

    // The next message; Timeout when none came by the deadline; Closed when
    // the queue is closed and empty.
    Taken take_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock guard(mutex_);
        arrived_.wait_until(guard, deadline, [&] { return closed_ || !messages_.empty(); });
        if (!messages_.empty()) {
            SelectionMessage message = std::move(messages_.front());
            messages_.pop_front();
            return message;
        }
        if (closed_) return Closed{};
        return Timeout{};
    }

    void close() {
        {
            std::lock_guard guard(mutex_);
            closed_ = true;
        }
        arrived_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<SelectionMessage> messages_;
    bool closed_ = false;
};

// The process-wide place of the queue's sending end, set once at start-up.
// Until it is set, posted messages are dropped (a dropped Capture closes its
// reply channel, which its requester sees at once).
class SelectionQueueSlot {
public:
    // False when the slot was already set.
    bool set(SelectionQueue& queue) {
        SelectionQueue* expected = nullptr;
        return queue_.compare_exchange_strong(expected, &queue);
    }
    SelectionQueue* get() const { return queue_.load(); }
    bool post(SelectionMessage message) const {
        SelectionQueue* queue = get();
        return queue && queue->post(std::move(message));
    }

private:
    std::atomic<SelectionQueue*> queue_{nullptr};
};

}  // namespace parsolet
