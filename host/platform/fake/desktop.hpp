// A desktop of made-up windows: each has a root owner, a process, a title, a
// class, a scale and a client origin on the screen.
#pragma once

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/office_suite.hpp"

namespace parsolet::fake {

// Answers desktop queries from public fields that a test fills in, and no query changes them.
// Windows are looked up by handle, and an unknown handle gives none, or an empty string for the
// title and class. The foreground window, the pointer and the window under it are separate fields
// that are not derived from each other, so a test sets each one it needs to be consistent.
class Desktop final : public parsolet::Desktop {
public:
    struct Window {
        std::optional<WindowHandle> root;  // none: the window is its own root owner
        std::optional<ProcessId> process;
        std::string title;
        std::string class_name;
        std::optional<double> scale = 1.0;
        ScreenPoint client_origin;
    };

    Window& add_window(WindowHandle handle, std::optional<ProcessId> process, std::string title = "") {
        // Finds or creates the entry. Calling this again for a known handle replaces only the
        // process and title, keeping its root, class, scale and origin. The returned reference
        // stays valid as more windows are added, since map nodes do not move.
        Window& window = windows[handle];
        window.process = process;
        window.title = std::move(title);
        return window;
    }

    std::optional<WindowHandle> foreground_window() override { return foreground; }
    std::optional<WindowHandle> root_owner(WindowHandle window) override {
        auto found = windows.find(window);
        if (found == windows.end()) return std::nullopt;
        // Takes a single step: if window 3 names 2 as its root and 2 names 1, the answer for 3 is
        // 2. A test therefore stores the final root directly.
        return found->second.root.value_or(window);
    }
    std::optional<ProcessId> process_of(WindowHandle window) override {
        auto found = windows.find(window);
        if (found == windows.end()) return std::nullopt;
        return found->second.process;
    }
    std::string title(WindowHandle window) override {
        auto found = windows.find(window);
        return found == windows.end() ? std::string() : found->second.title;
    }
    std::string class_name(WindowHandle window) override {
        auto found = windows.find(window);
        return found == windows.end() ? std::string() : found->second.class_name;
    }
    // Ignores the point, so moving the cursor field does not change the answer.
    std::optional<WindowHandle> window_at(ScreenPoint) override { return under_pointer; }
    std::optional<ScreenPoint> cursor_position() override { return cursor; }
    std::optional<double> scale_of(WindowHandle window) override {
        auto found = windows.find(window);
        if (found == windows.end()) return std::nullopt;
        return found->second.scale;
    }
    std::optional<ScreenPoint> client_to_screen(WindowHandle window, ClientPoint point) override {
        auto found = windows.find(window);
        if (found == windows.end()) return std::nullopt;
        // Only shifts by the origin, without applying the scale: with the origin at (100, 50),
        // client point (5, 7) becomes (105, 57).
        return ScreenPoint{point.x + found->second.client_origin.x, point.y + found->second.client_origin.y};
    }
    std::optional<ClientPoint> screen_to_client(WindowHandle window, ScreenPoint point) override {
        auto found = windows.find(window);
        if (found == windows.end()) return std::nullopt;
        // The reverse shift, which goes negative for points left of or above the client area.
        return ClientPoint{point.x - found->second.client_origin.x, point.y - found->second.client_origin.y};
    }
    std::optional<MonitorArea> monitor_at(ScreenPoint point) override {
        for (const MonitorArea& monitor : monitors) {
            const ScreenRect& r = monitor.bounds;
            // Right and bottom edges are exclusive, so neighbours do not both claim a point: with
            // left 0 and width 1920, x = 1919 is inside and 1920 belongs to the next monitor.
            // Where monitors overlap, the first listed wins.
            if (point.x >= r.left && point.x < r.left + r.width && point.y >= r.top && point.y < r.top + r.height) {
                return monitor;
            }
        }
        return std::nullopt;
    }
    std::optional<std::string> process_image_name(ProcessId process) override {
        auto found = images.find(process);
        if (found == images.end()) return std::nullopt;
        return found->second;
    }
    std::vector<std::string> office_suite_images() override { return office_suite; }
    ProcessId own_process() override { return own; }
    std::chrono::milliseconds double_click_time() override { return double_click; }

    std::map<WindowHandle, Window> windows;
    std::optional<WindowHandle> foreground;
    std::optional<WindowHandle> under_pointer;
    std::optional<ScreenPoint> cursor;
    std::vector<MonitorArea> monitors;
    std::map<ProcessId, std::string> images;
    // Image names like those of Windows, as the rest of this desktop's.
    std::vector<std::string> office_suite{office_suite::kWindowsImages.begin(), office_suite::kWindowsImages.end()};
    // Matches the default opener_process of the fake clipboard, so what this program sets there
    // counts as its own. Change both together.
    ProcessId own = 1;
    std::chrono::milliseconds double_click{500};
};

}  // namespace parsolet::fake
