// The gesture worker: presses, releases, keys and window events in, pending
// checks and offered candidates out, on a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/fake/window_watch.hpp"
#include "selection/gesture_worker.hpp"
#include "selection/input_messages.hpp"
#include "selection_fixture.hpp"

namespace parsolet::testing {
namespace {

// Feeds a GestureWorker by hand on a fake clock and checks what it arms, offers and tells the
// host. Helpers build the messages an input observer would post, and wait() moves the clock and
// runs what has become due, so a gesture takes effect in two steps: a release or window event arms
// a check, and a later wait() lets it read and offer. Presses and keys raise the generation before
// their message is handled; releases and window events do not. Candidates and remembered windows
// live in the shared runtime and are read back under its lock. The last tests leave the fixture
// out and cover the worker's thread loop, the capture channel and the building of input messages.
class GestureTest : public ::testing::Test, public SelectionDesk {
protected:
    // Declared before the worker, which is built with its address; members are constructed in the
    // order of declaration.
    fake::WindowWatch watch;
    GestureWorker worker{SelectionWorkerPorts{runtime, generation, desktop, host, reader, nullptr, &watch},
                         clock.now()};

    // Start of the fake time. Deadlines are written as distances from it, so they hold whatever
    // value the clock begins with.
    Instant t0 = clock.now();

