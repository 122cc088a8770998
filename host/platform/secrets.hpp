// The user's credential store: one secret per (service, account) pair, kept
// by the desktop's secret keeper, never in a plain file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/outcome.hpp"

namespace parsolet {

struct SecretKey {
    std::string service;
    std::string account;
};

enum class SecretRemoval { Removed, NoSuchItem };

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The stored secret, byte for byte; nullopt when there is no such item.
    // Any other failure is the store's own error text.
    virtual Outcome<std::optional<std::string>> read(const SecretKey& key) = 0;
    // Creates the item or replaces its secret.
    virtual Outcome<void> write(const SecretKey& key, std::string_view secret) = 0;
    // Deletes the item; NoSuchItem when there was none.
    virtual Outcome<SecretRemoval> remove(const SecretKey& key) = 0;
};

}  // namespace parsolet
