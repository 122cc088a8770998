// The commands of the panel, the auxiliary windows and the tray's account line.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/command_table.hpp"
#include "platform/threads.hpp"
#include "platform/windows.hpp"
#include "windows/account_menu.hpp"
#include "windows/panel_host.hpp"

namespace parsolet {

// Sends an event to the pages of one window label.
using SendToWindow = std::function<void(const std::string& label, const std::string& event, const Json& payload)>;

struct WindowCommandPorts {
    WindowSystem& windows;
    UiThread& ui;
    PanelHost& panel;
    AccountMenuText& account_text;
    AccountMenuItems& account_items;
    SendToWindow send_to;
};

// Adds panel_show, panel_hide, panel_set_pinned, panel_resize, open_login,
// open_settings, open_recharge, close_window and set_account_menu.
void add_window_commands(CommandHandlers& handlers, WindowCommandPorts ports);

// On the UI thread: shows and focuses the window with the definition's label when it
// is open (telling an open settings window `pane` first), else creates it.
Outcome<void> open_auxiliary_window(WindowSystem& windows, const WindowDefinition& definition, const std::optional<std::string>& pane,
                                    const SendToWindow& send_to);

inline constexpr const char* kSettingsPaneEvent = "settings-pane";
inline constexpr const char* kDefaultSettingsPane = "account";
inline constexpr const char* kNotAWindowText = "the calling page is not the content of a window";

}  // namespace parsolet
