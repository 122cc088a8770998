// The notification-area icon and its menu.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/outcome.hpp"

namespace parsolet {

// One menu entry; an entry without an id is a separator.
struct TrayEntry {
    std::string id;
    std::string text;
    bool enabled = true;
};

struct TrayDefinition {
    std::string id;
    std::string tooltip;
    std::vector<TrayEntry> entries;
};

// A menu item whose text can change; used on the UI thread only.
class TrayMenuItem {
public:
    virtual ~TrayMenuItem() = default;
    virtual Outcome<void> set_text(const std::string& text) = 0;
};

using TrayItems = std::map<std::string, std::shared_ptr<TrayMenuItem>>;

class TraySystem {
public:
    virtual ~TraySystem() = default;
    // Builds the icon and its menu; `chosen` runs on the UI thread with the id
    // of every item the user chooses. Answers the items by id.
    virtual Outcome<TrayItems> create_tray(const TrayDefinition& definition, std::function<void(const std::string& id)> chosen) = 0;
};

}  // namespace parsolet
