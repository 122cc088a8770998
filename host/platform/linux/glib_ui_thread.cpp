/*
 * Brings work onto the default main context. Posted work goes into a mutex-guarded queue that an
 * idle source empties, while each delayed call gets a timeout source of its own and bypasses that
 * queue.
 */
#include "platform/linux/glib_ui_thread.hpp"

#include <glib.h>

namespace parsolet {

void GlibUiThread::post(std::function<void()> work) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        // Three posts before the loop turns add one source and make one batch of three.
        if (!scheduled_) scheduled_ = schedule = true;
    }
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &GlibUiThread::drain, this, nullptr);
}

// A timeout source on the default main context: attaching one is safe from any thread.
bool GlibUiThread::post_after(std::chrono::milliseconds delay, std::function<void()> work) {
    auto* pending = new std::function<void()>(std::move(work));
    guint source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        pending, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return source != 0;
}

int GlibUiThread::drain(void* data) {
    auto* self = static_cast<GlibUiThread*>(data);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(self->mutex_);
        // Swapped out so that work runs without the lock and may itself post; the flag is cleared
        // under the same lock, so such a post schedules a new drain.
        batch.swap(self->queue_);
        self->scheduled_ = false;
    }
    for (auto& work : batch) work();
    return G_SOURCE_REMOVE;
}

}  // namespace parsolet
