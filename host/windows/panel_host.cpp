/*
 * Places, shows, pins, resizes and hides the panel window through the window system, keeping its
 * state in the shared runtime. Each showing carries a generation number, and hide or pin requests
 * with an older number do nothing. Both ways of hiding, by request and by the delayed foreground
 * check, end in hide_panel, which announces the end of the showing. Operations that can fail stop
 * at the first failing window call and return its error.
 */
#include "windows/panel_host.hpp"

#include <algorithm>
#include <cmath>

#include "windows/window_definitions.hpp"

namespace parsolet {

namespace {

constexpr const char* kNoPanelText = "no panel";

// Rounds toward zero: 18.9 gives 18 and -3.7 gives -3.
long long truncated(double value) { return static_cast<long long>(std::trunc(value)); }

}  // namespace

// Example: pointer (1900, 1000), work area 1920 by 1040 at the origin, scale 1.5, panel 400 by
// 600. The margin is 18; 1918 + 400 passes the right edge, so x = 1900 - 18 - 400 = 1482, and 1018
// + 600 passes the bottom, so y = 1040 - 600 = 440.
PanelPosition place_panel(PhysicalPoint pointer, const PhysicalRect& work_area, double scale, PhysicalSize outer) {
    const long long margin = truncated(scale * kPanelMargin);
    const long long cx = truncated(pointer.x);
    const long long cy = truncated(pointer.y);
    const long long left = work_area.left;
    const long long top = work_area.top;
    const long long right = left + work_area.width;
    const long long bottom = top + work_area.height;

    long long x = cx + margin;
    if (cx + margin + outer.width > right) x = std::max(cx - margin - outer.width, left);
    long long y = cy + margin;
    if (cy + margin + outer.height > bottom) y = std::max(bottom - outer.height, top);
    return PanelPosition{static_cast<int>(x), static_cast<int>(y)};
}

double clamp_panel_height(double height) { return std::min(std::max(height, kPanelMinHeight), kPanelMaxHeight); }

Outcome<void> PanelHost::show(std::uint64_t generation) {
    if (!windows_.has_window(kPanelLabel)) return fail(kNoPanelText);
    // Stored before the window is touched, so a late hide meant for the previous showing no longer
    // matches.
    runtime_.generation.store(generation);
    runtime_.pinned.store(false);
    if (auto lowered = windows_.set_always_on_top(kPanelLabel, false); !lowered) return lowered;

    // Without a pointer position or a monitor under it, the panel shows where it was.
    if (auto pointer = windows_.pointer_position()) {
        if (auto monitor = windows_.monitor_at(static_cast<int>(truncated(pointer->x)),
                                               static_cast<int>(truncated(pointer->y)))) {
            auto outer = windows_.outer_size(kPanelLabel);
            if (!outer) return fail(outer.error());
            PanelPosition position = place_panel(*pointer, monitor->work_area, monitor->scale, *outer);
            if (auto moved = windows_.move_window(kPanelLabel, position.x, position.y); !moved) return moved;
        }
    }

    if (auto shown = windows_.show_window(kPanelLabel); !shown) return shown;
    // Set only after the window is shown, since hide_panel announces an end only when this is
    // true. If focusing then fails, the panel still counts as visible.
    runtime_.visible.store(true);
    return windows_.focus_window(kPanelLabel);
}

void PanelHost::hide(std::uint64_t generation) {
    if (generation == runtime_.generation.load()) hide_panel();
}

Outcome<void> PanelHost::set_pinned(bool pinned, std::uint64_t generation) {
    // A request from an earlier showing, or without a panel, is no error: it succeeds and changes
    // nothing.
    if (generation != runtime_.generation.load() || !windows_.has_window(kPanelLabel)) return {};
    if (auto set = windows_.set_always_on_top(kPanelLabel, pinned); !set) return set;
    runtime_.pinned.store(pinned);
    return {};
}

Outcome<void> PanelHost::resize(double height) {
    if (!windows_.has_window(kPanelLabel)) return fail(kNoPanelText);
    auto scale = windows_.scale_factor(kPanelLabel);
    if (!scale) return fail(scale.error());
    auto inner = windows_.inner_size(kPanelLabel);
    if (!inner) return fail(inner.error());
    // Dividing by the scale keeps the current width in logical units: 600 at scale 1.5 is passed
    // as 400.
    return windows_.set_inner_size(kPanelLabel, inner->width / *scale, clamp_panel_height(height));
}

void PanelHost::hide_panel() {
    runtime_.pinned.store(false);
    if (windows_.has_window(kPanelLabel)) {
        (void)windows_.set_always_on_top(kPanelLabel, false);
        (void)windows_.hide_window(kPanelLabel);
    }
    // The exchange lets only the first of several calls announce.
    if (runtime_.visible.exchange(false)) announce_hidden_(runtime_.generation.load());
}

void PanelHost::request_hide_check() {
    if (runtime_.hide_check_pending.exchange(true)) return;
    // If the timer refuses, the flag is cleared again; left set, it would block every later check.
    if (!timer_.post_after(kAutoHideDelay, [this] { decide_hide(); })) runtime_.hide_check_pending.store(false);
}

void PanelHost::decide_hide() {
    // Cleared first, so a change arriving during this check can schedule another.
    runtime_.hide_check_pending.store(false);
    if (!runtime_.visible.load() || runtime_.pinned.load()) return;
    auto foreground = windows_.foreground_process();
    // An unknown foreground process is no proof that another program is in front, so the panel
    // stays.
    if (!foreground || *foreground == 0) return;
    if (*foreground != windows_.own_process()) hide_panel();
}

}  // namespace parsolet
