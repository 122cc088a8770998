// What the input observer and the commands post to the selection worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/clock.hpp"
#include "platform/desktop.hpp"
#include "platform/keys.hpp"
#include "selection/capture_outcome.hpp"

namespace parsolet {

// A left-button press anywhere on the desktop.
struct MouseDown {
    std::optional<WindowHandle> foreground;   // root owner of the foreground window
    std::optional<WindowHandle> under_point;  // root owner of the window under the pointer
    std::uint64_t generation = 0;             // the input generation after this press
    ScreenPoint point;
};

// A left-button release anywhere on the desktop.
struct MouseUp {
    std::optional<WindowHandle> foreground;
    std::optional<WindowHandle> under_point;
    ScreenPoint point;
    bool shift = false;        // Shift held
    bool text_cursor = false;  // the pointer showed a text (or an application's own) cursor
};

// A key press the program did not inject.
struct KeyDown {
    VirtualKey key = 0;
    bool alt = false;
    bool ctrl = false;
    std::optional<WindowHandle> foreground;
    std::uint64_t generation = 0;  // the input generation after this key press
};

enum class WindowEventKind {
    ForegroundSwitch,
    Destroy,                // the window itself was destroyed
    NameChange,             // the window's own title changed
    TextSelectionChanged,
};

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::ForegroundSwitch;
    WindowHandle window = 0;
};

// A click on the trigger asks for its candidate's text.
struct Capture {
    std::optional<std::uint64_t> id;
    CaptureReplySender reply;
    Instant deadline;
};

using SelectionMessage = std::variant<MouseDown, MouseUp, KeyDown, WindowEvent, Capture>;

}  // namespace parsolet
