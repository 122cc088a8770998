// The window commands: the auxiliary windows' properties, their reuse, the
// serialised opens, close_window, and set_account_menu before and after the tray.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/fake/fakes.hpp"
#include "windows/window_commands.hpp"
#include "windows/window_definitions.hpp"

namespace parsolet {
namespace {

// A UI thread the test drives while handlers wait for it on other threads.
class SteppedUi final : public UiThread {
public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        posted_.notify_all();
    }
    // Runs posted work until `count` items have run.
    void run(std::size_t count) {
        for (std::size_t done = 0; done < count; ++done) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                posted_.wait(lock, [this] { return !queue_.empty(); });
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }
    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

struct Sent {
    std::string label;
    std::string event;
    Json payload;
};

class WindowCommands : public testing::Test {
protected:
    WindowCommands() {
        add_window_commands(handlers, WindowCommandPorts{windows, ui, panel, account_text, account_items,
                                                         [this](const std::string& label, const std::string& event,
                                                                const Json& payload) {
                                                             sent.push_back({label, event, payload});
                                                         }});
    }

    // Runs an async command on a thread of its own, as the task pool does,
    // and serves the UI thread until it answers.
    CommandResult call_async(const std::string& name, Json args = Json::object()) {
        auto answer = std::async(std::launch::async, [this, name, args] {
            return handlers.at(name)(CommandArgs(args), CallContext{"main", 1});
        });
        ui.run(1);
        return answer.get();
    }
    CommandResult call(const std::string& name, const std::string& caller, Json args = Json::object()) {
        return handlers.at(name)(CommandArgs(args), CallContext{caller, 1});
    }

    fake::WindowSystem windows;
    SteppedUi ui;
    fake::UiTimer timer;
    PanelRuntime runtime;
    PanelHost panel{runtime, windows, timer, [](std::uint64_t) {}};
    AccountMenuText account_text;
    AccountMenuItems account_items;
    std::vector<Sent> sent;
    CommandHandlers handlers;
};

struct AuxiliaryCase {
    const char* command;
    const char* args;
    const char* label;
    const char* document;
    const char* title;
    int width, height;
    std::optional<int> min_width, min_height;
    bool resizable;
};

class OpensAuxiliaryWindow : public WindowCommands, public testing::WithParamInterface<AuxiliaryCase> {};

TEST_P(OpensAuxiliaryWindow, CreatesItShownFocusedAndCentred) {
    const AuxiliaryCase& c = GetParam();
    auto answer = call_async(c.command, Json::parse(c.args));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    ASSERT_EQ(windows.created.size(), 1u);
    const WindowDefinition& definition = windows.created[0];
    EXPECT_EQ(definition.label, c.label);
    EXPECT_EQ(definition.document, c.document);
    EXPECT_EQ(definition.title, c.title);
    EXPECT_EQ(definition.width, c.width);
    EXPECT_EQ(definition.height, c.height);
    EXPECT_EQ(definition.min_width, c.min_width);
    EXPECT_EQ(definition.min_height, c.min_height);
    EXPECT_EQ(definition.resizable, c.resizable);
    EXPECT_EQ(definition.maximizable, c.resizable);
    EXPECT_TRUE(definition.visible && definition.focus_on_show && definition.center && definition.taskbar && definition.decorations);
    EXPECT_FALSE(definition.always_on_top || definition.hide_on_close);
    EXPECT_TRUE(sent.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Windows, OpensAuxiliaryWindow,
    testing::Values(
        AuxiliaryCase{"open_login", "{}", "login", "login.html", "登录Parsolet", 420, 560, {}, {}, false},
        AuxiliaryCase{"open_recharge", "{}", "recharge", "recharge.html", "充值积分", 440, 600, {}, {}, false},
        AuxiliaryCase{"open_settings", R"({"pane": null})", "settings", "settings.html?pane=account", "Parsolet设置",
                      860, 640, 720, 520, true},
        AuxiliaryCase{"open_settings", R"({"pane": "history"})", "settings", "settings.html?pane=history",
                      "Parsolet设置", 860, 640, 720, 520, true},
        AuxiliaryCase{"open_settings", R"({"pane": "a b&c"})", "settings", "settings.html?pane=a b&c", "Parsolet设置",
                      860, 640, 720, 520, true}));

TEST_F(WindowCommands, AnOpenWindowIsShownAndFocusedAgainNotCreatedTwice) {
    ASSERT_TRUE(call_async("open_login"));
    windows.windows["login"].visible = false;
    windows.windows["login"].focused = false;
    ASSERT_TRUE(call_async("open_login"));
    EXPECT_EQ(windows.created.size(), 1u);
    EXPECT_TRUE(windows.windows["login"].visible);
    EXPECT_TRUE(windows.windows["login"].focused);
}

TEST_F(WindowCommands, AnOpenSettingsWindowIsToldThePane) {
    ASSERT_TRUE(call_async("open_settings", {{"pane", "account"}}));
    windows.windows["settings"].focused = false;
    ASSERT_TRUE(call_async("open_settings", {{"pane", "history"}}));
    ASSERT_TRUE(call_async("open_settings", {{"pane", nullptr}}));
    EXPECT_EQ(windows.created.size(), 1u);
    EXPECT_EQ(windows.windows["settings"].definition.document, "settings.html?pane=account");
    EXPECT_TRUE(windows.windows["settings"].focused);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].label, "settings");
    EXPECT_EQ(sent[0].event, "settings-pane");
    EXPECT_EQ(sent[0].payload, "history");
    EXPECT_EQ(sent[1].payload, "account");
}

TEST_F(WindowCommands, ConcurrentOpensOfOneWindowTakeTurnsAndReuseIt) {
    auto open = [this](const char* pane) {
        return handlers.at("open_settings")(CommandArgs(Json{{"pane", pane}}), CallContext{"main", 1});
    };
    auto first = std::async(std::launch::async, open, "account");
    auto second = std::async(std::launch::async, open, "about");
    ui.run(2);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(windows.created.size(), 1u);
    ASSERT_EQ(sent.size(), 1u) << "the later open finds the window the earlier one created";
    EXPECT_EQ(sent[0].event, "settings-pane");
}

TEST_F(WindowCommands, FailuresBecomeTheRejection) {
    windows.failing = {"create"};
    auto created = call_async("open_recharge");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "create failed");
    windows.failing.clear();
    ASSERT_TRUE(call_async("open_recharge"));
    windows.failing = {"focus"};
    auto focused = call_async("open_recharge");
    ASSERT_FALSE(focused);
    EXPECT_EQ(focused.error(), "focus failed");
}

