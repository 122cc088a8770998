#include "platform/linux/secret_store.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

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

// The attribute table of one item, owning copies of its strings: libsecret
// may hold on to it after the caller has gone.
GHashTable* new_attributes(const SecretKey& key) {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strdup(key.service.c_str()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(key.account.c_str()));
    return table;
}

// The D-Bus failures that mean nobody provides the Secret Service on this
// bus: the name has no owner and cannot be started, or starting it failed.
bool names_a_missing_service(const GError* error) {
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
            return true;
        default:
            return false;
    }
}

std::string error_detail(const GError* error, const char* fallback) {
    return error && error->message && *error->message ? error->message : fallback;
}

// Takes a GError and answers its text (never the secret: libsecret's
// messages name only the service, the path or the D-Bus failure).
Failure take_failure(GError* error, const char* fallback) {
    std::string text = error_detail(error, fallback);
    if (error && names_a_missing_service(error)) {
        text = std::string(kNoSecretKeeperText) + " (no Secret Service on the session bus): " + text;
    }
    if (error) g_error_free(error);
    return fail(std::move(text));
}

Failure no_session_bus(GError* error) {
    std::string text =
        std::string(kNoSecretKeeperText) + " (no D-Bus session bus): " + error_detail(error, "cannot connect");
    if (error) g_error_free(error);
    return fail(std::move(text));
}

std::string silent_text(std::chrono::milliseconds limit) {
    const auto count = limit.count();
    const std::string span = count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
    return std::string(kSecretKeeperSilentText) + " within " + span +
           " (the Secret Service may be locked and waiting at its unlock prompt)";
}

// One operation, shared by the thread that waits for it and the libsecret
// thread that runs it; it lives until both are done with it, so a caller
// that has given up leaves nothing dangling behind.
template <class T>
class Call {
public:
    using Start = void (*)(Call&, GAsyncReadyCallback done, gpointer data);
    using Finish = Outcome<T> (*)(GAsyncResult* result);

    Call(const SecretKey& key, Start start, Finish finish)
        : attributes(new_attributes(key)), cancellable(g_cancellable_new()), start(start), finish(finish) {}
    ~Call() {
        g_hash_table_unref(attributes);
        if (value) secret_value_unref(value);
        g_object_unref(cancellable);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    void answer(Outcome<T> outcome) {
        {
            std::lock_guard lock(mutex_);
            answer_.emplace(std::move(outcome));
        }
        answered_.notify_all();
    }

    std::optional<Outcome<T>> wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!answered_.wait_for(lock, limit, [this] { return answer_.has_value(); })) return std::nullopt;
        return std::move(answer_);
    }

    GHashTable* attributes;
    SecretValue* value = nullptr;  // what a write stores
    std::string label;             // the item's label, for a write
    GCancellable* cancellable;
    Start start;
    Finish finish;

private:
    std::mutex mutex_;
    std::condition_variable answered_;
    std::optional<Outcome<T>> answer_;
};

template <class T>
using CallHolder = std::shared_ptr<Call<T>>;

// GLib shares one session bus connection per process and frees it when its last
// reference goes; dropping it after every call let it be finalised on this
// thread just as the UI thread was taking it (the tray icon then got a dead
// connection and never registered). The first one reached is kept for the life
// of the process.
void keep_session_bus(GDBusConnection* bus) {
    static std::once_flag kept;
    std::call_once(kept, [bus] { g_object_ref(bus); });
}

template <class T>
void on_answer(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CallHolder<T>> holder(static_cast<CallHolder<T>*>(data));
    Call<T>& call = **holder;
    call.answer(call.finish(result));
}

// The session bus first, so that a missing bus reads as a missing keeper
// rather than as whatever libsecret's own attempt to connect would say.
template <class T>
void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto* holder = static_cast<CallHolder<T>*>(data);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) {
        std::unique_ptr<CallHolder<T>> owned(holder);
        (*owned)->answer(no_session_bus(error));
        return;
    }
    // libsecret takes the same shared connection.
    keep_session_bus(bus);
    g_object_unref(bus);
    Call<T>& call = **holder;
    call.start(call, &on_answer<T>, holder);
}

