// Command dispatch and argument decoding, without any window.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "platform/fake/fakes.hpp"

namespace parsolet {
namespace {

// One entry for each run of a handler, holding the arguments after decoding, not as the caller
// sent them.
struct Recorded {
    std::string name;
    Json args;
};

// Every command answers the arguments its handler saw.
CommandHandlers recording_handlers(std::vector<Recorded>& calls) {
    CommandHandlers handlers;
    // These 22 names must match the table, whose size is checked below. A command left out here
    // would answer that it is not available instead of recording its call.
    for (const char* name : {"token_get", "token_set", "device_info", "cache_read", "cache_write", "cache_keys",
                             "cache_list", "cache_stats", "cache_delete", "cache_clear", "panel_show", "panel_hide",
                             "panel_set_pinned", "panel_resize", "open_login", "open_settings", "open_recharge",
                             "close_window", "set_account_menu", "trigger_show", "selection_set_enabled",
                             "trigger_clicked"}) {
        // `calls` is captured by reference, so the vector must outlive the handlers. `name` is
        // copied because the loop variable changes; it points to a string literal, which stays
        // valid.
        handlers[name] = [&calls, name](const CommandArgs& args, const CallContext&) -> CommandResult {
            calls.push_back({name, args.json()});
            return args.json();
        };
    }
    return handlers;
}

// The order of the members matters: they are initialised as declared, the table's handlers refer
// to `calls`, and the dispatcher is built from the table and both queues.
struct Harness {
    std::vector<Recorded> calls;
    fake::UiThread ui;
    fake::TaskRunner tasks;
    CommandTable table = build_command_table(recording_handlers(calls));
    CommandDispatcher dispatcher{table, ui, tasks};

