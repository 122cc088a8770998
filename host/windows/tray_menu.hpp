// The tray icon's menu: its entries, building it, and what a choice does.
#pragma once

#include <functional>
#include <string>

#include "app/outcome.hpp"
#include "platform/threads.hpp"
#include "platform/tray.hpp"
#include "windows/account_menu.hpp"

namespace parsolet {

inline constexpr const char* kAccountItem = "account";
inline constexpr const char* kAccountActionItem = "account-action";
inline constexpr const char* kQuitItem = "quit";
inline constexpr const char* kTrayEvent = "tray";

// Nine entries, top to bottom: the account line (an information line only),
// its action, clipboard analysis, settings and quit, with separators between.
TrayDefinition tray_menu_definition();

// Builds the tray with the texts the main page has already set, and registers
// the account items. `chosen` gets every choice.
Outcome<void> build_tray(TraySystem& tray, const AccountMenuText& text, AccountMenuItems& items,
                         std::function<void(const std::string& id)> chosen);

// A menu choice: "quit" ends the program with status 0; every other id is
// broadcast as `tray`.
void handle_tray_choice(const std::string& id, const std::function<void(const std::string&)>& broadcast_tray,
                        ProgramExit& program);

}  // namespace parsolet
