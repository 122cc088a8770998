// The desktop as the selection logic sees it: top-level windows, their
// processes and titles, the pointer, scales and monitors. Every query may
// fail; a failure is an empty answer, never an exception.
//
// Handles are opaque numbers chosen by the platform (an HWND, an X window id);
// 0 is never a window. Points and rectangles are in physical screen pixels
// unless named otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_id.hpp"

namespace parsolet {

using WindowHandle = std::uint64_t;

struct ScreenPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// A point in a window's client area, in physical pixels.
struct ClientPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const ClientPoint&, const ClientPoint&) = default;
};

struct ScreenRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct MonitorArea {
    ScreenRect bounds;
    std::optional<ScreenRect> work_area;  // empty when the platform cannot say
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // The window that has the keyboard focus, if any.
    virtual std::optional<WindowHandle> foreground_window() = 0;
    // The top-level window that owns `window` (following owners and parents to the root).
    virtual std::optional<WindowHandle> root_owner(WindowHandle window) = 0;
    virtual std::optional<ProcessId> process_of(WindowHandle window) = 0;
    // The window's title as UTF-8 (invalid units become U+FFFD); empty when unknown.
    virtual std::string title(WindowHandle window) = 0;
    // The window class name (Win32 class, X11 WM_CLASS); empty when unknown.
    virtual std::string class_name(WindowHandle window) = 0;
    // The deepest window under a screen point.
    virtual std::optional<WindowHandle> window_at(ScreenPoint point) = 0;
    virtual std::optional<ScreenPoint> cursor_position() = 0;
    // The window's scale factor against 96 dots per inch (1.5 on a 150 % display); empty when unknown.
    virtual std::optional<double> scale_of(WindowHandle window) = 0;
    virtual std::optional<ScreenPoint> client_to_screen(WindowHandle window, ClientPoint point) = 0;
    virtual std::optional<ClientPoint> screen_to_client(WindowHandle window, ScreenPoint point) = 0;
    // The monitor containing the point (none when the point lies on no monitor).
    virtual std::optional<MonitorArea> monitor_at(ScreenPoint point) = 0;
    // The file name (no folder) of the process's executable image.
    virtual std::optional<std::string> process_image_name(ProcessId process) = 0;
    // The image names (as process_image_name gives them) of one office
    // suite's programs, which count as one program where the clipboard is
    // concerned: one of them may answer a copy made in another.
    virtual std::vector<std::string> office_suite_images() = 0;
    // This program's own process.
    virtual ProcessId own_process() = 0;
    // The system's double-click time.
    virtual std::chrono::milliseconds double_click_time() = 0;
};

}  // namespace parsolet
