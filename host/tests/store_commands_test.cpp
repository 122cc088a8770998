// The store commands as pages call them: through the command table, with
// the credential store faked and the files in a throw-away folder.
#include <gtest/gtest.h>

#include <tuple>

#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "platform/fake/fake_secrets.hpp"
#include "platform/fake/fakes.hpp"
#include "stores/store_commands.hpp"
#include "store_test_support.hpp"

namespace parsolet {
namespace {

namespace fs = std::filesystem;
using testing_support::put_file;
using testing_support::TemporaryFolder;

// Runs the store commands by name through the real command table and dispatcher, over a fake
// credential store and a temporary data folder. The fixture builds the handlers once per test;
// `call` dispatches a command and drains the fake pool and UI thread until it has an answer, and
// `ok` also demands success. The tests then compare the JSON answers with what the fake store or
// the folder holds. The constant is the service and account pair under which the token must be
// stored.
const std::pair<std::string, std::string> kTokenItem = {"app.parsolet.windows", "session-token"};

class StoreCommands : public testing::Test {
protected:
    StoreCommands() {
        // A file with fixed content in place of the machine's own lets device_info be compared
        // with a constant.
        put_file(temporary_.path() / "machine-id", "abc\n");
        CommandHandlers handlers;
        add_store_commands(handlers, StoreServices{
                                         .secrets = secrets_,
                                         .identifier = "app.parsolet.windows",
                                         .version = "1.0.1",
                                         .data_folder = [this] { return Outcome<fs::path>(data_folder()); },
                                         .machine_id_files = {temporary_.path() / "machine-id"},
                                     });
        // dispatcher_ was already built over table_ when this body runs, so the filled table is
        // assigned into that same object.
        table_ = build_command_table(handlers);
    }

    // Nothing creates this folder up front, so a test can tell from its absence that a command
    // wrote nothing.
    fs::path data_folder() const { return temporary_.path() / "data" / "app.parsolet.windows"; }

    // A command that answers at once returns straight away. Otherwise the pool is run first and
    // then the UI queue, and the answer may arrive only in the second step.
    CommandResult call(std::string_view name, const Json& args = Json::object()) {
        std::optional<CommandResult> answer;
        dispatcher_.dispatch(name, args, CallContext{"main", 1},
                             [&](CommandResult result) { answer.emplace(std::move(result)); });
        // The token commands run on the pool and answer on the UI thread.
        if (!answer.has_value() && tasks_.run_all() > 0) {
            EXPECT_FALSE(answer.has_value()) << name << " answered off the UI thread";
            ui_.run_all();
        }
        // A command that never answers becomes a failed result, so the test reports it instead of
        // reading an empty optional.
        return answer ? std::move(*answer) : CommandResult(fail("no answer"));
    }

    // On failure the placeholder string is returned rather than reading a value that is not there,
    // so the caller's comparison normally fails too.
    Json ok(std::string_view name, const Json& args = Json::object()) {
        auto result = call(name, args);
        EXPECT_TRUE(result.ok()) << name << ": " << result.error();
        return result.ok() ? *result : Json("failed");
    }

