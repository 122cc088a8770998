// The whole host on a real (virtual) desktop: runs inside scripts/desktop-session.
// The program starts with nothing on screen, its hidden main page loads and
// talks to the host, a second start hands over, pages cannot reach addresses
// outside their scopes, the panel shows beside the pointer and hides when
// another program takes the focus, the panel page reaches the main page,
// auxiliary windows open once, and the tray's menu answers over D-Bus.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop_support.hpp"
#include "tray_client.hpp"
#include "platform/fake/fakes.hpp"
#include "platform/linux/linux_host.hpp"
#include "platform/linux/tray.hpp"
#include "platform/linux/web_windows.hpp"

namespace parsolet {
namespace {

using nlohmann::json;
using desktop::pump_for;
using desktop::pump_until;
using desktop::run_program;
using desktop::TrayClient;

GPid spawn_program(std::vector<std::string> args) {
    std::vector<gchar*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid,
                       &error)) {
        ADD_FAILURE() << "cannot start " << args[0] << ": " << (error ? error->message : "");
        g_clear_error(&error);
    }
    return pid;
}

// A whole-screen picture for a person to look at, when PARSOLET_SCREENSHOT_DIR is set.
void screenshot(const std::string& name) {
    const char* folder = g_getenv("PARSOLET_SCREENSHOT_DIR");
    if (!folder) return;
    run_program({"import", "-window", "root", std::string(folder) + "/" + name + ".png"});
}

// A stand-in for the development service on 127.0.0.1:3100 that answers
// every request with what it was asked, and serves one outside page.
class LoopbackService {
public:
    bool start() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(3100);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0) {
            close(fd_);
            fd_ = -1;
            return false;
        }
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~LoopbackService() {
        if (fd_ < 0) return;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        for (;;) {
            int client = accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t got = read(client, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            std::string first_line = request.substr(0, request.find("\r\n"));
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            std::string body, type = "application/json";
            if (first_line.find(" /parsolet/outside ") != std::string::npos) {
                type = "text/html";
                body = "<!doctype html><script>"
                       "let reply = {global: typeof window.__PARSOLET__};"
                       "const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.parsolet;"
                       "reply.channel = !!channel;"
                       "if (!channel) parent.postMessage(reply, '*'); else "
                       "channel.postMessage({op: 'invoke', cmd: 'cache_stats', args: {}})"
                       ".then(v => { reply.answer = 'accepted'; parent.postMessage(reply, '*'); },"
                       "      e => { reply.answer = String(e && e.message || e); parent.postMessage(reply, '*'); });"
                       "</script>";
            } else {
                body = json{{"line", first_line}}.dump();
            }
            std::string response = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nX-Echo: yes\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            ssize_t written = write(client, response.data(), response.size());
            (void)written;
            close(client);
        }
    }

    int fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

class Desktop : public testing::Test {
public:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "parsolet-desktop-test";
        static char* args[] = {name, nullptr};
        static char** argv = args;
        auto started = LinuxHost::start(&argc, &argv, LinuxHostOptions{[](std::string_view command, const CallContext& caller) {
                                                                           std::lock_guard lock(calls_mutex);
                                                                           calls.push_back(std::string(command) + "@" + caller.label);
                                                                           if (command == "set_account_menu" && caller.label == "main") {
                                                                               ++account_menus_from_main;
                                                                           }
                                                                       },
                                                                       &opener});
        ASSERT_TRUE(started) << started.error();
        ASSERT_TRUE(started.value()) << "another copy of the host was already running on this display";
        host = std::move(started.value()).release();
    }

    static bool called(const std::string& entry) {
        std::lock_guard lock(calls_mutex);
        return std::find(calls.begin(), calls.end(), entry) != calls.end();
    }

    static json run_in_page(const std::string& label, const std::string& body) {
        return desktop::run_in_page(host->windows(), label, body);
    }

    static std::optional<PhysicalRect> frame(const std::string& label) { return host->windows().frame_rect(label); }

    static bool is_active(const std::string& label) { return host->windows().is_active(label); }

    static void warp_pointer(int x, int y) {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        gdk_device_warp(gdk_seat_get_pointer(seat), gdk_screen_get_default(), x, y);
        gdk_display_sync(gdk_display_get_default());
    }

    static inline LinuxHost* host = nullptr;
    static inline fake::UrlOpener opener;
    static inline std::mutex calls_mutex;
    static inline std::vector<std::string> calls;
    // Never cleared, unlike `calls`.
    static inline std::atomic<int> account_menus_from_main{0};
};

