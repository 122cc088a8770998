// The whole product on a real desktop, signed in to a service of its own:
//  - from the release of a drag in xterm to the round button shown;
//  - from the release of the click on the button to the panel shown, and to
//    the first sentence drawn in the panel, for new text (analysed by the
//    service) and for text analysed before (served from the local cache);
//  - the proportional memory (PSS) of every process of the product — the
//    host, its web processes and the service — once settled, and again after
//    ten analyses.
// Input goes through XTest on a connection of the probe's own. Prints one JSON line.
//
//   parsolet-product-probe SERVICE_BINARY DATA_DIR   (inside scripts/desktop-session)
#include <glib.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "desktop_probe.hpp"
#include "platform/linux/linux_host.hpp"
#include "platform/linux/web_windows.hpp"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using nlohmann::json;
using namespace probe;

// Relies on main having made the probe the leader of its own process group, since kill(0, ...)
// signals the whole group. That includes this process, so the message is written first.
[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::fflush(stderr);
    kill(0, SIGTERM);  // the session's children (xterm, the service) go with us
    std::_Exit(1);
}

// Binds with port 0, which lets the kernel choose, and reads the choice back with getsockname. The
// socket is closed before returning because the service has to bind the port itself.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        give_up("no free loopback port");
    }
    const int port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// The proportional set size of a process, in KiB (0 when it is gone).
long pss_kb(pid_t pid) {
    // A file that cannot be opened gives no words, so the loop is skipped and the answer is 0.
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (rollup >> key) {
        // The whole word is compared, so longer names that start with Pss do not match; the rest
        // of any other line is dropped unread.
        if (key == "Pss:") {
            rollup >> value;
            return value;
        }
        rollup.ignore(4096, '\n');
    }
    return 0;
}

// Goes down the process tree, putting each child before its own descendants. A process that has
// gone adds nothing.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> found;
    std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child;
    while (list >> child) {
        found.push_back(child);
        for (pid_t below : children_of(child)) found.push_back(below);
    }
    return found;
}


// The sentences xterm shows, one a line; each is analysed once new and once from the cache.
const std::vector<std::string> kLines = {
    "The committee approved the new budget on Monday.",
    "She has been reading that novel for three weeks.",
    "If it rains tomorrow, we will stay at home.",
    "The letter that he wrote was never sent.",
    "There are many reasons to learn a new language.",
    "It is important that everyone arrives on time.",
    "The children were taken to the museum by bus.",
    "What the manager said surprised all of us.",
    "He gave his sister a book about ancient Rome.",
    "Although the road was wet, the driver kept going.",
};

}  // namespace

