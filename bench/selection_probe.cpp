// Selection latencies on a real desktop, with the whole host running:
//  - from the mouse release that ends a drag in xterm to the main page hearing
//    `selection-gesture` (the gesture worker waits 120 ms by design before it
//    reads), and to the main page's `trigger_show` reaching the host;
//  - from `trigger_show` reaching the host to the button mapped on screen;
//  - from the release of the click on the button to the main page hearing
//    `trigger-clicked` (the capture's reading included).
// The main page answers each event it hears with a `device_info` call, so
// the page-side figures include one page-to-host message. Input is sent
// through XTest on a connection of the probe's own, as a user's would be.
// Prints one JSON line.
//
//   parsolet-selection-probe [ROUNDS]     (inside scripts/desktop-session)
#include <glib.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_probe.hpp"
#include "platform/linux/linux_host.hpp"
#include "platform/linux/web_windows.hpp"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace probe;

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    bool main_ready = false;
    std::vector<std::pair<std::string, Clock::time_point>> calls;  // main page's calls, in order
    int host_argc = 1;
    char** host_argv = argv;
    auto host = parsolet::LinuxHost::start(&host_argc, &host_argv,
                                           {[&](std::string_view command, const parsolet::CallContext& caller) {
                                                if (caller.label != "main") return;
                                                main_ready = true;
                                                calls.emplace_back(std::string(command), Clock::now());
                                            },
                                            nullptr});
    if (!host || !host.value()) {
        std::fprintf(stderr, "the host did not start\n");
        return 1;
    }
    parsolet::GtkWebWindows& windows = host.value()->windows();
    if (!pump_until([&] { return main_ready; }, 60)) {
        std::fprintf(stderr, "the main page never called the host\n");
        return 1;
    }
    // The main page's listeners answer every event with a call the probe sees.
    windows.call_async_function("main", R"(
        const api = window.__PARSOLET__;
        window.__probe = [];
        for (const name of ["selection-gesture", "trigger-clicked", "trigger-failed"]) {
            await api.event.listen(name, (payload) => {
                window.__probe.push([name, payload]);
                if (name !== "trigger-failed") api.invoke("device_info");
            });
        }
        return null;)",
                                [](parsolet::Outcome<std::string>) {});
    pump_for(500);

    Display* gdk_display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const auto terminal =
        start_xterm(windows, {"-geometry", "60x8+200+200", "-fa", "", "-fn", "fixed", "-e", "sh", "-c",
                              "printf 'The quick brown fox jumps over the lazy dog.\\n'; exec sleep 3600"});
    Pointer pointer;
    std::optional<std::pair<int, int>> origin;
    if (terminal && pointer.ok()) origin = pointer.origin(terminal->window);
    if (!origin) {
        std::fprintf(stderr, "xterm did not become the foreground window\n");
        if (terminal) kill(terminal->pid, SIGTERM);
        return 1;
    }
    const GPid xterm = terminal->pid;
    // The "fixed" font's cells are 6 by 13 pixels, after a 2 pixel border.
    auto cell = [&](int column) { return std::make_pair(origin->first + 2 + column * 6 + 3, origin->second + 2 + 6); };

    auto call_after = [&](const std::string& name, std::size_t from) -> std::optional<Clock::time_point> {
        for (std::size_t i = from; i < calls.size(); ++i)
            if (calls[i].first == name) return calls[i].second;
        return std::nullopt;
    };

    std::vector<double> to_gesture, to_show_call, show_to_mapped, click_to_clicked;
    for (int round = 1; round <= rounds; ++round) {
        activate(gdk_display, terminal->window);
        pump_until([&] { return windows.foreground_process() == static_cast<parsolet::ProcessId>(xterm); });
        pump_for(600);  // beyond the double-click time since the last click

        // A drag over "quick brown" (columns 4 to 14), then the release.
        const auto from = cell(4 + (round % 2));
        const auto to = cell(14);
        pointer.press_and_drag(from, to);
        const std::size_t before = calls.size();
        const auto released = Clock::now();
        pointer.button(false);

        if (!pump_until([&] { return call_after("trigger_show", before) && call_after("device_info", before); })) {
            std::fprintf(stderr, "round %d: the selection was not offered\n", round);
            kill(xterm, SIGTERM);
            return 1;
        }
        const auto shown_call = *call_after("trigger_show", before);
        to_gesture.push_back(ms_between(released, *call_after("device_info", before)));
        to_show_call.push_back(ms_between(released, shown_call));
        if (!pump_until([&] { return windows.is_mapped("trigger"); })) {
            std::fprintf(stderr, "round %d: the button was not mapped\n", round);
            kill(xterm, SIGTERM);
            return 1;
        }
        show_to_mapped.push_back(ms_between(shown_call, Clock::now()));

        // The button's middle, wherever the host placed it.
        // The window manager confirms the button's place a moment after it is mapped.
        pump_for(150);
        const auto rect = windows.frame_rect("trigger");
        if (rect && std::getenv("PROBE_DEBUG")) std::fprintf(stderr, "trigger %d,%d %dx%d\n", rect->left, rect->top, rect->width, rect->height);
        if (!rect) {
            std::fprintf(stderr, "round %d: the button has no place on screen\n", round);
            kill(xterm, SIGTERM);
            return 1;
        }
        pointer.move(rect->left + rect->width / 2, rect->top + rect->height / 2);
        pump_for(30);
        const std::size_t before_click = calls.size();
        pointer.button(true);
        if (!std::getenv("PROBE_FAST_CLICK")) pump_for(60);  // a click as a hand makes it; the button acts on the release
        const auto clicked = Clock::now();
        pointer.button(false);
        if (!pump_until([&] { return call_after("device_info", before_click).has_value(); })) {
            std::fprintf(stderr, "round %d: the click at %d,%d was not handed over; the main page called:", round,
                         rect->left + rect->width / 2, rect->top + rect->height / 2);
            for (std::size_t i = before; i < calls.size(); ++i) std::fprintf(stderr, " %s", calls[i].first.c_str());
            std::fprintf(stderr, "\n");
            bool done = false;
            windows.call_async_function("main", "return window.__probe;", [&](parsolet::Outcome<std::string> heard) {
                std::fprintf(stderr, "it heard: %s\n", heard ? heard.value().c_str() : heard.error().c_str());
                done = true;
            });
            pump_until([&] { return done; });
            kill(xterm, SIGTERM);
            return 1;
        }
        click_to_clicked.push_back(ms_between(clicked, *call_after("device_info", before_click)));
        pump_for(300);  // the panel opens; the next round puts xterm in front again
    }
    kill(xterm, SIGTERM);
    std::printf(
        "{\"rounds\": %d, \"release_to_gesture_heard_ms\": %s, \"release_to_trigger_show_ms\": %s, "
        "\"trigger_show_to_mapped_ms\": %s, \"click_to_trigger_clicked_heard_ms\": %s}\n",
        rounds, summary(to_gesture).c_str(), summary(to_show_call).c_str(), summary(show_to_mapped).c_str(),
        summary(click_to_clicked).c_str());
    std::fflush(stdout);
    std::_Exit(0);
}
