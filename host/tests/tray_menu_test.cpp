// The tray menu's entries, its building with texts set earlier, and choices.
#include <gtest/gtest.h>

#include "platform/fake/fakes.hpp"
#include "windows/tray_menu.hpp"

namespace parsolet {
namespace {

TEST(TrayMenu, HasNineEntriesInOrder) {
    TrayDefinition definition = tray_menu_definition();
    EXPECT_EQ(definition.id, "main");
    EXPECT_EQ(definition.tooltip, "Parsolet");
    struct Row {
        const char* id;
        const char* text;
        bool enabled;
    };
    const std::vector<Row> expected = {
        {"account", "未登录", false}, {"", "", true}, {"account-action", "登录…", true}, {"", "", true},
        {"analyze-clipboard", "分析剪贴板中的英文", true}, {"", "", true}, {"settings", "设置…", true},
        {"", "", true}, {"quit", "退出Parsolet", true},
    };
    ASSERT_EQ(definition.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(definition.entries[i].id, expected[i].id) << i;
        EXPECT_EQ(definition.entries[i].text, expected[i].text) << i;
        EXPECT_EQ(definition.entries[i].enabled, expected[i].enabled) << i;
    }
}

TEST(TrayMenu, BuildingUsesTheTextsSetBeforeAndRegistersTheAccountItems) {
    fake::TraySystem tray;
    AccountMenuText text;
    AccountMenuItems items;
    text.set({"a@b.c · 96.12", "充值…"});
    ASSERT_TRUE(build_tray(tray, text, items, [](const std::string&) {}));
    EXPECT_EQ(tray.items.at("account")->text, "a@b.c · 96.12");
    EXPECT_EQ(tray.items.at("account-action")->text, "充值…");
    EXPECT_EQ(tray.items.at("settings")->text, "设置…");
    auto registered = items.get();
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->line.get(), tray.items.at("account").get());
    EXPECT_EQ(registered->action.get(), tray.items.at("account-action").get());
}

TEST(TrayMenu, WithoutTextsTheInitialOnesStayAndAFailureIsReported) {
    fake::TraySystem tray;
    AccountMenuText text;
    AccountMenuItems items;
    ASSERT_TRUE(build_tray(tray, text, items, [](const std::string&) {}));
    EXPECT_EQ(tray.items.at("account")->text, "未登录");
    EXPECT_EQ(tray.items.at("account-action")->text, "登录…");

    fake::TraySystem broken;
    broken.refuse = true;
    AccountMenuItems none;
    EXPECT_FALSE(build_tray(broken, text, none, [](const std::string&) {}));
    EXPECT_FALSE(none.get());
}

struct ChoiceCase {
    const char* id;
    std::vector<std::string> broadcast;
    std::vector<int> exits;
};

class TrayChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(TrayChoice, BroadcastsTheIdOrQuits) {
    fake::ProgramExit program;
    std::vector<std::string> broadcast;
    handle_tray_choice(GetParam().id, [&](const std::string& id) { broadcast.push_back(id); }, program);
    EXPECT_EQ(broadcast, GetParam().broadcast);
    EXPECT_EQ(program.statuses, GetParam().exits);
}

INSTANTIATE_TEST_SUITE_P(Items, TrayChoice,
                         testing::Values(ChoiceCase{"account-action", {"account-action"}, {}},
                                         ChoiceCase{"analyze-clipboard", {"analyze-clipboard"}, {}},
                                         ChoiceCase{"settings", {"settings"}, {}}, ChoiceCase{"quit", {}, {0}},
                                         ChoiceCase{"account", {}, {}}));

}  // namespace
}  // namespace parsolet