    // What the input observer would post; the press raises the generation first.
    void press(ScreenPoint at, std::optional<WindowHandle> under = kEditor) {
        // The new value travels in the message as well, so the worker can tell input that was
        // counted before this press from input counted after it.
        const std::uint64_t raised = generation.raise();
        worker.handle(MouseDown{desktop.foreground, under, raised, at}, clock.now());
    }
    // Raises no generation, so a check armed here still matches the generation of the press before
    // it. The foreground window is the one at the time of the release, which lets a test switch
    // windows in the middle of a drag.
    void release(ScreenPoint at, bool shift = false, std::optional<WindowHandle> under = kEditor, bool text_cursor = true) {
        worker.handle(MouseUp{desktop.foreground, under, at, shift, text_cursor}, clock.now());
    }
    void key(VirtualKey k, bool alt = false, bool ctrl = false) {
        const std::uint64_t raised = generation.raise();
        worker.handle(KeyDown{k, alt, ctrl, desktop.foreground, raised}, clock.now());
    }
    void event(WindowEventKind kind, WindowHandle window) { worker.handle(WindowEvent{kind, window}, clock.now()); }
    // Runs due checks once, after the whole step. A check due at 170 ms that is passed over by a
    // long wait runs at the later time, so a test of an exact deadline has to split its wait, as
    // in 119 ms and then 1 ms.
    void wait(int ms) {
        clock.advance(Millis(ms));
        worker.run_due(clock.now());
    }
    // Ends right after the release, with the check armed but not run. Started at t0, the release
    // falls at 50 ms and the check is due at 170 ms; callers add wait(120) to run it.
    void select(ScreenPoint from, ScreenPoint to) {
        press(from);
        wait(50);
        release(to);
    }
    // Returns a copy, as offered() and pressed() do, so that a test can look at the state after
    // the lock is released.
    std::vector<WindowRecord> memory() {
        std::lock_guard guard(runtime.lock);
        return runtime.window_memory;
    }
    std::optional<Candidate> offered() {
        std::lock_guard guard(runtime.lock);
        return runtime.offered;
    }
    std::optional<Candidate> pressed() {
        std::lock_guard guard(runtime.lock);
        return runtime.pressed;
    }
    // A recognised selection in the editor, offered as a candidate.
    void offer_editor_selection() {
        select({100, 100}, {200, 100});
        wait(120);
        // A failed ASSERT in a helper only leaves the helper; the calling test goes on and then
        // fails at its own expectations.
        ASSERT_TRUE(offered().has_value());
    }
    // A drag in window `w` of its own process, made the foreground, until its check ran: `w` is remembered.
    void select_in(WindowHandle w) {
        // The handle serves as process id too, so each window belongs to a different process and
        // has its own title, such as "w100".
        desktop.add_window(w, static_cast<ProcessId>(w), "w" + std::to_string(w));
        desktop.foreground = w;
        desktop.under_pointer = w;
        press({100, 100}, w);
        release({200, 100}, false, w);
        wait(120);
    }
};

// One release point for a press at (100, 100), and whether the movement is enough to arm a check.
struct DragCase {
    const char* name;
    ScreenPoint release;
    bool armed;
};

class DragDistance : public GestureTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(DragDistance, PressAt100ReleaseAfter50msArmsACheckDueAt170ms) {
    press({100, 100});
    wait(50);
    release(GetParam().release);
    ASSERT_EQ(worker.pending_check().has_value(), GetParam().armed);
    if (!GetParam().armed) return;
    // The release came at 50 ms and the check waits another 120 ms, which makes 170 ms.
    EXPECT_EQ(*worker.next_deadline(), t0 + Millis(170));
    // Stops at 169 ms, one short of the deadline. The next millisecond reaches it exactly, and a
    // check runs at its deadline, not only after it.
    wait(119);
    EXPECT_EQ(gesture_events(), 0);
    wait(1);
    EXPECT_EQ(gesture_events(), 1);
}

// The axes are judged one by one and not by the length of the path: (105, 105) is about 7.1 pixels
// away but only 5 on each axis and does not arm, while 6 pixels along a single axis, in either
// direction, do.
INSTANTIATE_TEST_SUITE_P(
    Drags, DragDistance,
    ::testing::Values(DragCase{"single_click_without_movement", {100, 100}, false},
                      DragCase{"six_pixels_right", {106, 100}, true}, DragCase{"six_pixels_left", {94, 100}, true},
                      DragCase{"six_pixels_down", {100, 106}, true},
                      DragCase{"five_pixels_on_both_axes", {105, 105}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The gap runs from the first release to the second click, whose press and release share one
// instant of the fake clock.
struct DoubleClickCase {
    const char* name;
    int gap_ms;
    ScreenPoint second;
    bool armed;
};

class DoubleClick : public GestureTest, public ::testing::WithParamInterface<DoubleClickCase> {};

TEST_P(DoubleClick, SecondReleaseNearTheFirstWithinTheDoubleClickTimeArmsACheck) {
    press({100, 100});
    release({100, 100});
    // The first click must arm nothing, or the final expectation could be met without the second
    // click.
    ASSERT_FALSE(worker.pending_check());
    wait(GetParam().gap_ms);
    // Press and release share one point, so the drag rule cannot arm the check; only nearness to
    // the first release in place and time can.
    press(GetParam().second);
    release(GetParam().second);
    EXPECT_EQ(worker.pending_check().has_value(), GetParam().armed);
}

// Both limits are inclusive. 5 pixels on each axis and 500 ms still make a double click; 6 pixels
// or 501 ms do not.
INSTANTIATE_TEST_SUITE_P(
    Clicks, DoubleClick,
    ::testing::Values(DoubleClickCase{"five_pixels_away", 200, {105, 105}, true},
                      DoubleClickCase{"six_pixels_away", 200, {106, 106}, false},
                      DoubleClickCase{"at_the_double_click_time", 500, {100, 100}, true},
                      DoubleClickCase{"after_the_double_click_time", 501, {100, 100}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GestureTest, TripleClickReArmsTheCheckAtTheThirdRelease) {
    press({100, 100});
    release({100, 100});
    wait(100);
    press({100, 100});
    release({100, 100});
    // The second release at 100 ms armed a check due at 220 ms. Now it is 200 ms, so that check
    // has not run yet and the third release can move it.
    wait(100);
    press({100, 100});
    release({100, 100});
    ASSERT_TRUE(worker.pending_check());
    // Counted from the third release: 200 + 120 = 320 ms, in place of the 220 ms left by the
    // second.
    EXPECT_EQ(*worker.next_deadline(), t0 + Millis(200 + 120));
}

// There is no movement and no earlier click here, so the shift flag of the release alone arms the
// check.
TEST_F(GestureTest, ShiftClickCountsWithoutMovement) {
    press({100, 100});
    release({100, 100}, /*shift=*/true);
    EXPECT_TRUE(worker.pending_check());
}

// One of the two windows is the program's own in each case: either the one under the release or
// the one in front at that moment.
struct OwnWindowCase {
    const char* name;
    WindowHandle under_release;
    WindowHandle foreground;
};

class OwnWindow : public GestureTest, public ::testing::WithParamInterface<OwnWindowCase> {};

TEST_P(OwnWindow, ReleaseMakesNoCandidate) {
    press({100, 100});
    // Changed after the press, so the press still belongs to the editor and only the release meets
    // the program's own window.
    desktop.foreground = GetParam().foreground;
    release({300, 100}, false, GetParam().under_release);
    // Well past the 120 ms a check waits, so a check armed by mistake would have run and shown
    // itself by now.
    wait(500);
    EXPECT_FALSE(offered());
    EXPECT_EQ(gesture_events(), 0);
}

INSTANTIATE_TEST_SUITE_P(Windows, OwnWindow,
                         ::testing::Values(OwnWindowCase{"release_over_our_window", kMain, kEditor},
                                           OwnWindowCase{"our_window_in_front", kEditor, kMain}),
                         [](const auto& info) { return std::string(info.param.name); });

// The 200 pixels would arm a check inside one window. Here the press was in the editor and the
// release falls in the browser, so the two are not joined into a drag.
TEST_F(GestureTest, ReleaseInAnotherWindowThanThePressIsNoDrag) {
    press({100, 100});
    desktop.foreground = kBrowser;
    release({300, 100}, false, kBrowser);
    EXPECT_FALSE(worker.pending_check());
}

// Candidates and the pending check go with every key in the table; `forgets` says whether the
// remembered record of the window in front goes too.
struct KeyCase {
    const char* name;
    VirtualKey key;
    bool alt;
    bool ctrl;
    bool forgets;
};

class KeyPress : public GestureTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyPress, DropsCandidatesAndHidesAndForgetsTheWindowUnlessAModifierOrSwitch) {
    press({100, 100}, kBrowser);  // a pending check for the editor in front, which the key must clear
    release({200, 100}, false, kBrowser);
    ASSERT_TRUE(worker.pending_check());
    {
        // Filled in after the drag, because a press drops the candidates and the record of the
        // window in front. The inner block gives the lock back before offered(), pressed() and
        // memory() take it again.
        std::lock_guard guard(runtime.lock);
        WindowRecord record{"notes.txt - Editor", kEditor, kEditorProcess, 5, 5, false};
        runtime.window_memory = {record};
        // Both candidates carry the current generation, so they are up to date and it is the key
        // that removes them.
        runtime.offered = Candidate{record, 1, generation.current()};
        runtime.pressed = Candidate{record, 2, generation.current()};
    }
    // Counted from here because the press and release above may have hidden the trigger already;
    // the key itself must add exactly one.
    const int hides = host.hides;
    key(GetParam().key, GetParam().alt, GetParam().ctrl);
    EXPECT_FALSE(offered());
    EXPECT_FALSE(pressed());
    EXPECT_FALSE(worker.pending_check());
    EXPECT_EQ(host.hides, hides + 1);
    EXPECT_EQ(memory().empty(), GetParam().forgets);
}

// A modifier or Windows key alone keeps the record. Tab, Escape and C forget it when pressed
// alone, but Alt+Tab, Alt+Escape and Ctrl+C keep it, so the flags of the message count as much as
// the key code.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyPress,
    ::testing::Values(KeyCase{"letter_a", 0x41, false, false, true}, KeyCase{"shift", 0x10, false, false, false},
                      KeyCase{"control", 0x11, false, false, false}, KeyCase{"alt", 0x12, false, false, false},
                      KeyCase{"left_shift", 0xA0, false, false, false},
                      KeyCase{"right_alt", 0xA5, false, false, false},
                      KeyCase{"left_windows", 0x5B, false, false, false},
                      KeyCase{"right_windows", 0x5C, false, false, false},
                      KeyCase{"alt_tab", 0x09, true, false, false}, KeyCase{"tab", 0x09, false, false, true},
                      KeyCase{"alt_escape", 0x1B, true, false, false},
                      KeyCase{"escape", 0x1B, false, false, true}, KeyCase{"ctrl_c", 0x43, false, true, false},
                      KeyCase{"c", 0x43, false, false, true}, KeyCase{"f1", 0x70, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GestureTest, TheFirstCandidateIsOneAndIdsOnlyGrow) {
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 3; ++i) {
        select({100, 100}, {200, 100});
        wait(120);
        // Each round leaves one more event at the end of the list, so the last one holds the id
        // just given out.
        ids.push_back(host.events.back().second["id"].get<std::uint64_t>());
    }
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3}));
    // The JSON library keeps object keys sorted, which puts `id` before `text` whatever the order
    // of insertion and makes the dumped string fit for comparison.
    EXPECT_EQ(host.events.back().second.dump(), R"({"id":3,"text":"Hello world."})");
}

TEST_F(GestureTest, WithCaptureSwitchedOffNoGestureIsEmittedAndTheDueCheckIsCleared) {
    runtime.enabled = false;
    select({100, 100}, {200, 100});
    wait(120);
    EXPECT_FALSE(worker.pending_check());
    EXPECT_EQ(gesture_events(), 0);
    // The switch is honoured before the reading: the check is used up without asking the reader at
    // all.
    EXPECT_TRUE(reader.calls.empty());
}

TEST_F(GestureTest, TheCheckReadsAtTheReleasePointAndAnchorsAtTheSelectionsEnd) {
    // An origin away from zero and a scale other than 1 make both steps of the conversion from
    // screen to window coordinates show in the result.
    desktop.windows[kEditor].client_origin = {50, 40};
    desktop.windows[kEditor].scale = 1.5;
    // The end of the selection differs from the release at (200, 100), so the test can tell the
    // point used for reading from the point used for the anchor.
    reader.answer = SelectionRead::of_text("Hello world.", ScreenPoint{350, 190});
    select({100, 100}, {200, 100});
    wait(120);
    ASSERT_EQ(reader.calls.size(), 1u);
    EXPECT_EQ(reader.calls[0].point, (ScreenPoint{200, 100}));
    auto candidate = offered();
    ASSERT_TRUE(candidate);
    EXPECT_DOUBLE_EQ(candidate->record.anchor_x, 200.0);  // (350 - 50) / 1.5
    EXPECT_DOUBLE_EQ(candidate->record.anchor_y, 100.0);  // (190 - 40) / 1.5
    EXPECT_EQ(candidate->record.title, "notes.txt - Editor");
    // No input came after the press, so the stamp is still the generation that press raised.
    EXPECT_EQ(candidate->stamp, generation.current());
}

// A kind of reading, the window it comes from and the pointer shape at the release, with the event
// expected from them.
struct OutcomeCase {
    const char* name;
    SelectionRead::Kind read;
    WindowHandle window;
    bool text_cursor;
    // -1: no event, 0: text null, 1: the text
    int emitted;
};

class CheckOutcome : public GestureTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(CheckOutcome, DecidesByTheReadingAndTheClipboardFallbackRule) {
    const OutcomeCase& c = GetParam();
    desktop.foreground = c.window;
    desktop.under_pointer = c.window;
    // Only a Text answer carries a string; the other kinds are built from the kind alone.
    reader.answer = c.read == SelectionRead::Kind::Text ? SelectionRead::of_text("Read.") : SelectionRead::of(c.read);
    // A remembered record to see forgetting.
    {
        std::lock_guard guard(runtime.lock);
        runtime.window_memory.push_back(
            WindowRecord{desktop.title(c.window), c.window, desktop.windows[c.window].process.value(), 1, 1, false});
    }
    press({100, 100}, c.window);
    release({200, 100}, false, c.window, c.text_cursor);
    wait(120);
    ASSERT_EQ(gesture_events(), c.emitted < 0 ? 0 : 1);
    if (c.emitted < 0) {
        EXPECT_TRUE(memory().empty()) << "the window is forgotten";
        EXPECT_FALSE(offered());
        return;
    }
    // An event with a null text still tells the host of a gesture. It stands for a selection that
    // seems to be there but could not be read directly.
    const nlohmann::json& text = host.events.back().second["text"];
    EXPECT_EQ(text.is_null(), c.emitted == 0);
    EXPECT_EQ(memory().size(), 1u);
    // The record takes over the pointer shape of this release. The one put in above had false, so
    // a true here comes from the new gesture.
    EXPECT_EQ(memory()[0].fallback_hint, c.text_cursor);
}

// Text is offered even with an arrow pointer, and a protected field gives nothing even with a text
// cursor. An unreadable editor needs the text cursor, while the browser gets a null text with an
// arrow too. A reading without selection gives nothing in the editor but a null text in the
// browser.
INSTANTIATE_TEST_SUITE_P(
    Readings, CheckOutcome,
    ::testing::Values(OutcomeCase{"text", SelectionRead::Kind::Text, kEditor, false, 1},
                      OutcomeCase{"password_field", SelectionRead::Kind::Protected, kEditor, true, -1},
                      OutcomeCase{"no_selection_in_an_editor", SelectionRead::Kind::NoSelection, kEditor, true, -1},
                      OutcomeCase{"no_selection_in_a_browser", SelectionRead::Kind::NoSelection, kBrowser, false, 0},
                      OutcomeCase{"unreadable_with_text_cursor", SelectionRead::Kind::Unreadable, kEditor, true, 0},
                      OutcomeCase{"unreadable_with_arrow", SelectionRead::Kind::Unreadable, kEditor, false, -1},
                      OutcomeCase{"unreadable_in_a_browser", SelectionRead::Kind::Unreadable, kBrowser, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GestureTest, InputAfterArmingStopsTheCheckBeforeReading) {
    select({100, 100}, {200, 100});
    generation.raise();  // raised by the observer; its message is still queued
    // The deadline is reached, but the check was armed under the generation of the press, which is
    // now one behind. It ends before the reader is called.
    wait(120);
    EXPECT_TRUE(reader.calls.empty());
    EXPECT_EQ(gesture_events(), 0);
}

TEST_F(GestureTest, ATitleChangeDuringTheReadingStopsTheCheck) {
    // The hook changes the title while the reader is at work. The generation stays the same, so
    // only a look at the title after the reading can stop the check.
    reader.during_read = [&] { desktop.windows[kEditor].title = "other.txt - Editor"; };
    select({100, 100}, {200, 100});
    wait(120);
    EXPECT_EQ(gesture_events(), 0);
}

TEST_F(GestureTest, SwitchingBackToARememberedWindowOffersItAgainAtItsPlace) {
    desktop.windows[kEditor].client_origin = {10, 10};
    // With the origin at (10, 10), the end point (210, 110) is remembered as anchor (200, 100).
    reader.answer = SelectionRead::of_text("Hello world.", ScreenPoint{210, 110});
    offer_editor_selection();
    // Away to the browser and back.
    desktop.foreground = kBrowser;
    event(WindowEventKind::ForegroundSwitch, kBrowser);
    reader.answer = SelectionRead::of(SelectionRead::Kind::NoSelection);
    // Time goes from 170 to 290 ms here, which also uses up the check armed by the switch to the
    // browser.
    wait(120);  // the browser's event check: no record there, so nothing
    EXPECT_EQ(gesture_events(), 1);
    desktop.foreground = kEditor;
    const int panel_checks = host.panel_checks;
    event(WindowEventKind::ForegroundSwitch, kEditor);
    EXPECT_EQ(host.panel_checks, panel_checks + 1);
    ASSERT_TRUE(worker.pending_check());
    EXPECT_TRUE(worker.pending_check()->from_foreground);
    // A text-selection event within 240 ms of the switch is ignored.
    wait(100);
    event(WindowEventKind::TextSelectionChanged, kEditor);
    // The switch back came at 290 ms, so its check is due at 410 ms. The event at 390 ms would
    // have moved that to 510 ms had it been taken.
    EXPECT_EQ(*worker.next_deadline(), t0 + Millis(50 + 120 + 120 + 120));
    // The answer has no end point this time, so the place can only come from the remembered
    // record.
    reader.answer = SelectionRead::of_text("Hello world.");
    wait(20);
    ASSERT_EQ(gesture_events(), 2);
    // The remembered anchor is turned back into a screen point: 200 + 10 and 100 + 10 give (210,
    // 110), which is where the reader is asked.
    EXPECT_EQ(reader.calls.back().point, (ScreenPoint{210, 110}));
    EXPECT_DOUBLE_EQ(offered()->record.anchor_x, 200.0);
}

TEST_F(GestureTest, ATextSelectionChangeAfterAGestureReArmsItsMouseCheckWithItsDeadline) {
    select({100, 100}, {200, 100});
    wait(300);  // ran: offered
    const int hides = host.hides;
    // The release was 300 ms ago, and that still counts as the same gesture. The offer made from
    // the older selection is dropped, and the mouse check is armed again instead of a new event
    // check.
    event(WindowEventKind::TextSelectionChanged, kEditor);
    EXPECT_FALSE(offered());
    EXPECT_EQ(host.hides, hides + 1);
    ASSERT_TRUE(worker.pending_check());
    EXPECT_EQ(worker.pending_check()->kind, PendingCheck::Kind::Mouse);
    EXPECT_EQ(*worker.next_deadline(), t0 + Millis(170));  // passed: runs at once
    // No time is added: the clock stands at 350 ms and the deadline of 170 ms has long passed.
    worker.run_due(clock.now());
    EXPECT_EQ(gesture_events(), 2);
}

TEST_F(GestureTest, ATextSelectionChangeWithoutARecentGestureArmsAnEventCheckThatNeedsAPlace) {
    struct Case {
        std::optional<ScreenPoint> end_point;
        int events;
    };
    // An event check has no release point: without the reading's end point and
    // without a remembered record there is no place for the trigger.
    for (const Case& c : {Case{ScreenPoint{300, 120}, 1}, Case{std::nullopt, 0}}) {
        host.events.clear();
        reader.answer = SelectionRead::of_text("Hello world.", c.end_point);
        // Puts any earlier gesture too far back for the event to be joined to it, so the check is
        // of the Event kind.
        wait(2000);
        event(WindowEventKind::TextSelectionChanged, kEditor);
        ASSERT_TRUE(worker.pending_check());
        EXPECT_EQ(worker.pending_check()->kind, PendingCheck::Kind::Event);
        // Counted from the event itself, unlike a re-armed mouse check, which keeps its old
        // deadline.
        EXPECT_EQ(*worker.next_deadline(), clock.now() + Millis(120));
        wait(120);
        EXPECT_EQ(gesture_events(), c.events);
        key(0x41);  // forget the record for the next case
    }
}

// Ctrl+A: the key raises the generation at once, but its message can reach
// the worker after the selection change it caused. That change's check stays;
// one noted before the key was counted does not.
TEST_F(GestureTest, AKeysOwnSelectionChangeToldBeforeTheKeyKeepsItsCheck) {
    reader.answer = SelectionRead::of_text("Hello world.", ScreenPoint{300, 120});
    for (const bool changed_after_the_key : {true, false}) {
        host.events.clear();
        wait(2000);
        if (!changed_after_the_key) event(WindowEventKind::TextSelectionChanged, kEditor);
        // Raised by hand instead of through key(), so that the selection change can be placed
        // between the raise and the handling of the key's message.
        const std::uint64_t raised = generation.raise();
        if (changed_after_the_key) event(WindowEventKind::TextSelectionChanged, kEditor);
        worker.handle(KeyDown{0x41, false, true, desktop.foreground, raised}, clock.now());
        // The worker sets the generation of the check against the one in the key's message. With
        // the count starting at 0, the first round notes the change at 1 and the key carries 1, so
        // the check stays; the second notes it at 1 and the key carries 2, so it goes.
        EXPECT_EQ(worker.pending_check().has_value(), changed_after_the_key) << changed_after_the_key;
        wait(120);
        EXPECT_EQ(gesture_events(), changed_after_the_key ? 1 : 0) << changed_after_the_key;
    }
}

TEST_F(GestureTest, ATextSelectionChangeDuringATriggerClickKeepsEverything) {
    offer_editor_selection();
    wait(500);
    // A press on the trigger moves the offered candidate to `pressed` and stamps it with the
    // generation this very press raised. With its old stamp it would be one behind.
    press({400, 400}, kTrigger);
    ASSERT_TRUE(pressed());
    EXPECT_EQ(pressed()->stamp, generation.current());
    EXPECT_FALSE(offered());
    const int hides = host.hides;
    // The click may disturb the selection in the editor. While a candidate is pressed, such an
    // event hides nothing and arms no check.
    event(WindowEventKind::TextSelectionChanged, kEditor);
    EXPECT_EQ(host.hides, hides);
    EXPECT_FALSE(worker.pending_check());
}

TEST_F(GestureTest, APressOnTheTriggerWithNothingOfferedEmptiesPressed) {
    offer_editor_selection();
    press({400, 400}, kTrigger);
    ASSERT_TRUE(pressed());
    // The offer moved away with the first press, so the second one finds none and overwrites
    // `pressed` with nothing. An older candidate is not kept for a later click.
    press({400, 400}, kTrigger);
    EXPECT_FALSE(pressed());
}

TEST_F(GestureTest, AForeignPressDropsBothCandidatesAndForgetsTheWindowInFront) {
    offer_editor_selection();
    press({400, 400}, kTrigger);
    // A press in the editor, not on the trigger: the candidate waiting in `pressed` is dropped,
    // and so is the record of the editor, the window in front.
    press({100, 100});
    EXPECT_FALSE(pressed());
    EXPECT_TRUE(memory().empty());
}

TEST_F(GestureTest, ATitleChangeOfARememberedWindowForgetsItAndHidesTheTrigger) {
    offer_editor_selection();
    const int hides = host.hides;
    event(WindowEventKind::NameChange, kEditor);  // same title: nothing
    EXPECT_EQ(memory().size(), 1u);
    // The event names only a kind and a window, so the new title has to be in place before it is
    // sent; the worker compares it with the remembered one.
    desktop.windows[kEditor].title = "second.txt - Editor";
    event(WindowEventKind::NameChange, kEditor);
    EXPECT_TRUE(memory().empty());
    EXPECT_FALSE(offered());
    EXPECT_EQ(host.hides, hides + 1);
}

TEST_F(GestureTest, DestroyingTheWindowRemovesItsRecordsAndItsCandidate) {
    offer_editor_selection();
    select({100, 100}, {200, 100});  // pending: not touched by destroy
    event(WindowEventKind::Destroy, kEditor);
    EXPECT_TRUE(memory().empty());
    EXPECT_FALSE(offered());
    EXPECT_TRUE(worker.pending_check());
}

TEST_F(GestureTest, TheWindowMemoryKeepsTheSixteenMostRecentWindows) {
    // Twenty windows, 100 to 119, are remembered in turn. With room for sixteen, 100 to 103 fall
    // out, and the newest stands first.
    for (WindowHandle w = 100; w < 120; ++w) select_in(w);
    auto records = memory();
    ASSERT_EQ(records.size(), 16u);
    EXPECT_EQ(records.front().window, 119u);
    EXPECT_EQ(records.back().window, 104u);
}

TEST_F(GestureTest, EveryRememberedWindowIsWatchedUntilItIsForgotten) {
    // Builds the expected list in ascending order with both ends included, less the windows in
    // `without`.
    const auto range = [](WindowHandle first, WindowHandle last, std::vector<WindowHandle> without = {}) {
        std::vector<WindowHandle> windows;
        for (WindowHandle w = first; w <= last; ++w) {
            if (std::find(without.begin(), without.end(), w) == without.end()) windows.push_back(w);
        }
        return windows;
    };
    // Eighteen windows, 100 to 117, of which the two oldest, 100 and 101, are pushed out and must
    // no longer be watched.
    for (WindowHandle w = 100; w < 118; ++w) select_in(w);
    EXPECT_EQ(watch.watched, range(102, 117)) << "the sixteen remembered, not the two pushed out";

    // The last window selected, 117, is still in front, so its record is the one the key forgets.
    key('A');  // forgets the window in front
    EXPECT_EQ(watch.watched, range(102, 116));
    // Window 110 is neither in front nor at either end of the list, so it must be found by its
    // handle.
    event(WindowEventKind::Destroy, 110);
    EXPECT_EQ(watch.watched, range(102, 116, {110}));
    const int requests = watch.requests;
    event(WindowEventKind::NameChange, 111);  // same title: still remembered
    EXPECT_EQ(watch.requests, requests) << "nothing new to ask for";
}

TEST(SelectionWorkerLoop, HandlesEveryQueuedMessageAndAnswersCapturesUntilTheQueueCloses) {
    SelectionDesk desk;
    // A real clock, since the loop runs on a thread of its own; no expectation here depends on how
    // long it takes.
    SteadyClock clock;
    GestureWorker worker{
        SelectionWorkerPorts{desk.runtime, desk.generation, desk.desktop, desk.host, desk.reader, nullptr},
        clock.now()};
    SelectionQueue queue;
    auto [sender, receiver] = make_capture_channel();
    ASSERT_TRUE(queue.post(KeyDown{0x41, false, false, kEditor}));
    ASSERT_TRUE(queue.post(Capture{std::nullopt, std::move(sender), clock.now()}));
    // Closed before the thread starts. The loop must still work through both waiting messages and
    // then return, or join() would never come back, while a message posted after closing is turned
    // away.
    queue.close();
    EXPECT_FALSE(queue.post(KeyDown{0x41, false, false, kEditor}));
    std::thread thread([&] { run_selection_worker(worker, queue, clock); });
    thread.join();
    EXPECT_EQ(desk.host.hides, 1);
    // The worker has finished, so the answer must be there already and a deadline of now is
    // enough. With nothing offered, the capture is answered as silent and not left open.
    EXPECT_EQ(receiver.wait_until(clock.now()), CaptureOutcome::silent());
}

TEST(CaptureChannel, ADroppedRequestClosesTheChannelWithoutAnAnswer) {
    auto [sender, receiver] = make_capture_channel();
    { CaptureReplySender gone = std::move(sender); }
    // The hour is never waited out: a closed channel returns empty at once. Without that, the test
    // would hang here instead of failing quickly.
    EXPECT_FALSE(receiver.wait_until(std::chrono::steady_clock::now() + std::chrono::hours(1)));
}

// The first two windows describe the desktop; the two `_field` members are what the messages must
// say about it.
struct ObservedCase {
    const char* name;
    std::optional<WindowHandle> foreground;  // the window with the focus
    std::optional<WindowHandle> under;       // the deepest window under the pointer
    std::optional<WindowHandle> foreground_field;
    std::optional<WindowHandle> under_point_field;
};

class ObservedInput : public ::testing::TestWithParam<ObservedCase> {};

TEST_P(ObservedInput, NamesRootOwnersAndOnlyWindowsOfKnownProcessesInFront) {
    SelectionDesk desk;
    desk.desktop.add_window(11, kEditorProcess).root = kEditor;  // a dialog of the editor
    desk.desktop.add_window(30, std::nullopt, "no process");
    desk.desktop.foreground = GetParam().foreground;
    desk.desktop.under_pointer = GetParam().under;
    const MouseDown down = mouse_down_message(desk.desktop, desk.generation, {5, 6});
    EXPECT_EQ(down.foreground, GetParam().foreground_field);
    EXPECT_EQ(down.under_point, GetParam().under_point_field);
    EXPECT_EQ(down.generation, 1u);
    EXPECT_EQ(down.point, (ScreenPoint{5, 6}));
    // Made from the same desktop right after the press, so both messages must name the same
    // windows, and the generation must stay at 1.
    const MouseUp up = mouse_up_message(desk.desktop, {7, 8}, true, false);
    EXPECT_EQ(up.foreground, GetParam().foreground_field);
    EXPECT_EQ(up.under_point, GetParam().under_point_field);
    EXPECT_EQ(desk.generation.current(), 1u) << "a release raises nothing";
}

// Window 11 is named by its root, the editor, in both fields. Window 30 has no known process: it
// is still reported under the pointer but not as the window in front.
INSTANTIATE_TEST_SUITE_P(
    Windows, ObservedInput,
    ::testing::Values(ObservedCase{"editor", kEditor, kEditor, kEditor, kEditor},
                      ObservedCase{"editor_dialog", 11, 11, kEditor, kEditor},
                      ObservedCase{"unknown_process_in_front", 30, 30, std::nullopt, 30},
                      ObservedCase{"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ObservedKeys, TheProgramsOwnKeysAreNotPostedAndRaiseNothing) {
    SelectionDesk desk;
    // An injected Ctrl+C gives no message and leaves the generation at 0. A raise would stop a
    // check under way as if the user had typed.
    EXPECT_FALSE(key_down_message(desk.desktop, desk.generation, vk::kC, false, true, /*injected=*/true));
    EXPECT_EQ(desk.generation.current(), 0u);
    const auto key = key_down_message(desk.desktop, desk.generation, vk::kC, false, true, false);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->foreground, kEditor);
    EXPECT_TRUE(key->ctrl);
    EXPECT_EQ(desk.generation.current(), 1u);
    EXPECT_EQ(key->generation, 1u) << "the message carries the generation it raised";
}

}  // namespace
}  // namespace parsolet::testing
