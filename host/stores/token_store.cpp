#include "stores/token_store.hpp"

#include "stores/text.hpp"

namespace parsolet {

Outcome<std::optional<std::string>> TokenStore::load() const {
    auto secret = secrets_.read(key_);
    if (!secret) return secret;
    // Only text reaches the pages; a secret that another program put under
    // our name and that is not UTF-8 is not a token of ours.
    if (secret->has_value() && !is_valid_utf8(**secret)) return fail("the stored session token is not valid text");
    return secret;
}

Outcome<void> TokenStore::save(const std::optional<std::string>& token) const {
    if (token) return secrets_.write(key_, *token);
    auto removed = secrets_.remove(key_);
    if (!removed) return fail(removed.error());
    return {};
}

}  // namespace parsolet
