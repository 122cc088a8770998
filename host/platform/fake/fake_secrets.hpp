// An in-memory credential store for the host's tests, with a switch that
// makes every operation fail as an unreachable store would.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/secrets.hpp"

namespace parsolet::fake {

class SecretStore final : public parsolet::SecretStore {
public:
    Outcome<std::optional<std::string>> read(const SecretKey& key) override {
        ++calls;
        if (failure) return fail(*failure);
        auto found = items.find({key.service, key.account});
        if (found == items.end()) return std::optional<std::string>();
        return std::optional<std::string>(found->second);
    }
    Outcome<void> write(const SecretKey& key, std::string_view secret) override {
        ++calls;
        if (failure) return fail(*failure);
        items[{key.service, key.account}] = std::string(secret);
        return {};
    }
    Outcome<SecretRemoval> remove(const SecretKey& key) override {
        ++calls;
        if (failure) return fail(*failure);
        return items.erase({key.service, key.account}) ? SecretRemoval::Removed : SecretRemoval::NoSuchItem;
    }

    // (service, account) → secret
    std::map<std::pair<std::string, std::string>, std::string> items;
    // When set, every operation fails with this text.
    std::optional<std::string> failure;
    int calls = 0;
};

}  // namespace parsolet::fake
