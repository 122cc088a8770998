#include "platform/linux/secret_store.hpp"

#include <libsecret/secret.h>

#include <string>

namespace parsolet {

namespace {

// The item's schema name and attributes are part of the stored format: a
// token saved by one version must be found by the next.
const SecretSchema* credential_schema() {
    static const SecretSchema schema = {
        "app.parsolet.windows.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &schema;
}

// The attribute table of one item; the strings stay owned by `key`.
class Attributes {
public:
    explicit Attributes(const SecretKey& key) : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table_, const_cast<char*>("service"), const_cast<char*>(key.service.c_str()));
        g_hash_table_insert(table_, const_cast<char*>("account"), const_cast<char*>(key.account.c_str()));
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    ~Attributes() { g_hash_table_unref(table_); }
    GHashTable* get() const { return table_; }

private:
    GHashTable* table_;
};

// Takes a GError and answers its text (never the secret: libsecret's
// messages name only the service, the path or the D-Bus failure).
Failure take_failure(GError* error, const char* fallback) {
    std::string text = error && error->message && *error->message ? error->message : fallback;
    if (error) g_error_free(error);
    return fail(std::move(text));
}

}  // namespace

Outcome<std::optional<std::string>> LibsecretStore::read(const SecretKey& key) {
    Attributes attributes(key);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(credential_schema(), attributes.get(), nullptr, &error);
    if (error) {
        if (value) secret_value_unref(value);
        return take_failure(error, "the Secret Service could not be read");
    }
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::optional<std::string> secret(std::in_place, bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    return secret;
}

Outcome<void> LibsecretStore::write(const SecretKey& key, std::string_view secret) {
    Attributes attributes(key);
    // Binary, so that the secret is kept byte for byte whatever it holds.
    SecretValue* value =
        secret_value_new(secret.empty() ? "" : secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const std::string label = key.service + " " + key.account;
    GError* error = nullptr;
    gboolean stored = secret_password_storev_binary_sync(credential_schema(), attributes.get(),
                                                          SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                                          &error);
    secret_value_unref(value);
    if (!stored || error) return take_failure(error, "the Secret Service did not store the secret");
    return {};
}

Outcome<SecretRemoval> LibsecretStore::remove(const SecretKey& key) {
    Attributes attributes(key);
    GError* error = nullptr;
    gboolean removed = secret_password_clearv_sync(credential_schema(), attributes.get(), nullptr, &error);
    if (error) return take_failure(error, "the Secret Service could not delete the secret");
    return removed ? SecretRemoval::Removed : SecretRemoval::NoSuchItem;
}

}  // namespace parsolet
