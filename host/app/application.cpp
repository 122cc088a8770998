/*
 * Assembles the running host from its ports and keeps its parts in step. attach() has to come
 * before start(), which builds the panel, the command table and the page bridge, then opens the
 * windows, the selection worker and the tray. Page messages enter through page_message() and are
 * handed to the bridge, while events go out through the bus, which evaluates scripts in the views.
 * The selection worker runs on its own thread; its requests to hide the trigger, check the panel
 * or emit an event are posted to the UI thread. Destruction stops the observers and the worker
 * before any member goes away.
 */
#include "app/application.hpp"

#include <random>

#include "selection/clipboard_capture.hpp"
#include "selection/gesture_worker.hpp"
#include "selection/selection_commands.hpp"
#include "selection/selection_reader.hpp"
#include "stores/store_commands.hpp"
#include "windows/tray_menu.hpp"
#include "windows/window_commands.hpp"
#include "windows/window_definitions.hpp"

namespace parsolet {

namespace {

// Eight draws of 32 bits, each written as eight hex digits, give 64 characters. The lowest nibble
// comes first, so a draw of 0x1234abcd is appended as "dcba4321"; the order does not matter for a
// random value.
std::string random_nonce() {
    std::random_device device;
    static constexpr char digits[] = "0123456789abcdef";
    std::string nonce;
    for (int i = 0; i < 8; ++i) {
        unsigned value = device();
        for (int nibble = 0; nibble < 8; ++nibble) nonce += digits[(value >> (nibble * 4)) & 0xf];
    }
    return nonce;
}

}  // namespace

// The selection worker's view of our windows: everything it asks for is posted
// to the UI thread.
class Application::SelectionHostOnUi final : public SelectionHost {
public:
    SelectionHostOnUi(Application& app, SelectionPlatform& platform) : app_(app), platform_(platform) {}

