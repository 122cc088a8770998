// The panel's placement, its generations, pinning, height and auto-hide
// decisions, against fake windows and a fake timer.
#include <gtest/gtest.h>

#include "platform/fake/fakes.hpp"
#include "windows/panel_host.hpp"
#include "windows/window_definitions.hpp"

namespace parsolet {
namespace {

struct PlacementCase {
    const char* name;
    PhysicalPoint pointer;
    PhysicalRect work_area;
    double scale;
    PhysicalSize outer;
    PanelPosition expected;
};

class Placement : public testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, PutsThePanelBesideThePointerInsideTheWorkArea) {
    const PlacementCase& c = GetParam();
    EXPECT_EQ(place_panel(c.pointer, c.work_area, c.scale, c.outer), c.expected)
        << "got " << place_panel(c.pointer, c.work_area, c.scale, c.outer).x << ","
        << place_panel(c.pointer, c.work_area, c.scale, c.outer).y;
}

const PhysicalRect kScreen{0, 0, 1280, 800};
const PhysicalRect kBelowTopBar{0, 24, 1280, 776};
const PhysicalRect kRightMonitor{1280, 0, 1920, 1080};
const PhysicalRect kLeftMonitor{-1920, 0, 1920, 1080};

INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    testing::Values(
        PlacementCase{"right_of_and_below_the_pointer", {100, 100}, kScreen, 1, {560, 430}, {112, 112}},
        PlacementCase{"scale_one_and_a_half_gives_an_18_pixel_margin", {100, 100}, kScreen, 1.5, {840, 645}, {118, 118}},
        PlacementCase{"scale_one_and_a_quarter_truncates_the_margin", {100, 100}, kScreen, 1.25, {700, 500}, {115, 115}},
        PlacementCase{"fractional_pointer_is_truncated", {100.9, 200.7}, kScreen, 1, {560, 430}, {112, 212}},
        PlacementCase{"fits_exactly_at_the_right_edge", {708, 100}, kScreen, 1, {560, 430}, {720, 112}},
        PlacementCase{"one_pixel_too_wide_goes_left_of_the_pointer", {709, 100}, kScreen, 1, {560, 430}, {137, 112}},
        PlacementCase{"near_the_right_edge_ends_12_pixels_left_of_the_pointer", {1000, 100}, kScreen, 1, {560, 430}, {428, 112}},
        PlacementCase{"wider_than_the_space_on_the_left_stops_at_the_left_edge", {300, 100}, kScreen, 1, {1000, 430}, {0, 112}},
        PlacementCase{"near_the_bottom_ends_at_the_work_area_bottom", {100, 700}, kScreen, 1, {560, 430}, {112, 370}},
        PlacementCase{"taller_than_the_work_area_starts_at_its_top", {100, 700}, kBelowTopBar, 1, {560, 900}, {112, 24}},
        PlacementCase{"bottom_right_corner", {1270, 790}, kScreen, 1, {560, 430}, {698, 370}},
        PlacementCase{"second_monitor_to_the_right", {2500, 100}, kRightMonitor, 1, {560, 430}, {2512, 112}},
        PlacementCase{"second_monitor_right_edge", {3100, 1000}, kRightMonitor, 1, {560, 430}, {2528, 650}},
        PlacementCase{"monitor_left_of_the_origin", {-100.5, 50}, kLeftMonitor, 1, {560, 430}, {-672, 62}}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

// A panel window with one monitor, and every `panel-hidden` recorded.
class PanelHostTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(windows.create_window(panel_window_definition("")));
        windows.monitors = {MonitorInfo{kScreen, 1}};
        windows.pointer = PhysicalPoint{100, 100};
        windows.windows["panel"].frame_height = 30;
        windows.foreground = windows.own;
    }
    const fake::WindowSystem::Window& panel() { return windows.windows.at("panel"); }

    PanelRuntime runtime;
    fake::WindowSystem windows;
    fake::UiTimer timer;
    std::vector<std::uint64_t> hidden;
    PanelHost host{runtime, windows, timer, [this](std::uint64_t generation) { hidden.push_back(generation); }};
};

