// The capture of a clicked candidate: the reader first, then the copy through
// the clipboard with the user's clipboard saved and put back.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "platform/fake/clipboard.hpp"
#include "platform/fake/keys.hpp"
#include "selection/capture_messages.hpp"
#include "selection/clipboard_capture.hpp"
#include "selection/gesture_worker.hpp"
#include "selection_fixture.hpp"

namespace parsolet::testing {
namespace {

namespace message = capture_message;
using Entry = fake::Clipboard::Entry;
using Kind = SelectionRead::Kind;

// The text sits between two formats that are not text, and vectors compare in order, so a restore
// that drops a format, keeps only the text or reorders the entries fails the comparison.
const std::vector<Entry> kUserClipboard = {{"2", "<bitmap>"}, {fake::kTextFormat, "the user's text"}, {"49161", "<ole>"}};
constexpr ProcessId kOtherProcess = 99;

// Every fixture starts on the path that needs the clipboard: the reader answers Unreadable and the
// offered candidate carries the fallback hint. A test that wants another path changes just that
// part. The clock is a fake that moves only as the code under test waits or a test advances it, so
// delays are exact.
class CaptureTest : public ::testing::Test, public SelectionDesk {
public:
    CaptureTest() {
        clipboard.write(kUserClipboard, kOtherProcess);
        clipboard.opener_process = kOwnProcess;
        desktop.images = {{kEditorProcess, "reader.exe"}, {kOtherProcess, "other.exe"}, {kOwnProcess, "parsolet"}};
        reader.answer = SelectionRead::of(Kind::Unreadable);
        offer(WindowRecord{"notes.txt - Editor", kEditor, kEditorProcess, 100, 100, /*fallback_hint=*/true});
    }

    // Stamps the candidate with the input generation current at this moment, so any later
    // generation.raise() makes it stale. Ids count up from the runtime's counter; the candidate
    // offered by the constructor gets id 1, which the worker tests below ask for.
    void offer(const WindowRecord& record) {
        std::lock_guard guard(runtime.lock);
        runtime.offered = Candidate{record, ++runtime.next_id, generation.current()};
    }

    // The source copies `content` `delay` after the chord with `key` went down.
    void source_answers(VirtualKey key, std::vector<Entry> content, Millis delay = Millis(30),
                        ProcessId by = kEditorProcess) {
        // There is one on_send hook, so a second call replaces the first answer. The content is
        // captured by value because the write runs later on the fake clock, after this function
        // has returned. A key that goes down without Ctrl held triggers nothing.
        keys.on_send = [this, key, content, delay, by](VirtualKey sent, bool down) {
            if (sent == key && down && keys.is_held(vk::kControl)) {
                clock.after(delay, [this, content, by] { clipboard.write(content, by); });
            }
        };
    }

    // Without an id the offered candidate is taken. The start time is kept so that a test can
    // measure how much fake time the capture used.
    CaptureOutcome capture(std::optional<std::uint64_t> id = std::nullopt) {
        started = clock.now();
        return handler.capture(id, clock.now() + kCaptureDeadline);
    }

    // Checks how the clipboard was handled, not what it holds: closed again, no call out of order,
    // no saved copy leaked. The contents are compared separately by each test, because a foreign
    // writer's data may rightly be what remains.
    void expect_clipboard_intact() {
        EXPECT_FALSE(clipboard.is_open);
        EXPECT_EQ(clipboard.misuse, 0);
        EXPECT_EQ(clipboard.live_copies, 0) << "every saved format is put back or freed";
    }

