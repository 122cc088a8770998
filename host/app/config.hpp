// The configuration compiled into the program: identity, the window that
// exists from the start, the scopes pages may reach, and the page assets.
#pragma once

#include <string>

#include "app/assets.hpp"
#include "app/outcome.hpp"
#include "app/url_scope.hpp"
#include "platform/windows.hpp"

#ifndef PARSOLET_SERVICE_ROOT
#define PARSOLET_SERVICE_ROOT "http://127.0.0.1:3100/parsolet"
#endif

namespace parsolet {

inline constexpr const char* kProductName = "Parsolet";
inline constexpr const char* kVersion = "1.0.1";
inline constexpr const char* kIdentifier = "app.parsolet.windows";
inline constexpr const char* kServiceRoot = PARSOLET_SERVICE_ROOT;

// Pages are served from this origin: parsolet://app/...
inline constexpr const char* kPageScheme = "parsolet";
inline constexpr const char* kPageHost = "app";

struct AppConfig {
    WindowDefinition main_window;
    PageScopes scopes;
    AssetTable assets;
    std::string page_interface_script;  // the host's page interface, unpacked
    std::string panel_bridge_script;    // the panel page's bridge, unpacked
};

Outcome<AppConfig> build_config(AssetTable assets, AssetTable scripts, std::string_view service_root);

// Builds the configuration on a thread of its own with an 8 MiB stack and
// waits for it. Aborts the process if that thread cannot be created.
Outcome<AppConfig> build_config_on_large_stack();

}  // namespace parsolet