TEST_F(WindowCommands, CloseWindowClosesTheCallersWindowAndTheNextOpenCreatesAFreshOne) {
    ASSERT_TRUE(call_async("open_recharge"));
    ASSERT_TRUE(call("close_window", "recharge"));
    EXPECT_FALSE(windows.has_window("recharge"));
    ASSERT_TRUE(call_async("open_recharge"));
    EXPECT_EQ(windows.created.size(), 2u);
    EXPECT_TRUE(windows.created[1].center);
}

TEST_F(WindowCommands, CloseWindowFromOutsideAWindowRejects) {
    for (const char* caller : {"", "login"}) {
        auto closed = call("close_window", caller);
        ASSERT_FALSE(closed) << caller;
        EXPECT_EQ(closed.error(), kNotAWindowText);
    }
}

TEST_F(WindowCommands, ClosingThePanelOnlyHidesIt) {
    ASSERT_TRUE(windows.create_window(panel_window_definition("")));
    ASSERT_TRUE(call("close_window", "panel"));
    EXPECT_TRUE(windows.has_window("panel"));
    EXPECT_EQ(windows.closes_requested, std::vector<std::string>{"panel"});
}

TEST_F(WindowCommands, AccountMenuTextsWaitForTheTrayThenGoThroughTheUiThread) {
    ASSERT_TRUE(call("set_account_menu", "main", {{"line", "a@b.c · 12"}, {"action", "充值…"}}));
    EXPECT_EQ(ui.pending(), 0u) << "no tray yet: nothing to update";
    ASSERT_TRUE(account_text.get());
    EXPECT_EQ(account_text.get()->line, "a@b.c · 12");

    auto line = std::make_shared<fake::TraySystem::Item>("未登录");
    auto action = std::make_shared<fake::TraySystem::Item>("登录…");
    account_items.register_items({line, action});
    ASSERT_TRUE(call("set_account_menu", "main", {{"line", "b@c.d · 3"}, {"action", "充值…"}}));
    EXPECT_EQ(line->text, "未登录") << "the items change on the UI thread";
    ui.run(1);
    EXPECT_EQ(line->text, "b@c.d · 3");
    EXPECT_EQ(action->text, "充值…");
}

TEST_F(WindowCommands, PanelCommandsAnswerAsTheirRules) {
    auto shown = call("panel_show", "main", {{"generation", 1}});
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "no panel");
    EXPECT_EQ(*call("panel_hide", "main", {{"generation", 1}}), Json(nullptr));
    EXPECT_EQ(*call("panel_set_pinned", "main", {{"pinned", true}, {"generation", 1}}), Json(nullptr));
    EXPECT_EQ(call("panel_resize", "main", {{"height", 300}}).error(), "no panel");
    ASSERT_TRUE(windows.create_window(panel_window_definition("")));
    EXPECT_TRUE(call("panel_show", "main", {{"generation", 2}}));
    EXPECT_TRUE(call("panel_resize", "main", {{"height", 5000}}));
    EXPECT_DOUBLE_EQ(windows.windows["panel"].height, 720);
}

}  // namespace
}  // namespace parsolet
