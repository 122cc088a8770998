// The selection capture's host state, shared by the selection worker and the
// UI thread's commands. The window memory and the candidates are guarded by
// `lock`, held only for short bookkeeping; `enabled` is atomic. Capture
// starts enabled.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace parsolet {

// A window in which a selection was recognised, with the place of that selection.
struct WindowRecord {
    std::string title;
    WindowHandle window = 0;  // the root owner window
    ProcessId process_id = 0;
    // The selection's place in the window's client area, in device-independent pixels.
    double anchor_x = 0;
    double anchor_y = 0;
    bool fallback_hint = false;  // the text may be copied through the clipboard
};

struct Candidate {
    WindowRecord record;
    std::uint64_t id = 0;
    std::uint64_t stamp = 0;  // the input generation the candidate belongs to
};

inline constexpr std::size_t kWindowMemorySize = 16;

struct SelectionRuntime {
    std::mutex lock;
    std::vector<WindowRecord> window_memory;  // most recent first, at most kWindowMemorySize
    std::optional<Candidate> offered;
    std::optional<Candidate> pressed;
    std::uint64_t next_id = 0;
    std::atomic<bool> enabled{true};
};

// Raised by every physical left-button press and every key press that the
// program did not inject; any stored value that differs from the current one
// means the user has done something since.
class InputGeneration {
public:
    std::uint64_t current() const { return value_.load(); }
    std::uint64_t raise() { return value_.fetch_add(1) + 1; }

private:
    std::atomic<std::uint64_t> value_{0};
};

// Both of these take the lock themselves.
// Removes every record of (window, process) and drops `offered` if it is of them.
void forget_window(SelectionRuntime& runtime, WindowHandle window, ProcessId process);
// Drops both candidates.
void drop_candidates(SelectionRuntime& runtime);

// A top-level window with its known process.
struct OwnedWindow {
    WindowHandle window = 0;
    ProcessId process = 0;
    friend bool operator==(const OwnedWindow&, const OwnedWindow&) = default;
};

// The root owner of `window` with its process; none when either is unknown.
std::optional<OwnedWindow> owned_root(Desktop& desktop, WindowHandle window);
// The root owner of the foreground window with its process, if both are known.
std::optional<OwnedWindow> foreground_root(Desktop& desktop);

// The foreground window is the candidate's (root owner and process); title and
// input are not looked at.
bool focus_test(Desktop& desktop, const WindowRecord& record);
// The focus test, the input generation equal to the stamp and the present
// title equal to the recorded one.
bool candidate_test(Desktop& desktop, const InputGeneration& generation, const Candidate& candidate);

// The window's scale: max(its scale, 1), 1 when unknown or not a number.
double window_scale(Desktop& desktop, WindowHandle window);
// A number rounded to the nearest 32-bit integer, clamped; NaN gives 0.
std::int32_t round_to_int32(double value);
// The record's anchor in screen pixels, when the window can still convert it.
std::optional<ScreenPoint> anchor_on_screen(Desktop& desktop, const WindowRecord& record);
// A screen point as the window's client place in device-independent pixels.
struct DipPoint {
    double x = 0;
    double y = 0;
};
std::optional<DipPoint> screen_to_dip(Desktop& desktop, WindowHandle window, ScreenPoint point);

}  // namespace parsolet