TEST_F(Desktop, MainPageLoadsHiddenAndTalksToTheHost) {
    ASSERT_TRUE(pump_until([] { return called("token_get@main"); })) << "the main page never called the host";
    GList* toplevels = gtk_window_list_toplevels();
    int windows = 0;
    for (GList* item = toplevels; item; item = item->next) {
        ++windows;
        EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(item->data))) << gtk_window_get_title(GTK_WINDOW(item->data));
    }
    g_list_free(toplevels);
    EXPECT_GE(windows, 3) << "main, panel and trigger exist";
    EXPECT_EQ(host->windows().current_uri("main"), "parsolet://app/index.html");
}

TEST_F(Desktop, CommandRoundTripsFromThePage) {
    // The main page's start-up sets the account texts once its token has come
    // back from the keyring; the menu line set below must come after that.
    ASSERT_TRUE(pump_until([] { return account_menus_from_main.load() > 0; })) << "the main page set no account texts";
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "The cat sat on the mat.", -1);
    json answers = run_in_page("main", R"(
        const api = window.__PARSOLET__;
        const settle = p => p.then(v => ({ok: v === undefined ? null : v}), e => ({error: String(e && e.message)}));
        return {
            label: api.window.label,
            version: await api.app.getVersion(),
            menu: await settle(api.invoke("set_account_menu", {line: "余额 12", action: "充值"})),
            unknown: await settle(api.invoke("no_such_command", {})),
            badArgument: await settle(api.invoke("panel_show", {generation: -1})),
            cache: await settle(api.invoke("cache_write", {kind: "sentences", key: "a".repeat(64), json: "x"})
                .then(() => api.invoke("cache_read", {kind: "sentences", key: "a".repeat(64)}))),
            device: await settle(api.invoke("device_info")),
            token: await settle((async () => {
                await api.invoke("token_set", {token: "t-1"});
                const token = await api.invoke("token_get");
                await api.invoke("token_set", {token: null});
                return [token, await api.invoke("token_get")];
            })()),
            clipboard: await api.clipboard.readText(),
            secure: window.isSecureContext,
            digest: Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode("abc"))))
                .map(b => b.toString(16).padStart(2, "0")).join(""),
            storage: (localStorage.setItem("labelLanguage", "zh"), localStorage.getItem("labelLanguage")),
            hasMutators: typeof api.window.show === "function" || typeof api.window.setPosition === "function"
                || typeof api.clipboard.writeText === "function",
        };)");
    EXPECT_EQ(answers["label"], "main");
    EXPECT_EQ(answers["version"], "1.0.1");
    EXPECT_EQ(answers["menu"], json({{"ok", nullptr}}));
    EXPECT_NE(answers["unknown"]["error"].get<std::string>().find("not found"), std::string::npos) << answers;
    EXPECT_NE(answers["badArgument"]["error"].get<std::string>().find("`generation`"), std::string::npos) << answers;
    // The local stores: the data folder and the keyring of this private desktop.
    EXPECT_EQ(answers["cache"], json({{"ok", "x"}})) << answers;
    EXPECT_EQ(answers["device"]["ok"]["os"], "linux") << answers;
    EXPECT_EQ(answers["device"]["ok"]["version"], "1.0.1") << answers;
    EXPECT_EQ(answers["token"], json({{"ok", {"t-1", nullptr}}})) << answers;
    EXPECT_EQ(answers["hasMutators"], false);
    // What the pages build on: a secure context with the digest, and local storage.
    EXPECT_EQ(answers["clipboard"], "The cat sat on the mat.");
    EXPECT_EQ(answers["secure"], true);
    EXPECT_EQ(answers["digest"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(answers["storage"], "zh");
    auto menu = host->application().account_menu_text().get();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->line, "余额 12");
}

