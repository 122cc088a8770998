// The session token in the real Secret Service (libsecret). The tests of the
// suite SecretServiceLive need the private desktop of scripts/desktop-session
// (an unlocked gnome-keyring on a private bus) and skip elsewhere, so that
// they never touch a developer's own keyring. SecretServiceUnreachable runs
// with the session bus pointed at nothing. SecretServiceOnAPrivateBus starts
// a bus of its own (GLib's test bus, which activates no services) and plays a
// Secret Service there that takes every call and never answers.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <tuple>

#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/task_pool.hpp"
#include "platform/fake/fakes.hpp"
#include "platform/linux/glib_ui_thread.hpp"
#include "platform/linux/secret_store.hpp"
#include "stores/store_commands.hpp"

namespace parsolet {
namespace {

class TokenCommands {
public:
    explicit TokenCommands(SecretStore& secrets) {
        CommandHandlers handlers;
        add_store_commands(handlers,
                           StoreServices{.secrets = secrets, .identifier = "app.parsolet.windows", .version = "1.0.1"});
        table_ = build_command_table(handlers);
    }

    // The pool's work runs here, on the test's thread, then the answer.
    CommandResult call(std::string_view name, const Json& args = Json::object()) {
        std::optional<CommandResult> answer;
        dispatcher_.dispatch(name, args, CallContext{"main", 1},
                             [&](CommandResult result) { answer.emplace(std::move(result)); });
        tasks_.run_all();
        ui_.run_all();
        return answer ? std::move(*answer) : CommandResult(fail("no answer"));
    }

private:
    fake::UiThread ui_;
    fake::TaskRunner tasks_;
    CommandTable table_;
    CommandDispatcher dispatcher_{table_, ui_, tasks_};
};

class SecretServiceLive : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("PARSOLET_DESKTOP_SESSION")) GTEST_SKIP() << "needs scripts/desktop-session";
        // Each test starts with no stored token.
        auto cleared = commands_.call("token_set", {{"token", nullptr}});
        ASSERT_TRUE(cleared.ok()) << cleared.error();
    }

    Json ok(std::string_view name, const Json& args = Json::object()) {
        auto result = commands_.call(name, args);
        EXPECT_TRUE(result.ok()) << name << ": " << result.error();
        return result.ok() ? *result : Json("failed");
    }

    LibsecretStore secrets_;
    TokenCommands commands_{secrets_};
};

TEST_F(SecretServiceLive, TokensRoundTripUnchanged) {
    EXPECT_EQ(ok("token_get"), Json(nullptr)) << "nothing stored yet";
    const std::vector<std::string> tokens = {
        "eyJhbGciOiJIUzI1NiJ9.payload.signature", "", "  spaces kept \t", "令牌 \xf0\x9f\x94\x91",
        std::string("nul\0inside", 10), std::string(4096, 'k') /* the longest a page may set */};
    for (const std::string& token : tokens) {
        EXPECT_EQ(ok("token_set", {{"token", token}}), Json(nullptr));
        EXPECT_EQ(ok("token_get"), Json(token)) << "stored " << token.size() << " bytes";
    }
}

TEST_F(SecretServiceLive, AnEmptyTokenStaysEmptyNotNull) {
    ok("token_set", {{"token", ""}});
    const Json token = ok("token_get");
    ASSERT_TRUE(token.is_string()) << token.dump();
    EXPECT_EQ(token, "");
}

TEST_F(SecretServiceLive, DeletingTwiceSucceedsAndLeavesNoToken) {
    ok("token_set", {{"token", "to be removed"}});
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(ok("token_set", {{"token", nullptr}}), Json(nullptr)) << "round " << round;
        EXPECT_EQ(ok("token_get"), Json(nullptr)) << "round " << round;
    }
}

TEST_F(SecretServiceLive, TheStoreTellsAMissingItemApartAndKeepsOneItemPerKey) {
    const SecretKey key{"app.parsolet.windows.tests", "probe"};
    const SecretKey other{"app.parsolet.windows.tests", "other"};
    (void)secrets_.remove(key);
    (void)secrets_.remove(other);

    auto missing = secrets_.read(key);
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_FALSE(missing->has_value());

    ASSERT_TRUE(secrets_.write(key, "one").ok());
    ASSERT_TRUE(secrets_.write(key, "two").ok());
    ASSERT_TRUE(secrets_.write(other, "other").ok());
    auto stored = secrets_.read(key);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(*stored, std::optional<std::string>("two"));

    auto removed = secrets_.remove(key);
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(*removed, SecretRemoval::Removed) << "replacing left one item only";
    auto again = secrets_.remove(key);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, SecretRemoval::NoSuchItem);
    EXPECT_EQ(*secrets_.read(other), std::optional<std::string>("other")) << "another account is untouched";
    (void)secrets_.remove(other);
}

// Without a reachable Secret Service both commands fail with its error text;
// nothing falls back to a file.
TEST(SecretServiceUnreachable, BothTokenCommandsRejectWithTheServicesErrorText) {
    // No connection has been made in this process yet (ctest runs the test
    // alone); point the session bus at nothing.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/parsolet-test-bus", 1);
    LibsecretStore secrets;
    TokenCommands commands(secrets);
    const std::string no_such_file = std::strerror(ENOENT);
    for (const auto& [name, args] : std::vector<std::pair<const char*, Json>>{
             {"token_get", Json::object()}, {"token_set", {{"token", "t"}}}, {"token_set", {{"token", nullptr}}}}) {
        auto result = commands.call(name, args);
        ASSERT_FALSE(result.ok()) << name << " " << args.dump();
        EXPECT_NE(result.error().find(no_such_file), std::string::npos)
            << name << " rejected with \"" << result.error() << "\", not the bus's error";
        EXPECT_TRUE(result.error().starts_with(kNoSecretKeeperText))
            << name << " rejected with \"" << result.error() << "\", which the pages cannot tell from other failures";
    }
}