using ReadCall = Call<std::optional<std::string>>;
using WriteCall = Call<std::monostate>;
using RemoveCall = Call<SecretRemoval>;

void start_read(ReadCall& call, GAsyncReadyCallback done, gpointer data) {
    secret_password_lookupv(credential_schema(), call.attributes, call.cancellable, done, data);
}

Outcome<std::optional<std::string>> finish_read(GAsyncResult* result) {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_finish(result, &error);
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

void start_write(WriteCall& call, GAsyncReadyCallback done, gpointer data) {
    secret_password_storev_binary(credential_schema(), call.attributes, SECRET_COLLECTION_DEFAULT, call.label.c_str(),
                                  call.value, call.cancellable, done, data);
}

Outcome<std::monostate> finish_write(GAsyncResult* result) {
    GError* error = nullptr;
    gboolean stored = secret_password_store_finish(result, &error);
    if (!stored || error) return take_failure(error, "the Secret Service did not store the secret");
    return std::monostate{};
}

void start_remove(RemoveCall& call, GAsyncReadyCallback done, gpointer data) {
    secret_password_clearv(credential_schema(), call.attributes, call.cancellable, done, data);
}

Outcome<SecretRemoval> finish_remove(GAsyncResult* result) {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_finish(result, &error);
    if (error) return take_failure(error, "the Secret Service could not delete the secret");
    return removed ? SecretRemoval::Removed : SecretRemoval::NoSuchItem;
}

}  // namespace

// The thread that all libsecret work runs on, with a main context of its own
// that is the thread-default one there: libsecret's answers, its prompts'
// signals and the cancellation handlers all run on this thread, never on the
// UI thread and never on the caller's.
class LibsecretStore::Worker {
public:
    Worker() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }

    ~Worker() {
        post([loop = loop_] { g_main_loop_quit(loop); });
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs the call on this thread and waits for its answer, at most `limit`;
    // past that the call is cancelled and its late answer dropped.
    template <class T>
    Outcome<T> run(CallHolder<T> call, std::chrono::milliseconds limit) {
        post([call] {
            g_bus_get(G_BUS_TYPE_SESSION, call->cancellable, &on_bus<T>, new CallHolder<T>(call));
        });
        if (auto answer = call->wait(limit)) return std::move(*answer);
        post([call] { g_cancellable_cancel(call->cancellable); });
        return fail(silent_text(limit));
    }

private:
    // Always through a source on our context (g_main_context_invoke would run
    // `work` on the calling thread while the loop has not taken the context yet).
    void post(std::function<void()> work) {
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(source, context_);
        g_source_unref(source);
    }

    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
};

LibsecretStore::LibsecretStore(std::chrono::milliseconds time_limit)
    : time_limit_(time_limit), worker_(std::make_unique<Worker>()) {}

LibsecretStore::~LibsecretStore() = default;

Outcome<std::optional<std::string>> LibsecretStore::read(const SecretKey& key) {
    return worker_->run(std::make_shared<ReadCall>(key, &start_read, &finish_read), time_limit_);
}

Outcome<void> LibsecretStore::write(const SecretKey& key, std::string_view secret) {
    auto call = std::make_shared<WriteCall>(key, &start_write, &finish_write);
    // Binary, so that the secret is kept byte for byte whatever it holds.
    call->value =
        secret_value_new(secret.empty() ? "" : secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    call->label = key.service + " " + key.account;
    auto stored = worker_->run(std::move(call), time_limit_);
    if (!stored) return fail(stored.error());
    return {};
}

Outcome<SecretRemoval> LibsecretStore::remove(const SecretKey& key) {
    return worker_->run(std::make_shared<RemoveCall>(key, &start_remove, &finish_remove), time_limit_);
}

}  // namespace parsolet
