// The windows the host creates at start, hidden.
#pragma once

#include "platform/windows.hpp"

namespace parsolet {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kPanelLabel = "panel";
inline constexpr const char* kTriggerLabel = "trigger";

// The controller page: created at start, never shown, never in the taskbar.
inline WindowSpec main_window_spec() {
    WindowSpec spec;
    spec.label = kMainLabel;
    spec.document = "index.html";
    spec.title = "Parsolet";
    spec.width = 320;
    spec.height = 200;
    spec.hide_on_close = true;
    return spec;
}

inline WindowSpec panel_window_spec() {
    WindowSpec spec;
    spec.label = kPanelLabel;
    spec.document = "render/index.html";
    spec.title = "Parsolet";
    spec.width = 560;
    spec.height = 400;
    spec.min_width = 380;
    spec.min_height = 180;
    spec.hide_on_close = true;
    return spec;
}

// The round button: never takes the focus from the application whose text is selected.
inline WindowSpec trigger_window_spec() {
    WindowSpec spec;
    spec.label = kTriggerLabel;
    spec.document = "trigger.html";
    spec.title = "Parsolet";
    spec.width = 28;
    spec.height = 28;
    spec.resizable = false;
    spec.maximizable = false;
    spec.decorations = false;
    spec.always_on_top = true;
    spec.focusable = false;
    spec.focus_on_show = false;
    spec.transparent = true;
    spec.hide_on_close = true;
    return spec;
}

}  // namespace parsolet