    TemporaryFolder temporary_;
    fake::SecretStore secrets_;
    fake::UiThread ui_;
    fake::TaskRunner tasks_;
    CommandTable table_;
    // Must stay last: members are initialized in declaration order, and the dispatcher is given
    // the three before it.
    CommandDispatcher dispatcher_{table_, ui_, tasks_};
};

// --- token_get / token_set ----------------------------------------------------------

TEST_F(StoreCommands, TokenRoundTripsThroughTheFixedCredential) {
    EXPECT_EQ(ok("token_get"), Json(nullptr)) << "a fresh user has no token";
    // The explicit length 10 covers "nul", the zero byte and "inside"; without it the string would
    // end after three characters. The other tokens cover the empty string, non-ASCII text and
    // trailing spaces.
    const std::vector<std::string> tokens = {"tok-1", "", "令牌 with spaces  ", std::string("nul\0inside", 10)};
    for (const std::string& token : tokens) {
        EXPECT_EQ(ok("token_set", {{"token", token}}), Json(nullptr));
        // Looks into the fake itself, since a get that merely undid a change made by set would
        // pass the round trip.
        EXPECT_EQ(secrets_.items.at(kTokenItem), token);
        EXPECT_EQ(ok("token_get"), Json(token)) << "an empty token stays \"\", not null";
    }
    EXPECT_EQ(secrets_.items.size(), 1u) << "one item, replaced";
    // The second round deletes an item that is already gone.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(ok("token_set", {{"token", nullptr}}), Json(nullptr)) << "deleting twice succeeds";
        EXPECT_EQ(ok("token_get"), Json(nullptr));
    }
}

TEST_F(StoreCommands, TokenIsReadFromTheStoreOnEveryCall) {
    ok("token_set", {{"token", "first"}});
    // Changes the item behind the command's back; a copy kept from token_set would still answer
    // "first".
    secrets_.items[kTokenItem] = "changed by another process";
    EXPECT_EQ(ok("token_get"), "changed by another process");
}

TEST_F(StoreCommands, TokenCommandsRejectWithTheStoresErrorText) {
    secrets_.failure = "Cannot reach the secret keeper";
    // The three cases cover reading, writing and deleting, as a null token takes the delete path.
    for (const auto& [name, args] : std::vector<std::pair<const char*, Json>>{
             {"token_get", Json::object()}, {"token_set", {{"token", "t"}}}, {"token_set", {{"token", nullptr}}}}) {
        auto result = call(name, args);
        ASSERT_FALSE(result.ok()) << name;
        EXPECT_EQ(result.error(), "Cannot reach the secret keeper") << name;
    }
}

TEST_F(StoreCommands, AStoredSecretThatIsNotTextIsRefusedNotMangled) {
    // The byte 0xff never occurs in valid UTF-8, so this secret cannot be returned as a JSON
    // string.
    secrets_.items[kTokenItem] = "bad \xff";
    auto result = call("token_get");
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().empty());
}

// The credential store may keep a command waiting on the keyring, so the
// token commands never run on the UI thread; the file-backed ones answer at once.
TEST_F(StoreCommands, OnlyTheTokenCommandsRunOnThePool) {
    const std::vector<std::tuple<const char*, Json, bool>> cases = {
        {"token_get", Json::object(), true},
        {"token_set", {{"token", "t"}}, true},
        {"token_set", {{"token", nullptr}}, true},
        {"device_info", Json::object(), false},
        {"cache_stats", Json::object(), false},
    };
    for (const auto& [name, args, on_pool] : cases) {
        // The fake's counter runs on from case to case, so each case compares with its own
        // starting value.
        const int store_calls = secrets_.calls;
        bool answered = false;
        dispatcher_.dispatch(name, args, CallContext{"main", 1}, [&](CommandResult) { answered = true; });
        // Checked before either queue is drained: a pool command must be waiting as the single
        // pending task, while a direct one has already answered.
        EXPECT_EQ(answered, !on_pool) << name << " " << args.dump();
        EXPECT_EQ(tasks_.pending(), on_pool ? 1u : 0u) << name << " " << args.dump();
        EXPECT_EQ(secrets_.calls, store_calls) << name << " touched the store before reaching the pool";
        // Draining both queues delivers the answer and also leaves the pool empty, so the next
        // case counts pending tasks from zero.
        tasks_.run_all();
        ui_.run_all();
        EXPECT_TRUE(answered) << name << " " << args.dump();
    }
}

// A missing member is not the same as a null one: null deletes the token, while a missing one is
// refused before the store is called.
TEST_F(StoreCommands, TokenSetWithoutItsMemberIsAnArgumentErrorAndStoresNothing) {
    auto result = call("token_set", Json::object());
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("token"), std::string::npos) << result.error();
    EXPECT_EQ(secrets_.calls, 0);
}

// --- device_info --------------------------------------------------------------------

