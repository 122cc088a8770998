// The tray's account line and action text, as the main page last set them.
#pragma once

#include <mutex>
#include <optional>
#include <string>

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

}  // namespace parsolet
