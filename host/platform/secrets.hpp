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

// How a store's error text begins for the two failures that the pages tell
// the user about in words of their own: there is no secret keeper on this
// computer at all, or it did not answer within the store's time limit (a
// locked keyring waiting at its unlock prompt, or a keeper that hangs). The
// pages match these beginnings; the rest of the text is detail.
inline constexpr std::string_view kNoSecretKeeperText = "no secret keeper is available";
inline constexpr std::string_view kSecretKeeperSilentText = "the secret keeper did not answer";

// Every operation may wait on another process: callers keep it off the UI
// thread. An implementation answers within its own time limit.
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
