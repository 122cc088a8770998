// A small desktop for the selection tests: an editor (window 10, process 50)
// in front, a browser (window 20, process 60), and our own trigger and main
// windows (process 1), with a fake clock and a reader that answers as told.
#pragma once

#include <optional>
#include <vector>

#include "platform/fake/clock.hpp"
#include "platform/fake/desktop.hpp"
#include "platform/fake/selection_host.hpp"
#include "selection/selection_read.hpp"
#include "selection/selection_runtime.hpp"

namespace parsolet::testing {

// Gives a selection test its surroundings in one default-constructible struct: desktop, clock and
// host are fakes, while the runtime and the input generation are the types the program uses. The
// constructor fills the desktop with the four windows and tells the host which two are its own. A
// test then sets the reader's answer or hook, runs the code under test, and looks at the recorded
// reads and host events.
inline constexpr WindowHandle kEditor = 10;
inline constexpr ProcessId kEditorProcess = 50;
inline constexpr WindowHandle kBrowser = 20;
inline constexpr ProcessId kBrowserProcess = 60;
inline constexpr WindowHandle kTrigger = 900;
inline constexpr WindowHandle kMain = 901;
inline constexpr ProcessId kOwnProcess = 1;

class ScriptedReader final : public SelectionReading {
public:
    struct Call {
        WindowHandle window;
        ProcessId process;
        std::optional<ScreenPoint> point;
    };
    // The call is recorded before the hook runs and `answer` is copied after it, so a hook that
    // changes `answer` changes the result of this same read.
    SelectionRead read(WindowHandle window, ProcessId process, std::optional<ScreenPoint> point) override {
        calls.push_back(Call{window, process, point});
        // Lets a test change the desktop or the generation in the middle of a read. The check is
        // needed because calling an empty std::function throws.
        if (during_read) during_read();
        return answer;
    }
    SelectionRead answer = SelectionRead::of_text("Hello world.");
    std::vector<Call> calls;
    std::function<void()> during_read;
};

struct SelectionDesk {
    SelectionDesk() {
        desktop.own = kOwnProcess;
        desktop.add_window(kEditor, kEditorProcess, "notes.txt - Editor").class_name = "Editor";
        desktop.add_window(kBrowser, kBrowserProcess, "News - Browser").class_name = "Chrome_WidgetWin_1";
        desktop.add_window(kTrigger, kOwnProcess, "Parsolet");
        desktop.add_window(kMain, kOwnProcess, "Parsolet");
        desktop.foreground = kEditor;
        // The front window and the one under the pointer start out equal; a test about their
        // difference must change one.
        desktop.under_pointer = kEditor;
        host.trigger = kTrigger;
        host.main = kMain;
    }

    int gesture_events() const {
        int count = 0;
        // The comparison adds 1 or 0, so two gestures and one other event count as 2.
        for (const auto& [name, payload] : host.events) count += name == "selection-gesture";
        return count;
    }

    fake::Clock clock;
    fake::Desktop desktop;
    fake::SelectionHost host;
    SelectionRuntime runtime;
    InputGeneration generation;
    ScriptedReader reader;
};

}  // namespace parsolet::testing