TEST_F(Desktop, EventsReachListenersInOrderAndAThrowingListenerHurtsOnlyItself) {
    json result = run_in_page("main", R"(
        const api = window.__PARSOLET__;
        const got = [];
        const stopBad = await api.event.listen("probe", () => { throw new Error("boom"); });
        const stopGood = await api.event.listen("probe", p => got.push(p));
        for (let i = 0; i < 5; i++) await api.event.emit("probe", i);
        stopGood();
        await api.event.emit("probe", 99);
        await new Promise(r => setTimeout(r, 100));
        stopBad();
        return got;)");
    EXPECT_EQ(result, json::parse("[0,1,2,3,4]"));
}

TEST_F(Desktop, SecondStartExitsAndTheFirstBroadcastsRelaunch) {
    ASSERT_TRUE(pump_until([] { return called("token_get@main"); }));
    run_in_page("main", R"(
        window.__relaunches = [];
        await window.__PARSOLET__.event.listen("tray", p => window.__relaunches.push(p));
        return null;)");
    gchar* argv[] = {const_cast<gchar*>(PARSOLET_HOST_BINARY), nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error))
        << (error ? error->message : "");
    std::optional<int> status;
    g_child_watch_add(pid, [](GPid, gint wait_status, gpointer data) { static_cast<std::optional<int>*>(data)->emplace(wait_status); }, &status);
    ASSERT_TRUE(pump_until([&] { return status.has_value(); })) << "the second start did not end";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    // The main page, signed out, answers "relaunch" by opening the login window.
    EXPECT_TRUE(pump_until([] { return called("open_login@main"); }));
    EXPECT_EQ(run_in_page("main", "return window.__relaunches;"), json::parse(R"(["relaunch"])"));
}

TEST_F(Desktop, PagesReachOnlyTheirScopes) {
    LoopbackService service;
    bool serving = service.start();
    json result = run_in_page("main", R"(
        const api = window.__PARSOLET__;
        const settle = p => p.then(v => ({ok: v === undefined ? null : v}), e => ({error: String(e && e.message)}));
        return {
            outside: await settle(api.http.fetch("http://127.0.0.1:9/parsolet/api/v1/me")),
            sameHostOtherPath: await settle(api.http.fetch("http://127.0.0.1:3100/admin")),
            openOutside: await settle(api.opener.openUrl("https://example.com/")),
            openTerms: await settle(api.opener.openUrl("http://127.0.0.1:3100/parsolet/terms")),
        };)");
    EXPECT_NE(result["outside"]["error"].get<std::string>().find("not allowed"), std::string::npos) << result;
    EXPECT_NE(result["sameHostOtherPath"]["error"].get<std::string>().find("not allowed"), std::string::npos) << result;
    EXPECT_TRUE(result["openOutside"].contains("error")) << result;
    EXPECT_EQ(result["openTerms"], json({{"ok", nullptr}}));
    EXPECT_EQ(opener.opened, std::vector<std::string>{"http://127.0.0.1:3100/parsolet/terms"});
    if (!serving) {
        GTEST_SKIP() << "127.0.0.1:3100 is taken; the in-scope request was not tried";
    }
    for (const std::string& request : service.requests()) EXPECT_EQ(request.find("/admin"), std::string::npos);

    json answer = run_in_page("main", R"(
        const response = await window.__PARSOLET__.http.fetch("http://127.0.0.1:3100/parsolet/api/v1/me",
            {method: "POST", headers: {"Authorization": "Bearer abc", "Content-Type": "application/json"}, body: "{}"});
        const controller = new AbortController();
        const pending = window.__PARSOLET__.http.fetch("http://127.0.0.1:3100/parsolet/api/v1/me", {signal: controller.signal});
        controller.abort();
        const aborted = await pending.then(() => "completed", e => e.name);
        return {status: response.status, body: JSON.parse(response.body),
                echo: response.headers.find(([name]) => name.toLowerCase() === "x-echo"), aborted};)");
    EXPECT_EQ(answer["status"], 200);
    EXPECT_EQ(answer["body"]["line"], "POST /parsolet/api/v1/me HTTP/1.1");
    EXPECT_EQ(answer["echo"], json::parse(R"(["X-Echo","yes"])"));
    EXPECT_EQ(answer["aborted"], "AbortError");
    bool authorised = false;
    for (const std::string& request : service.requests()) {
        if (request.find("Authorization: Bearer abc") != std::string::npos) authorised = true;
    }
    EXPECT_TRUE(authorised);

    // A framed outside document gets no page interface, and its messages are refused.
    {
        std::lock_guard lock(calls_mutex);
        calls.clear();
    }
    json framed = run_in_page("main", R"(
        const frame = document.createElement("iframe");
        const reply = new Promise(resolve => window.addEventListener("message", e => resolve(e.data), {once: true}));
        frame.src = "http://127.0.0.1:3100/parsolet/outside";
        document.body.appendChild(frame);
        const data = await reply;
        frame.remove();
        return data;)");
    EXPECT_EQ(framed["global"], "undefined") << framed;
    if (framed["channel"] == true) {
        EXPECT_EQ(framed["answer"], "message refused") << framed;
    }
    EXPECT_FALSE(called("cache_stats@main"));
}

