// Windows that hold web views, each looked up by its label.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/outcome.hpp"

namespace parsolet {

using ViewId = std::uint64_t;

struct WindowSpec {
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
    // A message from a page; `reply` must be called exactly once, on the UI thread.
    virtual void page_message(ViewId view, const std::string& label, const std::string& json_text, PageReply reply) = 0;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    virtual Outcome<void> create_window(const WindowSpec& spec) = 0;
    virtual bool has_window(const std::string& label) const = 0;
    virtual Outcome<void> set_title(ViewId view, const std::string& title) = 0;
    // Runs a script in the view's main document; scripts to one view run in
    // the order they were given.
    virtual void evaluate(ViewId view, std::string script) = 0;
};

}  // namespace parsolet
