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
inline WindowDefinition main_window_definition() {
    WindowDefinition definition;
    definition.label = kMainLabel;
    definition.document = "index.html";
    definition.title = "Parsolet";
    definition.width = 320;
    definition.height = 200;
    definition.hide_on_close = true;
    return definition;
}

// The result panel. `bridge_script` lets its page, written against a native
// message handler, talk to the main page through events.
inline WindowDefinition panel_window_definition(const std::string& bridge_script) {
    WindowDefinition definition;
    definition.label = kPanelLabel;
    definition.document = "render/index.html";
    definition.title = "Parsolet";
    definition.width = 560;
    definition.height = 400;
    definition.min_width = 380;
    definition.min_height = 180;
    definition.hide_on_close = true;
    definition.main_frame_scripts = {bridge_script};
    definition.channels = {kPanelChannel};
    return definition;
}

// The round button: never takes the focus from the application whose text is selected.
inline WindowDefinition trigger_window_definition() {
    WindowDefinition definition;
    definition.label = kTriggerLabel;
    definition.document = "trigger.html";
    definition.title = "Parsolet";
    definition.width = 28;
    definition.height = 28;
    definition.resizable = false;
    definition.maximizable = false;
    definition.decorations = false;
    definition.always_on_top = true;
    definition.focusable = false;
    definition.focus_on_show = false;
    definition.transparent = true;
    definition.hide_on_close = true;
    return definition;
}

// An ordinary window the user opens: decorated, in the taskbar, centred,
// shown and focused when created, destroyed when closed.
inline WindowDefinition auxiliary_window_definition(const char* label, std::string document, const char* title, int width,
                                        int height) {
    WindowDefinition definition;
    definition.label = label;
    definition.document = std::move(document);
    definition.title = title;
    definition.width = width;
    definition.height = height;
    definition.visible = true;
    definition.taskbar = true;
    definition.center = true;
    return definition;
}

inline WindowDefinition login_window_definition() {
    WindowDefinition definition = auxiliary_window_definition(kLoginLabel, "login.html", "登录Parsolet", 420, 560);
    definition.resizable = false;
    definition.maximizable = false;
    return definition;
}

// The pane goes into the address exactly as given.
inline WindowDefinition settings_window_definition(const std::string& pane) {
    WindowDefinition definition = auxiliary_window_definition(kSettingsLabel, "settings.html?pane=" + pane, "Parsolet设置", 860, 640);
    definition.min_width = 720;
    definition.min_height = 520;
    return definition;
}

inline WindowDefinition recharge_window_definition() {
    WindowDefinition definition = auxiliary_window_definition(kRechargeLabel, "recharge.html", "充值积分", 440, 600);
    definition.resizable = false;
    definition.maximizable = false;
    return definition;
}

}  // namespace parsolet
