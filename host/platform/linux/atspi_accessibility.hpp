// The accessibility tree of other applications over AT-SPI, spoken on a
// private D-Bus connection to the accessibility bus.
//
// libatspi is not used: in this process GTK's own accessibility bridge shares
// libatspi's one connection and dispatches it from the UI thread's main loop,
// so libatspi calls from the selection worker would run the bridge's handlers
// on the worker (or ours on the UI thread). A GDBus connection of our own is
// safe from any thread and every call on it carries its own time-out.
//
// The connection is opened on first use, on the selection worker, so start-up
// never waits for the accessibility bus; while it cannot be reached every
// query answers nothing, which the reader takes as unreadable.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/accessibility.hpp"
#include "platform/clock.hpp"
#include "platform/desktop.hpp"
#include "selection/selection_queue.hpp"

namespace parsolet {

// Every call's time-out, like the accessibility client's own.
inline constexpr Millis kAccessibilityCallTimeout{300};
// An application that let this many calls in a row time out is not asked
// again for a while, so that a hung one cannot hold up a reading for long.
inline constexpr int kTimeoutsBeforeUnresponsive = 2;
inline constexpr Millis kUnresponsiveFor{2000};
// The search for the focused element within the foreground window.
inline constexpr int kFocusSearchLimit = 400;
inline constexpr Millis kFocusSearchBudget{350};

// The document roles count as the Document control type.
ControlType control_type_of_role(std::uint32_t role);

// Roles of objects that begin a line of their own where they are embedded in
// their parent's text (paragraphs, headings, list items, table rows, ...).
bool is_block_role(std::uint32_t role);

// A state set as AT-SPI sends it: two 32-bit words, bit n of the set is bit n % 32 of word n / 32.
bool has_state(const std::vector<std::uint32_t>& states, std::uint32_t state);
// Off screen: not SHOWING or not VISIBLE.
bool is_offscreen_states(const std::vector<std::uint32_t>& states);

// The character offset, counted from 0 in `utf8`, of its last character that
// is not Unicode white space; none when there is none.
std::optional<std::int32_t> last_visible_character(std::string_view utf8);

// The top-level accessible of a window among an application's windows: the
// best by name equal to the title, then active state; only showing ones count.
struct WindowCandidate {
    std::string name;
    bool showing = false;
    bool active = false;
};
std::optional<std::size_t> choose_window_accessible(const std::vector<WindowCandidate>& candidates,
                                                    const std::string& title);

class AtspiConnection;

class AtspiAccessibility final : public AccessibilityTree {
public:
    explicit AtspiAccessibility(Desktop& desktop);
    ~AtspiAccessibility() override;
    AtspiAccessibility(const AtspiAccessibility&) = delete;
    AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

    // The focused element of the foreground window: its showing descendant
    // in the FOCUSED state, searched breadth-first within bounds.
    ElementPtr focused_element() override;
    // The application whose process owns the window (_NET_WM_PID), and among
    // its top-level accessibles the one of this window.
    ElementPtr element_of_window(WindowHandle window) override;
    std::shared_ptr<TreeWalker> raw_walker() override;
    std::shared_ptr<TreeWalker> control_walker() override;
    bool same_element(const ElementPtr& a, const ElementPtr& b) override;

private:
    Desktop& desktop_;
    std::shared_ptr<AtspiConnection> connection_;
    // The last window asked for and its element, kept for one reading.
    WindowHandle last_window_ = 0;
    ProcessId last_process_ = 0;
    std::string last_title_;
    ElementPtr last_window_element_;
    Instant last_window_time_{};
};

// Watches the accessibility bus for text-selection changes of the foreground
// window's application and posts them as the worker's window events. Runs on
// a thread of its own with its own main context and its own bus connection;
// while the bus cannot be reached it tries again now and then.
class AtspiSelectionEvents {
public:
    explicit AtspiSelectionEvents(Desktop& desktop);
    ~AtspiSelectionEvents();
    AtspiSelectionEvents(const AtspiSelectionEvents&) = delete;
    AtspiSelectionEvents& operator=(const AtspiSelectionEvents&) = delete;

    void start(const SelectionQueueSlot& queue);
    // Returns once nothing more can be posted.
    void stop();

    // The watcher thread's state, used by its callbacks.
    struct Watch;

private:
    Desktop& desktop_;
    std::unique_ptr<Watch> watch_;
    std::thread thread_;
};

}  // namespace parsolet
