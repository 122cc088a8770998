/*
 * Keeps the remembered windows and candidates tidy, checks a candidate against the present
 * desktop, and converts between device-independent client positions and physical screen pixels.
 * The two functions that change shared state take the runtime's lock themselves, so a caller must
 * not already hold it: std::mutex is not recursive. The tests and conversions take no lock; they
 * work on the records handed to them and ask the desktop afresh.
 */
#include "selection/selection_runtime.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace parsolet {

void forget_window(SelectionRuntime& runtime, WindowHandle window, ProcessId process) {
    std::lock_guard guard(runtime.lock);
    std::erase_if(runtime.window_memory, [&](const WindowRecord& record) {
        return record.window == window && record.process_id == process;
    });
    // Only `offered` is matched here; `pressed` stays as it is, even for the same window.
    if (runtime.offered && runtime.offered->record.window == window && runtime.offered->record.process_id == process) {
        runtime.offered.reset();
    }
}

void drop_candidates(SelectionRuntime& runtime) {
    std::lock_guard guard(runtime.lock);
    runtime.offered.reset();
    runtime.pressed.reset();
}

std::optional<OwnedWindow> owned_root(Desktop& desktop, WindowHandle window) {
    if (window == 0) return std::nullopt;
    auto root = desktop.root_owner(window);
    if (!root || *root == 0) return std::nullopt;
    auto process = desktop.process_of(*root);
    if (!process) return std::nullopt;
    return OwnedWindow{*root, *process};
}

std::optional<OwnedWindow> foreground_root(Desktop& desktop) {
    auto foreground = desktop.foreground_window();
    if (!foreground) return std::nullopt;
    return owned_root(desktop, *foreground);
}

bool focus_test(Desktop& desktop, const WindowRecord& record) {
    auto front = foreground_root(desktop);
    // Window handles can be reused after a window closes, so the process has to match as well.
    return front && front->window == record.window && front->process == record.process_id;
}

bool candidate_test(Desktop& desktop, const InputGeneration& generation, const Candidate& candidate) {
    if (!focus_test(desktop, candidate.record)) return false;
    if (generation.current() != candidate.stamp) return false;
    return desktop.title(candidate.record.window) == candidate.record.title;
}

double window_scale(Desktop& desktop, WindowHandle window) {
    auto scale = desktop.scale_of(window);
    if (!scale || std::isnan(*scale)) return 1.0;
    // A scale of 0.5 becomes 1.0, so screen_to_dip never divides by zero.
    return std::max(*scale, 1.0);
}

std::int32_t round_to_int32(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    // Both limits are tested before the cast because converting an out-of-range double to an
    // integer is undefined behaviour. Infinities end here too; 3e9 gives 2147483647.
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(rounded);
}

std::optional<ScreenPoint> anchor_on_screen(Desktop& desktop, const WindowRecord& record) {
    const double scale = window_scale(desktop, record.window);
    // At scale 1.5, an anchor of 10.4 becomes 15.6 and rounds to 16 physical pixels.
    const ClientPoint client{round_to_int32(record.anchor_x * scale), round_to_int32(record.anchor_y * scale)};
    return desktop.client_to_screen(record.window, client);
}

std::optional<DipPoint> screen_to_dip(Desktop& desktop, WindowHandle window, ScreenPoint point) {
    auto client = desktop.screen_to_client(window, point);
    if (!client) return std::nullopt;
    const double scale = window_scale(desktop, window);
    return DipPoint{client->x / scale, client->y / scale};
}

}  // namespace parsolet
