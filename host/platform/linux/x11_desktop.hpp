// The selection capture's ports over X11: the desktop (EWMH properties on a
// connection of the calling thread's own), key injection through XTest, the
// input observer (XRecord) and the window-event watcher, and the PRIMARY read.
// Every connection these open ignores the errors that other clients' windows
// cause by vanishing (BadWindow and such); GDK's own connection keeps its handler.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/desktop.hpp"
#include "platform/keys.hpp"
#include "platform/window_watch.hpp"
#include "selection/selection_queue.hpp"
#include "selection/selection_read.hpp"
#include "selection/selection_runtime.hpp"

struct _XDisplay;

namespace parsolet {

// The class name the selection logic knows a window by: the Chromium family
// becomes "Chrome_WidgetWin_1", the Firefox family "MozillaWindowClass",
// anything else keeps its WM_CLASS class.
std::string window_class_family(const std::string& instance, const std::string& window_class);

// The virtual key of an X keysym (0 for keys the logic has no name for), and back.
VirtualKey virtual_key_of_keysym(unsigned long keysym);
unsigned long keysym_of_virtual_key(VirtualKey key);

// Whether an X cursor name is a text cursor (I-beam).
bool is_text_cursor_name(const std::string& name);

// What the observers learn that the ports need: the program's own injected
// key presses, when PRIMARY last changed owner and when the left button was
// last pressed.
class X11InputState {
public:
    // The injector announces a press before sending it.
    void injecting(unsigned keycode);
    // The observer asks about every key press it sees; true once per announced press.
    bool take_injected(unsigned keycode);

    // X server times (milliseconds), so that the order holds however late
    // each observer hears of it; 0 when never.
    std::atomic<std::uint32_t> primary_changed{0};
    std::atomic<std::uint32_t> last_press{0};

private:
    std::mutex mutex_;
    std::multimap<unsigned, Instant> pending_;
};

class X11Desktop final : public Desktop {
public:
    std::optional<WindowHandle> foreground_window() override;
    std::optional<WindowHandle> root_owner(WindowHandle window) override;
    std::optional<ProcessId> process_of(WindowHandle window) override;
    std::string title(WindowHandle window) override;
    std::string class_name(WindowHandle window) override;
    std::optional<WindowHandle> window_at(ScreenPoint point) override;
    std::optional<ScreenPoint> cursor_position() override;
    std::optional<double> scale_of(WindowHandle window) override;
    std::optional<ScreenPoint> client_to_screen(WindowHandle window, ClientPoint point) override;
    std::optional<ClientPoint> screen_to_client(WindowHandle window, ScreenPoint point) override;
    std::optional<MonitorArea> monitor_at(ScreenPoint point) override;
    std::optional<std::string> process_image_name(ProcessId process) override;
    std::vector<std::string> office_suite_images() override;
    ProcessId own_process() override;
    std::chrono::milliseconds double_click_time() override;
    // The desktop's setting, learnt on the UI thread before the workers start.
    void set_double_click_time(std::chrono::milliseconds time) { double_click_time_ = time; }

    // The name of the pointer's current cursor (XFixes); empty when unnamed or unknown.
    std::string cursor_name();
    // Whether two windows were created by the same X client.
    static bool same_client(WindowHandle a, WindowHandle b);
    // The owner of PRIMARY, if any.
    std::optional<WindowHandle> primary_owner();

private:
    std::chrono::milliseconds double_click_time_{400};
};

// Key events through XTest on a connection of the calling thread's own; used
// on one thread at a time (the selection worker).
class X11KeyInjector final : public KeyInjector {
public:
    explicit X11KeyInjector(X11InputState& state) : state_(state) {}
    bool is_held(VirtualKey key) override;
    void send(VirtualKey key, bool down) override;

private:
    X11InputState& state_;
    // The keycodes each key's last release let go of, pressed again by its next press.
    std::map<VirtualKey, std::vector<unsigned char>> released_;
};

// Reads through the accessibility reader first; where that finds no text,
// reads PRIMARY when its owner is the window's client and it changed after
// the last press, bounded in time.
class PrimaryFirstReader final : public SelectionReading {
public:
    PrimaryFirstReader(SelectionReading& accessible, X11Desktop& desktop, X11InputState& state)
        : accessible_(accessible), desktop_(desktop), state_(state) {}
    SelectionRead read(WindowHandle window, ProcessId process, std::optional<ScreenPoint> point) override;

private:
    SelectionReading& accessible_;
    X11Desktop& desktop_;
    X11InputState& state_;
};

// Reads PRIMARY as UTF-8 text within `limit`; none when it cannot be had.
std::optional<std::string> read_primary_text(std::chrono::milliseconds limit);

// The input observer and the window-event watcher, each a thread with its
// own connections, posting to the selection queue until stopped. The watcher
// follows the foreground window and the windows the selection worker
// remembers for title changes and their end.
class X11Observers final : public WindowWatch {
public:
    X11Observers(X11Desktop& desktop, X11InputState& state) : desktop_(desktop), state_(state) {}
    ~X11Observers() override { stop(); }
    X11Observers(const X11Observers&) = delete;
    X11Observers& operator=(const X11Observers&) = delete;

    void start(const SelectionQueueSlot& queue, InputGeneration& generation);
    void stop();

    // Waits (on the caller's thread, never the UI thread's) until the
    // watcher has selected the windows' events, when it runs; kept for its
    // start otherwise.
    void watch_remembered(std::vector<WindowHandle> windows) override;

private:
    void run_input();
    void run_window_events();

    X11Desktop& desktop_;
    X11InputState& state_;
    const SelectionQueueSlot* queue_ = nullptr;
    InputGeneration* generation_ = nullptr;
    int wake_[2] = {-1, -1};
    std::thread input_;
    std::thread window_events_;

    // The remembered windows, handed from the selection worker to the watcher.
    std::mutex watch_mutex_;
    std::condition_variable watch_applied_;
    std::vector<WindowHandle> remembered_;
    std::uint64_t watch_asked_ = 0;    // raised by each request
    std::uint64_t watch_applied_to_ = 0;  // the last request the watcher has selected events for
    bool watcher_running_ = false;
    int watch_wake_[2] = {-1, -1};
};

// A connection of our own, whose errors about windows of other clients that
// vanished are ignored (the failing call's answer says so); closed with
// close_own_display.
_XDisplay* open_own_display();
void close_own_display(_XDisplay* display);

// Makes the display library safe for the threads that open connections of
// their own; call before any connection is opened.
void prepare_x11_threads();

// Sets the error handler that keeps our own connections alive; call once,
// after the display library is initialised for threads.
void install_x11_error_handler();

}  // namespace parsolet
