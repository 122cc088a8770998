// The service's session token, kept in the desktop's credential store under
// one fixed item (the application's identifier, account "session-token").
// Nothing is cached in memory: every call goes to the store.
#pragma once

#include <optional>
#include <string>

#include "app/outcome.hpp"
#include "platform/secrets.hpp"

namespace parsolet {

inline constexpr const char* kTokenAccount = "session-token";

class TokenStore {
public:
    TokenStore(SecretStore& secrets, std::string service)
        : secrets_(secrets), key_{std::move(service), kTokenAccount} {}

    // The stored token exactly as it was saved, or nullopt when none is.
    Outcome<std::optional<std::string>> load() const;
    // Stores `token`, replacing any; nullopt deletes it (also when none is).
    Outcome<void> save(const std::optional<std::string>& token) const;

private:
    SecretStore& secrets_;
    SecretKey key_;
};

}  // namespace parsolet