    fake::Clipboard clipboard;
    fake::KeyInjector keys;
    // Members are built in declaration order, so the clipboard and the keys handed over here must
    // stay declared above. The other ports come from the SelectionDesk base, which is built
    // earlier still.
    ClipboardCapture handler{CapturePorts{runtime, generation, desktop, host, reader, clipboard, keys, clock}};
    Instant started;
};

TEST_F(CaptureTest, TextReadThroughTheTreeNeedsNoClipboard) {
    reader.answer = SelectionRead::of_text("Read directly.");
    EXPECT_EQ(capture(), CaptureOutcome::captured("Read directly."));
    EXPECT_EQ(clipboard.open_attempts, 0);
    EXPECT_TRUE(keys.sent.empty());
    // The point comes from the 100, 100 in the record that the constructor offered.
    EXPECT_EQ(reader.calls.at(0).point, (ScreenPoint{100, 100}));
}

TEST_F(CaptureTest, ASourceThatAnswersCtrlInsertNeverGetsCtrlCAndTheClipboardComesBackInOrder) {
    source_answers(vk::kInsert, {{fake::kTextFormat, "Copied sentence."}});
    EXPECT_EQ(capture(), CaptureOutcome::captured("Copied sentence."));
    EXPECT_EQ(keys.chords(vk::kInsert), 1);
    // Ctrl+C must not follow once Ctrl+Insert has worked: a second copy would change the clipboard
    // again, and in a console Ctrl+C can interrupt the running program.
    EXPECT_EQ(keys.chords(vk::kC), 0);
    EXPECT_EQ(clipboard.contents, kUserClipboard);
    expect_clipboard_intact();
}

TEST_F(CaptureTest, ASourceThatAnswersOnlyCtrlCGetsItThreeHundredMillisecondsAfterCtrlInsert) {
    source_answers(vk::kC, {{fake::kTextFormat, "Copied late."}});
    Instant insert_at, c_at;
    // Copies the answer that source_answers installed before the hook is replaced; the new hook
    // notes the times and then passes each key on, or the source would never answer.
    auto answer = keys.on_send;
    keys.on_send = [&](VirtualKey key, bool down) {
        if (down && key == vk::kInsert) insert_at = clock.now();
        if (down && key == vk::kC) c_at = clock.now();
        answer(key, down);
    };
    EXPECT_EQ(capture(), CaptureOutcome::captured("Copied late."));
    EXPECT_EQ(keys.chords(vk::kInsert) + keys.chords(vk::kC), 2);
    EXPECT_GE(c_at - insert_at, Millis(300));
    // The upper bound allows the 300 ms, one polling round of 25 ms and four key steps of 10 ms,
    // plus 1 because the comparison is strict. With Insert down at 10 ms and C down at 350 ms the
    // gap is 340 ms.
    EXPECT_LT(c_at - insert_at, Millis(300 + 25 + 4 * 10 + 1));
    EXPECT_EQ(clipboard.contents, kUserClipboard);
    expect_clipboard_intact();
}

TEST_F(CaptureTest, ASourceThatAnswersNeitherEndsAfterTwoSecondsWithTheClipboardUntouched) {
    const std::uint64_t before = clipboard.sequence;
    EXPECT_EQ(capture(), CaptureOutcome::failure(message::kNoResponse));
    // The sequence number is the stronger check: a needless restore would leave equal contents but
    // would still count as a write.
    EXPECT_EQ(clipboard.sequence, before);
    EXPECT_EQ(clipboard.contents, kUserClipboard);
    // 80 rounds of 25 ms make the 2000 ms that the wait must last at least.
    EXPECT_GE(clock.now() - started, Millis(80 * 25));
    expect_clipboard_intact();
}

// Each case breaks the backup in at most one way: openings refused in a row, a failed enumeration,
// or one format that cannot be saved. The last field says whether the backup is expected to
// succeed all the same.
struct BackupCase {
    const char* name;
    int refused_openings;
    bool fail_enumeration;
    std::optional<ClipboardFormat> unsavable;
    bool saved;
};

class Backup : public CaptureTest, public ::testing::WithParamInterface<BackupCase> {};

TEST_P(Backup, AnIncompleteBackupSendsNoKeystroke) {
    source_answers(vk::kInsert, {{fake::kTextFormat, "Copied."}});
    clipboard.refused_openings = GetParam().refused_openings;
    clipboard.fail_enumeration = GetParam().fail_enumeration;
    if (GetParam().unsavable) clipboard.unsavable.insert(*GetParam().unsavable);
    const CaptureOutcome outcome = capture();
    if (GetParam().saved) {
        EXPECT_EQ(outcome, CaptureOutcome::captured("Copied."));
    } else {
        EXPECT_EQ(outcome, CaptureOutcome::failure(message::kBackupFailed));
        // The source's copy would overwrite the clipboard, and without a full backup nothing could
        // bring the old contents back, so the refusal has to come before the first key.
        EXPECT_TRUE(keys.sent.empty());
    }
    EXPECT_EQ(clipboard.contents, kUserClipboard);
    expect_clipboard_intact();
}

// The backup tries to open five times: four refusals leave the fifth attempt, five use them all
// up. "49161" is the last entry of the user's clipboard and "2" the first, so a failure is tried
// both after other formats were saved and before any was; the copies already made must be freed.
INSTANTIATE_TEST_SUITE_P(Clipboards, Backup,
                         ::testing::Values(BackupCase{"opens_at_the_fifth_attempt", 4, false, std::nullopt, true},
                                           BackupCase{"never_opens", 5, false, std::nullopt, false},
                                           BackupCase{"cannot_enumerate", 0, true, std::nullopt, false},
                                           BackupCase{"owner_display_format", 0, false, "49161", false},
                                           BackupCase{"first_format_unsavable", 0, false, "2", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A backup of zero formats is a success, not a failed one. The restore still has work to do, since
// it must remove the copied text to leave the clipboard empty again.
TEST_F(CaptureTest, AnEmptyClipboardIsSavedAsNothingAndStaysEmpty) {
    clipboard.write({}, std::nullopt);
    source_answers(vk::kInsert, {{fake::kTextFormat, "Copied."}});
    EXPECT_EQ(capture(), CaptureOutcome::captured("Copied."));
    EXPECT_TRUE(clipboard.contents.empty());
    expect_clipboard_intact();
}

struct CopiedCase {
    const char* name;
    std::vector<Entry> copied;
};

class NotText : public CaptureTest, public ::testing::WithParamInterface<CopiedCase> {};

// The source did answer here, so the clipboard was overwritten and has to be restored even though
// there is no text to return. Text made of white space alone counts as no text.
TEST_P(NotText, TheClipboardIsRestoredAndTheOutcomeSaysItWasNoText) {
    source_answers(vk::kInsert, GetParam().copied);
    EXPECT_EQ(capture(), CaptureOutcome::failure(message::kNotText));
    EXPECT_EQ(clipboard.contents, kUserClipboard);
    expect_clipboard_intact();
}

INSTANTIATE_TEST_SUITE_P(Copies, NotText,
                         ::testing::Values(CopiedCase{"image_only", {{"8", "<scanned page>"}}},
                                           CopiedCase{"white_space_only", {{fake::kTextFormat, " \r\n\t "}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The write at 100 ms comes from a process whose image, other.exe, is not the source's reader.exe.
// Restoring the backup over it would destroy what another program has just put there, so the
// capture gives up and leaves it.
TEST_F(CaptureTest, AForeignWriterDuringTheWaitKeepsItsClipboard) {
    const std::vector<Entry> foreign = {{fake::kTextFormat, "a password manager's entry"}};
    clock.after(Millis(100), [&] { clipboard.write(foreign, kOtherProcess); });
    EXPECT_EQ(capture(), CaptureOutcome::failure(message::kSelectionChanged));
    EXPECT_EQ(clipboard.contents, foreign);
    expect_clipboard_intact();
}

TEST_F(CaptureTest, AKeyAfterTheCopyChangedTheClipboardRestoresItAndReportsTheChange) {
    source_answers(vk::kInsert, {{fake::kTextFormat, "Copied."}}, Millis(30));
    // Insert goes down at 10 ms and the copy lands 30 ms later, so the key at 80 ms falls between
    // noticing the change and the end of the settling time. New input voids the text but not the
    // duty to restore.
    clock.after(Millis(80), [&] { generation.raise(); });  // changed at ~70 ms, settles at ~120 ms
    EXPECT_EQ(capture(), CaptureOutcome::failure(message::kSelectionChanged));
    EXPECT_EQ(clipboard.contents, kUserClipboard);
    expect_clipboard_intact();
}

// The copy would land only at 510 ms, but the key at 60 ms has already ended the wait. Nothing has
// changed by then, so there is nothing to restore and the outcome is a missing response, not a
// changed selection.
TEST_F(CaptureTest, AKeyBeforeTheClipboardChangedEndsTheWaitAsNoResponse) {
    source_answers(vk::kInsert, {{fake::kTextFormat, "Copied."}}, Millis(500));
    clock.after(Millis(60), [&] { generation.raise(); });
    EXPECT_EQ(capture(), CaptureOutcome::failure(message::kNoResponse));
    EXPECT_EQ(clipboard.contents, kUserClipboard);
    expect_clipboard_intact();
}

TEST_F(CaptureTest, ShiftAndAltStillHeldAreReleasedBeforeCtrlIsPressedAndPressedAgainAfterIt) {
    keys.held = {vk::kLeftShift, vk::kLeftAlt};
    source_answers(vk::kInsert, {{fake::kTextFormat, "Copied."}});
    ASSERT_EQ(capture(), CaptureOutcome::captured("Copied."));
    // The keys are pressed again in the reverse order of their release, and only after Ctrl is up.
    // Were Shift or Alt still down with Ctrl, the source would see a different shortcut.
    const std::vector<std::pair<VirtualKey, bool>> expected = {
        {vk::kLeftShift, false}, {vk::kLeftAlt, false}, {vk::kControl, true}, {vk::kInsert, true},
        {vk::kInsert, false},    {vk::kControl, false}, {vk::kLeftAlt, true}, {vk::kLeftShift, true}};
    EXPECT_EQ(keys.sent, expected);
}

struct HeldCase {
    const char* name;
    std::set<VirtualKey> held;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.name; }

class HeldModifiers : public CaptureTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldModifiers, TheChordReachesTheSourceWithCtrlAloneAndTheKeysAreHeldAgainAfterwards) {
    keys.held = GetParam().held;
    // The source answers Ctrl+C only, so a single capture sends both chords and each can be
    // checked against the same held keys.
    source_answers(vk::kC, {{fake::kTextFormat, "Copied late."}});
    ASSERT_EQ(capture(), CaptureOutcome::captured("Copied late."));
    int chord_keys = 0;
    for (const auto& press : keys.presses) {
        if (press.key != vk::kInsert && press.key != vk::kC) continue;
        ++chord_keys;
        // The whole set is compared, so a leftover modifier fails as much as a missing Ctrl. This
        // covers a held right Ctrl too: it must be let go and the chord made with the left one.
        EXPECT_EQ(press.modifiers, std::set<VirtualKey>{vk::kLeftControl}) << "key " << press.key;
    }
    EXPECT_EQ(chord_keys, 2) << "Ctrl+Insert, then Ctrl+C";
    EXPECT_EQ(keys.held, GetParam().held);
}

INSTANTIATE_TEST_SUITE_P(
    Keyboards, HeldModifiers,
    ::testing::Values(HeldCase{"right_shift", {vk::kRightShift}}, HeldCase{"left_shift", {vk::kLeftShift}},
                      HeldCase{"right_alt_or_altgr", {vk::kRightAlt}}, HeldCase{"left_alt", {vk::kLeftAlt}},
                      HeldCase{"left_windows", {vk::kLeftWindows}}, HeldCase{"right_windows", {vk::kRightWindows}},
                      HeldCase{"right_ctrl", {vk::kRightControl}},
                      HeldCase{"both_shifts_altgr_and_windows",
                               {vk::kLeftShift, vk::kRightShift, vk::kRightAlt, vk::kRightWindows}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureTest, AFocusChangeDuringTheWaitEndsItBeforeCtrlC) {
    // The chord takes 40 ms; rounds end at +25 ms steps after it and check the
    // candidate; the Ctrl+C round (300 ms after the chord) checks the focus first.
    struct Case {
        int at_ms;
        const char* expected;
    };
    // At 240 ms a polling round notices the browser while Ctrl+C, due at 340 ms, is still ahead,
    // and the wait ends without a response. At 320 ms the change falls after the round ending at
    // 315 ms, so the next check is the focus check just before Ctrl+C, which has its own message.
    for (const Case& c : {Case{40 + 200, message::kNoResponse}, Case{40 + 280, message::kFocusLeft}}) {
        SCOPED_TRACE(c.at_ms);
        desktop.foreground = kEditor;
        // The previous capture took its candidate, so each case needs a new one, offered once the
        // editor is in front again.
        offer(WindowRecord{desktop.title(kEditor), kEditor, kEditorProcess, 1, 1, true});
        clock.after(Millis(c.at_ms), [&] { desktop.foreground = kBrowser; });
        EXPECT_EQ(capture(), CaptureOutcome::failure(c.expected));
        EXPECT_EQ(keys.chords(vk::kC), 0);
        expect_clipboard_intact();
    }
}

// The copy lands at 10 + 340 = 350 ms and the key press follows at 360 ms, both within the Ctrl+C
// chord. The stale candidate alone must not end the capture here: the clipboard has changed, so it
// has to be restored first.
TEST_F(CaptureTest, ACopyLandingWhileCtrlCIsSentIsStillRestored) {
    // Ctrl+Insert (down at 10 ms) answered late, while Ctrl+C goes out from
    // 340 to 380 ms; the user types in that time too.
    source_answers(vk::kInsert, {{fake::kTextFormat, "Copied."}}, Millis(340));
    clock.after(Millis(360), [&] { generation.raise(); });
    EXPECT_EQ(capture(), CaptureOutcome::failure(message::kSelectionChanged));
    EXPECT_EQ(clipboard.contents, kUserClipboard);
    expect_clipboard_intact();
}

TEST_F(CaptureTest, ARestoreThatFailsRefusesTheText) {
    source_answers(vk::kInsert, {{fake::kTextFormat, "Copied."}});
    // The copy succeeds, but the user's text format cannot be put back. The contents are not
    // compared, as they cannot be complete; what counts is that no text is returned and that the
    // refused copy is freed as well.
    clipboard.refused_formats.insert(fake::kTextFormat);
    EXPECT_EQ(capture(), CaptureOutcome::failure(message::kRestoreFailed));
    expect_clipboard_intact();
}

// An empty owner image stands for a process whose name cannot be found out. The restored flag
// decides both expectations: the text is returned and the clipboard put back, or neither happens.
struct OwnerCase {
    const char* name;
    std::string source_image;
    std::optional<std::string> owner_image;
    bool restored;
    bool linux_images = false;  // the desktop names its processes as Linux does
};

class RestoreOwner : public CaptureTest, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(RestoreOwner, RestoresOnlyWhenTheClipboardsOwnerIsTheSourceOrItsKin) {
    constexpr ProcessId kHelper = 77;
    if (GetParam().linux_images) {
        desktop.office_suite.assign(office_suite::kLinuxImages.begin(), office_suite::kLinuxImages.end());
    }
    desktop.images[kEditorProcess] = GetParam().source_image;
    if (GetParam().owner_image) desktop.images[kHelper] = *GetParam().owner_image;
    // The copy is written by process 77 instead of the editor's own process, so the process ids
    // differ and only the image names can link the writer to the source.
    source_answers(vk::kInsert, {{fake::kTextFormat, "Copied."}}, Millis(30), kHelper);
    const CaptureOutcome outcome = capture();
    if (GetParam().restored) {
        EXPECT_EQ(outcome, CaptureOutcome::captured("Copied."));
        EXPECT_EQ(clipboard.contents, kUserClipboard);
    } else {
        EXPECT_EQ(outcome, CaptureOutcome::failure(message::kSelectionChanged));
        // An owner that is not related to the source is treated as a foreign writer, so its data
        // stays although it holds the very text that was wanted.
        EXPECT_EQ(clipboard.contents, (std::vector<Entry>{{fake::kTextFormat, "Copied."}}));
    }
    expect_clipboard_intact();
}

// Names match when they are equal, including case, or when both belong to the suite list of the
// platform in use. An unknown name matches nothing, so doubt leads to no restore.
INSTANTIATE_TEST_SUITE_P(
    Owners, RestoreOwner,
    ::testing::Values(OwnerCase{"same_image_name", "reader.exe", "reader.exe", true},
                      OwnerCase{"office_suite_pair", "wps.exe", "wpspdf.exe", true},
                      OwnerCase{"office_suite_writer_and_pdf_on_linux", "wps", "wpspdf", true, true},
                      OwnerCase{"office_suite_spreadsheet_and_slides_on_linux", "et", "wpp", true, true},
                      OwnerCase{"office_suite_pdf_and_spreadsheet_on_linux", "wpspdf", "et", true, true},
                      OwnerCase{"office_suite_and_another_program_on_linux", "wps", "other", false, true},
                      OwnerCase{"windows_suite_names_mean_nothing_on_linux", "wps.exe", "wpspdf.exe", false, true},
                      OwnerCase{"linux_suite_names_mean_nothing_on_windows", "et", "wpp", false},
                      OwnerCase{"different_program", "reader.exe", "other.exe", false},
                      OwnerCase{"name_differs_in_case", "reader.exe", "Reader.exe", false},
                      OwnerCase{"owner_name_unknown", "reader.exe", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct EarlyCase {
    const char* name;
    Kind read;
    bool hint;
    const char* expected;  // null: Silent
};

class BeforeCopying : public CaptureTest, public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(BeforeCopying, TheReadingDecidesWhetherACopyIsTried) {
    {
        // The block gives the lock back before capture() runs, which itself has to take the
        // candidate out of the runtime.
        std::lock_guard guard(runtime.lock);
        runtime.offered->record.fallback_hint = GetParam().hint;
    }
    reader.answer = SelectionRead::of(GetParam().read);
    const CaptureOutcome outcome = capture();
    if (GetParam().expected) {
        EXPECT_EQ(outcome, CaptureOutcome::failure(GetParam().expected));
    } else {
        EXPECT_EQ(outcome, CaptureOutcome::silent());
    }
    EXPECT_EQ(clipboard.open_attempts, 0);
}

// Only an unreadable source with the hint goes on to copying. The first two cases carry the hint
// and still open no clipboard: a password field ends without any message, and a reader that
// reports no selection is believed.
INSTANTIATE_TEST_SUITE_P(
    Readings, BeforeCopying,
    ::testing::Values(EarlyCase{"password_field", Kind::Protected, true, nullptr},
                      EarlyCase{"no_selection_in_an_editor", Kind::NoSelection, true, message::kNoSelection},
                      EarlyCase{"unreadable_without_hint", Kind::Unreadable, false, message::kUnreadable}),
    [](const auto& info) { return std::string(info.param.name); });

// The candidate has the hint and would otherwise be copied; a missing main window has the same
// result as a missing hint.
TEST_F(CaptureTest, WithoutTheMainWindowNoCopyIsTried) {
    host.main.reset();
    EXPECT_EQ(capture(), CaptureOutcome::failure(message::kUnreadable));
    EXPECT_EQ(clipboard.open_attempts, 0);
}

TEST_F(CaptureTest, TheCandidateIsTakenFromPressedFirstAndOnlyOnce) {
    {
        std::lock_guard guard(runtime.lock);
        runtime.pressed = runtime.offered;
        // The pressed candidate gets id 7 while the offered one keeps its own, so the two can be
        // told apart. The first capture(7) empties pressed, the second finds no match in offered,
        // and the call without an id then takes the offered one and leaves nothing for the last.
        runtime.pressed->id = 7;
    }
    reader.answer = SelectionRead::of_text("Read.");
    EXPECT_EQ(capture(7), CaptureOutcome::captured("Read."));
    {
        std::lock_guard guard(runtime.lock);
        EXPECT_FALSE(runtime.pressed);
        EXPECT_TRUE(runtime.offered) << "the offered one was not the pressed one";
    }
    EXPECT_EQ(capture(7), CaptureOutcome::failure(message::kSelectionChangedRetry));
    EXPECT_EQ(capture(), CaptureOutcome::captured("Read."));
    EXPECT_EQ(capture(), CaptureOutcome::failure(message::kSelectionChangedRetry));
}

// One press on the trigger keeps the candidate for the capture although it raises the input
// generation; a second press drops it. The rounds differ only in the number of presses, with a new
// candidate and a new worker each time.
TEST_F(CaptureTest, ASecondPressOnTheTriggerBeforeTheCaptureLeavesNothingToCapture) {
    reader.answer = SelectionRead::of_text("Read.");
    for (auto [presses, expected] : {std::pair{1, CaptureOutcome::captured("Read.")},
                                     std::pair{2, CaptureOutcome::failure(message::kSelectionChangedRetry)}}) {
        SCOPED_TRACE(presses);
        offer(WindowRecord{desktop.title(kEditor), kEditor, kEditorProcess, 1, 1, true});
        GestureWorker worker{SelectionWorkerPorts{runtime, generation, desktop, host, reader, &handler}, clock.now()};
        for (int i = 0; i < presses; ++i) {
            worker.handle(MouseDown{kEditor, kTrigger, generation.raise(), {5, 5}}, clock.now());
        }
        auto [sender, receiver] = make_capture_channel();
        worker.handle(Capture{std::nullopt, std::move(sender), clock.now() + kCaptureDeadline}, clock.now());
        // A wait until the present moment is only a look: the worker handles messages in this
        // thread, so its answer is there already or will not come by waiting.
        EXPECT_EQ(receiver.wait_until(clock.now()), expected);
    }
}

// The observer counts a press (raises the input generation) when it sees it,
// but posts it only after asking the window system where it landed; a quick
// click's `trigger_clicked` can reach the worker in between.
struct OvertakingCase {
    const char* name;
    // A function instead of a finished message, because the generation that the message must carry
    // is known only once the test has raised it.
    std::function<SelectionMessage(std::uint64_t raised)> input;  // the message that arrives late
    CaptureOutcome expected;
};
void PrintTo(const OvertakingCase& c, std::ostream* out) { *out << c.name; }

class CaptureOvertakingInput : public CaptureTest, public ::testing::WithParamInterface<OvertakingCase> {};

// Raising the generation without handing over the message recreates the overtaking. The worker can
// see that an input was counted which it has not handled, so it holds the capture back; the late
// message then decides whether the candidate still stands.
TEST_P(CaptureOvertakingInput, IsAnsweredOnlyAfterTheInputCountedBeforeIt) {
    reader.answer = SelectionRead::of_text("Read.");
    GestureWorker worker{SelectionWorkerPorts{runtime, generation, desktop, host, reader, &handler}, clock.now()};
    const std::uint64_t raised = generation.raise();
    auto [sender, receiver] = make_capture_channel();
    worker.handle(Capture{1, std::move(sender), clock.now() + kCaptureDeadline}, clock.now());
    EXPECT_FALSE(receiver.wait_until(clock.now())) << "answered before the input that came first";
    worker.handle(GetParam().input(raised), clock.now());
    EXPECT_EQ(receiver.wait_until(clock.now()), GetParam().expected);
}

// Only the press on the trigger leaves the candidate valid. A press in the editor or a key may
// have changed the selection, so the held capture fails.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CaptureOvertakingInput,
    ::testing::Values(
        OvertakingCase{"press_on_the_trigger",
                       [](std::uint64_t raised) -> SelectionMessage { return MouseDown{kEditor, kTrigger, raised, {5, 5}}; },
                       CaptureOutcome::captured("Read.")},
        OvertakingCase{"press_in_the_editor",
                       [](std::uint64_t raised) -> SelectionMessage { return MouseDown{kEditor, kEditor, raised, {5, 5}}; },
                       CaptureOutcome::failure(message::kSelectionChangedRetry)},
        OvertakingCase{"key_press",
                       [](std::uint64_t raised) -> SelectionMessage { return KeyDown{0x41, false, false, kEditor, raised}; },
                       CaptureOutcome::failure(message::kSelectionChangedRetry)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureTest, ACaptureWaitingForInputThatNeverArrivesFailsAtItsDeadline) {
    reader.answer = SelectionRead::of_text("Read.");
    GestureWorker worker{SelectionWorkerPorts{runtime, generation, desktop, host, reader, &handler}, clock.now()};
    generation.raise();
    const Instant deadline = clock.now() + kCaptureDeadline;
    auto [sender, receiver] = make_capture_channel();
    worker.handle(Capture{1, std::move(sender), deadline}, clock.now());
    EXPECT_EQ(worker.next_deadline(), deadline) << "the worker wakes for it";
    // Stops 1 ms short of the deadline to show that the request is still held, then steps onto it:
    // the deadline itself already counts as passed. Afterwards no deadline may remain, or the
    // worker would keep waking for a request it has answered.
    clock.advance(kCaptureDeadline - Millis(1));
    worker.run_due(clock.now());
    EXPECT_FALSE(receiver.wait_until(clock.now()));
    clock.advance(Millis(1));
    worker.run_due(clock.now());
    EXPECT_EQ(receiver.wait_until(clock.now()), CaptureOutcome::failure(message::kSelectionChangedRetry));
    EXPECT_FALSE(worker.next_deadline());
}

TEST_F(CaptureTest, AnUnknownIdFindsNoCandidate) {
    EXPECT_EQ(capture(42), CaptureOutcome::failure(message::kSelectionChangedRetry));
}

// Capture is off and the candidate is gone, and the missing candidate decides: the click gets a
// message. In the next test the candidate is still there, and only then does the switch make the
// outcome silent.
TEST_F(CaptureTest, AClickAfterCaptureWasSwitchedOffFindsNoCandidate) {
    // selection_set_enabled(false) dropped the candidates; the click still arrives.
    {
        std::lock_guard guard(runtime.lock);
        runtime.offered.reset();
    }
    runtime.enabled = false;
    EXPECT_EQ(capture(), CaptureOutcome::failure(message::kSelectionChangedRetry));
}

TEST_F(CaptureTest, CaptureSwitchedOffIsSilent) {
    runtime.enabled = false;
    EXPECT_EQ(capture(), CaptureOutcome::silent());
}

TEST_F(CaptureTest, AStaleCandidateOrAPassedDeadlineFailsBeforeReading) {
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"new input", [&] { generation.raise(); }},
        {"new title", [&] { desktop.windows[kEditor].title = "other.txt - Editor"; }},
        {"other window in front", [&] { desktop.foreground = kBrowser; }},
    };
    // The changes are not undone between rounds, but each new offer takes the current title and
    // generation, so every candidate is stale only through the change that follows it.
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        offer(WindowRecord{desktop.title(kEditor), kEditor, kEditorProcess, 1, 1, true});
        change();
        EXPECT_EQ(capture(), CaptureOutcome::failure(message::kSelectionChangedRetry));
    }
    desktop.foreground = kEditor;
    offer(WindowRecord{desktop.title(kEditor), kEditor, kEditorProcess, 1, 1, true});
    // A deadline equal to the present moment counts as passed. The editor is put in front again
    // first, so that the deadline is the only reason left to fail.
    EXPECT_EQ(handler.capture(std::nullopt, clock.now()), CaptureOutcome::failure(message::kSelectionChangedRetry));
    EXPECT_TRUE(reader.calls.empty());
}

TEST_F(CaptureTest, TextReadWhileTheUserActedFailsTheFinalCheck) {
    reader.answer = SelectionRead::of_text("Read.");
    // The key arrives inside the read, after the first checks have passed, so only a second check
    // after reading can catch it. The text may belong to a selection that no longer exists.
    reader.during_read = [&] { generation.raise(); };
    EXPECT_EQ(capture(), CaptureOutcome::failure(message::kSelectionChangedRetry));
}

TEST_F(CaptureTest, AClipboardChangeBetweenSavingAndCopyingSendsNoKey) {
    const std::vector<Entry> foreign = {{fake::kTextFormat, "written right after our save"}};
    // Writes at the moment the backup closes the clipboard. The backup is then out of date, and a
    // restore after copying would put old contents over the foreign ones, so the capture has to
    // stop before the first key.
    clipboard.on_close = [&] { clipboard.write(foreign, kOtherProcess); };
    EXPECT_EQ(capture(), CaptureOutcome::failure(message::kSelectionChanged));
    EXPECT_TRUE(keys.sent.empty());
    EXPECT_EQ(clipboard.contents, foreign);
    expect_clipboard_intact();
}

// The exchange on the requesting side.
TEST(CaptureExchange, AnswersSilentWithoutAQueueAndTimesOutWithoutAnAnswer) {
    fake::Clock clock;
    EXPECT_EQ(capture_exchange(nullptr, clock, 1), CaptureOutcome::silent());

    SelectionQueue closed;
    closed.close();
    EXPECT_EQ(capture_exchange(&closed, clock, 1), CaptureOutcome::silent());

    // A worker that never answers: the fake clock's instants lie in the real
    // past, so the 5 s wait ends at once.
    SelectionQueue queue;
    EXPECT_EQ(capture_exchange(&queue, clock, 1), CaptureOutcome::failure(message::kTimedOut));
    // The request stays queued after the requester has given up. Its own deadline of 4000 ms is
    // shorter than the 5 s wait, so a worker stops 1 s before the requester does.
    auto taken = queue.take_until(clock.now());
    ASSERT_TRUE(std::holds_alternative<SelectionMessage>(taken));
    auto& request = std::get<Capture>(std::get<SelectionMessage>(taken));
    EXPECT_EQ(request.id, 1u);
    EXPECT_EQ(request.deadline, clock.now() + Millis(4000));
}

// Over many random interleavings of a foreign writer, a user's key press, a
// source that answers Ctrl+Insert, Ctrl+C or neither, and the deadline: the
// user's clipboard is restored format for format or was replaced by a foreign
// writer, never lost or half restored, and the outcome fits the path.
TEST(CaptureProperty, TheUsersClipboardIsNeverLost) {
    // The fixed seed repeats the same runs with the same standard library, so the run number in
    // the trace is enough to find a failure again.
    std::mt19937 random(20261213);
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int run = 0; run < 2000; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // TestBody is pure virtual in GoogleTest's base class, so a fixture built by hand has to
        // define it. A new one for each run keeps scheduled writes and clipboard contents from
        // leaking into the next.
        struct Fixture : CaptureTest {
            void TestBody() override {}
        } f;
        const int source = pick(0, 2);  // 0: Ctrl+Insert, 1: Ctrl+C, 2: neither
        const bool copies_text = pick(0, 3) > 0;
        const std::vector<Entry> copied = copies_text ? std::vector<Entry>{{fake::kTextFormat, "Copied."}}
                                                      : std::vector<Entry>{{"8", "<image>"}};
        // Delays up to 400 ms pass the 300 ms mark, so some answers to Ctrl+Insert land during or
        // after the sending of Ctrl+C.
        if (source < 2) f.source_answers(source == 0 ? vk::kInsert : vk::kC, copied, Millis(pick(0, 400)));
        const std::vector<Entry> foreign = {{fake::kTextFormat, "foreign"}, {"2", "<foreign bitmap>"}};
        const bool foreign_writes = pick(0, 2) == 0;
        if (foreign_writes) {
            // The range ends beyond the two seconds of waiting, so some writes fall due only after
            // the capture is over and change nothing.
            f.clock.after(Millis(pick(0, 2500)), [&f, foreign] { f.clipboard.write(foreign, kOtherProcess); });
        }
        const bool user_types = pick(0, 2) == 0;
        if (user_types) f.clock.after(Millis(pick(0, 2500)), [&f] { f.generation.raise(); });
        const std::uint64_t sequence_before = f.clipboard.sequence;
        // About one run in four gets a random deadline, which can expire at any stage, even
        // between the copy and the restore.
        const Millis deadline(pick(0, 3) == 0 ? pick(1, 4000) : 4000);

        const CaptureOutcome outcome = f.handler.capture(std::nullopt, f.clock.now() + deadline);

        f.expect_clipboard_intact();
        const bool intact = f.clipboard.contents == kUserClipboard;
        const bool replaced = foreign_writes && f.clipboard.contents == foreign;
        ASSERT_TRUE(intact || replaced) << "clipboard lost or half restored: source " << source << " text "
                                        << copies_text << " foreign " << foreign_writes << " user " << user_types
                                        << " deadline " << deadline.count() << " outcome " << outcome.text
                                        << " holds " << f.clipboard.contents.size();
        if (outcome.kind == CaptureOutcome::Kind::Text) {
            // Text may be returned only with the user's clipboard back in place, so a run in which
            // the foreign data remained must not end here.
            EXPECT_TRUE(intact);
            EXPECT_EQ(outcome.text, "Copied.");
            EXPECT_TRUE(copies_text && source < 2);
            continue;
        }
        ASSERT_EQ(outcome.kind, CaptureOutcome::Kind::Failure);
        const std::string& text = outcome.text;
        if (text == message::kNoResponse) {
            EXPECT_EQ(f.clipboard.sequence, sequence_before) << "nothing was touched";
        } else if (text == message::kNotText) {
            EXPECT_TRUE(intact);
            EXPECT_TRUE(!copies_text || foreign_writes);
        } else if (text == message::kSelectionChanged) {
            // This outcome needs a cause: a foreign write, a key press or a shortened deadline. An
            // undisturbed run must not report it.
            EXPECT_TRUE(foreign_writes || user_types || deadline < Millis(4000));
        } else {
            // The fakes refuse no opening and no format in these runs, so a failed backup or
            // restore would be wrong here too.
            ADD_FAILURE() << "unexpected outcome " << text;
        }
        if (replaced && !intact) {
            EXPECT_EQ(text, message::kSelectionChanged);
        }
        // Undisturbed, the slowest answer to Ctrl+Insert lands at 10 + 400 = 410 ms and to Ctrl+C
        // at 350 + 400 = 750 ms. Both are well within the two seconds, so reporting no response
        // would mean that a copy was overlooked.
        if (!foreign_writes && !user_types && deadline == Millis(4000) && source < 2) {
            EXPECT_NE(text, message::kNoResponse) << "the source answered";
        }
    }
}

}  // namespace
}  // namespace parsolet::testing
