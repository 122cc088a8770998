// The trigger's decisions: where the button goes, when `trigger_show` shows
// it, switching capture off, and the click's wait for the selection worker.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "app/dispatcher.hpp"
#include "platform/fake/clipboard.hpp"
#include "platform/fake/keys.hpp"
#include "selection/capture_messages.hpp"
#include "selection/clipboard_capture.hpp"
#include "selection/selection_commands.hpp"
#include "selection/trigger.hpp"
#include "selection_fixture.hpp"

namespace parsolet::testing {
namespace {

const MonitorArea kScreen{ScreenRect{0, 0, 1920, 1080}, ScreenRect{0, 0, 1920, 1040}};

struct PlacementCase {
    const char* name;
    ScreenPoint anchor;
    double scale;
    std::optional<MonitorArea> monitor;
    TriggerPlacement expected;
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, PutsTheButtonBesideTheAnchorInsideTheWorkArea) {
    EXPECT_EQ(place_trigger(GetParam().anchor, GetParam().scale, GetParam().monitor), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Anchors, Placement,
    ::testing::Values(
        PlacementCase{"below_right", {500, 500}, 1.0, kScreen, {28, {508, 508}}},
        PlacementCase{"at_150_percent", {500, 500}, 1.5, kScreen, {42, {512, 512}}},
        PlacementCase{"at_125_percent_truncated", {500, 500}, 1.25, kScreen, {35, {510, 510}}},
        // Right edge: at most W - size - 4 from the work area's left.
        PlacementCase{"near_the_right_edge", {1910, 500}, 1.0, kScreen, {28, {1888, 508}}},
        // Bottom edge of the work area (a taskbar below): above the anchor.
        PlacementCase{"near_the_bottom_edge", {500, 1020}, 1.0, kScreen, {28, {508, 984}}},
        PlacementCase{"exactly_fits_above_the_bottom", {500, 1004}, 1.0, kScreen, {28, {508, 1012}}},
        PlacementCase{"one_pixel_too_low", {500, 1005}, 1.0, kScreen, {28, {508, 969}}},
        // A work area too short to go above: never closer than 4 to its top.
        PlacementCase{"short_work_area", {500, 20}, 1.0, MonitorArea{{0, 0, 800, 600}, ScreenRect{0, 0, 800, 30}},
                      {28, {508, 4}}},
        // Left of a work area that starts at 100 (a taskbar on the left).
        PlacementCase{"left_of_the_work_area", {60, 300}, 1.0, MonitorArea{{0, 0, 800, 600}, ScreenRect{100, 0, 700, 600}},
                      {28, {104, 308}}},
        PlacementCase{"no_work_area_uses_the_monitor", {790, 300}, 1.0, MonitorArea{{0, 0, 800, 600}, std::nullopt},
                      {28, {768, 308}}},
        PlacementCase{"second_monitor", {2500, 500}, 1.0, MonitorArea{{1920, 0, 1280, 1024}, ScreenRect{1920, 0, 1280, 1024}},
                      {28, {2508, 508}}},
        PlacementCase{"no_monitor", {5000, -20}, 2.0, std::nullopt, {56, {5016, -4}}},
        PlacementCase{"scale_not_a_number", {500, 500}, std::numeric_limits<double>::quiet_NaN(), std::nullopt,
                      {0, {500, 500}}}),
    [](const auto& info) { return std::string(info.param.name); });

class TriggerCommands : public ::testing::Test, public SelectionDesk {
protected:
    TriggerCommands() {
        desktop.monitors = {kScreen};
        desktop.windows[kEditor].client_origin = {100, 50};
        add_selection_commands(handlers, SelectionCommandPorts{runtime, generation, desktop, host, trigger, steady, slot,
                                                               [this](const std::string& name, const nlohmann::json& payload)
                                                                   -> Outcome<void> {
                                                                   if (refuse_emit) return fail("emit refused");
                                                                   emitted.emplace_back(name, payload);
                                                                   return {};
                                                               }});
        table = build_command_table(handlers);
    }

    std::uint64_t offer() {
        std::lock_guard guard(runtime.lock);
        WindowRecord record{desktop.title(kEditor), kEditor, kEditorProcess, 200, 300, false};
        runtime.window_memory.insert(runtime.window_memory.begin(), record);
        runtime.offered = Candidate{record, ++runtime.next_id, generation.current()};
        return runtime.offered->id;
    }

    CommandResult call(const std::string& name, const nlohmann::json& raw) {
        const CommandDefinition* definition = table.find(name);
        auto args = decode_arguments(*definition, raw);
        if (!args) return fail(args.error());
        return run_handler(*definition, *args, CallContext{});
    }

    fake::TriggerWindow trigger;
    SteadyClock steady;  // the click's wait is a real one, on a real worker thread
    SelectionQueueSlot slot;
    CommandHandlers handlers;
    CommandTable table;
    bool refuse_emit = false;
    std::vector<std::pair<std::string, nlohmann::json>> emitted;
};

TEST_F(TriggerCommands, TriggerShowPlacesAndShowsTheButtonAtTheCandidatesAnchor) {
    trigger.scale_factor = 1.5;
    desktop.windows[kEditor].scale = 1.5;
    const std::uint64_t id = offer();
    auto result = call("trigger_show", {{"id", static_cast<std::uint64_t>(id)}});
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->is_null());
    // Anchor (200, 300) DIPs at 150 % = client (300, 450) = screen (400, 500).
    EXPECT_EQ(trigger.width, 42);
    EXPECT_EQ(trigger.height, 42);
    EXPECT_EQ(trigger.position, (ScreenPoint{412, 512}));
    EXPECT_TRUE(trigger.shown);
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].first, "trigger-id");
    EXPECT_EQ(emitted[0].second, nlohmann::json(id));
}

