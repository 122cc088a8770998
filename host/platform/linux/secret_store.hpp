// The credential store on the Linux desktop: the Secret Service (GNOME
// Keyring, KWallet, ...) through libsecret. One item per (service, account),
// in the default collection. There is deliberately no other place a secret
// can go: when no Secret Service answers, every operation fails with its
// error text.
#pragma once

#include "platform/secrets.hpp"

namespace parsolet {

class LibsecretStore final : public SecretStore {
public:
    Outcome<std::optional<std::string>> read(const SecretKey& key) override;
    Outcome<void> write(const SecretKey& key, std::string_view secret) override;
    Outcome<SecretRemoval> remove(const SecretKey& key) override;
};

}  // namespace parsolet
