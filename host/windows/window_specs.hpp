// The windows of the program: those the host creates at start, hidden, and
// the ordinary windows the user opens on demand.
#pragma once

#include <string>

#include "platform/windows.hpp"

namespace parsolet {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kPanelLabel = "panel";
inline constexpr const char* kTriggerLabel = "trigger";
inline constexpr const char* kLoginLabel = "login";
inline constexpr const char* kSettingsLabel = "settings";
inline constexpr const char* kRechargeLabel = "recharge";

// The panel page's message channel: window.webkit.messageHandlers.le.
inline constexpr const char* kPanelChannel = "le";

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

// The result panel. `bridge_script` lets its page, written against a native
// message handler, talk to the main page through events.
inline WindowSpec panel_window_spec(const std::string& bridge_script) {
    WindowSpec spec;
    spec.label = kPanelLabel;
    spec.document = "render/index.html";
    spec.title = "Parsolet";
    spec.width = 560;
    spec.height = 400;
    spec.min_width = 380;
    spec.min_height = 180;
    spec.hide_on_close = true;
    spec.main_frame_scripts = {bridge_script};
    spec.channels = {kPanelChannel};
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

// An ordinary window the user opens: decorated, in the taskbar, centred,
// shown and focused when created, destroyed when closed.
inline WindowSpec auxiliary_window_spec(const char* label, std::string document, const char* title, int width,
                                        int height) {
    WindowSpec spec;
    spec.label = label;
    spec.document = std::move(document);
    spec.title = title;
    spec.width = width;
    spec.height = height;
    spec.visible = true;
    spec.taskbar = true;
    spec.center = true;
    return spec;
}

inline WindowSpec login_window_spec() {
    WindowSpec spec = auxiliary_window_spec(kLoginLabel, "login.html", "登录Parsolet", 420, 560);
    spec.resizable = false;
    spec.maximizable = false;
    return spec;
}

// The pane goes into the address exactly as given.
inline WindowSpec settings_window_spec(const std::string& pane) {
    WindowSpec spec = auxiliary_window_spec(kSettingsLabel, "settings.html?pane=" + pane, "Parsolet设置", 860, 640);
    spec.min_width = 720;
    spec.min_height = 520;
    return spec;
}

inline WindowSpec recharge_window_spec() {
    WindowSpec spec = auxiliary_window_spec(kRechargeLabel, "recharge.html", "充值积分", 440, 600);
    spec.resizable = false;
    spec.maximizable = false;
    return spec;
}

}  // namespace parsolet