// --- a bus of our own --------------------------------------------------------------

// Owns org.freedesktop.secrets on the bus at `address` over a connection of
// its own, and swallows every method call that reaches it: no answer, no
// error, as a hung keyring daemon would. `on_call` runs on GDBus's thread for
// each call taken.
class SilentSecretService {
public:
    SilentSecretService(const char* address, std::function<void()> on_call) : on_call_(std::move(on_call)) {
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection_) {
            failure_ = error->message;
            g_error_free(error);
            return;
        }
        g_dbus_connection_add_filter(connection_, &SilentSecretService::swallow, this, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) {
            failure_ = error->message;
            g_error_free(error);
            return;
        }
        guint32 outcome = 0;
        g_variant_get(reply, "(u)", &outcome);
        g_variant_unref(reply);
        if (outcome != 1u /* primary owner */) failure_ = "the name org.freedesktop.secrets is taken";
    }

    ~SilentSecretService() {
        if (!connection_) return;
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }

    SilentSecretService(const SilentSecretService&) = delete;
    SilentSecretService& operator=(const SilentSecretService&) = delete;

    // Empty once the name is ours.
    const std::string& failure() const { return failure_; }

private:
    static GDBusMessage* swallow(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
        static_cast<SilentSecretService*>(data)->on_call_();
        g_object_unref(message);
        return nullptr;
    }

    std::function<void()> on_call_;
    GDBusConnection* connection_ = nullptr;
    std::string failure_;
};

// The token commands as the program runs them: the handlers on a real task
// pool, the answers on a GLib main loop on this thread, which stands for the
// UI thread.
class SecretServiceOnAPrivateBus : public testing::Test {
protected:
    static void SetUpTestSuite() {
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);  // points DBUS_SESSION_BUS_ADDRESS at it
    }
    static void TearDownTestSuite() {
        // libsecret keeps the service, and with it the session connection,
        // which GLib's test bus waits to see gone.
        secret_service_disconnect();
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
        bus_ = nullptr;
    }

    SecretServiceOnAPrivateBus() {
        CommandHandlers handlers;
        add_store_commands(handlers,
                           StoreServices{.secrets = secrets_, .identifier = "app.parsolet.windows", .version = "1.0.1"});
        table_ = build_command_table(handlers);
    }

    // Dispatches from the UI thread and runs its loop until the answer.
    CommandResult call(std::string_view name, const Json& args) {
        std::optional<CommandResult> answer;
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        dispatcher_.dispatch(name, args, CallContext{"main", 1}, [&](CommandResult result) {
            answer.emplace(std::move(result));
            g_main_loop_quit(loop);
        });
        if (!answer) g_main_loop_run(loop);
        g_main_loop_unref(loop);
        return std::move(*answer);
    }

    static inline GTestDBus* bus_ = nullptr;
    // Short, so that the tests do not wait the program's own limit.
    LibsecretStore secrets_{std::chrono::milliseconds(400)};
    GlibUiThread ui_;
    TaskPool tasks_{2};
    CommandTable table_;
    CommandDispatcher dispatcher_{table_, ui_, tasks_};
};

const std::vector<std::pair<const char*, Json>> kTokenCalls = {
    {"token_get", Json::object()}, {"token_set", {{"token", "t-1"}}}, {"token_set", {{"token", nullptr}}}};

TEST_F(SecretServiceOnAPrivateBus, AServiceThatNeverAnswersHoldsUpNeitherTheUiThreadNorTheCommand) {
    for (const auto& [name, args] : kTokenCalls) {
        // What the UI thread saw, in its order: the service taking the
        // call (posted from GDBus's thread), and the command's answer.
        // Shared: a later call's post may run after this round has ended.
        auto seen = std::make_shared<std::vector<std::string>>();
        SilentSecretService service(g_test_dbus_get_bus_address(bus_), [this, seen] {
            ui_.post([seen] {
                if (seen->empty()) seen->push_back("the service took the call");
            });
        });
        ASSERT_EQ(service.failure(), "");

        auto result = call(name, args);
        seen->push_back("answer");

        EXPECT_EQ(*seen, (std::vector<std::string>{"the service took the call", "answer"}))
            << name << " " << args.dump() << ": the UI thread ran nothing while the call was out";
        ASSERT_FALSE(result.ok()) << name << " " << args.dump();
        EXPECT_TRUE(result.error().starts_with(kSecretKeeperSilentText))
            << name << " " << args.dump() << " rejected with \"" << result.error() << "\"";
    }
}

TEST_F(SecretServiceOnAPrivateBus, WithoutAnyoneOwningTheServicesNameTheCommandsSaySo) {
    for (const auto& [name, args] : kTokenCalls) {
        auto result = call(name, args);
        ASSERT_FALSE(result.ok()) << name << " " << args.dump();
        EXPECT_TRUE(result.error().starts_with(kNoSecretKeeperText))
            << name << " " << args.dump() << " rejected with \"" << result.error() << "\"";
        EXPECT_NE(result.error().find("org.freedesktop.secrets"), std::string::npos)
            << "the bus's own words stay as detail: \"" << result.error() << "\"";
    }
}

}  // namespace
}  // namespace parsolet
