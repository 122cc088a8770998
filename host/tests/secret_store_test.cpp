// The session token in the real Secret Service (libsecret). The tests of the
// suite SecretServiceLive need the private desktop of scripts/desktop-session
// (an unlocked gnome-keyring on a private bus) and skip elsewhere, so that
// they never touch a developer's own keyring. SecretServiceUnreachable runs
// with the session bus pointed at nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "platform/fake/fakes.hpp"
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

    CommandResult call(std::string_view name, const Json& args = Json::object()) {
        std::optional<CommandResult> answer;
        dispatcher_.dispatch(name, args, CallContext{"main", 1},
                             [&](CommandResult result) { answer.emplace(std::move(result)); });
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
        std::string("nul\0inside", 10), std::string(8192, 'k')};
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
    }
}

}  // namespace
}  // namespace parsolet
