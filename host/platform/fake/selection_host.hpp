// Records what the selection logic asked of the program's windows and pages.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/selection_host.hpp"

namespace parsolet::fake {

class SelectionHost final : public parsolet::SelectionHost {
public:
    std::optional<WindowHandle> trigger_window() override { return trigger; }
    std::optional<WindowHandle> main_window() override { return main; }
    void hide_trigger() override {
        ++hides;
        log.push_back("hide");
    }
    // Counted but not logged, so its order against hides and events is not recorded.
    void panel_hide_check() override { ++panel_checks; }
    void emit(std::string name, nlohmann::json payload) override {
        // Has to come before the next line, which moves `name` away.
        log.push_back("emit " + name);
        events.emplace_back(std::move(name), std::move(payload));
    }

    // Both windows exist by default, under different handles; a test sets one to nullopt to take
    // that window away.
    std::optional<WindowHandle> trigger = 900;
    std::optional<WindowHandle> main = 901;
    int hides = 0;
    int panel_checks = 0;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    // Hides and events in one sequence, which `hides` and `events` apart cannot show.
    std::vector<std::string> log;
};

class TriggerWindow final : public parsolet::TriggerWindow {
public:
    bool exists() override { return present; }
    std::optional<double> scale() override { return scale_factor; }
    Outcome<void> resize(std::int32_t w, std::int32_t h) override {
        // Returns before the size is stored, so a refused resize leaves the previous width and
        // height; the other refusals work the same way.
        if (refuse_resize) return fail("resize refused");
        width = w;
        height = h;
        return {};
    }
    Outcome<void> move(ScreenPoint point) override {
        if (refuse_move) return fail("move refused");
        position = point;
        // Runs with the new position stored but before the caller gets its result, so a test can
        // change things between a move and the show that follows.
        if (on_move) on_move();
        return {};
    }
    Outcome<void> show_on_top_without_activating() override {
        if (refuse_show) return fail("show refused");
        shown = true;
        return {};
    }

    bool present = true;
    // nullopt plays a window whose scale cannot be read.
    std::optional<double> scale_factor = 1.0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::optional<ScreenPoint> position;
    bool shown = false;
    bool refuse_resize = false;
    bool refuse_move = false;
    bool refuse_show = false;
    std::function<void()> on_move;
};

}  // namespace parsolet::fake