TEST_F(TriggerCommands, AnIdNoLongerOfferedOrCaptureOffShowsNothingAndIsNoError) {
    struct Case {
        const char* name;
        std::function<std::uint64_t()> setup;
    };
    const std::vector<Case> cases = {
        {"older id", [&] { return offer() - 1; }},
        {"unknown id", [&] { return offer() + 5; }},
        {"input since", [&] { auto id = offer(); generation.raise(); return id; }},
        {"title changed", [&] { auto id = offer(); desktop.windows[kEditor].title = "x"; return id; }},
        {"capture off", [&] { auto id = offer(); runtime.enabled = false; return id; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = call("trigger_show", {{"id", c.setup()}});
        ASSERT_TRUE(result.ok());
        EXPECT_TRUE(result->is_null());
        EXPECT_FALSE(trigger.shown);
        EXPECT_EQ(trigger.width, 0);
        EXPECT_TRUE(emitted.empty());
    }
}

TEST_F(TriggerCommands, AKeyPressedWhileTheButtonIsPlacedKeepsItHidden) {
    const std::uint64_t id = offer();
    trigger.on_move = [&] { generation.raise(); };
    auto result = call("trigger_show", {{"id", static_cast<std::uint64_t>(id)}});
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(trigger.shown);
    EXPECT_EQ(emitted.size(), 1u) << "the id was already sent";
}

TEST_F(TriggerCommands, WithoutTheTriggerWindowTheCommandFails) {
    trigger.present = false;
    auto result = call("trigger_show", {{"id", offer()}});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "no trigger");
}

TEST_F(TriggerCommands, APlatformRefusalIsTheCommandsErrorAndWhatWasDoneStaysDone) {
    struct Case {
        const char* name;
        bool fake::TriggerWindow::*refuse;
        bool refuse_emit;
        const char* error;
    };
    for (const Case& c : {Case{"resize", &fake::TriggerWindow::refuse_resize, false, "resize refused"},
                          Case{"move", &fake::TriggerWindow::refuse_move, false, "move refused"},
                          Case{"emit", nullptr, true, "emit refused"},
                          Case{"show", &fake::TriggerWindow::refuse_show, false, "show refused"}}) {
        SCOPED_TRACE(c.name);
        trigger = fake::TriggerWindow{};
        if (c.refuse) trigger.*c.refuse = true;
        refuse_emit = c.refuse_emit;
        auto result = call("trigger_show", {{"id", offer()}});
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_FALSE(trigger.shown);
    }
}

TEST_F(TriggerCommands, SwitchingCaptureOffHidesTheTriggerAndDropsEverything) {
    offer();
    {
        std::lock_guard guard(runtime.lock);
        runtime.pressed = runtime.offered;
    }
    ASSERT_TRUE(call("selection_set_enabled", {{"enabled", false}}).ok());
    EXPECT_FALSE(runtime.enabled);
    EXPECT_EQ(host.hides, 1);
    std::lock_guard guard(runtime.lock);
    EXPECT_FALSE(runtime.offered);
    EXPECT_FALSE(runtime.pressed);
    EXPECT_TRUE(runtime.window_memory.empty());
}

TEST_F(TriggerCommands, SwitchingCaptureOnChangesNothingElse) {
    runtime.enabled = false;
    offer();
    ASSERT_TRUE(call("selection_set_enabled", {{"enabled", true}}).ok());
    EXPECT_TRUE(runtime.enabled);
    EXPECT_EQ(host.hides, 0);
    std::lock_guard guard(runtime.lock);
    EXPECT_TRUE(runtime.offered);
    EXPECT_EQ(runtime.window_memory.size(), 1u);
}

// `trigger_clicked` against a worker thread that answers as told.
class TriggerClicked : public TriggerCommands {
protected:
    void answer_with(std::optional<CaptureOutcome> outcome) {
        slot.set(queue);
        worker = std::thread([this, outcome] {
            auto taken = queue.take_until(std::chrono::steady_clock::now() + std::chrono::seconds(30));
            if (!std::holds_alternative<SelectionMessage>(taken)) return;
            auto& request = std::get<Capture>(std::get<SelectionMessage>(taken));
            requested_id = request.id;
            if (outcome) request.reply.send(*outcome);
            // else: dropped unanswered
        });
    }
    ~TriggerClicked() override {
        queue.close();
        if (worker.joinable()) worker.join();
    }

    SelectionQueue queue;
    std::thread worker;
    std::optional<std::uint64_t> requested_id;
};

struct ClickCase {
    const char* name;
    std::optional<CaptureOutcome> outcome;  // none: the worker drops the request
    std::vector<std::string> log;
    nlohmann::json payload;
};

class ClickOutcome : public TriggerClicked, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ClickOutcome, HidesTheTriggerThenEmitsByTheOutcome) {
    answer_with(GetParam().outcome);
    auto result = call("trigger_clicked", {{"id", 3u}});
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->is_null());
    worker.join();
    EXPECT_EQ(requested_id, 3u);
    EXPECT_EQ(host.log, GetParam().log);
    if (!host.events.empty()) {
        EXPECT_EQ(host.events[0].second, GetParam().payload);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ClickOutcome,
    ::testing::Values(
        ClickCase{"text", CaptureOutcome::captured("Hello."), {"hide", "emit trigger-clicked"}, {{"text", "Hello."}}},
        ClickCase{"failure", CaptureOutcome::failure(capture_message::kNoResponse), {"hide", "emit trigger-failed"},
                  capture_message::kNoResponse},
        ClickCase{"silent", CaptureOutcome::silent(), {"hide"}, nullptr},
        ClickCase{"closed_unanswered", std::nullopt, {"hide", "emit trigger-failed"}, capture_message::kTimedOut}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TriggerCommands, AClickBeforeTheWorkerExistsIsSilent) {
    ASSERT_TRUE(call("trigger_clicked", {{"id", nullptr}}).ok());
    EXPECT_EQ(host.log, (std::vector<std::string>{"hide"}));
}

// The whole road of a click: the page's id arrives late (null), the press on
// the trigger moved the candidate to `pressed`, the worker captures it.
TEST(TriggerRoad, AClickWithANullIdStillCapturesThePressedCandidate) {
    SelectionDesk desk;
    desk.reader.answer = SelectionRead::of_text("Road text.");
    SteadyClock clock;
    fake::Clipboard clipboard;
    fake::KeyInjector keys;
    fake::TriggerWindow trigger;
    ClipboardCapture capture{CapturePorts{desk.runtime, desk.generation, desk.desktop, desk.host, desk.reader,
                                          clipboard, keys, clock}};
    GestureWorker worker{SelectionWorkerPorts{desk.runtime, desk.generation, desk.desktop, desk.host, desk.reader,
                                              &capture},
                         clock.now()};
    SelectionQueue queue;
    SelectionQueueSlot slot;
    slot.set(queue);
    CommandHandlers handlers;
    add_selection_commands(handlers, SelectionCommandPorts{desk.runtime, desk.generation, desk.desktop, desk.host,
                                                           trigger, clock, slot,
                                                           [](const std::string&, const nlohmann::json&) -> Outcome<void> {
                                                               return {};
                                                           }});
    {
        std::lock_guard guard(desk.runtime.lock);
        desk.runtime.offered = Candidate{WindowRecord{desk.desktop.title(kEditor), kEditor, kEditorProcess, 5, 5, false},
                                         ++desk.runtime.next_id, desk.generation.current()};
    }
    // The press on the trigger, as the input observer posts it.
    const std::uint64_t raised = desk.generation.raise();
    ASSERT_TRUE(slot.post(MouseDown{kEditor, kTrigger, raised, {10, 10}}));
    std::thread thread([&] { run_selection_worker(worker, queue, clock); });
    auto result = handlers["trigger_clicked"](CommandArgs(nlohmann::json{{"id", nullptr}}), CallContext{});
    queue.close();
    thread.join();
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(desk.host.events.size(), 1u);
    EXPECT_EQ(desk.host.events[0].first, "trigger-clicked");
    EXPECT_EQ(desk.host.events[0].second, (nlohmann::json{{"text", "Road text."}}));
}

}  // namespace
}  // namespace parsolet::testing
