// The whole host on a real (virtual) desktop: runs inside scripts/desktop-session.
// The program starts with nothing on screen, its hidden main page loads and
// talks to the host, a second start hands over, and pages cannot reach
// addresses outside their scopes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/fake/fakes.hpp"
#include "platform/linux/linux_host.hpp"
#include "platform/linux/web_windows.hpp"

namespace parsolet {
namespace {

using nlohmann::json;

// Runs the main loop until `done` holds or the time is up.
bool pump_until(const std::function<bool()>& done, int seconds = 30) {
    bool timed_out = false;
    guint timer = g_timeout_add_seconds(
        seconds, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &timed_out);
    while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(timer);
    return done();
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
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "parsolet-desktop-test";
        static char* args[] = {name, nullptr};
        static char** argv = args;
        auto started = LinuxHost::start(&argc, &argv, LinuxHostOptions{[](std::string_view command, const CallContext& caller) {
                                                                           std::lock_guard lock(calls_mutex);
                                                                           calls.push_back(std::string(command) + "@" + caller.label);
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

    // Runs an async function body in a window's page and answers its JSON result.
    static json run_in_page(const std::string& label, const std::string& body) {
        std::optional<Outcome<std::string>> result;
        host->windows().call_async_function(label, body, [&](Outcome<std::string> value) { result.emplace(std::move(value)); });
        EXPECT_TRUE(pump_until([&] { return result.has_value(); })) << "the page did not answer";
        if (!result) return nullptr;
        EXPECT_TRUE(result->ok()) << result->error();
        return result->ok() ? json::parse(result->value()) : json(nullptr);
    }

    static inline LinuxHost* host = nullptr;
    static inline fake::UrlOpener opener;
    static inline std::mutex calls_mutex;
    static inline std::vector<std::string> calls;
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

}  // namespace
}  // namespace parsolet
