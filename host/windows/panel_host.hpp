// The panel window's host side: where it is placed, when it shows and hides,
// pinning, its height, and the one routine that ends a showing. Every
// operation except request_hide_check runs on the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "app/outcome.hpp"
#include "platform/threads.hpp"
#include "platform/windows.hpp"
#include "windows/panel_runtime.hpp"

namespace parsolet {

inline constexpr int kPanelMargin = 12;  // logical pixels between the pointer and the panel
inline constexpr double kPanelMinHeight = 180;
inline constexpr double kPanelMaxHeight = 720;
inline constexpr std::chrono::milliseconds kAutoHideDelay{80};

struct PanelPosition {
    int x = 0;
    int y = 0;
    bool operator==(const PanelPosition&) const = default;
};

// The outer top-left corner for a panel of `outer` size beside the pointer:
// right of and below it, to its left when the work area ends on the right,
// pushed up to the work area's bottom (never above its top) when it ends below.
PanelPosition place_panel(PhysicalPoint pointer, const PhysicalRect& work_area, double scale, PhysicalSize outer);

// The height the panel takes for the one the page asks for.
double clamp_panel_height(double height);

class PanelHost {
public:
    // `announce_hidden` broadcasts `panel-hidden` with the generation that ended.
    PanelHost(PanelRuntime& runtime, WindowSystem& windows, UiTimer& timer,
              std::function<void(std::uint64_t)> announce_hidden)
        : runtime_(runtime), windows_(windows), timer_(timer), announce_hidden_(std::move(announce_hidden)) {}

    Outcome<void> show(std::uint64_t generation);
    void hide(std::uint64_t generation);
    Outcome<void> set_pinned(bool pinned, std::uint64_t generation);
    Outcome<void> resize(double height);

    // Hides the panel and announces the end of the showing, at most once per showing.
    void hide_panel();

    // From any thread: the panel lost the focus or the foreground window changed.
    // At most one check is pending; it runs on the UI thread after kAutoHideDelay.
    void request_hide_check();
    // The check itself: another program in front hides an unpinned panel.
    void decide_hide();

private:
    PanelRuntime& runtime_;
    WindowSystem& windows_;
    UiTimer& timer_;
    std::function<void(std::uint64_t)> announce_hidden_;
};

}  // namespace parsolet
