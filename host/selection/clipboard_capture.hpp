// The capture of a candidate's text when the trigger is clicked: the reader
// first; where it cannot read and a copy is allowed, the source application
// is made to copy its selection while the user's clipboard is saved and put
// back. Runs on the selection worker, one capture at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/clock.hpp"
#include "platform/desktop.hpp"
#include "platform/keys.hpp"
#include "platform/selection_host.hpp"
#include "selection/capture_outcome.hpp"
#include "selection/gesture_worker.hpp"
#include "selection/selection_queue.hpp"
#include "selection/selection_read.hpp"
#include "selection/selection_runtime.hpp"

namespace parsolet {

inline constexpr Millis kCaptureDeadline{4000};
inline constexpr Millis kCaptureWait{5000};
inline constexpr Millis kKeyPause{10};
inline constexpr Millis kOpenRetryPause{10};
inline constexpr int kOpenAttempts = 5;
inline constexpr Millis kCopyRound{25};
inline constexpr int kCopyRounds = 80;
inline constexpr Millis kCtrlCAfter{300};
inline constexpr Millis kSettleTime{50};

struct CapturePorts {
    SelectionRuntime& runtime;
    InputGeneration& generation;
    Desktop& desktop;
    SelectionHost& host;
    SelectionReading& reader;
    Clipboard& clipboard;
    KeyInjector& keys;
    Clock& clock;
};

class ClipboardCapture final : public CaptureHandler {
public:
    explicit ClipboardCapture(CapturePorts ports) : ports_(ports) {}

    CaptureOutcome capture(std::optional<std::uint64_t> id, Instant deadline) override;

private:
    struct Backup {
        std::vector<std::pair<ClipboardFormat, std::unique_ptr<ClipboardCopy>>> formats;
        std::uint64_t sequence = 0;  // the clipboard's sequence number while it was saved
    };

    std::optional<Candidate> take_candidate(std::optional<std::uint64_t> id);
    bool still_valid(const Candidate& candidate, Instant deadline);
    CaptureOutcome copy_through_clipboard(const Candidate& candidate, Instant deadline, WindowHandle owner);
    bool open_clipboard(WindowHandle owner);
    std::optional<Backup> save_clipboard(WindowHandle owner);
    std::optional<std::string> read_clipboard_text(WindowHandle owner);
    bool may_restore(const Candidate& candidate);
    bool restore(Backup& backup, WindowHandle owner, std::uint64_t expected_sequence);
    CaptureOutcome final_check(CaptureOutcome outcome, const Candidate& candidate);

    CapturePorts ports_;
};

// Whether two processes run one program: the same image name byte for byte,
// or both among the desktop's office suite images. False when either name
// cannot be had.
bool same_program(Desktop& desktop, ProcessId a, ProcessId b);

// The modifier keys that a copy chord must not go out with, each by its side,
// in the order they are released when held.
inline constexpr VirtualKey kChordModifiers[] = {vk::kLeftShift,  vk::kRightShift, vk::kLeftControl,
                                                 vk::kRightControl, vk::kLeftAlt,   vk::kRightAlt,
                                                 vk::kLeftWindows,  vk::kRightWindows};

// Ctrl+`key` as the application in front must see it: every modifier key the
// keyboard really holds is released first (either side: a right Shift still
// down would make it Ctrl+Shift+`key`), and those keys are pressed again
// afterwards, last released first, so the keyboard is left as the user holds
// it. Each event is followed by a pause of kKeyPause.
void send_copy_chord(KeyInjector& keys, Clock& clock, VirtualKey key);

// The requesting side of `trigger_clicked`: posts a Capture with a deadline
// 4 s away and waits at most 5 s for the answer. Silent when there is no
// queue or it is closed.
CaptureOutcome capture_exchange(SelectionQueue* queue, Clock& clock, std::optional<std::uint64_t> id);

}  // namespace parsolet