// What the window manager lets the user do with the window of this title.
std::string allowed_actions(const std::string& title) {
    std::string ids = run_program({"xdotool", "search", "--name", "^" + title + "$"});
    std::string id = ids.substr(0, ids.find('\n'));
    if (id.empty()) return "";
    return run_program({"xprop", "-id", id, "_NET_WM_ALLOWED_ACTIONS", "WM_NORMAL_HINTS"});
}

// Page-side helpers the tests below install in the main page.
constexpr const char* kMainRecorder = R"(
    const api = window.__PARSOLET__;
    if (!window.__seen) {
        window.__seen = {"panel-hidden": [], le: [], tray: []};
        for (const name of Object.keys(window.__seen)) await api.event.listen(name, p => window.__seen[name].push(p));
    }
    return null;)";

// Waits for the main page to be running, then installs the recorder.
void record_main_events() {
    ASSERT_TRUE(pump_until([] {
        return Desktop::run_in_page("main", "return typeof window.__PARSOLET__ === 'object';") == true;
    })) << "the main page did not load";
    Desktop::run_in_page("main", kMainRecorder);
}

json seen(const std::string& name) {
    return Desktop::run_in_page("main", "return window.__seen[" + json(name).dump() + "];");
}

TEST_F(Desktop, PanelShowsBesideThePointerAndEndsWithOnePanelHidden) {
    record_main_events();
    auto show = [](int generation) {
        json shown = run_in_page("main", "return await window.__PARSOLET__.invoke(\"panel_show\", {generation: " +
                                             std::to_string(generation) + "}).then(v => ({ok: v}), e => ({error: String(e)}));");
        EXPECT_EQ(shown, json({{"ok", nullptr}}));
        // The window manager maps and frames the window first, then places the frame.
        EXPECT_TRUE(pump_until([] { return is_active("panel"); }, 30)) << "the panel has the keyboard focus";
    };

    // The first showing, near the bottom right corner: the whole frame,
    // title bar included, ends inside the work area.
    warp_pointer(1270, 790);
    show(1);
    // Once first drawn, the panel page reports its content's height and the
    // main page resizes the panel, keeping its top; the placement is checked
    // on a showing after that.
    pump_until([] {
        for (const json& message : seen("le")) {
            if (message.is_object() && message.value("type", "") == "height") return true;
        }
        return false;
    }, 5);
    pump_for(300);
    show(1);
    pump_until([] { auto f = frame("panel"); return f && f->left + f->width == 1258 && f->top + f->height == 800; }, 15);
    auto corner = frame("panel");
    ASSERT_TRUE(corner);
    EXPECT_EQ(corner->left + corner->width, 1270 - 12);
    EXPECT_EQ(corner->top + corner->height, 800);

    // The close button (the window manager's close request), then the main page's hide: one panel-hidden.
    ASSERT_TRUE(host->windows().close_through_window_manager("panel"));
    ASSERT_TRUE(pump_until([] { return !host->windows().is_mapped("panel"); }, 30));
    run_in_page("main", R"(await window.__PARSOLET__.invoke("panel_hide", {generation: 1}); return null;)");
    pump_for(200);
    EXPECT_EQ(seen("panel-hidden"), json::parse("[1]"));

    warp_pointer(300, 200);
    show(2);
    pump_until([] { return frame("panel") && frame("panel")->left == 312 && frame("panel")->top == 212; }, 15);
    auto beside = frame("panel");
    ASSERT_TRUE(beside);
    EXPECT_EQ(beside->left, 312);
    EXPECT_EQ(beside->top, 212);
    screenshot("panel");
    run_in_page("main", R"(
        await window.__PARSOLET__.invoke("panel_hide", {generation: 1});
        await window.__PARSOLET__.invoke("panel_hide", {generation: 2});
        await window.__PARSOLET__.invoke("panel_hide", {generation: 2});
        return null;)");
    pump_for(200);
    EXPECT_FALSE(host->windows().is_mapped("panel"));
    EXPECT_EQ(seen("panel-hidden"), json::parse("[1, 2]"));
}

