// The ways a program ends on a Linux desktop besides its own quit: the
// signals that ask a process to end, and the loss of the display connection;
// and the process's last step.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct _XDisplay;

namespace parsolet {

// SIGTERM (a session manager, `kill`), SIGINT (Ctrl+C in a terminal) and
// SIGHUP (the terminal gone), watched on GLib's main loop while an instance
// lives: GLib's handler only notes the signal, and `asked` runs on the main
// loop, where the program ends as after its own quit. Once the instance is
// gone the signals act as by default again, so that a second one during the
// end ends the process at once.
class EndSignals {
public:
    explicit EndSignals(std::function<void(int signal)> asked);
    ~EndSignals();
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

private:
    struct Watch;
    std::function<void(int)> asked_;
    std::vector<std::unique_ptr<Watch>> watches_;
};

// A lost display connection (the X server gone, or our client killed there)
// ends the process; while an instance lives, `last_words` run first, on
// whichever thread found the loss, and the process then exits with status 1.
// Nothing more is possible: the display library allows no return from its
// handler, and the toolkit cannot go on without its connection. `last_words`
// must be bounded in time and must not use the lost connection. Replaces the
// toolkit's handler, which ends the process at once; the one before comes
// back when the instance is destroyed.
class DisplayLossWatch {
public:
    explicit DisplayLossWatch(std::function<void()> last_words);
    ~DisplayLossWatch();
    DisplayLossWatch(const DisplayLossWatch&) = delete;
    DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

private:
    std::function<void()> last_words_;
    int (*previous_)(_XDisplay*) = nullptr;
};

// Ends the process now, threads unjoined, after flushing its output: by
// `signal` when a signal asked for the end (so that its sender, a shell or a
// session manager, sees the process ended by it), else with `status`.
[[noreturn]] void end_process(int status, std::optional<int> signal);

}  // namespace parsolet