TEST_F(StoreCommands, DeviceInfoAnswersTheFourMembers) {
    const Json info = ok("device_info");
    EXPECT_EQ(info.at("os"), "linux");
    EXPECT_EQ(info.at("arch"), build_architecture());
    EXPECT_EQ(info.at("version"), "1.0.1");
    EXPECT_EQ(info.at("deviceId"), "53c9f082a740d172bbd04dad6fc3bcd258fc237f5a76d5a530960cd6a2383c94");
    // The count catches a member added to the answer, which the lookups above would not notice.
    EXPECT_EQ(info.size(), 4u);
}

// --- the cache commands ------------------------------------------------------------

TEST_F(StoreCommands, CacheCommandsAnswerTheirJsonShapes) {
    // A well-formed key has 64 characters; the test for bad keys shows that 63 are refused.
    const std::string key(64, 'a');
    // An entry that does not exist reads as null and is not an error.
    EXPECT_EQ(ok("cache_read", {{"kind", "sentences"}, {"key", key}}), Json(nullptr));
    EXPECT_EQ(ok("cache_keys", {{"kind", "sentences"}}), Json::array());
    EXPECT_EQ(ok("cache_write", {{"kind", "sentences"}, {"key", key}, {"json", "{\"v\":1}"}}), Json(nullptr));
    EXPECT_EQ(ok("cache_read", {{"kind", "sentences"}, {"key", key}}), "{\"v\":1}");
    EXPECT_EQ(ok("cache_keys", {{"kind", "sentences"}}), Json::array({key}));
    EXPECT_EQ(ok("cache_list", {{"kind", "sentences"}}), Json::array({"{\"v\":1}"}));
    // The text {"v":1} is 7 bytes long, so the byte count is that of the content alone, without
    // the key.
    EXPECT_EQ(ok("cache_stats"), (Json{{"sentences", 1}, {"bytes", 7}}));
    EXPECT_EQ(ok("cache_delete", {{"kind", "sentences"}, {"key", key}}), Json(nullptr));
    EXPECT_EQ(ok("cache_list", {{"kind", "sentences"}}), Json::array());
    EXPECT_EQ(ok("cache_clear"), Json(nullptr));
    EXPECT_EQ(ok("cache_stats"), (Json{{"sentences", 0}, {"bytes", 0}}));
}

TEST_F(StoreCommands, ABadKeyOrKindIsRejectedWithItsTextAndTouchesNoFile) {
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // Each case breaks one thing. The first key is one character short, and the second has the
    // right length but letters outside the hex digits. The "words" case has a good key, so only
    // its kind can fail it, and "Sentences" shows that case matters.
    const std::vector<Case> cases = {
        {"cache_read", {{"kind", "sentences"}, {"key", std::string(63, 'a')}}, "bad cache key"},
        {"cache_write", {{"kind", "sentences"}, {"key", std::string(64, 'x')}, {"json", "{}"}}, "bad cache key"},
        {"cache_delete", {{"kind", "words"}, {"key", std::string(64, 'a')}}, "bad cache kind"},
        {"cache_keys", {{"kind", "Sentences"}}, "bad cache kind"},
        {"cache_list", {{"kind", ""}}, "bad cache kind"},
    };
    for (const Case& c : cases) {
        auto result = call(c.command, c.args);
        ASSERT_FALSE(result.ok()) << c.command;
        EXPECT_EQ(result.error(), c.error) << c.command;
    }
    // Holds for the refused write as well: the key is checked before the data folder is created.
    EXPECT_FALSE(fs::exists(temporary_.path() / "data"));
}

TEST(StoreCommandsDataFolder, ComesFromTheEnvironmentByDefault) {
    TemporaryFolder temporary;
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_DATA_HOME", temporary.path().c_str(), 1);
    // The returned function is called at once, while the variable is still changed. The old value
    // is put back before the assertions, as a failing ASSERT leaves the test early.
    auto folder = environment_data_folder("app.parsolet.windows")();
    if (previous) {
        ::setenv("XDG_DATA_HOME", previous->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(*folder, temporary.path() / "app.parsolet.windows");
}

}  // namespace
}  // namespace parsolet
