/*
 * Turns a raw press, release or key event into the worker's message, asking the desktop about
 * windows at the moment of the event. Presses and keys carry the number that raise() returned; a
 * release carries none and leaves the counter as it was.
 */
#include "selection/input_messages.hpp"

namespace parsolet {

namespace {

std::optional<WindowHandle> under_point_field(Desktop& desktop, ScreenPoint point) {
    const auto window = desktop.window_at(point);
    if (!window) return std::nullopt;
    return desktop.root_owner(*window);
}

}  // namespace

std::optional<WindowHandle> foreground_field(Desktop& desktop) {
    const auto front = foreground_root(desktop);
    if (!front) return std::nullopt;
    return front->window;
}

MouseDown mouse_down_message(Desktop& desktop, InputGeneration& generation, ScreenPoint point) {
    // The window queries come after the raise, so whoever reads the counter while they run already
    // sees this press.
    const std::uint64_t raised = generation.raise();
    return MouseDown{foreground_field(desktop), under_point_field(desktop, point), raised, point};
}

MouseUp mouse_up_message(Desktop& desktop, ScreenPoint point, bool shift, bool text_cursor) {
    return MouseUp{foreground_field(desktop), under_point_field(desktop, point), point, shift, text_cursor};
}

std::optional<KeyDown> key_down_message(Desktop& desktop, InputGeneration& generation, VirtualKey key, bool alt,
                                        bool ctrl, bool injected) {
    if (injected) return std::nullopt;
    const std::uint64_t raised = generation.raise();
    return KeyDown{key, alt, ctrl, foreground_field(desktop), raised};
}

}  // namespace parsolet
