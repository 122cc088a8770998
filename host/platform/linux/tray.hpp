// The tray icon: a StatusNotifierItem through libayatana-appindicator3, or a
// GtkStatusIcon on desktops without a StatusNotifierWatcher.
#pragma once

#include <memory>
#include <string>

#include "app/assets.hpp"
#include "platform/tray.hpp"

namespace parsolet {

class LinuxTray final : public TraySystem {
public:
    // `icon_directory` receives the icon file the tray host reads.
    LinuxTray(AssetTable assets, std::string icon_directory);
    ~LinuxTray() override;

    Outcome<TrayItems> create_tray(const TrayDefinition& definition, std::function<void(const std::string& id)> chosen) override;

    // Which kind of icon was made: "status-notifier-item" or "status-icon".
    std::string kind() const;

    struct Parts;

private:
    AssetTable assets_;
    std::string icon_directory_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace parsolet
