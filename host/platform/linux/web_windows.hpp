// Windows holding WebKitGTK views. Every view shares one web context and,
// through the always-present main view, one web process. Pages are served
// from the compiled-in assets under parsolet://app/, and each view carries
// the page interface as a document-start script of our own origin only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/assets.hpp"
#include "app/outcome.hpp"
#include "platform/windows.hpp"

namespace parsolet {

struct WebWindowsOptions {
    std::string data_directory;   // the web views' storage (local storage and such)
    std::string cache_directory;
};

class GtkWebWindows final : public WindowSystem {
public:
    GtkWebWindows(PageHost& host, AssetTable assets, WebWindowsOptions options);
    ~GtkWebWindows() override;

    Outcome<void> create_window(const WindowDefinition& definition) override;
    bool has_window(const std::string& label) const override;
    Outcome<void> set_title(ViewId view, const std::string& title) override;
    void evaluate(ViewId view, std::string script) override;

    Outcome<void> show_window(const std::string& label) override;
    Outcome<void> hide_window(const std::string& label) override;
    Outcome<void> focus_window(const std::string& label) override;
    Outcome<void> close_window(const std::string& label) override;
    Outcome<void> set_always_on_top(const std::string& label, bool on_top) override;
    Outcome<void> move_window(const std::string& label, int x, int y) override;
    Outcome<PhysicalSize> outer_size(const std::string& label) override;
    Outcome<PhysicalSize> inner_size(const std::string& label) override;
    Outcome<double> scale_factor(const std::string& label) override;
    Outcome<void> set_inner_size(const std::string& label, double width, double height) override;
    std::optional<PhysicalPoint> pointer_position() override;
    std::optional<MonitorInfo> monitor_at(int x, int y) override;
    std::optional<ProcessId> foreground_process() override;
    ProcessId own_process() const override;

    // For tests and measurements: runs an async function body in the main
    // document of the window and answers its JSON result.
    void call_async_function(const std::string& label, const std::string& body,
                             std::function<void(Outcome<std::string>)> done);
    bool is_mapped(const std::string& label) const;
    bool is_active(const std::string& label) const;
    // The outer (frame) rectangle on screen, in physical pixels.
    std::optional<PhysicalRect> frame_rect(const std::string& label) const;
    std::string current_uri(const std::string& label) const;
    // Asks the window manager to close the window as its title bar's close
    // button does (_NET_CLOSE_WINDOW), whichever window has the focus.
    bool close_through_window_manager(const std::string& label) const;

    struct Window;

private:
    Window* find(const std::string& label) const;
    Outcome<Window*> lookup(const std::string& label) const;
    void learn_frame(Window* window);
    void request_frame_extents(Window* window);
    std::optional<PhysicalSize> announced_frame(Window* window) const;

    PageHost& host_;
    AssetTable assets_;
    struct Context;
    std::unique_ptr<Context> context_;
    std::map<ViewId, std::unique_ptr<Window>> windows_;
    ViewId next_view_ = 1;
    void* main_view_ = nullptr;  // the first view; later views are related to it
    PhysicalSize frame_margins_;  // what the window manager's frame adds, learnt from a mapped window
    friend struct WindowCallbacks;
};

}  // namespace parsolet