TEST_F(Desktop, PanelHidesWhenAnotherProgramTakesTheFocusUnlessPinned) {
    record_main_events();
    auto show = [](int generation) {
        warp_pointer(200, 150);
        run_in_page("main", "await window.__PARSOLET__.invoke(\"panel_show\", {generation: " + std::to_string(generation) + "}); return null;");
        ASSERT_TRUE(pump_until([] { return is_active("panel"); }, 30)) << "the panel took the focus";
    };
    show(10);
    GPid xterm = spawn_program({"xterm", "-geometry", "60x10+700+500"});
    ASSERT_TRUE(pump_until([] { return !host->windows().is_mapped("panel"); }, 30)) << "xterm took the focus: the panel hides";
    pump_for(200);
    EXPECT_EQ(seen("panel-hidden").back(), 10);

    // Our own settings window taking the focus leaves the panel shown.
    show(11);
    run_in_page("main", R"(await window.__PARSOLET__.invoke("open_settings", {pane: "history"}); return null;)");
    ASSERT_TRUE(pump_until([] { return is_active("settings"); }, 30));
    pump_for(400);
    EXPECT_TRUE(host->windows().is_mapped("panel"));
    screenshot("panel-and-settings");
    std::string actions = allowed_actions("Parsolet设置");
    EXPECT_NE(actions.find("_NET_WM_ACTION_MAXIMIZE_HORZ"), std::string::npos) << actions;
    EXPECT_NE(actions.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << actions;
    EXPECT_NE(actions.find("minimum size: 720 by 520"), std::string::npos) << actions;

    // Pinned, it stays while xterm has the focus; unpinned, the next foreground change hides it.
    show(12);
    run_in_page("main", R"(await window.__PARSOLET__.invoke("panel_set_pinned", {pinned: true, generation: 12}); return null;)");
    run_program({"xdotool", "search", "--class", "xterm", "windowactivate"});
    ASSERT_TRUE(pump_until([] { return !is_active("panel"); }, 30));
    pump_for(400);
    EXPECT_TRUE(host->windows().is_mapped("panel")) << "a pinned panel stays";
    run_in_page("main", R"(await window.__PARSOLET__.invoke("panel_set_pinned", {pinned: false, generation: 12}); return null;)");
    pump_for(300);
    EXPECT_TRUE(host->windows().is_mapped("panel")) << "unpinning alone does not hide";
    (void)host->windows().focus_window("settings");
    ASSERT_TRUE(pump_until([] { return is_active("settings"); }, 30));
    run_program({"xdotool", "search", "--class", "xterm", "windowactivate"});
    EXPECT_TRUE(pump_until([] { return !host->windows().is_mapped("panel"); }, 30));

    kill(xterm, SIGTERM);
    g_spawn_close_pid(xterm);
    (void)host->windows().close_window("settings");
    EXPECT_TRUE(pump_until([] { return !host->windows().has_window("settings"); }, 30));
}

// xmessage (an Xt program) sets no _NET_WM_PID: its process comes from the
// X server's own knowledge of its connection.
TEST_F(Desktop, PanelHidesWhenAProgramWithoutItsPidPropertyTakesTheFocus) {
    record_main_events();
    warp_pointer(200, 150);
    run_in_page("main", R"(await window.__PARSOLET__.invoke("panel_show", {generation: 20}); return null;)");
    ASSERT_TRUE(pump_until([] { return is_active("panel"); }, 30)) << "the panel took the focus";
    GPid message = spawn_program({"xmessage", "-geometry", "+700+500", "no pid property here"});
    EXPECT_TRUE(pump_until([] { return !host->windows().is_mapped("panel"); }, 30))
        << "xmessage took the focus: the panel hides";
    kill(message, SIGTERM);
    g_spawn_close_pid(message);
}

TEST_F(Desktop, PanelPageAndMainPageTalkThroughTheBridge) {
    record_main_events();
    auto count_ready = [] {
        int count = 0;
        for (const json& message : seen("le")) count += message == json({{"type", "ready"}}) ? 1 : 0;
        return count;
    };
    run_in_page("main", R"(await window.__PARSOLET__.event.emitTo("panel", "le-ping", null); return null;)");
    ASSERT_TRUE(pump_until([&] { return count_ready() >= 1; }, 30)) << "le-ping makes the panel say ready";

    run_in_page("main", R"(
        const api = window.__PARSOLET__;
        await api.event.emitTo("panel", "le-call", {fn: "setState", args: [{mode: "paragraph", label_lang: "en", items: [{text: "The cat sat.", status: "idle"}]}]});
        await api.event.emitTo("panel", "le-call", {fn: "noSuchFunction", args: [1]});
        await api.event.emitTo("panel", "le-call", {fn: "setState", args: "not a list"});
        return null;)");
    json drawn;
    pump_until([&] {
        drawn = run_in_page("panel", "return document.body.textContent.includes('The cat sat.');");
        return drawn == true;
    }, 30);
    EXPECT_EQ(drawn, true) << "the panel drew the state it was sent";

    run_in_page("panel", "window.webkit.messageHandlers.le.postMessage({type: 'probe', n: 1}); return null;");
    ASSERT_TRUE(pump_until([] {
        json messages = seen("le");
        return std::find(messages.begin(), messages.end(), json({{"type", "probe"}, {"n", 1}})) != messages.end();
    }, 30));

    // After a reload the bridge is there again before the page's own script.
    int before = count_ready();
    host->windows().call_async_function("panel", "setTimeout(() => location.reload(), 0); return null;", [](Outcome<std::string>) {});
    ASSERT_TRUE(pump_until([&] { return count_ready() > before; }, 30)) << "the reloaded page said ready";
    run_in_page("main", R"(await window.__PARSOLET__.event.emitTo("panel", "le-ping", null); return null;)");
    EXPECT_TRUE(pump_until([&] { return count_ready() > before + 1; }, 30));
}

int windows_titled(const char* title) {
    int count = 0;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        const char* own = gtk_window_get_title(GTK_WINDOW(item->data));
        if (own && std::string(own) == title && gtk_widget_get_mapped(GTK_WIDGET(item->data))) ++count;
    }
    g_list_free(toplevels);
    return count;
}

