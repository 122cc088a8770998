#include "platform/linux/linux_host.hpp"

#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "app/task_pool.hpp"
#include "app/url_scope.hpp"
#include "platform/linux/curl_http_client.hpp"
#include "platform/linux/desktop_services.hpp"
#include "platform/linux/glib_ui_thread.hpp"
#include "platform/linux/linux_selection.hpp"
#include "platform/linux/program_end.hpp"
#include "platform/linux/secret_store.hpp"
#include "platform/linux/single_instance.hpp"
#include "platform/linux/tray.hpp"
#include "platform/linux/web_windows.hpp"
#include "platform/linux/x11_desktop.hpp"

namespace parsolet {

namespace {

constexpr unsigned kTaskThreads = 4;

std::string join(const char* base, const char* part) {
    gchar* path = g_build_filename(base, kIdentifier, part, nullptr);
    std::string result = path;
    g_free(path);
    return result;
}

// Quitting stops GTK's main loop; run() then answers the status.
class GtkProgramExit final : public ProgramExit {
public:
    void exit(int status) override {
        status_ = status;
        if (gtk_main_level() > 0) gtk_main_quit();
    }
    // The same end, asked for by a signal.
    void exit_by_signal(int signal) {
        signal_ = signal;
        exit(128 + signal);
    }
    int status() const { return status_; }
    std::optional<int> signal() const { return signal_; }

private:
    int status_ = 0;
    std::optional<int> signal_;
};

// Page requests to the development service, sent to the port it really
// listens on; the scopes were checked on the page's own address before.
class DevelopmentPortClient final : public HttpClient {
public:
    DevelopmentPortClient(HttpClient& inner, int port) : inner_(inner), port_(port) {}
    void perform(HttpRequest request, std::shared_ptr<CancelFlag> cancel,
                 std::function<void(Outcome<HttpResponse>)> done) override {
        request.url = on_development_port(request.url, port_);
        inner_.perform(std::move(request), std::move(cancel), std::move(done));
    }

private:
    HttpClient& inner_;
    int port_;
};

}  // namespace

struct LinuxHost::Parts {
    std::unique_ptr<SingleInstance> instance;
    GlibUiThread ui;
    TaskPool tasks{kTaskThreads};
    CurlHttpClient http;
    std::unique_ptr<DevelopmentPortClient> development_port;
    GioUrlOpener opener;
    GtkClipboardText clipboard;
    LibsecretStore secrets;
    GtkProgramExit program;
    std::unique_ptr<LinuxTray> tray;
    std::optional<AppConfig> config;
    std::unique_ptr<LinuxSelection> selection;  // outlives the application, which stops its observers
    std::optional<DisplayLossWatch> display_loss;  // from run() on, through the end
    std::unique_ptr<Application> application;
    std::unique_ptr<GtkWebWindows> windows;
};

LinuxHost::LinuxHost() : parts_(std::make_unique<Parts>()) {}
LinuxHost::~LinuxHost() = default;

Application& LinuxHost::application() { return *parts_->application; }
GtkWebWindows& LinuxHost::windows() { return *parts_->windows; }
LinuxTray& LinuxHost::tray() { return *parts_->tray; }

void LinuxHost::close_windows() { parts_->windows.reset(); }

Outcome<std::unique_ptr<LinuxHost>> LinuxHost::start(int* argc, char*** argv, LinuxHostOptions options) {
    // Single instance first: a second start hands over before it touches
    // the display or starts a web process.
    auto claimed = SingleInstance::claim(single_instance_name(kIdentifier, getuid(), g_getenv("DISPLAY")));
    if (!claimed) return fail(claimed.error());
    if (claimed->first == SingleInstance::Role::HandedOver) return std::unique_ptr<LinuxHost>();

    std::unique_ptr<LinuxHost> host(new LinuxHost());
    Parts& parts = *host->parts_;
    parts.instance = std::move(claimed->second);

    auto config = build_config_on_large_stack();
    if (!config) return fail("building the configuration failed: " + config.error());
    parts.config.emplace(std::move(config.value()));

    // The selection threads hold X connections of their own.
    prepare_x11_threads();
    g_set_prgname("parsolet");
    g_set_application_name(kProductName);
    // Everything here speaks X11: in a Wayland session the program runs
    // through XWayland rather than as a Wayland client, which it could not
    // place, watch or read from.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(argc, argv)) return fail("cannot open the display");
    gdk_set_program_class(kProductName);

    HttpClient* http = &parts.http;
    if (options.development_service_port) {
        if (std::string_view(kServiceRoot) != kDevelopmentServiceRoot) {
            return fail("another service port is only for a program built for the development service");
        }
        parts.development_port = std::make_unique<DevelopmentPortClient>(parts.http, *options.development_service_port);
        http = parts.development_port.get();
    }
    UrlOpener& opener = options.opener ? *options.opener : static_cast<UrlOpener&>(parts.opener);
    parts.tray = std::make_unique<LinuxTray>(parts.config->assets, join(g_get_user_runtime_dir(), "tray"));
    parts.selection = std::make_unique<LinuxSelection>();
    parts.application = std::make_unique<Application>(
        *parts.config, ApplicationPorts{parts.ui, parts.tasks, *http, opener, parts.clipboard, parts.secrets,
                                        parts.ui, *parts.tray, parts.program, parts.selection.get()});
    if (options.on_command) parts.application->dispatcher().set_observer(std::move(options.on_command));

    WebWindowsOptions storage{join(g_get_user_data_dir(), "WebView"), join(g_get_user_cache_dir(), "WebView")};
    parts.windows = std::make_unique<GtkWebWindows>(*parts.application, parts.config->assets, storage);
    parts.application->attach(*parts.windows);
    parts.selection->attach(*parts.windows);

    Application* application = parts.application.get();
    parts.instance->serve([application] { application->relaunched(); });

    auto started = parts.application->start();
    if (!started) return fail(started.error());
    return host;
}

int LinuxHost::run() {
    Parts& parts = *parts_;
    // The toolkit's connection lost, the program cannot go on, but the
    // clipboard's thread has a connection of its own: where that one still
    // works, the clipboard is handed over on it. Where it went too (the
    // server is gone) there is nothing left to hand over to, and the user's
    // clipboard ends with the program.
    if (!parts.display_loss) parts.display_loss.emplace([&parts] { parts.selection->hand_over_clipboard(); });
    EndSignals signals([&parts](int signal) { parts.program.exit_by_signal(signal); });
    gtk_main();
    return parts.program.status();
}

void LinuxHost::end(int status) {
    // The user's data first: what the program put back on the clipboard after
    // a copy is served by this process, and goes with it unless a clipboard
    // manager takes it over now.
    parts_->selection->hand_over_clipboard();
    // The windows close with their pages; threads that may be waiting (the
    // task pool, the selection threads) are not joined: they end with the process.
    close_windows();
    end_process(status, parts_->program.signal());
}

int run_host_main(int argc, char** argv) {
    auto host = LinuxHost::start(&argc, &argv, {});
    if (!host) {
        std::fprintf(stderr, "error while running Parsolet: %s\n", host.error().c_str());
        return 1;
    }
    if (!host.value()) return 0;
    host.value()->end(host.value()->run());
}

}  // namespace parsolet
