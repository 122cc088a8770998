// What the selection logic asks of the program's own windows and pages.
//
// SelectionHost is used from the selection worker: its calls post to the UI
// thread and never wait. TriggerWindow is used on the UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/outcome.hpp"
#include "platform/desktop.hpp"

namespace parsolet {

class SelectionHost {
public:
    virtual ~SelectionHost() = default;
    // Native handles of the program's own windows, when they exist. Any thread.
    virtual std::optional<WindowHandle> trigger_window() = 0;
    virtual std::optional<WindowHandle> main_window() = 0;
    // Posts a task that hides the trigger window if it exists.
    virtual void hide_trigger() = 0;
    // Posts the panel's auto-hide check.
    virtual void panel_hide_check() = 0;
    // Posts the emission of an event to every page; a failure to emit is ignored.
    virtual void emit(std::string name, nlohmann::json payload) = 0;
};

// The trigger window (label `trigger`) as `trigger_show` places it.
class TriggerWindow {
public:
    virtual ~TriggerWindow() = default;
    virtual bool exists() = 0;
    // Scale factor of the window against 96 dots per inch; empty when unknown.
    virtual std::optional<double> scale() = 0;
    virtual Outcome<void> resize(std::int32_t width, std::int32_t height) = 0;
    virtual Outcome<void> move(ScreenPoint top_left) = 0;
    // Raises the window above all others and shows it without taking the focus.
    virtual Outcome<void> show_on_top_without_activating() = 0;
};

}  // namespace parsolet