TEST_F(Desktop, LoginWindowOpensCentredOnceAndClosesFromItsPage) {
    run_in_page("main", R"(await window.__PARSOLET__.invoke("open_login"); return null;)");
    ASSERT_TRUE(pump_until([] { return is_active("login"); }, 30));
    pump_until([] { return frame("login") && std::abs(frame("login")->left + frame("login")->width / 2 - 640) <= 2; }, 5);
    auto placed = frame("login");
    ASSERT_TRUE(placed);
    EXPECT_NEAR(placed->left + placed->width / 2.0, 640, 2);
    EXPECT_NEAR(placed->top + placed->height / 2.0, 400, 16);
    auto inner = host->windows().inner_size("login");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->width, 420);
    EXPECT_EQ(inner->height, 560);
    std::string actions = allowed_actions("登录Parsolet");
    EXPECT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << actions;
    EXPECT_EQ(actions.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << actions;
    EXPECT_EQ(actions.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << actions;
    screenshot("login");

    run_in_page("main", R"(await window.__PARSOLET__.invoke("open_login"); return null;)");
    pump_for(200);
    EXPECT_EQ(windows_titled("登录Parsolet"), 1);

    json refused = run_in_page("main", R"(
        return await window.__PARSOLET__.invoke("close_window").then(() => "closed", e => String(e && e.message));)");
    EXPECT_TRUE(host->windows().has_window("main")) << refused;
    host->windows().call_async_function("login", "window.__PARSOLET__.invoke('close_window'); return null;", [](Outcome<std::string>) {});
    EXPECT_TRUE(pump_until([] { return !host->windows().has_window("login"); }, 30));
}

TEST_F(Desktop, TrayMenuAnswersOverDBusAndItsChoicesReachTheMainPage) {
    if (host->tray().kind() != "status-notifier-item") GTEST_SKIP() << "no StatusNotifierWatcher on this desktop";
    record_main_events();
    TrayClient tray;
    ASSERT_TRUE(tray.find_item()) << tray.describe();
    EXPECT_EQ(tray.title(), "Parsolet");
    // The account texts are whatever an earlier test set; the rest is fixed.
    auto entries = tray.layout();
    ASSERT_EQ(entries.size(), 9u);
    const std::vector<std::pair<std::string, bool>> expected = {
        {"*", false}, {"", true}, {"*", true}, {"", true}, {"分析剪贴板中的英文", true},
        {"", true}, {"设置…", true}, {"", true}, {"退出Parsolet", true}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].separator, expected[i].first.empty()) << i;
        if (!entries[i].separator && expected[i].first != "*") {
            EXPECT_EQ(entries[i].label, expected[i].first) << i;
        }
        EXPECT_EQ(entries[i].enabled, expected[i].second) << i;
    }

    // The main page sets its own account texts at the end of its start; ours come after them.
    ASSERT_TRUE(pump_until([] { return account_menus_from_main.load() > 0; })) << "the main page set no account texts";
    pump_for(300);
    run_in_page("main", R"(
        await window.__PARSOLET__.invoke("set_account_menu", {line: "a@b.c · 96.12 积分", action: "充值…"});
        return null;)");
    pump_until([&] { auto now = tray.layout(); return now.size() == 9 && now[2].label == "充值…"; }, 30);
    entries = tray.layout();
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries[0].label, "a@b.c · 96.12 积分");
    EXPECT_EQ(entries[2].label, "充值…");

    ASSERT_TRUE(tray.click("设置…"));
    ASSERT_TRUE(tray.click("充值…"));
    ASSERT_TRUE(tray.click("a@b.c · 96.12 积分"));  // disabled: sends nothing
    ASSERT_TRUE(pump_until([] { return seen("tray").size() >= 2; }, 30));
    pump_for(300);
    EXPECT_EQ(seen("tray"), json::parse(R"(["settings", "account-action"])"));
    // The main page acts on them; close what it opened.
    pump_until([] { return host->windows().has_window("settings") && host->windows().has_window("login"); }, 30);
    for (const char* label : {"settings", "login", "recharge"}) {
        if (host->windows().has_window(label)) (void)host->windows().close_window(label);
    }
    pump_until([] { return !host->windows().has_window("settings") && !host->windows().has_window("login"); }, 30);
}