    // Gives nullopt when the command never answered, so a lost answer can be told from a failed
    // one.
    std::optional<CommandResult> call(std::string_view name, const Json& args) {
        std::optional<CommandResult> answer;
        dispatcher.dispatch(name, args, CallContext{"main", 1}, [&](CommandResult result) { answer.emplace(std::move(result)); });
        // A finished task can post its answer to the UI thread, so both queues are run in turn
        // until a pass finds nothing in either. One pass would not do, as the operands of the sum
        // may be evaluated in either order.
        while (tasks.run_all() + ui.run_all() > 0) {
        }
        return answer;
    }
};

struct DecodeCase {
    const char* name;
    const char* command;
    const char* args;
    // Empty: the call succeeds and the handler sees `seen`. Otherwise the
    // rejection must contain every piece, and the handler must not run.
    std::vector<std::string> error_pieces;
    // Set only for cases that succeed; rejected cases leave it null and it is never parsed for
    // them.
    const char* seen = nullptr;
};

class Decoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, AcceptsOrRejectsBeforeTheHandlerRuns) {
    const DecodeCase& c = GetParam();
    Harness harness;
    // The arguments go through the JSON parser as a page's would. 18446744073709551616 does not
    // fit 64 bits and is parsed as a floating-point number, so it is refused as `generation`,
    // while 18446744073709551615 stays an unsigned integer.
    auto answer = harness.call(c.command, Json::parse(c.args));
    ASSERT_TRUE(answer.has_value()) << "no answer";
    if (c.error_pieces.empty()) {
        ASSERT_TRUE(answer->ok()) << answer->error();
        ASSERT_EQ(harness.calls.size(), 1u);
        // Compared as JSON values, so member order is irrelevant, but an undeclared member such as
        // `extra` must be gone.
        EXPECT_EQ(harness.calls[0].args, Json::parse(c.seen));
    } else {
        ASSERT_FALSE(answer->ok());
        for (const std::string& piece : c.error_pieces) EXPECT_NE(answer->error().find(piece), std::string::npos)
            << answer->error() << " lacks " << piece;
        EXPECT_TRUE(harness.calls.empty());
    }
}

// Null is judged per argument: `token`, `pane` and the `id` of `trigger_clicked` accept it, while
// `generation` and the `id` of `trigger_show` do not. Nothing is converted between types: 1 is no
// boolean and "300" no number. A null in place of the whole argument object counts as {}, but an
// array does not.
INSTANTIATE_TEST_SUITE_P(
    Commands, Decoding,
    testing::Values(
        DecodeCase{"unknown_name", "nope", "{}", {"nope", "not found"}},
        DecodeCase{"no_arguments", "token_get", "{}", {}, "{}"},
        DecodeCase{"null_object_counts_as_empty", "cache_stats", "null", {}, "{}"},
        DecodeCase{"array_instead_of_object", "token_get", "[]", {"token_get", "object"}},
        DecodeCase{"token_null_is_valid", "token_set", R"({"token":null})", {}, R"({"token":null})"},
        DecodeCase{"token_missing", "token_set", "{}", {"`token`", "`token_set`", "missing"}},
        DecodeCase{"token_wrong_type", "token_set", R"({"token":5})", {"`token`", "`token_set`", "string"}},
        DecodeCase{"pane_null_is_valid", "open_settings", R"({"pane":null})", {}, R"({"pane":null})"},
        DecodeCase{"pane_given", "open_settings", R"({"pane":"account"})", {}, R"({"pane":"account"})"},
        DecodeCase{"generation_negative", "panel_show", R"({"generation":-1})", {"`generation`", "`panel_show`"}},
        DecodeCase{"generation_fractional", "panel_show", R"({"generation":1.5})", {"`generation`", "`panel_show`"}},
        DecodeCase{"generation_as_text", "panel_show", R"({"generation":"3"})", {"`generation`", "`panel_show`"}},
        DecodeCase{"generation_null", "panel_hide", R"({"generation":null})", {"`generation`", "`panel_hide`", "null"}},
        DecodeCase{"generation_largest", "panel_show", R"({"generation":18446744073709551615})", {},
                   R"({"generation":18446744073709551615})"},
        DecodeCase{"generation_past_largest", "panel_show", R"({"generation":18446744073709551616})",
                   {"`generation`", "`panel_show`"}},
        DecodeCase{"pinned_as_number", "panel_set_pinned", R"({"pinned":1,"generation":2})", {"`pinned`"}},
        DecodeCase{"pinned_without_generation", "panel_set_pinned", R"({"pinned":true})", {"`generation`", "missing"}},
        DecodeCase{"height_fractional_is_a_number", "panel_resize", R"({"height":300.5})", {}, R"({"height":300.5})"},
        DecodeCase{"height_as_text", "panel_resize", R"({"height":"300"})", {"`height`", "`panel_resize`"}},
        DecodeCase{"extra_members_ignored", "cache_read", R"({"kind":"sentences","key":"ab","extra":[1]})", {},
                   R"({"kind":"sentences","key":"ab"})"},
        DecodeCase{"json_missing", "cache_write", R"({"kind":"sentences","key":"ab"})", {"`json`", "`cache_write`"}},
        DecodeCase{"enabled_as_number", "selection_set_enabled", R"({"enabled":1})", {"`enabled`"}},
        DecodeCase{"trigger_id_null_is_valid", "trigger_clicked", R"({"id":null})", {}, R"({"id":null})"},
        DecodeCase{"trigger_id_negative", "trigger_clicked", R"({"id":-4})", {"`id`", "`trigger_clicked`"}},
        DecodeCase{"trigger_show_needs_id", "trigger_show", R"({"id":null})", {"`id`", "`trigger_show`"}},
        DecodeCase{"account_menu", "set_account_menu", R"({"line":"a","action":"b"})", {}, R"({"line":"a","action":"b"})"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// A page cannot hand the host strings of any size: each string argument has a
// limit in UTF-8 bytes, and a call over it is refused naming the argument.
struct SizeCase {
    const char* name;
    const char* command;
    Json args;             // the other arguments
    const char* argument;  // the string argument that is filled
    std::size_t limit;
    std::string unit = "a";  // repeated to fill it: a multi-byte unit counts its bytes
};

class StringLimits : public testing::TestWithParam<SizeCase> {};

TEST_P(StringLimits, AtTheLimitPassesAndOneByteMoreIsRefusedByName) {
    const SizeCase& c = GetParam();
    // Builds arguments whose tested string has exactly `bytes` bytes: as many whole units as fit,
    // then padding.
    auto filled = [&](std::size_t bytes) {
        std::string text;
        while (text.size() + c.unit.size() <= bytes) text += c.unit;
        // A three-byte unit fits 1365 times into 4096 bytes and leaves one byte for an "a".
        // Cutting a unit apart instead would make the text invalid UTF-8 and test something else.
        text.append(bytes - text.size(), 'a');
        Json args = c.args;
        args[c.argument] = text;
        return args;
    };
    Harness harness;
    auto at_limit = harness.call(c.command, filled(c.limit));
    ASSERT_TRUE(at_limit && at_limit->ok()) << (at_limit ? at_limit->error() : "no answer");
    auto over = harness.call(c.command, filled(c.limit + 1));
    ASSERT_TRUE(over && !over->ok());
    // The refusal must name the argument, the command and the limit in decimal, so that a page's
    // developer can act on the text alone.
    for (const std::string& piece : {std::string("`") + c.argument + "`", std::string("`") + c.command + "`",
                                    std::string("too long"), std::to_string(c.limit)}) {
        EXPECT_NE(over->error().find(piece), std::string::npos) << over->error() << " lacks " << piece;
    }
    // The single recorded call is the one at the limit; the refused call must not add a second.
    EXPECT_EQ(harness.calls.size(), 1u) << "the handler ran for the refused call";
}

// The Chinese case tells bytes from characters: 4097 bytes are only 1367 characters there, so a
// limit that counted characters would let them pass. `4u << 20` is 4194304 bytes.
INSTANTIATE_TEST_SUITE_P(
    Commands, StringLimits,
    testing::Values(SizeCase{"token", "token_set", Json::object(), "token", 4096},
                    SizeCase{"token_in_chinese_counts_bytes", "token_set", Json::object(), "token", 4096, "汉"},
                    SizeCase{"cache_entry", "cache_write", {{"kind", "sentences"}, {"key", "ab"}}, "json", 4u << 20},
                    SizeCase{"cache_key", "cache_read", {{"kind", "sentences"}}, "key", kLongestArgumentBytes},
                    SizeCase{"menu_line", "set_account_menu", {{"action", "b"}}, "line", kLongestArgumentBytes},
                    SizeCase{"pane", "open_settings", Json::object(), "pane", kLongestArgumentBytes}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(Dispatch, TableHoldsEveryCommandOnce) {
    std::vector<Recorded> calls;
    CommandTable table = build_command_table(recording_handlers(calls));
    EXPECT_EQ(table.names().size(), 22u);
    // These commands must run on the task pool; `panel_show` below stands for those that answer
    // within the dispatch.
    for (const char* async : {"token_get", "token_set", "open_login", "open_settings", "open_recharge",
                              "trigger_clicked"}) {
        ASSERT_NE(table.find(async), nullptr);
        EXPECT_TRUE(table.find(async)->async) << async;
    }
    EXPECT_FALSE(table.find("panel_show")->async);
}

TEST(Dispatch, AsyncCommandRunsOnTheTaskPoolAndAnswersOnTheUiThread) {
    Harness harness;
    std::optional<CommandResult> answer;
    // Dispatched directly, since `Harness::call` drains both queues and would hide the steps
    // between them.
    harness.dispatcher.dispatch("open_login", Json::object(), CallContext{"main", 1},
                                [&](CommandResult result) { answer.emplace(std::move(result)); });
    EXPECT_TRUE(harness.calls.empty()) << "ran on the calling thread";
    EXPECT_EQ(harness.tasks.pending(), 1u);
    // Runs the handler, but its answer only gets as far as the UI queue, where it waits for
    // `ui.run_all`.
    harness.tasks.run_all();
    EXPECT_EQ(harness.calls.size(), 1u);
    EXPECT_FALSE(answer.has_value()) << "answered off the UI thread";
    harness.ui.run_all();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok());
}

TEST(Dispatch, SyncCommandAnswersBeforeDispatchReturns) {
    Harness harness;
    bool answered = false;
    harness.dispatcher.dispatch("panel_hide", Json{{"generation", 3}}, CallContext{"main", 1},
                                [&](CommandResult) { answered = true; });
    // Neither queue has been run at this point, so the answer can only have come from within
    // `dispatch`.
    EXPECT_TRUE(answered);
    EXPECT_EQ(harness.tasks.pending(), 0u);
}

// Covers three ways to fail: a handler that throws, one that returns a failure, and a command of
// the table that was given no handler. Each must answer with a text, and the exception must not
// leave `dispatch`.
TEST(Dispatch, HandlerFailureBecomesItsText) {
    fake::UiThread ui;
    fake::TaskRunner tasks;
    CommandHandlers handlers;
    handlers["cache_stats"] = [](const CommandArgs&, const CallContext&) -> CommandResult {
        throw std::runtime_error("disk unplugged");
    };
    handlers["cache_clear"] = [](const CommandArgs&, const CallContext&) -> CommandResult { return fail("bad cache kind"); };
    CommandTable table = build_command_table(handlers);
    CommandDispatcher dispatcher(table, ui, tasks);
    std::vector<std::string> errors;
    for (const char* name : {"cache_stats", "cache_clear", "device_info"}) {
        // No queue is run in this test, so all three commands have to answer synchronously for
        // `errors` to fill.
        dispatcher.dispatch(name, Json::object(), CallContext{}, [&](CommandResult result) {
            ASSERT_FALSE(result.ok());
            errors.push_back(result.error());
        });
    }
    // `device_info` has no handler in this table, yet it is still a known name: its text differs
    // from the "not found" of an unknown command.
    EXPECT_EQ(errors, (std::vector<std::string>{"disk unplugged", "bad cache kind", not_available_text("device_info")}));
}

TEST(Dispatch, ObserverSeesCallerOfKnownCommandsOnly) {
    Harness harness;
    std::vector<std::string> seen;
    // The observer gets the caller's context, so the entry shows which window made the call.
    harness.dispatcher.set_observer([&](std::string_view name, const CallContext& caller) {
        seen.push_back(std::string(name) + "@" + caller.label);
    });
    harness.call("nope", Json::object());
    harness.call("token_get", Json::object());
    // The unknown name leaves no trace, and the async `token_get` is reported exactly once
    // although it runs in two stages.
    EXPECT_EQ(seen, std::vector<std::string>{"token_get@main"});
}

}  // namespace
}  // namespace parsolet
