// The tray's account line and action text, as the main page last set them,
// and the two menu items that show them.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/tray.hpp"

namespace parsolet {

struct AccountMenuLine {
    std::string line;
    std::string action;
};

class AccountMenuText {
public:
    void set(AccountMenuLine value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    std::optional<AccountMenuLine> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<AccountMenuLine> value_;
};

// Items 1 and 3 of the tray menu, registered once the menu is built.
class AccountMenuItems {
public:
    struct Items {
        std::shared_ptr<TrayMenuItem> line;
        std::shared_ptr<TrayMenuItem> action;
    };
    void register_items(Items items) {
        std::lock_guard lock(mutex_);
        items_ = std::move(items);
    }
    std::optional<Items> get() const {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<Items> items_;
};

}  // namespace parsolet
