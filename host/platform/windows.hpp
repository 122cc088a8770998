// Windows that hold web views, each looked up by its label.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process_id.hpp"
#include "app/outcome.hpp"

namespace parsolet {

using ViewId = std::uint64_t;

// Desktop geometry in physical (device) pixels.
struct PhysicalPoint {
    double x = 0;
    double y = 0;
};
struct PhysicalSize {
    int width = 0;
    int height = 0;
};
struct PhysicalRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};
struct MonitorInfo {
    PhysicalRect work_area;
    double scale = 1;
};

struct WindowDefinition {
    std::string label;
    std::string document;  // path within the page bundle, without the leading slash
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool visible = false;
    bool taskbar = false;
    bool decorations = true;
    bool resizable = true;
    bool maximizable = true;
    bool always_on_top = false;
    bool focusable = true;
    bool focus_on_show = true;
    bool transparent = false;
    bool center = false;
    bool hide_on_close = false;  // closing only hides: the windows that live as long as the program
    // Scripts run at the start of every load of the main frame, after the page interface.
    std::vector<std::string> main_frame_scripts;
    // Plain message channels: window.webkit.messageHandlers.NAME in documents of our
    // own origin, whose messages arrive at PageHost::channel_message.
    std::vector<std::string> channels;
};

using PageReply = std::function<void(Outcome<nlohmann::json>)>;

// What the window system reports to the application about its pages.
class PageHost {
public:
    virtual ~PageHost() = default;
    // The script installed at document start in every document of the view.
    virtual std::string page_script(const std::string& label) = 0;
    virtual void view_created(ViewId view, const std::string& label) = 0;
    // A new document was committed in the view: what the old one registered is gone.
    virtual void view_reset(ViewId view) = 0;
    virtual void view_destroyed(ViewId view) = 0;
    virtual void focus_changed(ViewId view, bool focused) = 0;
    // The user asked to close a window that only hides (its close was prevented).
    virtual void close_requested(ViewId view, const std::string& label) = 0;
    // Another window became the desktop's foreground window.
    virtual void foreground_changed() = 0;
    // A message posted on one of the window's plain channels.
    virtual void channel_message(ViewId view, const std::string& label, const std::string& channel,
                                 const std::string& json_text) = 0;
    // A message from a page; `reply` must be called exactly once, on the UI thread.
    virtual void page_message(ViewId view, const std::string& label, const std::string& json_text, PageReply reply) = 0;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    virtual Outcome<void> create_window(const WindowDefinition& definition) = 0;
    virtual bool has_window(const std::string& label) const = 0;
    virtual Outcome<void> set_title(ViewId view, const std::string& title) = 0;
    // Runs a script in the view's main document; scripts to one view run in
    // the order they were given.
    virtual void evaluate(ViewId view, std::string script) = 0;

    // Operations on the window with a label; a label with no window fails.
    // Creating a visible window also gives it the keyboard focus.
    virtual Outcome<void> show_window(const std::string& label) = 0;
    virtual Outcome<void> hide_window(const std::string& label) = 0;
    virtual Outcome<void> focus_window(const std::string& label) = 0;
    // As the title bar's close button: windows that only hide are hidden and
    // reported through PageHost::close_requested, others are destroyed.
    virtual Outcome<void> close_window(const std::string& label) = 0;
    virtual Outcome<void> set_always_on_top(const std::string& label, bool on_top) = 0;
    // Moves the outer (frame) top-left corner.
    virtual Outcome<void> move_window(const std::string& label, int x, int y) = 0;
    virtual Outcome<PhysicalSize> outer_size(const std::string& label) = 0;
    virtual Outcome<PhysicalSize> inner_size(const std::string& label) = 0;
    virtual Outcome<double> scale_factor(const std::string& label) = 0;
    // In logical pixels.
    virtual Outcome<void> set_inner_size(const std::string& label, double width, double height) = 0;

    // The desktop.
    virtual std::optional<PhysicalPoint> pointer_position() = 0;
    // The monitor that contains the point, with its work area; none when the point is on no monitor.
    virtual std::optional<MonitorInfo> monitor_at(int x, int y) = 0;
    // The process of the foreground window's root owner; none when there is no
    // foreground window or its process is unknown.
    virtual std::optional<ProcessId> foreground_process() = 0;
    virtual ProcessId own_process() const = 0;
};

}  // namespace parsolet