// The order matters: the service must answer before the host is given its port, sign-in needs the
// main page, and the idle memory is read once xterm is up but before the first selection.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: parsolet-product-probe SERVICE_BINARY DATA_DIR\n");
        return 2;
    }
    // Comes before anything is spawned, so that the children inherit this group and give_up can
    // end them together.
    setpgid(0, 0);
    const int port = free_port();
    gchar* service_argv[] = {argv[1],
                             const_cast<gchar*>("--host"),
                             const_cast<gchar*>("127.0.0.1"),
                             const_cast<gchar*>("--port"),
                             g_strdup(std::to_string(port).c_str()),
                             const_cast<gchar*>("--data"),
                             argv[2],
                             nullptr};
    GPid service = 0;
    // Without G_SPAWN_SEARCH_PATH the binary must be given as a path, not a bare name.
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for the waitpid at the end.
    if (!g_spawn_async(nullptr, service_argv, nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                       nullptr, &service, nullptr)) {
        give_up("cannot start the service");
    }
    httplib::Client api("127.0.0.1", port);
    api.set_connection_timeout(5);
    api.set_read_timeout(30);
    const auto up = Clock::now();
    // Any HTTP answer counts as up, whatever its status; only a failed connection or read keeps
    // the loop going.
    while (!api.Get("/parsolet/api/v1/app/windows")) {
        if (Clock::now() - up > std::chrono::seconds(60)) give_up("the service did not start");
        usleep(50'000);
    }

    bool main_ready = false;
    // Only ever appended to, so an index taken from its size stays a valid starting point for
    // `since`.
    std::vector<std::tuple<std::string, std::string, Clock::time_point>> calls;  // (window, command, when)
    int host_argc = 1;
    char** host_argv = argv;
    parsolet::LinuxHostOptions options;
    options.on_command = [&](std::string_view command, const parsolet::CallContext& caller) {
        if (caller.label == "main") main_ready = true;
        calls.emplace_back(caller.label, std::string(command), Clock::now());
    };
    options.development_service_port = port;
    auto host = parsolet::LinuxHost::start(&host_argc, &host_argv, std::move(options));
    if (!host || !host.value()) give_up("the host did not start");
    parsolet::GtkWebWindows& windows = host.value()->windows();
    if (!pump_until([&] { return main_ready; }, 60)) give_up("the main page never called the host");

    // Makes the asynchronous call synchronous by running the main loop until the callback fills
    // `result`. The outer optional says whether an answer came, the Outcome inside whether the
    // script succeeded. The callback refers to a local, which is sound because the lambda returns
    // only after the answer and give_up never returns.
    auto in_page = [&](const std::string& label, const std::string& body) {
        std::optional<parsolet::Outcome<std::string>> result;
        windows.call_async_function(label, body, [&](parsolet::Outcome<std::string> value) { result.emplace(std::move(value)); });
        if (!pump_until([&] { return result.has_value(); })) give_up("the " + label + " page did not answer");
        if (!*result) give_up("the " + label + " page failed: " + result->error());
        // With exceptions off, text that is not JSON gives a discarded value instead of a throw.
        return json::parse(result->value(), nullptr, false);
    };

    // Sign in as a new user of this device, then let the main page pick the session up.
    const std::string email = "bench@example.com";
    // Asked first because the verify request below carries this deviceId.
    const json device = in_page("main", "return await window.__PARSOLET__.invoke('device_info');");
    auto post = [&](const std::string& path, const json& body) {
        auto answer = api.Post(("/parsolet/api/v1/" + path).c_str(), body.dump(), "application/json");
        if (!answer || answer->status != 200) give_up("the service refused " + path + ": " + (answer ? answer->body : ""));
        return json::parse(answer->body);
    };
    post("auth/email/send", {{"email", email}, {"consent", {{"terms", true}}}});
    auto outbox = api.Get("/parsolet/outbox?format=json");
    if (!outbox) give_up("no outbox");
    std::string code;
    const json mails = json::parse(outbox->body)["data"];
    // There is no break, so the last matching mail decides the code.
    for (const json& mail : mails)
        if (mail.value("to", "") == email) code = mail.value("code", "");
    if (code.empty()) give_up("no sign-in code in the outbox: " + outbox->body);
    const json verified =
        post("auth/email/verify", {{"email", email}, {"code", code}, {"deviceId", device.value("deviceId", "")}});
    const std::string token = verified["data"].value("token", "");
    if (token.empty()) give_up("no token");
    // Dumping the token as JSON gives a quoted and escaped literal that can stand in the script.
    in_page("main", "await window.__PARSOLET__.invoke('token_set', {token: " + json(token).dump() + "}); return null;");
    // The reload is put off to a timer so that the script can return its answer before its page
    // goes away.
    in_page("main", "setTimeout(() => location.reload(), 0); return null;");
    // main_ready has been true since the first load and cannot signal the reload, hence a fixed
    // wait.
    pump_for(3000);

    // The panel page tells the probe when a sentence is drawn (a `device_info`
    // call from the panel), whatever else it draws meanwhile.
    auto watch_panel = [&] {
        // The flag on window keeps a second run from adding another observer. Only the change from
        // nothing drawn to something drawn makes a call, and `drawn` falls back when the content
        // goes, so the next sentence is reported again.
        in_page("panel", R"JS(
            if (!window.__watching) {
                window.__watching = true;
                let drawn = false;
                new MutationObserver(() => {
                    const now = document.querySelector("main.body .sentence, main.body .card-body > :not(.loading)") !== null;
                    if (now && !drawn) window.__PARSOLET__.invoke("device_info");
                    drawn = now;
                }).observe(document.body, {childList: true, subtree: true});
            }
            return null;)JS");
    };

    // The lines become a printf format inside single quotes, so they must hold no apostrophe,
    // percent sign or backslash. The sleep keeps xterm open, without a prompt, for at most an
    // hour.
    std::string script = "printf '";
    for (const std::string& line : kLines) script += line + "\\n";
    script += "'; exec sleep 3600";
    Display* gdk_display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    // The font fixes the cell size that `cell` counts on, and every line must fit in 70 columns,
    // since a wrapped one would shift the rows below it.
    const auto terminal =
        start_xterm(windows, {"-geometry", "70x14+150+150", "-fa", "", "-fn", "fixed", "-e", "sh", "-c", script});
    Pointer pointer;
    std::optional<std::pair<int, int>> origin;
    if (terminal && pointer.ok()) origin = pointer.origin(terminal->window);
    if (!origin) give_up("xterm did not become the foreground window");
    const GPid xterm = terminal->pid;
    // The middle of a character cell on the screen, for cells of 6 by 13 pixels that start 2
    // pixels inside the window. Column 10 of row 2 lies 2 + 60 + 3 = 65 pixels right of the origin
    // and 2 + 26 + 6 = 34 below it.
    auto cell = [&](int column, int row) {
        return std::make_pair(origin->first + 2 + column * 6 + 3, origin->second + 2 + row * 13 + 6);
    };
    pump_for(2000);

    // The host (this process), its web processes and the service; not xterm and what it runs.
    auto product_pss = [&] {
        // xterm is a child of this process too, so its whole subtree is listed first and left out
        // of the sum.
        std::vector<pid_t> terminal = children_of(xterm);
        terminal.push_back(xterm);
        long total = pss_kb(getpid());
        for (pid_t child : children_of(getpid()))
            if (std::find(terminal.begin(), terminal.end(), child) == terminal.end()) total += pss_kb(child);
        return total;
    };
    const long idle_pss = product_pss();

    auto since = [&](std::size_t from, const std::string& label, const std::string& command) -> std::optional<Clock::time_point> {
        for (std::size_t i = from; i < calls.size(); ++i)
            if (std::get<0>(calls[i]) == label && std::get<1>(calls[i]) == command) return std::get<2>(calls[i]);
        return std::nullopt;
    };

    std::vector<double> release_to_button, click_to_panel, click_to_drawn_new, click_to_drawn_cached;
    watch_panel();
    // The first pass brings each line up for the first time; the second repeats the same text,
    // which is what makes its times the cached ones.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t row = 0; row < kLines.size(); ++row) {
            activate(gdk_display, terminal->window);
            // The panel must be hidden before the next click, or the later wait for it would
            // succeed at once and record almost nothing.
            pump_until([&] { return windows.foreground_process() == static_cast<parsolet::ProcessId>(xterm) &&
                                    !windows.is_mapped("panel"); });
            pump_for(600);

            const auto from = cell(0, static_cast<int>(row));
            // The last character sits at size() - 1: the first line has 48, so the drag ends in
            // column 47. This takes one byte per column, so the lines must be plain ASCII.
            const auto to = cell(static_cast<int>(kLines[row].size()) - 1, static_cast<int>(row));
            pointer.press_and_drag(from, to);
            // Read before the release is sent, so the cost of sending it is part of the figure.
            const auto released = Clock::now();
            pointer.button(false);
            if (!pump_until([&] { return windows.is_mapped("trigger"); })) give_up("the button did not show");
            release_to_button.push_back(ms_between(released, Clock::now()));

            pump_for(150);
            const auto rect = windows.frame_rect("trigger");
            if (!rect) give_up("the button has no place");
            pointer.move(rect->left + rect->width / 2, rect->top + rect->height / 2);
            pump_for(30);
            pointer.button(true);
            pump_for(60);
            // Taken just before the release, so that device_info calls from earlier rounds are not
            // mistaken for this one's sentence.
            const std::size_t before = calls.size();
            const auto clicked = Clock::now();
            pointer.button(false);
            if (!pump_until([&] { return windows.is_mapped("panel"); })) give_up("the panel did not show");
            click_to_panel.push_back(ms_between(clicked, Clock::now()));
            // The time recorded below is when the call reached the host, not when this wait
            // noticed it.
            if (!pump_until([&] { return since(before, "panel", "device_info").has_value(); }, 60)) {
                give_up("no sentence was drawn for line " + std::to_string(row + 1));
            }
            (pass == 0 ? click_to_drawn_new : click_to_drawn_cached)
                .push_back(ms_between(clicked, *since(before, "panel", "device_info")));
            pump_for(300);
        }
        if (pass == 0) pump_for(2000);
    }
    pump_for(3000);
    const long busy_pss = product_pss();

    // xterm and the service are ended by name here, as the normal way out does not signal the
    // group.
    kill(xterm, SIGTERM);
    kill(service, SIGTERM);
    waitpid(service, nullptr, 0);
    std::printf(
        "{\"release_to_button_ms\": %s, \"click_to_panel_ms\": %s, \"click_to_first_sentence_new_ms\": %s, "
        "\"click_to_first_sentence_cached_ms\": %s, \"pss_idle_kb\": %ld, \"pss_after_analyses_kb\": %ld, "
        "\"analyses\": %zu}\n",
        summary(release_to_button).c_str(), summary(click_to_panel).c_str(), summary(click_to_drawn_new).c_str(),
        summary(click_to_drawn_cached).c_str(), idle_pss, busy_pss, kLines.size() * 2);
    // _Exit does not flush stdio, so without this the JSON line could be lost when the output is a
    // pipe or a file.
    std::fflush(stdout);
    std::_Exit(0);
}
