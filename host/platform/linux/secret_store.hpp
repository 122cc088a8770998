// The credential store on the Linux desktop: the Secret Service (GNOME
// Keyring, KWallet, ...) through libsecret. One item per (service, account),
// in the default collection. There is deliberately no other place a secret
// can go: when no Secret Service answers, every operation fails with its
// error text.
//
// libsecret runs on a thread of its own with its own main context, through
// its asynchronous calls; each operation waits for its answer at most
// `time_limit`. A keyring that shows its unlock prompt, or a service that
// never answers, then costs the caller that long and no more: the operation
// is cancelled (a pending prompt is dismissed) and fails with
// kSecretKeeperSilentText. Without a session bus, or with nobody owning the
// Secret Service's name on it, operations fail with kNoSecretKeeperText.
#pragma once

#include <chrono>
#include <memory>

#include "platform/secrets.hpp"

namespace parsolet {

// Long enough for a busy keyring to answer, short enough that a page waiting
// for its token shows the failure while the user still looks at it.
inline constexpr std::chrono::milliseconds kSecretServiceTimeLimit{5000};

class LibsecretStore final : public SecretStore {
public:
    explicit LibsecretStore(std::chrono::milliseconds time_limit = kSecretServiceTimeLimit);
    ~LibsecretStore() override;
    LibsecretStore(const LibsecretStore&) = delete;
    LibsecretStore& operator=(const LibsecretStore&) = delete;

    // Each blocks the calling thread until the answer, at most the time limit.
    Outcome<std::optional<std::string>> read(const SecretKey& key) override;
    Outcome<void> write(const SecretKey& key, std::string_view secret) override;
    Outcome<SecretRemoval> remove(const SecretKey& key) override;

private:
    class Worker;
    std::chrono::milliseconds time_limit_;
    std::unique_ptr<Worker> worker_;
};

}  // namespace parsolet
