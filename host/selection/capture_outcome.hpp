// The answer to one capture request, and the one-shot channel that carries it
// from the selection worker to the requester.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace parsolet {

struct CaptureOutcome {
    enum class Kind { Text, Failure, Silent };
    Kind kind = Kind::Silent;
    std::string text;  // the captured text, or the failure's message

    static CaptureOutcome captured(std::string text) { return {Kind::Text, std::move(text)}; }
    static CaptureOutcome failure(std::string message) { return {Kind::Failure, std::move(message)}; }
    static CaptureOutcome silent() { return {Kind::Silent, {}}; }
    friend bool operator==(const CaptureOutcome&, const CaptureOutcome&) = default;
};

namespace detail {
struct CaptureSlot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<CaptureOutcome> outcome;
    bool closed = false;
};
}  // namespace detail

// The worker's end: sends at most once; dropping it unsent closes the channel.
class CaptureReplySender {
public:
    CaptureReplySender() = default;
    explicit CaptureReplySender(std::shared_ptr<detail::CaptureSlot> slot) : slot_(std::move(slot)) {}
    CaptureReplySender(CaptureReplySender&&) = default;
    CaptureReplySender& operator=(CaptureReplySender&& other) {
        close();
        slot_ = std::move(other.slot_);
        return *this;
    }
    ~CaptureReplySender() { close(); }

    // A requester that has gone is not told apart: the outcome is simply unread.
    void send(CaptureOutcome outcome) {
        if (!slot_) return;
        {
            std::lock_guard guard(slot_->mutex);
            slot_->outcome = std::move(outcome);
            slot_->closed = true;
        }
        slot_->ready.notify_all();
        slot_.reset();
    }

private:
    void close() {
        if (!slot_) return;
        {
            std::lock_guard guard(slot_->mutex);
            slot_->closed = true;
        }
        slot_->ready.notify_all();
        slot_.reset();
    }
    std::shared_ptr<detail::CaptureSlot> slot_;
};

// The requester's end.
class CaptureReplyReceiver {
public:
    explicit CaptureReplyReceiver(std::shared_ptr<detail::CaptureSlot> slot) : slot_(std::move(slot)) {}
    // The outcome, or none when the deadline passed or the channel closed unanswered.
    std::optional<CaptureOutcome> wait_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock guard(slot_->mutex);
        slot_->ready.wait_until(guard, deadline, [&] { return slot_->closed; });
        return slot_->outcome;
    }

private:
    std::shared_ptr<detail::CaptureSlot> slot_;
};

inline std::pair<CaptureReplySender, CaptureReplyReceiver> make_capture_channel() {
    auto slot = std::make_shared<detail::CaptureSlot>();
    return {CaptureReplySender(slot), CaptureReplyReceiver(slot)};
}

}  // namespace parsolet