    // The two handle queries are answered directly on the calling thread, since the caller needs
    // the value at once; the platform allows them from any thread.
    std::optional<WindowHandle> trigger_window() override { return platform_.trigger_handle(); }
    std::optional<WindowHandle> main_window() override { return platform_.main_handle(); }
    void hide_trigger() override {
        // The window system and the trigger window are looked up when the task runs, not when it
        // is posted, because the state may have changed in between.
        app_.ports_.ui.post([app = &app_] {
            if (app->windows_ && app->windows_->has_window(kTriggerLabel)) (void)app->windows_->hide_window(kTriggerLabel);
        });
    }
    void panel_hide_check() override {
        app_.ports_.ui.post([app = &app_] {
            if (app->panel_) app->panel_->request_hide_check();
        });
    }
    void emit(std::string name, nlohmann::json payload) override {
        // The name and payload are moved into the task, which owns them: emit() returns before the
        // task runs, so references to its parameters would dangle.
        app_.ports_.ui.post([app = &app_, name = std::move(name), payload = std::move(payload)] {
            app->bus_.emit(name, payload);
        });
    }

private:
    Application& app_;
    SelectionPlatform& platform_;
};

// The configuration is held by reference and must outlive the application. The bus is built before
// attach() has set the window system, so its callback reads `windows_` on each call instead of
// capturing it, and drops the script while it is still null.
Application::Application(const AppConfig& config, ApplicationPorts ports)
    : config_(config),
      ports_(ports),
      nonce_(random_nonce()),
      dispatcher_(table_, ports.ui, ports.tasks),
      bus_([this](ViewId view, std::string script) {
          if (windows_) windows_->evaluate(view, std::move(script));
      }) {}

// Built once the window system is attached; no page can call before that.
CommandHandlers Application::command_handlers() {
    // Dereferences `windows_`, `panel_` and, with a selection platform, `selection_host_`, so
    // start() must have set them before calling this.
    CommandHandlers handlers;
    add_window_commands(handlers, WindowCommandPorts{*windows_, ports_.ui, *panel_, account_menu_text_,
                                                     account_menu_items_,
                                                     [this](const std::string& label, const std::string& event,
                                                            const Json& payload) { bus_.emit_to(label, event, payload); }});
    add_store_commands(handlers, StoreServices{.secrets = ports_.secrets, .identifier = kIdentifier, .version = kVersion});
    if (SelectionPlatform* selection = ports_.selection) {
        add_selection_commands(handlers, SelectionCommandPorts{
                                             selection_runtime_, generation_, selection->desktop(), *selection_host_,
                                             selection->trigger(), selection->clock(), selection_slot_,
                                             [this](const std::string& name, const Json& payload) -> Outcome<void> {
                                                 // The port expects an Outcome; this one reports
                                                 // success whenever emit() returns.
                                                 bus_.emit(name, payload);
                                                 return {};
                                             }});
    }
    return handlers;
}

// The order counts: the selection host and the panel come before command_handlers(), which
// dereferences them, and the table before the bridge that serves calls from it. A failure returns
// at once and leaves the parts already built in place.
Outcome<void> Application::start() {
    if (!windows_) return fail("no window system");
    if (ports_.selection) selection_host_ = std::make_unique<SelectionHostOnUi>(*this, *ports_.selection);
    panel_.emplace(panel_runtime_, *windows_, ports_.timer,
                   [this](std::uint64_t generation) { bus_.emit("panel-hidden", generation); });
    table_ = build_command_table(command_handlers());
    bridge_ = std::make_unique<PageBridge>(
        nonce_, PageServices{dispatcher_, bus_, config_.scopes, ports_.http, ports_.opener, ports_.clipboard, *windows_,
                             ports_.ui});
    // The bridge exists by now, so a message from the new page is not turned away by
    // page_message() as "the host is not ready".
    auto created = windows_->create_window(config_.main_window);
    if (!created) return created;
    return setup();
}

// The trigger window must exist before selection starts, since the platform's trigger may be used
// only from then on. If either window fails, neither the worker nor the tray is started. The
// configured panel script has to be a function expression: it is wrapped in parentheses and called
// without arguments.
Outcome<void> Application::setup() {
    for (const WindowDefinition& definition :
         {panel_window_definition("(" + config_.panel_bridge_script + ")();"), trigger_window_definition()}) {
        auto created = windows_->create_window(definition);
        if (!created) return created;
    }
    start_selection();
    return build_tray(ports_.tray, account_menu_text_, account_menu_items_, [this](const std::string& id) {
        handle_tray_choice(id, [this](const std::string& item) { bus_.emit(kTrayEvent, item); }, ports_.program);
    });
}

// The thread has to be joined here: destroying a joinable std::thread ends the process, and the
// worker still uses members that are about to be destroyed.
Application::~Application() { stop_selection(); }

// The worker thread, then the observers that feed it.
void Application::start_selection() {
    SelectionPlatform* platform = ports_.selection;
    // A second call while the worker thread exists does nothing; assigning over a joinable
    // std::thread would terminate the program.
    if (!platform || worker_thread_.joinable()) return;
    // The slot is filled before the observers start, because they post through it.
    selection_slot_.set(selection_queue_);
    capture_ = std::make_unique<ClipboardCapture>(CapturePorts{selection_runtime_, generation_, platform->desktop(),
                                                               *selection_host_, platform->reader(),
                                                               platform->clipboard(), platform->keys(),
                                                               platform->clock()});
    // The worker keeps a plain pointer to the capture, so the capture is built first. It is also
    // declared before the worker, and so destroyed after it.
    worker_ = std::make_unique<GestureWorker>(
        SelectionWorkerPorts{selection_runtime_, generation_, platform->desktop(), *selection_host_,
                             platform->reader(), capture_.get(), &platform->window_watch()},
        platform->clock().now());
    worker_thread_ = std::thread([this, platform] { run_selection_worker(*worker_, selection_queue_, platform->clock()); });
    platform->start_observers(selection_slot_, generation_);
}

// Observers stop first, so none can post to a closed queue. The queue is closed before join(),
// which blocks until the worker function returns. Without a running worker the join is skipped.
void Application::stop_selection() {
    if (ports_.selection) ports_.selection->stop_observers();
    selection_queue_.close();
    if (worker_thread_.joinable()) worker_thread_.join();
}

void Application::relaunched() { bus_.emit("tray", "relaunch"); }

// Yields a call of the form `(<script>)({"label":"main",...});`, so the configured script must be
// a function expression taking one settings object. dump() escapes quotes in the label, and the
// nonce is the same one the bridge receives in start().
std::string Application::page_script(const std::string& label) {
    Json settings = {
        {"nonce", nonce_},      {"label", label},           {"name", kProductName}, {"version", kVersion},
        {"identifier", kIdentifier}, {"scheme", kPageScheme}, {"host", kPageHost},
    };
    return "(" + config_.page_interface_script + ")(" + settings.dump() + ");";
}

void Application::view_created(ViewId view, const std::string& label) { bus_.add_view(view, label); }

void Application::view_reset(ViewId view) {
    bus_.reset_view(view);
    if (bridge_) bridge_->view_reset(view);
}

void Application::view_destroyed(ViewId view) {
    // Noted before the record is cleared, as the decision about the panel below still needs it.
    const bool had_focus = focused_view_ == view;
    if (had_focus) focused_view_.reset();
    // The label is copied out before remove_view() makes the bus forget the view.
    const std::string label = bus_.label_of(view);
    if (bridge_) bridge_->view_reset(view);
    bus_.remove_view(view);
    // One of our windows closed while it had the focus and the panel shows
    // (the login window after signing in from the panel): the focus goes back
    // to the panel. Left to the window manager, it may go to another program,
    // and the panel would take that for the user turning away and end.
    if (had_focus && label != kPanelLabel && panel_ && windows_ && panel_runtime_.visible.load()) {
        (void)windows_->focus_window(kPanelLabel);
    }
}

void Application::focus_changed(ViewId view, bool focused) {
    // A loss clears the record only if it still names this view. When focus moves from one window
    // to another and the gain is reported first, the late loss of the old view leaves the new one
    // recorded.
    if (focused) {
        focused_view_ = view;
    } else if (focused_view_ == view) {
        focused_view_.reset();
    }
    bus_.emit_to_view(view, kWindowFocusEvent, focused);
    // Losing focus only requests a check; whether the panel really hides is left to PanelHost.
    if (!focused && panel_ && bus_.label_of(view) == kPanelLabel) panel_->request_hide_check();
}

void Application::close_requested(ViewId, const std::string& label) {
    // Closing the panel hides it; for other labels nothing is done here.
    if (label == kPanelLabel && panel_) panel_->hide_panel();
}

void Application::foreground_changed() {
    if (panel_) panel_->request_hide_check();
}

// The panel page's messages go to the main page as `le`.
void Application::channel_message(ViewId, const std::string& label, const std::string& channel,
                                  const std::string& json_text) {
    if (label != kPanelLabel || channel != kPanelChannel) return;
    // The channel has no answer to carry an error: an oversized message is dropped, as a malformed one is.
    if (json_text.size() > kLargestEventPayloadBytes) return;
    // With `false` as the third argument, parse() returns a discarded value for malformed text
    // instead of throwing. The size was checked first, so oversized text is never parsed.
    Json message = Json::parse(json_text, nullptr, false);
    if (message.is_discarded()) return;
    bus_.emit_to(kMainLabel, "le", message);
}

// Without a bridge the reply is answered right here with an error. Otherwise it is moved into the
// bridge and must not be used here afterwards.
void Application::page_message(ViewId view, const std::string& label, const std::string& json_text, PageReply reply) {
    if (!bridge_) return reply(fail("the host is not ready"));
    bridge_->handle(view, label, json_text, std::move(reply));
}

}  // namespace parsolet
