// The selection worker's decisions: recognises gestures from the input
// observer's messages, keeps at most one pending check, runs it when due and
// offers candidates. It owns no thread: a loop (run_selection_worker) feeds it
// messages and wakes it at next_deadline(), and tests feed it directly with
// the times they choose.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include "platform/clock.hpp"
#include "platform/desktop.hpp"
#include "platform/selection_host.hpp"
#include "platform/window_watch.hpp"
#include "selection/capture_outcome.hpp"
#include "selection/selection_messages.hpp"
#include "selection/selection_queue.hpp"
#include "selection/selection_read.hpp"
#include "selection/selection_runtime.hpp"

namespace parsolet {

inline constexpr Millis kCheckDelay{120};
inline constexpr Millis kSelectionQuietAfterSwitch{240};
inline constexpr Millis kGestureMemory{1000};
inline constexpr Millis kIdleWake{60000};
inline constexpr std::int32_t kDragDistance = 6;
inline constexpr std::int32_t kDoubleClickSlop = 5;

// Who answers a Capture message (the clipboard capture).
class CaptureHandler {
public:
    virtual ~CaptureHandler() = default;
    virtual CaptureOutcome capture(std::optional<std::uint64_t> id, Instant deadline) = 0;
};

struct PendingCheck {
    enum class Kind { Mouse, Event };
    Instant deadline;
    WindowHandle window = 0;
    ProcessId process = 0;
    std::uint64_t generation = 0;
    Kind kind = Kind::Event;
    ScreenPoint release_point;  // Mouse only
    bool from_foreground = false;
    bool text_cursor = false;
};

struct SelectionWorkerPorts {
    SelectionRuntime& runtime;
    InputGeneration& generation;
    Desktop& desktop;
    SelectionHost& host;
    SelectionReading& reader;
    CaptureHandler* capture = nullptr;
    // Told the remembered windows whenever they change, so that their title
    // changes and their end are reported although they are not in front.
    WindowWatch* watch = nullptr;
};

class GestureWorker {
public:
    GestureWorker(SelectionWorkerPorts ports, Instant started);

    void handle(SelectionMessage message, Instant now);
    // Runs the pending check if it is due at `now` (when capture is enabled),
    // and clears it either way; answers the held captures whose deadline has come.
    void run_due(Instant now);
    std::optional<Instant> next_deadline() const;

    const std::optional<PendingCheck>& pending_check() const { return pending_; }

private:
    struct Press {
        ScreenPoint point;
        std::optional<WindowHandle> foreground;
    };
    struct Release {
        Instant time;
        ScreenPoint point;
        std::optional<WindowHandle> foreground;
    };
    struct Gesture {
        Instant time;
        PendingCheck check;
    };
    // A capture that came while input the observer had already counted was
    // still on its way: it waits for that input (the press on the trigger
    // that led to it, most often) or for its own deadline.
    struct HeldCapture {
        Capture request;
        std::uint64_t awaited_generation = 0;
    };

    void on_mouse_down(const MouseDown& message);
    void on_mouse_up(const MouseUp& message, Instant now);
    void on_key_down(const KeyDown& message);
    void on_foreground_switch(const WindowEvent& event, Instant now);
    void on_text_selection_changed(const WindowEvent& event, Instant now);
    void on_name_change(const WindowEvent& event);
    void on_destroy(const WindowEvent& event);
    void on_capture(Capture& message);
    void input_handled(std::uint64_t generation);
    void answer_held_captures(std::optional<Instant> now);
    void answer(Capture& message);
    void run_check(const PendingCheck& check);
    bool owned_by_us(std::optional<WindowHandle> window);
    void watch_remembered_windows();

    SelectionWorkerPorts ports_;
    std::chrono::milliseconds double_click_time_;
    std::optional<PendingCheck> pending_;
    std::optional<Press> press_;
    std::optional<Release> last_release_;
    std::optional<Gesture> last_gesture_;
    Instant last_switch_;
    std::uint64_t handled_generation_;  // of the latest press or key press handled
    std::deque<HeldCapture> held_captures_;  // in the order they came
    std::vector<WindowHandle> watched_;       // the remembered windows last handed to the watch, sorted
};

// The worker's thread body: handles messages and due checks until the queue closes.
void run_selection_worker(GestureWorker& worker, SelectionQueue& queue, Clock& clock);

}  // namespace parsolet
