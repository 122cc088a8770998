#include "platform/linux/program_end.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

// Last: Xlib's macros (None, Status, Bool) must not reach the headers above.
#include <X11/Xlib.h>

namespace parsolet {

// --- Signals ------------------------------------------------------------------------

struct EndSignals::Watch {
    EndSignals* owner = nullptr;
    int signal = 0;
    guint source = 0;
};

EndSignals::EndSignals(std::function<void(int signal)> asked) : asked_(std::move(asked)) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        auto watch = std::make_unique<Watch>(Watch{this, signal, 0});
        watch->source = g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                const auto* watch = static_cast<Watch*>(data);
                watch->owner->asked_(watch->signal);
                return G_SOURCE_CONTINUE;
            },
            watch.get());
        watches_.push_back(std::move(watch));
    }
}

EndSignals::~EndSignals() {
    // Removing the last watch of a signal gives it back its default action.
    for (const auto& watch : watches_) {
        if (watch->source) g_source_remove(watch->source);
    }
}

// --- The display connection ------------------------------------------------------

namespace {

std::atomic<const std::function<void()>*> last_words_now{nullptr};
std::atomic<bool> ending{false};

int on_display_lost(Display* display) {
    if (ending.exchange(true)) {
        // Another connection went as well (the server is gone) and another
        // thread is already ending the process: this one waits for the end.
        for (;;) pause();
    }
    std::fprintf(stderr, "Parsolet lost its connection to the display %s\n", display ? DisplayString(display) : "");
    if (const auto* words = last_words_now.load()) (*words)();
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace

DisplayLossWatch::DisplayLossWatch(std::function<void()> last_words) : last_words_(std::move(last_words)) {
    last_words_now.store(&last_words_);
    previous_ = XSetIOErrorHandler(on_display_lost);
}

DisplayLossWatch::~DisplayLossWatch() {
    XSetIOErrorHandler(previous_);
    last_words_now.store(nullptr);
}

// --- The last step ---------------------------------------------------------------

void end_process(int status, std::optional<int> signal) {
    std::fflush(nullptr);
    if (signal) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(*signal, &action, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, *signal);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        raise(*signal);
    }
    std::_Exit(status);
}

}  // namespace parsolet
