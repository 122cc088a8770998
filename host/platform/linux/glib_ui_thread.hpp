// The UI thread is GLib's default main context, run by GTK's main loop.
// Posted work is queued in order and drained by one idle source.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "platform/threads.hpp"

namespace parsolet {

class GlibUiThread final : public UiThread, public UiTimer {
public:
    void post(std::function<void()> work) override;
    bool post_after(std::chrono::milliseconds delay, std::function<void()> work) override;

private:
    static int drain(void* self);

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool scheduled_ = false;
};

}  // namespace parsolet
