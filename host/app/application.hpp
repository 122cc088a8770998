// The host assembled: its state objects, the command table and dispatcher,
// the event bus and the page interface, wired to the platform's ports.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/command_table.hpp"
#include "app/config.hpp"
#include "app/dispatcher.hpp"
#include "app/event_bus.hpp"
#include "app/page_bridge.hpp"
#include "platform/desktop_services.hpp"
#include "platform/clipboard.hpp"
#include "platform/clock.hpp"
#include "platform/desktop.hpp"
#include "platform/http.hpp"
#include "platform/keys.hpp"
#include "platform/selection_host.hpp"
#include "platform/secrets.hpp"
#include "platform/threads.hpp"
#include "platform/tray.hpp"
#include "platform/window_watch.hpp"
#include "platform/windows.hpp"
#include "selection/selection_queue.hpp"
#include "selection/selection_read.hpp"
#include "selection/selection_runtime.hpp"
#include "windows/account_menu.hpp"
#include "windows/panel_host.hpp"
#include "windows/panel_runtime.hpp"

namespace parsolet {

class ClipboardCapture;
class GestureWorker;

// The desktop as the selection capture needs it. The observers (input and
// window events) post to the queue's slot from their own threads between
// start_observers() and stop_observers().
class SelectionPlatform {
public:
    virtual ~SelectionPlatform() = default;
    virtual Desktop& desktop() = 0;
    virtual SelectionReading& reader() = 0;
    virtual Clipboard& clipboard() = 0;
    virtual KeyInjector& keys() = 0;
    virtual Clock& clock() = 0;
    // Used on the UI thread only, once the trigger window exists.
    virtual TriggerWindow& trigger() = 0;
    // Native handles of the program's own windows; any thread.
    virtual std::optional<WindowHandle> trigger_handle() = 0;
    virtual std::optional<WindowHandle> main_handle() = 0;
    // The window-event watcher, told by the selection worker which windows it remembers.
    virtual WindowWatch& window_watch() = 0;
    virtual void start_observers(const SelectionQueueSlot& queue, InputGeneration& generation) = 0;
    // Returns once no observer can post any more.
    virtual void stop_observers() = 0;
};

struct ApplicationPorts {
    UiThread& ui;
    TaskRunner& tasks;
    HttpClient& http;
    UrlOpener& opener;
    ClipboardText& clipboard;
    SecretStore& secrets;
    UiTimer& timer;
    TraySystem& tray;
    ProgramExit& program;
    // Without it, the selection commands stay the table's stubs.
    SelectionPlatform* selection = nullptr;
};

class Application final : public PageHost {
public:
    Application(const AppConfig& config, ApplicationPorts ports);
    // Stops the selection observers and worker first.
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The window system holds the application as its page host; attach it
    // before start().
    void attach(WindowSystem& windows) { windows_ = &windows; }

    // Creates the main window from the configuration, then runs the setup step.
    Outcome<void> start();

    // Another start of the program handed over to this one.
    void relaunched();

    EventBus& events() { return bus_; }
    CommandDispatcher& dispatcher() { return dispatcher_; }
    PanelRuntime& panel_runtime() { return panel_runtime_; }
    SelectionRuntime& selection_runtime() { return selection_runtime_; }
    AccountMenuText& account_menu_text() { return account_menu_text_; }
    // Present once start() has run.
    PanelHost& panel() { return *panel_; }

    // PageHost
    std::string page_script(const std::string& label) override;
    void view_created(ViewId view, const std::string& label) override;
    void view_reset(ViewId view) override;
    void view_destroyed(ViewId view) override;
    void focus_changed(ViewId view, bool focused) override;
    void close_requested(ViewId view, const std::string& label) override;
    void foreground_changed() override;
    void channel_message(ViewId view, const std::string& label, const std::string& channel,
                         const std::string& json_text) override;
    void page_message(ViewId view, const std::string& label, const std::string& json_text, PageReply reply) override;

private:
    Outcome<void> setup();
    CommandHandlers command_handlers();
    void start_selection();
    void stop_selection();
    class SelectionHostOnUi;

    const AppConfig& config_;
    ApplicationPorts ports_;
    WindowSystem* windows_ = nullptr;
    std::string nonce_;

    // State objects, created before any handler can run.
    PanelRuntime panel_runtime_;
    SelectionRuntime selection_runtime_;
    AccountMenuText account_menu_text_;
    AccountMenuItems account_menu_items_;
    std::optional<PanelHost> panel_;
    // The view whose window has the keyboard focus, while one of ours has it.
    std::optional<ViewId> focused_view_;

    CommandTable table_;
    CommandDispatcher dispatcher_;
    EventBus bus_;
    std::unique_ptr<PageBridge> bridge_;

    // Selection capture: the queue and its slot outlive the worker and the observers.
    InputGeneration generation_;
    SelectionQueue selection_queue_;
    SelectionQueueSlot selection_slot_;
    std::unique_ptr<SelectionHostOnUi> selection_host_;
    std::unique_ptr<ClipboardCapture> capture_;
    std::unique_ptr<GestureWorker> worker_;
    std::thread worker_thread_;
};

}  // namespace parsolet
