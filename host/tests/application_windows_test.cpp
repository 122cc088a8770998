// The application's window wiring without a desktop: what the setup step
// creates, the panel's channel reaching the main page, the panel's close and
// focus loss, and the tray's choices.
#include <gtest/gtest.h>

#include "app/application.hpp"
#include "platform/fake/fake_secrets.hpp"
#include "platform/fake/fakes.hpp"

namespace parsolet {
namespace {

constexpr ViewId kMainView = 1;
constexpr ViewId kPanelView = 2;

class ApplicationWindows : public testing::Test {
protected:
    // The configuration comes first because the application is built from it, then the window
    // system is attached before start, and the two views are reported as created last. A failed
    // ASSERT leaves SetUp early, so app may still be null; googletest then skips the test body.
    void SetUp() override {
        auto built = build_config(page_assets(), host_scripts(), "http://127.0.0.1:3100/parsolet");
        ASSERT_TRUE(built) << built.error();
        config.emplace(std::move(built.value()));
        app = std::make_unique<Application>(
            *config, ApplicationPorts{ui, tasks, http, opener, clipboard, secrets, timer, tray, program});
        app->attach(windows);
        ASSERT_TRUE(app->start());
        app->view_created(kMainView, "main");
        app->view_created(kPanelView, "panel");
    }

    // Scripts delivered to the main page that carry this event.
    std::vector<std::string> delivered_to_main(const std::string& event) {
        // The event name is searched with its quotes, so "le" does not match a script that merely
        // holds title or le-call.
        std::vector<std::string> found;
        for (const auto& [view, script] : windows.scripts) {
            if (view == kMainView && script.find("\"" + event + "\"") != std::string::npos) found.push_back(script);
        }
        return found;
    }

    fake::UiThread ui;
    fake::TaskRunner tasks;
    fake::HttpClient http;
    fake::UrlOpener opener;
    fake::ClipboardText clipboard;
    fake::SecretStore secrets;
    fake::UiTimer timer;
    fake::TraySystem tray;
    fake::ProgramExit program;
    fake::WindowSystem windows;
    std::optional<AppConfig> config;
    // Declared last so that it is destroyed first, while the fakes and the configuration it was
    // built on still exist.
    std::unique_ptr<Application> app;
};

TEST_F(ApplicationWindows, SetupCreatesTheHiddenPanelWithItsBridgeAndTheTray) {
    const fake::WindowSystem::Window* panel = windows.find("panel");
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->visible);
    EXPECT_EQ(panel->definition.document, "render/index.html");
    EXPECT_EQ(panel->definition.channels, std::vector<std::string>{"le"});
    ASSERT_EQ(panel->definition.main_frame_scripts.size(), 1u);
    EXPECT_NE(panel->definition.main_frame_scripts[0].find("le-call"), std::string::npos);
    EXPECT_TRUE(panel->definition.hide_on_close);
    EXPECT_FALSE(panel->definition.taskbar);
    EXPECT_NE(windows.find("trigger"), nullptr);
    ASSERT_TRUE(tray.definition);
    EXPECT_EQ(tray.definition->entries.size(), 9u);
}

TEST_F(ApplicationWindows, ThePanelChannelReachesOnlyTheMainPageAsLe) {
    ASSERT_TRUE(app->events().listen(kMainView, "le", 1));
    // The panel listens too, so the last loop can show that the event goes to the main page only,
    // and not just that the panel had no listener.
    ASSERT_TRUE(app->events().listen(kPanelView, "le", 2));
    app->channel_message(kPanelView, "panel", "le", R"({"type":"ready"})");
    app->channel_message(kMainView, "main", "le", R"({"type":"forged"})");
    app->channel_message(kPanelView, "panel", "le", "not json");
    // The x run alone has the largest allowed length; the 11 bytes of JSON around it put the
    // message over the limit, so it must be dropped.
    app->channel_message(kPanelView, "panel", "le", R"({"type":")" + std::string(kLargestEventPayloadBytes, 'x') + R"("})");
    auto scripts = delivered_to_main("le");
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("ready"), std::string::npos);
    for (const auto& [view, script] : windows.scripts) EXPECT_NE(view, kPanelView) << script;
}

TEST_F(ApplicationWindows, ClosingThePanelHidesItAndAnnouncesTheShowingOnce) {
    ASSERT_TRUE(app->events().listen(kMainView, "panel-hidden", 1));
    ASSERT_TRUE(app->panel().show(3));
    app->close_requested(kPanelView, "panel");
    app->close_requested(kPanelView, "panel");
    // Closing the main window must not add a panel-hidden event; together with the repeated panel
    // close above, one script is left, and it carries the 3 passed to show.
    app->close_requested(kMainView, "main");
    EXPECT_FALSE(windows.find("panel")->visible);
    auto scripts = delivered_to_main("panel-hidden");
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find(",3,"), std::string::npos) << scripts[0];
}

TEST_F(ApplicationWindows, PanelFocusLossAndForegroundChangesRequestOneCheck) {
    app->focus_changed(kMainView, false);
    EXPECT_EQ(timer.pending(), 0u) << "only the panel's focus loss counts";
    app->focus_changed(kPanelView, true);
    EXPECT_EQ(timer.pending(), 0u);
    app->focus_changed(kPanelView, false);
    app->foreground_changed();
    // Focus loss and foreground change each ask for a check, but the second joins the one already
    // waiting, so one timer is pending and not two.
    EXPECT_EQ(timer.pending(), 1u);
}

// Closing one of our windows hands the focus back to the shown panel only
// when that window had the focus.
TEST_F(ApplicationWindows, ClosingOurFocusedWindowGivesTheFocusBackToTheShownPanel) {
    constexpr ViewId kLoginView = 3;
    struct Case {
        const char* name;
        bool panel_shown;
        bool login_focused_last;
        // Expected result after the login window is gone: true only in the first case, where the
        // panel is shown and the login window had the focus to the end.
        bool panel_focused;
    };
    for (const Case& c : {Case{"shown, login focused", true, true, true},
                          Case{"shown, login lost the focus before", true, false, false},
                          Case{"hidden", false, true, false}}) {
        SCOPED_TRACE(c.name);
        if (c.panel_shown) {
            ASSERT_TRUE(app->panel().show(7));
        }
        app->view_created(kLoginView, "login");
        app->focus_changed(kPanelView, false);
        app->focus_changed(kLoginView, true);
        if (!c.login_focused_last) app->focus_changed(kLoginView, false);
        // Clears the fake's own flag, so a focused panel after view_destroyed can only come from
        // the application giving the focus back.
        windows.windows["panel"].focused = false;
        app->view_destroyed(kLoginView);
        EXPECT_EQ(windows.find("panel")->focused, c.panel_focused);
        EXPECT_EQ(windows.find("panel")->visible, c.panel_shown);
        // Ends showing 7 so that the next case starts with a hidden panel; the third case depends
        // on it.
        app->panel().hide(7);
    }
}

TEST_F(ApplicationWindows, TrayChoicesAreBroadcastAndQuitEndsWithZero) {
    ASSERT_TRUE(app->events().listen(kMainView, "tray", 1));
    tray.choose("settings");
    tray.choose("account");
    EXPECT_TRUE(program.statuses.empty());
    tray.choose("quit");
    EXPECT_EQ(program.statuses, std::vector<int>{0});
    auto scripts = delivered_to_main("tray");
    // Three choices were made but one script is expected: account and quit do not reach the page
    // as a tray event.
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("\"settings\""), std::string::npos);
}

}  // namespace
}  // namespace parsolet
