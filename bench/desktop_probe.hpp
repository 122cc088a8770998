// What the desktop probes share: waiting on GTK's main loop, figures as JSON,
// the active window, and the pointer input a user's hand would give (XTest, on
// a connection of the probe's own).
#pragma once

#include <gdk/gdkx.h>
#include <glib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/web_windows.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace probe {

using Clock = std::chrono::steady_clock;

// Runs the main loop until `done` holds or `seconds` pass; every change the
// probe waits for arrives through the main loop, so it may block.
inline bool pump_until(const std::function<bool()>& done, int seconds = 30) {
    bool timed_out = false;
    guint timer = g_timeout_add_seconds(
        seconds, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &timed_out);
    // `done` is asked once per turn and its answer kept: it may act (a click,
    // say), and asking it again could answer differently.
    bool reached = done();
    while (!reached && !timed_out) {
        g_main_context_iteration(nullptr, TRUE);
        reached = done();
    }
    if (!timed_out) g_source_remove(timer);
    return reached;
}

// Lets the main loop run for a while.
inline void pump_for(int milliseconds) {
    bool done = false;
    g_timeout_add(milliseconds, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &done);
    while (!done) g_main_context_iteration(nullptr, TRUE);
}

inline double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Median, least and greatest of the values, as a JSON object (null for none).
inline std::string summary(std::vector<double> values) {
    if (values.empty()) return "null";
    std::sort(values.begin(), values.end());
    char text[160];
    std::snprintf(text, sizeof text, "{\"median\": %.1f, \"min\": %.1f, \"max\": %.1f, \"n\": %zu}",
                  values[values.size() / 2], values.front(), values.back(), values.size());
    return text;
}

// The window the window manager says is active, if any.
inline std::optional<::Window> active_window(Display* display) {
    Atom type;
    int format;
    unsigned long items, rest;
    unsigned char* data = nullptr;
    std::optional<::Window> window;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                           False, AnyPropertyType, &type, &format, &items, &rest, &data) == Success &&
        data && items == 1) {
        window = *reinterpret_cast<unsigned long*>(data);
    }
    if (data) XFree(data);
    return window;
}

// Asks the window manager to activate `window`, as a pager does.
inline void activate(Display* display, ::Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: no focus-stealing check
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

// The input the probe sends, on a connection of its own.
class Pointer {
public:
    Pointer() : display_(XOpenDisplay(nullptr)) {}
    ~Pointer() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    void move(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XFlush(display_);
    }
    void button(bool down) {
        XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
        XFlush(display_);
    }
    // Presses the left button at `from` and drags to `to` as a hand does,
    // through the middle; the caller releases (and times the release).
    void press_and_drag(std::pair<int, int> from, std::pair<int, int> to) {
        move(from.first, from.second);
        button(true);
        pump_for(30);
        move((from.first + to.first) / 2, to.second);
        pump_for(30);
        move(to.first, to.second);
        pump_for(30);
    }
    // Where the window's client area starts on the screen.
    std::optional<std::pair<int, int>> origin(::Window window) {
        int x = 0, y = 0;
        ::Window child;
        if (!XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child)) return std::nullopt;
        return std::make_pair(x, y);
    }

private:
    Display* display_;
};

// An xterm of the probe's, once it is the foreground window.
struct Terminal {
    GPid pid = 0;
    ::Window window = 0;
};

// Starts xterm with `args` and waits until it is in front; none if it never is.
inline std::optional<Terminal> start_xterm(parsolet::GtkWebWindows& windows, std::vector<std::string> args) {
    args.insert(args.begin(), "xterm");
    std::vector<gchar*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    if (!g_spawn_async(nullptr, argv.data(), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid,
                       nullptr)) {
        return std::nullopt;
    }
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    std::optional<::Window> window;
    pump_until(
        [&] {
            if (windows.foreground_process() == static_cast<parsolet::ProcessId>(pid)) window = active_window(display);
            else pump_for(50);  // the foreground is asked of the X server, which tells nobody here
            return window.has_value();
        },
        60);
    if (!window) {
        kill(pid, SIGTERM);
        return std::nullopt;
    }
    return Terminal{pid, *window};
}

}  // namespace probe