// The real program, started on its own: "quit" ends it with status 0 while
// a window it opened is still open.
TEST(DesktopQuit, QuitEndsTheProgramWithStatusZeroWithAWindowOpen) {
    GPid pid = spawn_program({PARSOLET_HOST_BINARY});
    std::optional<int> status;
    g_child_watch_add(pid, [](GPid, gint wait_status, gpointer data) { static_cast<std::optional<int>*>(data)->emplace(wait_status); }, &status);
    TrayClient tray;
    ASSERT_TRUE(tray.find_item()) << "the program's tray item appeared";
    pump_until([&] { return tray.layout().size() == 9; }, 30);
    auto entries = tray.layout();
    ASSERT_EQ(entries.size(), 9u);
    // Before the main page has set them, the account texts are the initial ones.
    EXPECT_EQ(entries[0].label, "未登录");
    EXPECT_EQ(entries[2].label, "登录…");
    // A click reaches the main page only once it listens, and nothing outside
    // the program shows that moment: the click is made again, a second apart,
    // until the login window is there (opening it twice shows the one window).
    gint64 last_click = 0;
    const guint tick = g_timeout_add(200, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);  // wakes the loop
    const bool opened = pump_until([&] {
        if (g_get_monotonic_time() - last_click < G_USEC_PER_SEC) return false;
        if (!run_program({"xdotool", "search", "--name", "^登录Parsolet$"}).empty()) return true;
        tray.click("登录…");
        last_click = g_get_monotonic_time();
        return false;
    }, 120);
    g_source_remove(tick);
    ASSERT_TRUE(opened) << "the main page opened the login window";
    // The menu is rebuilt when the main page sets its account texts; an item
    // asked for while that happens is gone, so the click is made again.
    ASSERT_TRUE(pump_until([&] { return tray.click("退出Parsolet") || status.has_value(); }, 60)) << tray.describe();
    ASSERT_TRUE(pump_until([&] { return status.has_value(); }, 60)) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// The tray's window and where it is, as xdotool tells: "" when none is shown.
struct TrayArea {
    int x = 0, y = 0, width = 0, height = 0;
};
std::optional<TrayArea> xembed_tray_area() {
    const std::string ids = run_program({"xdotool", "search", "--onlyvisible", "--class", "trayer"});
    if (ids.empty()) return std::nullopt;
    const std::string shell =
        run_program({"xdotool", "getwindowgeometry", "--shell", ids.substr(0, ids.find('\n'))});
    TrayArea area;
    auto value = [&](const char* name) {
        const auto at = shell.find(std::string(name) + "=");
        return at == std::string::npos ? 0 : std::atoi(shell.c_str() + at + std::strlen(name) + 1);
    };
    area.x = value("X");
    area.y = value("Y");
    area.width = value("WIDTH");
    area.height = value("HEIGHT");
    return area;
}

// On a desktop with only an old-style system tray (XEmbed) and no
// StatusNotifierWatcher, the program's icon docks in that tray, and its menu,
// driven as a user does (a click on the icon, then the keys), opens the
// settings and quits. The menu ends with "设置…" and "退出Parsolet".
TEST(DesktopXEmbedTray, TheIconsMenuOpensTheSettingsAndQuits) {
    GPid pid = spawn_program({PARSOLET_HOST_BINARY});
    std::optional<int> status;
    g_child_watch_add(pid, [](GPid, gint wait_status, gpointer data) { static_cast<std::optional<int>*>(data)->emplace(wait_status); }, &status);
    const guint tick = g_timeout_add(200, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);  // wakes the loop

    // The tray is as wide as what it holds: nothing until the icon docks.
    TrayArea tray;
    ASSERT_TRUE(pump_until([&] {
        auto area = xembed_tray_area();
        if (area && area->width >= 16) tray = *area;
        return (area && area->width >= 16) || status.has_value();
    }, 60)) << "no icon docked in the tray";
    ASSERT_FALSE(status.has_value()) << "the program ended at start";
    const std::string x = std::to_string(tray.x + tray.width / 2), y = std::to_string(tray.y + tray.height / 2);

    // A choice reaches the main page only once it listens, which nothing
    // outside the program shows: the menu is opened and the choice made
    // again, two seconds apart, until its effect is there.
    auto choose_until = [&](const char* keys, const std::function<bool()>& done) {
        gint64 last = 0;
        return pump_until([&] {
            if (done()) return true;
            if (g_get_monotonic_time() - last < 2 * G_USEC_PER_SEC) return false;
            last = g_get_monotonic_time();
            run_program({"xdotool", "key", "Escape"});  // a menu left open by the last try
            run_program({"xdotool", "mousemove", x, y, "click", "1"});
            pump_for(500);  // the menu pops up and takes the keyboard
            run_program({"bash", "-c", std::string("xdotool key ") + keys});
            return false;
        }, 120);
    };
    EXPECT_TRUE(choose_until("Up Up Return", [] {
        return !run_program({"xdotool", "search", "--name", "^Parsolet设置$"}).empty();
    })) << "the tray menu's settings entry opened no settings window";
    EXPECT_TRUE(choose_until("Up Return", [&] { return status.has_value(); })) << "the tray menu's quit did not end the program";
    g_source_remove(tick);
    if (!status) {
        kill(pid, SIGKILL);
        return;
    }
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
}  // namespace parsolet
