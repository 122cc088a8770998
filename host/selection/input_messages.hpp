// What the input observer (the hook thread) posts for each input it sees.
// Shared by every platform's observer: it only queries windows, raises the
// input generation and builds the message; posting is the caller's.
#pragma once

#include <optional>

#include "platform/desktop.hpp"
#include "platform/keys.hpp"
#include "selection/selection_messages.hpp"
#include "selection/selection_runtime.hpp"

namespace parsolet {

// The root owner of the foreground window, when its process is known.
std::optional<WindowHandle> foreground_field(Desktop& desktop);

// A left-button press: raises the input generation first.
MouseDown mouse_down_message(Desktop& desktop, InputGeneration& generation, ScreenPoint point);
MouseUp mouse_up_message(Desktop& desktop, ScreenPoint point, bool shift, bool text_cursor);
// A key press: raises the input generation first; none for the program's own
// injected keys, which leave the input generation alone.
std::optional<KeyDown> key_down_message(Desktop& desktop, InputGeneration& generation, VirtualKey key, bool alt,
                                        bool ctrl, bool injected);

}  // namespace parsolet