TEST_F(PanelHostTest, ShowRecordsTheShowingPlacesShowsAndFocuses) {
    windows.windows["panel"].on_top = true;
    runtime.pinned = true;
    ASSERT_TRUE(host.show(7));
    EXPECT_EQ(runtime.generation, 7u);
    EXPECT_FALSE(runtime.pinned);
    EXPECT_TRUE(runtime.visible);
    EXPECT_FALSE(panel().on_top);
    EXPECT_TRUE(panel().visible);
    EXPECT_TRUE(panel().focused);
    EXPECT_EQ(panel().x, 112);
    EXPECT_EQ(panel().y, 112);
}

TEST_F(PanelHostTest, TheFrameCountsInTheOuterSizeNearTheBottom) {
    windows.pointer = PhysicalPoint{100, 700};
    ASSERT_TRUE(host.show(1));
    EXPECT_EQ(panel().y, 800 - 400 - 30);
}

TEST_F(PanelHostTest, WithoutPanelShowRejectsAndChangesNothing) {
    windows.windows.clear();
    auto shown = host.show(3);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "no panel");
    EXPECT_EQ(runtime.generation, 0u);
    EXPECT_FALSE(runtime.visible);
}

TEST_F(PanelHostTest, UnknownPointerOrMonitorShowsThePanelWhereItWas) {
    windows.windows["panel"].x = 40;
    windows.windows["panel"].y = 50;
    windows.pointer.reset();
    ASSERT_TRUE(host.show(1));
    EXPECT_EQ(panel().x, 40);
    windows.pointer = PhysicalPoint{5000, 5000};  // on no monitor
    ASSERT_TRUE(host.show(2));
    EXPECT_EQ(panel().x, 40);
    EXPECT_EQ(panel().y, 50);
    EXPECT_TRUE(panel().visible);
}

struct FailingStep {
    const char* op;
    bool shown_after;
    std::uint64_t generation_after;
};

class ShowFailure : public PanelHostTest, public testing::WithParamInterface<FailingStep> {};

TEST_P(ShowFailure, RejectsWithTheErrorAndKeepsWhatWasDone) {
    windows.failing = {GetParam().op};
    auto shown = host.show(4);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), std::string(GetParam().op) + " failed");
    EXPECT_EQ(panel().visible, GetParam().shown_after);
    EXPECT_EQ(runtime.visible, GetParam().shown_after);
    EXPECT_EQ(runtime.generation, GetParam().generation_after);
}

INSTANTIATE_TEST_SUITE_P(Steps, ShowFailure,
                         testing::Values(FailingStep{"on_top", false, 4}, FailingStep{"outer_size", false, 4},
                                         FailingStep{"move", false, 4}, FailingStep{"show", false, 4},
                                         FailingStep{"focus", true, 4}),
                         [](const auto& info) { return std::string(info.param.op); });

TEST_F(PanelHostTest, HideWithAnOlderGenerationAfterANewerShowDoesNothing) {
    ASSERT_TRUE(host.show(1));
    ASSERT_TRUE(host.show(2));
    host.hide(1);
    EXPECT_TRUE(panel().visible);
    EXPECT_TRUE(hidden.empty()) << "no panel-hidden for the replaced showing";
    host.hide(2);
    EXPECT_FALSE(panel().visible);
    EXPECT_EQ(hidden, std::vector<std::uint64_t>{2});
}

TEST_F(PanelHostTest, SecondHidePathSendsNoSecondPanelHidden) {
    ASSERT_TRUE(host.show(5));
    ASSERT_TRUE(host.set_pinned(true, 5));
    host.hide_panel();  // the close button
    host.hide(5);       // then the main page
    timer.run_all();
    EXPECT_EQ(hidden, std::vector<std::uint64_t>{5});
    EXPECT_FALSE(runtime.pinned);
    EXPECT_FALSE(panel().on_top);
    ASSERT_TRUE(host.show(6));
    host.hide(6);
    EXPECT_EQ(hidden, (std::vector<std::uint64_t>{5, 6})) << "a new showing ends once again";
}

TEST_F(PanelHostTest, HidePanelIgnoresWindowFailures) {
    ASSERT_TRUE(host.show(1));
    windows.failing = {"on_top", "hide"};
    host.hide_panel();
    EXPECT_EQ(hidden, std::vector<std::uint64_t>{1});
}

