// Helpers for tests that run the host on a private desktop: they drive GTK's
// main loop while they wait, so the host keeps working meanwhile.
#pragma once

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/linux/linux_host.hpp"
#include "platform/linux/web_windows.hpp"

namespace parsolet::desktop {

// Runs the main loop until `done` holds or the time is up; the limits are
// generous, as they only matter when something is wrong.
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

// Runs a helper program to its end, with the main loop running meanwhile,
// and answers what it printed.
inline std::string run_program(std::vector<std::string> args, int seconds = 30) {
    std::vector<gchar*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    gint out_fd = -1;
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                           G_SPAWN_STDERR_TO_DEV_NULL),
                                  nullptr, nullptr, &pid, nullptr, &out_fd, nullptr, nullptr)) {
        return "";
    }
    std::string text;
    bool ended = false;
    GIOChannel* channel = g_io_channel_unix_new(out_fd);
    g_io_channel_set_close_on_unref(channel, TRUE);
    struct Reading {
        std::string* text;
        bool open = true;
    } reading{&text};
    g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                   [](GIOChannel* source, GIOCondition, gpointer data) -> gboolean {
                       auto* reading = static_cast<Reading*>(data);
                       char buffer[4096];
                       const ssize_t got = read(g_io_channel_unix_get_fd(source), buffer, sizeof buffer);
                       if (got > 0) {
                           reading->text->append(buffer, static_cast<std::size_t>(got));
                           return G_SOURCE_CONTINUE;
                       }
                       reading->open = false;
                       return G_SOURCE_REMOVE;
                   },
                   &reading);
    g_child_watch_add(pid, [](GPid child, gint, gpointer flag) {
        *static_cast<bool*>(flag) = true;
        g_spawn_close_pid(child);
    }, &ended);
    if (!pump_until([&] { return ended && !reading.open; }, seconds)) {
        kill(pid, SIGTERM);
        pump_until([&] { return ended && !reading.open; });
    }
    g_io_channel_unref(channel);
    return text;
}

// Runs an async function body in a window's page and answers its JSON result.
inline nlohmann::json run_in_page(GtkWebWindows& windows, const std::string& label, const std::string& body) {
    std::optional<Outcome<std::string>> result;
    windows.call_async_function(label, body, [&](Outcome<std::string> value) { result.emplace(std::move(value)); });
    EXPECT_TRUE(pump_until([&] { return result.has_value(); })) << "the page did not answer";
    if (!result) return nullptr;
    EXPECT_TRUE(result->ok()) << result->error();
    return result->ok() ? nlohmann::json::parse(result->value()) : nlohmann::json(nullptr);
}

// Helper programs (xdotool, xwininfo) get this long: it only matters when
// something is wrong.
inline constexpr int kProgramSeconds = 40;

inline std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// The window's client area on the screen, as xwininfo reports it.
inline std::optional<Geometry> window_geometry(const std::string& id) {
    const std::string info = run_program({"xwininfo", "-id", id}, kProgramSeconds);
    Geometry g;
    int found = 0;
    for (const auto& [key, field] : std::vector<std::pair<std::string, int*>>{{"Absolute upper-left X:", &g.x},
                                                                               {"Absolute upper-left Y:", &g.y},
                                                                               {"Width:", &g.width},
                                                                               {"Height:", &g.height}}) {
        const auto at = info.find(key);
        if (at == std::string::npos) continue;
        *field = std::atoi(info.c_str() + at + key.size());
        ++found;
    }
    if (found != 4) return std::nullopt;
    return g;
}

inline void drag(std::pair<int, int> from, std::pair<int, int> to) {
    run_program({"xdotool", "mousemove", std::to_string(from.first), std::to_string(from.second), "mousedown", "1",
                 "mousemove", std::to_string((from.first + to.first) / 2), std::to_string(to.second), "mousemove",
                 std::to_string(to.first), std::to_string(to.second), "mouseup", "1"},
                kProgramSeconds);
}

inline void click(std::pair<int, int> at) {
    run_program({"xdotool", "mousemove", std::to_string(at.first), std::to_string(at.second), "click", "1"},
                kProgramSeconds);
}

// Two presses closer together count as one double click, for applications and for the host.
inline void pause_beyond_double_click() { run_program({"xdotool", "sleep", "0.8"}, kProgramSeconds); }

inline std::string active_window() { return trimmed(run_program({"xdotool", "getactivewindow"}, kProgramSeconds)); }

// Runs the main loop until `done` holds, looking again every 25 ms: for what
// other programs do, which wakes nothing here.
inline bool eventually(const std::function<bool()>& done, int seconds = kProgramSeconds) {
    const guint tick = g_timeout_add(25, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const bool reached = pump_until(done, seconds);
    g_source_remove(tick);
    return reached;
}

// The first window that `xdotool search` finds with `search` (looked for until
// it shows), once the window manager has brought it to the front (asked again
// until it has: a request made while it is still taking the window on is
// lost). Empty when either never happens.
inline std::string find_in_front(const std::vector<std::string>& search, int seconds) {
    std::string id;
    eventually(
        [&] {
            if (id.empty()) {
                std::vector<std::string> args = {"xdotool", "search"};
                args.insert(args.end(), search.begin(), search.end());
                const std::string found = trimmed(run_program(std::move(args), kProgramSeconds));
                id = found.substr(0, found.find('\n'));
            }
            return !id.empty();
        },
        seconds);
    if (id.empty()) return "";
    const bool in_front = eventually(
        [&] {
            run_program({"xdotool", "windowactivate", id}, kProgramSeconds);
            return active_window() == id;
        },
        seconds);
    return in_front ? id : "";
}

// Starts the whole host in this process, once for a test suite that runs
// under `program`'s name; `host` stays null when it cannot start.
inline void start_host(const char* program, LinuxHost*& host) {
    static int argc = 1;
    static std::string name;
    static char* args[] = {nullptr, nullptr};
    static char** argv = args;
    name = program;
    args[0] = name.data();
    auto started = LinuxHost::start(&argc, &argv, {});
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(started.value()) << "another copy of the host was already running on this display";
    host = std::move(started.value()).release();
}

// Installs listeners in the main page that keep every event of the given names.
inline void record_events(GtkWebWindows& windows, const std::vector<std::string>& names) {
    ASSERT_TRUE(pump_until([&] {
        return run_in_page(windows, "main", "return typeof window.__PARSOLET__ === 'object';") == true;
    })) << "the main page did not load";
    run_in_page(windows, "main", "const names = " + nlohmann::json(names).dump() + R"(;
        const api = window.__PARSOLET__;
        window.__seen = window.__seen || {};
        for (const name of names) {
            if (window.__seen[name]) continue;
            window.__seen[name] = [];
            await api.event.listen(name, p => window.__seen[name].push(p));
        }
        return null;)");
}

// Every recorded event of that name, oldest first.
inline nlohmann::json seen(GtkWebWindows& windows, const std::string& name) {
    return run_in_page(windows, "main", "return window.__seen[" + nlohmann::json(name).dump() + "];");
}

// Waits until `name` was seen more than `count` times; answers the latest.
inline nlohmann::json next_event(GtkWebWindows& windows, const std::string& name, std::size_t count,
                                 int seconds = kProgramSeconds) {
    nlohmann::json events;
    pump_until(
        [&] {
            events = seen(windows, name);
            return events.is_array() && events.size() > count;
        },
        seconds);
    if (!events.is_array() || events.size() <= count) return nullptr;
    return events.back();
}

}  // namespace parsolet::desktop
