// Panel latencies on a real desktop: from the main page's `panel_show`
// reaching the host to the panel shown with the keyboard focus, and from
// another program becoming the foreground window to the panel hidden (which
// includes the auto-hide delay of 80 ms by design). Prints one JSON line.
//
//   parsolet-panel-probe [ROUNDS]     (inside scripts/desktop-session)
#include <glib.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "desktop_probe.hpp"
#include "platform/linux/linux_host.hpp"
#include "platform/linux/web_windows.hpp"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

using namespace probe;

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::optional<Clock::time_point> show_arrived;
    bool main_ready = false;
    int host_argc = 1;
    char** host_argv = argv;
    auto host = parsolet::LinuxHost::start(&host_argc, &host_argv,
                                           {[&](std::string_view command, const parsolet::CallContext& caller) {
                                                if (caller.label == "main") main_ready = true;
                                                if (command == "panel_show") show_arrived = Clock::now();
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

    // The xterm is the window that becomes active while ours is not.
    const auto terminal = start_xterm(windows, {"-geometry", "60x10+800+500"});
    if (!terminal) {
        std::fprintf(stderr, "xterm did not become the foreground window\n");
        return 1;
    }

    std::vector<double> show_ms, hide_ms;
    for (int round = 1; round <= rounds; ++round) {
        show_arrived.reset();
        std::string body = "window.__PARSOLET__.invoke('panel_show', {generation: " + std::to_string(round) + "}); return null;";
        windows.call_async_function("main", body, [](parsolet::Outcome<std::string>) {});
        if (!pump_until([&] { return show_arrived && windows.is_active("panel"); })) {
            std::fprintf(stderr, "round %d: the panel was not shown\n", round);
            return 1;
        }
        show_ms.push_back(ms_between(*show_arrived, Clock::now()));

        auto changed = Clock::now();
        activate(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), terminal->window);
        if (!pump_until([&] { return !windows.is_mapped("panel"); })) {
            std::fprintf(stderr, "round %d: the panel did not hide\n", round);
            return 1;
        }
        hide_ms.push_back(ms_between(changed, Clock::now()));
    }
    kill(terminal->pid, SIGTERM);
    std::printf("{\"rounds\": %d, \"show_to_focused_ms\": %s, \"foreground_to_hidden_ms\": %s}\n", rounds,
                summary(show_ms).c_str(), summary(hide_ms).c_str());
    std::fflush(stdout);
    std::_Exit(0);
}