TEST_F(PanelHostTest, PinningAppliesOnlyToTheCurrentShowing) {
    ASSERT_TRUE(host.show(2));
    ASSERT_TRUE(host.set_pinned(true, 1));
    EXPECT_FALSE(runtime.pinned);
    EXPECT_FALSE(panel().on_top);
    ASSERT_TRUE(host.set_pinned(true, 2));
    EXPECT_TRUE(runtime.pinned);
    EXPECT_TRUE(panel().on_top);
    windows.failing = {"on_top"};
    auto unpinned = host.set_pinned(false, 2);
    ASSERT_FALSE(unpinned);
    EXPECT_TRUE(runtime.pinned) << "a failed change leaves the pin";
    windows.failing.clear();
    ASSERT_TRUE(host.set_pinned(false, 2));
    EXPECT_FALSE(panel().on_top);
    EXPECT_TRUE(panel().visible) << "unpinning does not hide";
    windows.windows.clear();
    EXPECT_TRUE(host.set_pinned(true, 2)) << "no panel: nothing happens";
}

struct ResizeCase {
    double asked;
    double height;
    double scale;
};

class Resize : public PanelHostTest, public testing::WithParamInterface<ResizeCase> {};

TEST_P(Resize, ClampsTheHeightAndKeepsTheWidth) {
    windows.windows["panel"].scale = GetParam().scale;
    windows.windows["panel"].width = 600;
    ASSERT_TRUE(host.resize(GetParam().asked));
    EXPECT_DOUBLE_EQ(panel().height, GetParam().height);
    EXPECT_DOUBLE_EQ(panel().width, 600);
}

INSTANTIATE_TEST_SUITE_P(Heights, Resize,
                         testing::Values(ResizeCase{100, 180, 1}, ResizeCase{5000, 720, 1}, ResizeCase{180, 180, 1},
                                         ResizeCase{720, 720, 1}, ResizeCase{432.5, 432.5, 1}, ResizeCase{100, 180, 1.5},
                                         ResizeCase{5000, 720, 2}));

TEST_F(PanelHostTest, ResizeWithoutPanelOrWithAFailureRejects) {
    windows.failing = {"scale_factor"};
    EXPECT_EQ(host.resize(300).error(), "scale_factor failed");
    windows.windows.clear();
    EXPECT_EQ(host.resize(300).error(), "no panel");
}

TEST_F(PanelHostTest, AtMostOneHideCheckIsPendingAndItWaits80Milliseconds) {
    host.request_hide_check();
    host.request_hide_check();
    host.request_hide_check();
    EXPECT_EQ(timer.pending(), 1u);
    EXPECT_EQ(timer.delays, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(80)});
    EXPECT_TRUE(runtime.hide_check_pending);
    timer.run_all();
    EXPECT_FALSE(runtime.hide_check_pending);
    host.request_hide_check();
    EXPECT_EQ(timer.pending(), 1u) << "once the check ran, the next one is scheduled";
}

TEST_F(PanelHostTest, ACheckThatCannotBeScheduledIsNotLeftPending) {
    timer.refuse = true;
    host.request_hide_check();
    EXPECT_FALSE(runtime.hide_check_pending);
    timer.refuse = false;
    host.request_hide_check();
    EXPECT_EQ(timer.pending(), 1u);
}

struct HideDecision {
    const char* name;
    bool pinned;
    std::optional<ProcessId> foreground;  // 100 is this program
    bool hides;
};

class AutoHide : public PanelHostTest, public testing::WithParamInterface<HideDecision> {};

TEST_P(AutoHide, AnotherProgramInFrontHidesAnUnpinnedPanel) {
    const HideDecision& c = GetParam();
    ASSERT_TRUE(host.show(9));
    ASSERT_TRUE(host.set_pinned(c.pinned, 9));
    windows.foreground = c.foreground;
    host.request_hide_check();
    EXPECT_TRUE(panel().visible) << "nothing happens before the delay";
    timer.run_all();
    EXPECT_EQ(!panel().visible, c.hides);
    EXPECT_EQ(hidden.size(), c.hides ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Decisions, AutoHide,
    testing::Values(HideDecision{"other_program", false, 4242, true},
                    HideDecision{"other_program_while_pinned", true, 4242, false},
                    HideDecision{"own_window", false, 100, false}, HideDecision{"no_foreground", false, std::nullopt, false},
                    HideDecision{"process_zero", false, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelHostTest, ACheckOnAHiddenPanelSendsNothing) {
    windows.foreground = 4242;
    host.request_hide_check();
    timer.run_all();
    EXPECT_TRUE(hidden.empty());
}

}  // namespace
}  // namespace parsolet
