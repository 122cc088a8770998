// Selection capture on a real (virtual) desktop: runs inside scripts/desktop-session.
// xterm offers its selection through PRIMARY only; mousepad, Chromium and a GTK
// window of our own are read through the accessibility bus. Driven with xdotool (XTest),
// as a user would: a drag selects and is offered, a single click is not, the
// trigger shows without taking the focus, and a click on it hands over the text.
#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_support.hpp"
#include "platform/linux/atspi_accessibility.hpp"
#include "platform/linux/linux_host.hpp"
#include "platform/linux/linux_selection.hpp"
#include "platform/linux/web_windows.hpp"
#include "platform/linux/x11_desktop.hpp"

namespace parsolet {
namespace {

using nlohmann::json;

// Generous: they only matter when something is wrong.
constexpr int kWaitSeconds = 40;
constexpr int kStartSeconds = 120;

bool pump_until(const std::function<bool()>& done, int seconds = kWaitSeconds) {
    return desktop::pump_until(done, seconds);
}

std::string run_program(std::vector<std::string> args, int seconds = kWaitSeconds) {
    return desktop::run_program(std::move(args), seconds);
}

using desktop::active_window;
using desktop::click;
using desktop::drag;
using desktop::Geometry;
using desktop::pause_beyond_double_click;
using desktop::trimmed;
using desktop::window_geometry;

// The first visible window that xdotool finds by `criteria`, waiting for it.
// Asked again and again rather than with --sync: xdotool ends on the error of
// a window that vanishes while it looks (closing and starting programs make many).
std::string first_window(const std::vector<std::string>& criteria, int seconds) {
    std::string id;
    desktop::pump_until([&] {
        std::vector<std::string> args = {"xdotool", "search", "--onlyvisible"};
        args.insert(args.end(), criteria.begin(), criteria.end());
        id = trimmed(run_program(args));
        id = id.substr(0, id.find('\n'));
        if (id.empty()) desktop::pump_for(100);
        return !id.empty();
    }, seconds);
    return id;
}

class SelectionDesktop : public testing::Test {
public:
    static void SetUpTestSuite() { desktop::start_host("parsolet-selection-desktop-test", host); }

    static json run_in_page(const std::string& label, const std::string& body) {
        return desktop::run_in_page(host->windows(), label, body);
    }

    // Installs listeners in the main page that keep every event of interest.
    static void record_events() {
        desktop::record_events(host->windows(), {"selection-gesture", "trigger-clicked", "trigger-failed"});
    }

    static json seen(const std::string& name) { return desktop::seen(host->windows(), name); }

    // Waits until `name` was seen more than `count` times; answers the latest.
    static json next_event(const std::string& name, std::size_t count) {
        return desktop::next_event(host->windows(), name, count, kWaitSeconds);
    }

    static inline LinuxHost* host = nullptr;
};

// An xterm showing known lines, in front.
class Xterm {
public:
    Xterm() {
        std::vector<std::string> args = {"xterm", "-geometry", "60x8+120+120", "-fa", "", "-fn", "fixed", "-title",
                                         "selection-xterm", "-e", "sh", "-c",
                                         "printf 'alpha beta gamma\\ndelta epsilon zeta\\n'; exec sleep 600"};
        std::vector<gchar*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, argv.data(), nullptr,
                           static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                           &pid_, &error)) {
            ADD_FAILURE() << "cannot start xterm: " << (error ? error->message : "");
            g_clear_error(&error);
            return;
        }
        id_ = desktop::find_in_front({"--onlyvisible", "--name", "^selection-xterm$"}, kStartSeconds);
        if (!id_.empty()) geometry_ = window_geometry(id_);
    }
    ~Xterm() {
        if (pid_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    void activate() { run_program({"xdotool", "windowactivate", "--sync", id_}); }
    bool ready() const { return !id_.empty() && geometry_.has_value(); }
    const std::string& id() const { return id_; }

    // The screen point of a character cell (column, row), at its middle.
    std::pair<int, int> cell(int column, int row) const {
        // The "fixed" font's cells are 6 by 13 pixels; the text starts after a 2 pixel border.
        return {geometry_->x + 2 + column * 6 + 3, geometry_->y + 2 + row * 13 + 6};
    }

private:
    GPid pid_ = 0;
    std::string id_;
    std::optional<Geometry> geometry_;
};

TEST_F(SelectionDesktop, DragInXtermIsOfferedAndTheTriggerHandsItsTextOver) {
    record_events();
    Xterm xterm;
    ASSERT_TRUE(xterm.ready()) << "xterm did not appear";

    // A drag over "alpha beta" selects it; the gesture carries the text.
    const std::size_t before = seen("selection-gesture").size();
    drag(xterm.cell(0, 0), xterm.cell(10, 0));
    json gesture = next_event("selection-gesture", before);
    ASSERT_TRUE(gesture.is_object()) << "no selection-gesture after a drag";
    EXPECT_EQ(gesture["text"], "alpha beta");
    ASSERT_TRUE(gesture["id"].is_number_unsigned());

    // The trigger shows beside the selection's end; xterm keeps the focus.
    run_in_page("main", "await window.__PARSOLET__.invoke('trigger_show', {id: " + gesture["id"].dump() +
                            "}); return null;");
    ASSERT_TRUE(pump_until([] { return SelectionDesktop::host->windows().is_mapped("trigger"); }))
        << "the trigger was not shown";
    // Beside the selection's end (8 logical pixels right of and below it); the
    // window manager may take a moment to move a window shown before.
    const auto end = xterm.cell(10, 0);
    std::optional<PhysicalRect> trigger;
    const bool placed = pump_until([&] {
        trigger = host->windows().frame_rect("trigger");
        return trigger && std::abs(trigger->left - (end.first + 8)) <= 16 &&
               std::abs(trigger->top - (end.second + 8)) <= 16;
    });
    ASSERT_TRUE(placed) << "the trigger is not beside the selection's end: "
                        << (trigger ? std::to_string(trigger->left) + "," + std::to_string(trigger->top) : "nowhere");
    EXPECT_EQ(active_window(), xterm.id()) << "the trigger took the focus";
    // The round button's own size (the desktop runs at scale 1).
    EXPECT_EQ(trigger->width, 28);
    EXPECT_EQ(trigger->height, 28);

    // A click on it hands the text over and hides it.
    const std::size_t clicks = seen("trigger-clicked").size();
    click({trigger->left + trigger->width / 2, trigger->top + trigger->height / 2});
    json clicked = next_event("trigger-clicked", clicks);
    ASSERT_TRUE(clicked.is_object()) << "no trigger-clicked; failures: " << seen("trigger-failed").dump();
    EXPECT_EQ(clicked["text"], "alpha beta");
    EXPECT_TRUE(pump_until([] { return !SelectionDesktop::host->windows().is_mapped("trigger"); }));
    // The main page goes on to open the panel with the text; the trigger itself never had the focus.
    EXPECT_FALSE(host->windows().is_active("trigger"));
    EXPECT_NE(active_window(), "") << "nothing has the focus";
}

TEST_F(SelectionDesktop, ASingleClickIsNotOffered) {
    record_events();
    Xterm xterm;
    ASSERT_TRUE(xterm.ready()) << "xterm did not appear";
    // The next event after the click is the drag that follows it.
    const std::size_t before = seen("selection-gesture").size();
    click(xterm.cell(3, 1));
    pause_beyond_double_click();
    drag(xterm.cell(6, 1), xterm.cell(13, 1));
    json gesture = next_event("selection-gesture", before);
    ASSERT_TRUE(gesture.is_object()) << "no selection-gesture after the drag";
    EXPECT_EQ(seen("selection-gesture").size(), before + 1) << "the single click was offered too";
    EXPECT_EQ(gesture["text"], "epsilon");
}

TEST_F(SelectionDesktop, ADoubleClickInXtermIsOfferedWithTheWord) {
    record_events();
    Xterm xterm;
    ASSERT_TRUE(xterm.ready()) << "xterm did not appear";
    const std::size_t before = seen("selection-gesture").size();
    const auto at = xterm.cell(8, 1);
    run_program({"xdotool", "mousemove", std::to_string(at.first), std::to_string(at.second), "click", "--repeat", "2",
                 "--delay", "80", "1"});
    json gesture = next_event("selection-gesture", before);
    ASSERT_TRUE(gesture.is_object()) << "no selection-gesture after a double click";
    EXPECT_EQ(gesture["text"], "epsilon");
}

TEST_F(SelectionDesktop, NothingIsOfferedWhileCaptureIsOff) {
    record_events();
    Xterm xterm;
    ASSERT_TRUE(xterm.ready()) << "xterm did not appear";
    run_in_page("main", "await window.__PARSOLET__.invoke('selection_set_enabled', {enabled: false}); return null;");
    const std::size_t before = seen("selection-gesture").size();
    drag(xterm.cell(0, 0), xterm.cell(5, 0));
    pause_beyond_double_click();
    // Switched on again, the next drag is the first thing offered.
    run_in_page("main", "await window.__PARSOLET__.invoke('selection_set_enabled', {enabled: true}); return null;");
    drag(xterm.cell(6, 0), xterm.cell(10, 0));
    json gesture = next_event("selection-gesture", before);
    ASSERT_TRUE(gesture.is_object()) << "no selection-gesture once capture was on again";
    EXPECT_EQ(seen("selection-gesture").size(), before + 1) << "a drag was offered while capture was off";
    EXPECT_EQ(gesture["text"], "beta");
}

TEST_F(SelectionDesktop, AKeyPressWithdrawsTheOfferAndHidesTheTrigger) {
    record_events();
    Xterm xterm;
    ASSERT_TRUE(xterm.ready()) << "xterm did not appear";
    const std::size_t before = seen("selection-gesture").size();
    drag(xterm.cell(6, 1), xterm.cell(13, 1));
    json gesture = next_event("selection-gesture", before);
    ASSERT_TRUE(gesture.is_object()) << "no selection-gesture after a drag";
    run_in_page("main", "await window.__PARSOLET__.invoke('trigger_show', {id: " + gesture["id"].dump() +
                            "}); return null;");
    ASSERT_TRUE(pump_until([] { return SelectionDesktop::host->windows().is_mapped("trigger"); }))
        << "the trigger was not shown";

    run_program({"xdotool", "key", "Right"});
    EXPECT_TRUE(pump_until([] { return !SelectionDesktop::host->windows().is_mapped("trigger"); }))
        << "the trigger stayed after a key press";
    // The withdrawn offer cannot be shown again.
    run_in_page("main", "await window.__PARSOLET__.invoke('trigger_show', {id: " + gesture["id"].dump() +
                            "}); return null;");
    EXPECT_FALSE(host->windows().is_mapped("trigger"));
}

// mousepad showing a file of one long word per line (a warning bar may sit
// above the text when it runs as root), in front.
class Mousepad {
public:
    Mousepad() {
        gchar* folder = g_dir_make_tmp("parsolet-mousepad-XXXXXX", nullptr);
        if (!folder) return;
        folder_ = folder;
        g_free(folder);
        std::string lines;
        for (int i = 0; i < 80; ++i) lines += std::string(kWord) + "\n";
        path_ = folder_ + "/words.txt";
        g_file_set_contents(path_.c_str(), lines.c_str(), static_cast<gssize>(lines.size()), nullptr);
        std::vector<std::string> args = {"mousepad", "--disable-server", path_};
        std::vector<gchar*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (!g_spawn_async(nullptr, argv.data(), nullptr,
                           static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                    G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                           nullptr, nullptr, &pid_, nullptr)) {
            return;
        }
        // A GTK program can take long to start on a busy machine.
        id_ = desktop::find_in_front({"--onlyvisible", "--pid", std::to_string(pid_)}, kStartSeconds);
        if (!id_.empty()) geometry_ = window_geometry(id_);
    }
    ~Mousepad() {
        if (pid_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!path_.empty()) g_remove(path_.c_str());
        if (!folder_.empty()) g_rmdir(folder_.c_str());
    }
    bool ready() const { return !id_.empty() && geometry_.has_value(); }
    const std::string& id() const { return id_; }
    // A point on the text, below any bar: near the left, two thirds down.
    std::pair<int, int> on_text() const { return {geometry_->x + 40, geometry_->y + geometry_->height * 2 / 3}; }

    static constexpr const char* kWord = "grammarwordgrammarword";

private:
    GPid pid_ = 0;
    std::string folder_, path_, id_;
    std::optional<Geometry> geometry_;
};

TEST_F(SelectionDesktop, DoubleClickInMousepadIsOfferedAndKeepsItsFocus) {
    record_events();
    Mousepad mousepad;
    ASSERT_TRUE(mousepad.ready()) << "mousepad did not appear";
    const std::size_t before = seen("selection-gesture").size();
    const auto at = mousepad.on_text();
    run_program({"xdotool", "mousemove", std::to_string(at.first), std::to_string(at.second), "click", "--repeat", "2",
                 "--delay", "80", "1"});
    json gesture = next_event("selection-gesture", before);
    ASSERT_TRUE(gesture.is_object()) << "no selection-gesture after a double click";
    EXPECT_EQ(gesture["text"], Mousepad::kWord);

    run_in_page("main", "await window.__PARSOLET__.invoke('trigger_show', {id: " + gesture["id"].dump() +
                            "}); return null;");
    ASSERT_TRUE(pump_until([] { return SelectionDesktop::host->windows().is_mapped("trigger"); }))
        << "the trigger was not shown";
    EXPECT_EQ(active_window(), mousepad.id()) << "the trigger took the focus";
}

TEST_F(SelectionDesktop, AShiftClickInMousepadIsOfferedWithTheExtendedSelection) {
    record_events();
    Mousepad mousepad;
    ASSERT_TRUE(mousepad.ready()) << "mousepad did not appear";
    const auto at = mousepad.on_text();
    click(at);
    pause_beyond_double_click();
    const std::size_t before = seen("selection-gesture").size();
    run_program({"xdotool", "mousemove", std::to_string(at.first + 60), std::to_string(at.second), "keydown", "shift",
                 "click", "1", "keyup", "shift"});
    json gesture = next_event("selection-gesture", before);
    ASSERT_TRUE(gesture.is_object()) << "no selection-gesture after a Shift+click";
    ASSERT_TRUE(gesture["text"].is_string());
    const std::string text = gesture["text"];
    // Part of one line's word, some characters long: the span between the two clicks.
    EXPECT_GE(text.size(), 4u) << text;
    EXPECT_NE((std::string(Mousepad::kWord) + Mousepad::kWord).find(text), std::string::npos) << text;
}


// --- Read through the accessibility tree (AT-SPI) ----------------------------------

namespace a11y {

// Starts a program; its id, or 0 when it cannot be started.
GPid spawn(std::vector<std::string> args, std::vector<std::string> extra_environment = {}) {
    std::vector<gchar*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    gchar** environment = g_get_environ();
    for (const std::string& entry : extra_environment) {
        const auto equals = entry.find('=');
        environment = g_environ_setenv(environment, entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), TRUE);
    }
    GPid pid = 0;
    const bool started = g_spawn_async(nullptr, argv.data(), environment,
                                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                                G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                       nullptr, nullptr, &pid, nullptr);
    g_strfreev(environment);
    return started ? pid : 0;
}

void end(GPid pid) {
    if (!pid) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// The first visible window whose title is exactly `title`, waiting for it.
std::string window_named(const std::string& title) { return first_window({"--name", "^" + title + "$"}, kStartSeconds); }

// Waits until the window's program has joined the accessibility bus: a
// program registers there only a moment after its window shows.
bool joined_accessibility_bus(const std::string& id) {
    X11Desktop desktop;
    AtspiAccessibility tree(desktop);
    const WindowHandle window = std::stoull(id, nullptr, 0);
    return pump_until([&] {
        if (tree.element_of_window(window)) return true;
        desktop::pump_for(100);
        return false;
    });
}

void double_click(std::pair<int, int> at) {
    run_program({"xdotool", "mousemove", std::to_string(at.first), std::to_string(at.second), "click", "--repeat", "2",
                 "--delay", "80", "1"});
}

void shift_click(std::pair<int, int> at) {
    run_program({"xdotool", "mousemove", std::to_string(at.first), std::to_string(at.second), "keydown", "shift",
                 "click", "1", "keyup", "shift"});
}

void show_trigger(const json& gesture) {
    SelectionDesktop::run_in_page("main", "await window.__PARSOLET__.invoke('trigger_show', {id: " +
                                              gesture["id"].dump() + "}); return null;");
}

}  // namespace a11y

// A double click selects the whole word, which ends far to the right of the
// click: only the text's own character extents put the trigger there (without
// them it sits beside the release point).
TEST_F(SelectionDesktop, MousepadIsReadThroughItsAccessibilityTree) {
    record_events();
    Mousepad mousepad;
    ASSERT_TRUE(mousepad.ready()) << "mousepad did not appear";
    ASSERT_TRUE(a11y::joined_accessibility_bus(mousepad.id())) << "mousepad did not join the accessibility bus";
    const std::size_t before = seen("selection-gesture").size();
    const auto at = mousepad.on_text();
    a11y::double_click(at);
    json gesture = next_event("selection-gesture", before);
    ASSERT_TRUE(gesture.is_object()) << "no selection-gesture after a double click";
    EXPECT_EQ(gesture["text"], Mousepad::kWord);

    a11y::show_trigger(gesture);
    ASSERT_TRUE(pump_until([] { return SelectionDesktop::host->windows().is_mapped("trigger"); }))
        << "the trigger was not shown";
    // The trigger's corner lies 8 pixels right of and below the word's last
    // character. The click was at most 4 characters into the 22-character word
    // (40 pixels from the window's edge), so the word ends at least 12
    // characters (over 60 pixels in any legible font) right of the click; and
    // the bottom of the click's line lies between the click and one line
    // (under 24 pixels) below it.
    std::optional<PhysicalRect> trigger;
    const bool placed = pump_until([&] {
        trigger = host->windows().frame_rect("trigger");
        return trigger && trigger->left >= at.first + 8 + 60 && trigger->top >= at.second + 8 &&
               trigger->top <= at.second + 8 + 24;
    });
    EXPECT_TRUE(placed) << "the trigger is not beside the word's end: "
                        << (trigger ? std::to_string(trigger->left) + "," + std::to_string(trigger->top) : "nowhere")
                        << " after a double click at " << at.first << "," << at.second;
    EXPECT_EQ(active_window(), mousepad.id()) << "the trigger took the focus";
}

// Our own window of three fields, each a third of its height: a password
// field, a plain field, and a text view whose selection never becomes PRIMARY.
class FieldsWindow {
public:
    FieldsWindow() {
        pid_ = a11y::spawn({PARSOLET_FIELDS_WINDOW, kTitle});
        if (!pid_) return;
        id_ = a11y::window_named(kTitle);
        if (id_.empty()) return;
        run_program({"xdotool", "windowactivate", "--sync", id_});
        geometry_ = window_geometry(id_);
        accessible_ = a11y::joined_accessibility_bus(id_);
    }
    ~FieldsWindow() { a11y::end(pid_); }
    bool ready() const { return !id_.empty() && geometry_.has_value() && accessible_; }
    std::pair<int, int> password(int x) const { return row(0, x); }
    std::pair<int, int> plain(int x) const { return row(1, x); }
    std::pair<int, int> off_primary(int x) const { return row(2, x); }

    static constexpr const char* kTitle = "parsolet-fields-window";

private:
    std::pair<int, int> row(int index, int x) const {
        return {geometry_->x + x, geometry_->y + geometry_->height * (2 * index + 1) / 6};
    }

    GPid pid_ = 0;
    std::string id_;
    std::optional<Geometry> geometry_;
    bool accessible_ = false;
};

TEST_F(SelectionDesktop, APasswordFieldGivesNoEvent) {
    record_events();
    FieldsWindow window;
    ASSERT_TRUE(window.ready()) << "the fields window did not appear or did not join the accessibility bus";
    // The next event after the double click in the password field is the one in the plain field.
    const std::size_t before = seen("selection-gesture").size();
    a11y::double_click(window.password(30));
    pause_beyond_double_click();
    a11y::double_click(window.plain(30));
    json gesture = next_event("selection-gesture", before);
    ASSERT_TRUE(gesture.is_object()) << "no selection-gesture after the double click in the plain field";
    EXPECT_EQ(seen("selection-gesture").size(), before + 1) << "the password field was offered";
    EXPECT_EQ(gesture["text"], "plainwords");
}

// A selection made with the keyboard is offered once it settles (the key
// press itself withdraws everything). Here only the accessibility bus tells
// of it: the text view keeps its selection off PRIMARY.
TEST_F(SelectionDesktop, AKeyboardSelectionToldOnlyByTheAccessibilityBusIsOffered) {
    record_events();
    FieldsWindow window;
    ASSERT_TRUE(window.ready()) << "the fields window did not appear or did not join the accessibility bus";
    click(window.off_primary(4));  // the caret before the first word
    pause_beyond_double_click();
    const std::size_t before = seen("selection-gesture").size();
    run_program({"xdotool", "key", "ctrl+a"});
    json gesture = next_event("selection-gesture", before);
    ASSERT_TRUE(gesture.is_object()) << "no selection-gesture after Ctrl+A";
    EXPECT_EQ(gesture["text"], "keyboard selected words");
}

// Chromium with its accessibility switched on, showing a page of our own in an
// application window (no tool bar) at the screen's corner. Started once for
// the suite: it is slow to start. All its traffic goes to a dead loopback proxy.
class ChromiumSelection : public SelectionDesktop {
public:
    static void SetUpTestSuite() {
        if (!host) SelectionDesktop::SetUpTestSuite();
        gchar* folder = g_dir_make_tmp("parsolet-chromium-XXXXXX", nullptr);
        ASSERT_TRUE(folder);
        folder_ = folder;
        g_free(folder);
        const std::string page = folder_ + "/page.html";
        const std::string html = std::string(R"(<!doctype html><html><head><meta charset="utf-8"><title>)") + kTitle +
                                 R"(</title><style>
body { margin: 0; font: 32px/100px monospace; }
p { position: absolute; left: 60px; width: 900px; margin: 0; white-space: nowrap; }
</style></head><body>
<p style="top: 100px">alpha bravo charlie</p>
<p style="top: 300px">juxtaposition</p>
<p style="top: 500px">shift selected words</p>
</body></html>)";
        ASSERT_TRUE(g_file_set_contents(page.c_str(), html.c_str(), static_cast<gssize>(html.size()), nullptr));
        pid_ = a11y::spawn({"chromium", "--no-sandbox", "--force-renderer-accessibility", "--no-first-run",
                            "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
                            "--disable-sync", "--password-store=basic", "--proxy-server=http://127.0.0.1:9",
                            "--host-resolver-rules=MAP * ~NOTFOUND", "--user-data-dir=" + folder_ + "/profile",
                            "--window-position=0,0", "--window-size=1000,760", "--app=file://" + page},
                           {"ACCESSIBILITY_ENABLED=1"});
        ASSERT_NE(pid_, 0) << "cannot start chromium";
        id_ = a11y::window_named(kTitle);
        ASSERT_FALSE(id_.empty()) << "chromium's window did not appear";
    }

    static void TearDownTestSuite() {
        a11y::end(pid_);
        pid_ = 0;
        if (!folder_.empty()) run_program({"rm", "-rf", folder_});
    }

    void SetUp() override {
        record_events();
        run_program({"xdotool", "windowactivate", "--sync", id_});
        geometry_ = window_geometry(id_);
        ASSERT_TRUE(geometry_) << "chromium's window has no geometry";
    }

    // A point on the line of the paragraph at `top`. Its line is 100 pixels
    // tall; the title bar that Chromium draws inside its window (about 55
    // pixels) pushes the page down, so 100 pixels below `top` lies on the line
    // for any bar under 100 pixels, and near its middle for this one.
    std::pair<int, int> on_line(int x, int top) const { return {geometry_->x + x, geometry_->y + top + 100}; }

    static constexpr const char* kTitle = "parsolet-selection-page";
    static inline GPid pid_ = 0;
    static inline std::string folder_, id_;
    std::optional<Geometry> geometry_;
};

TEST_F(ChromiumSelection, ADragIsOfferedWithTheSelectedText) {
    const std::size_t before = seen("selection-gesture").size();
    // From the left half of the line's first letter to well past its end.
    drag(on_line(64, 100), on_line(800, 100));
    json gesture = next_event("selection-gesture", before);
    ASSERT_TRUE(gesture.is_object()) << "no selection-gesture after a drag";
    ASSERT_TRUE(gesture["text"].is_string()) << gesture.dump();
    EXPECT_EQ(trimmed(gesture["text"]), "alpha bravo charlie");
}

TEST_F(ChromiumSelection, ADoubleClickIsOfferedWithTheWord) {
    const std::size_t before = seen("selection-gesture").size();
    const auto at = on_line(110, 300);
    a11y::double_click(at);
    json gesture = next_event("selection-gesture", before);
    ASSERT_TRUE(gesture.is_object()) << "no selection-gesture after a double click";
    ASSERT_TRUE(gesture["text"].is_string()) << gesture.dump();
    EXPECT_EQ(trimmed(gesture["text"]), "juxtaposition");

    // Read from the page's accessibility tree, the trigger sits 8 pixels right
    // of the word's end: the click was 3 of the word's 13 letters in, and each
    // letter of the 32-pixel monospace font is over 15 pixels wide, so the end
    // lies over 150 pixels right of the click (PRIMARY alone would leave the
    // trigger beside the click). Vertically the end is the letters' bottom,
    // about 22 pixels below the line's middle, which the click is near.
    a11y::show_trigger(gesture);
    std::optional<PhysicalRect> trigger;
    const bool placed = pump_until([&] {
        trigger = host->windows().is_mapped("trigger") ? host->windows().frame_rect("trigger") : std::nullopt;
        return trigger && trigger->left >= at.first + 8 + 150 && trigger->top >= at.second + 8 - 40 &&
               trigger->top <= at.second + 8 + 40;
    });
    EXPECT_TRUE(placed) << "the trigger is not beside the word's end: "
                        << (trigger ? std::to_string(trigger->left) + "," + std::to_string(trigger->top) : "nowhere")
                        << " after a double click at " << at.first << "," << at.second;
    EXPECT_EQ(active_window(), id_) << "the trigger took the focus";
}

TEST_F(ChromiumSelection, AShiftClickIsOfferedWithTheExtendedSelection) {
    click(on_line(64, 500));
    pause_beyond_double_click();
    const std::size_t before = seen("selection-gesture").size();
    a11y::shift_click(on_line(800, 500));
    json gesture = next_event("selection-gesture", before);
    ASSERT_TRUE(gesture.is_object()) << "no selection-gesture after a Shift+click";
    ASSERT_TRUE(gesture["text"].is_string()) << gesture.dump();
    EXPECT_EQ(trimmed(gesture["text"]), "shift selected words");
}

// The gesture worker's double-click time is the desktop's, as GTK has it
// from XSETTINGS.
TEST(SelectionPlatform, TakesTheDesktopsDoubleClickTime) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkSettings* settings = gtk_settings_get_default();
    gint before = 0;
    g_object_get(settings, "gtk-double-click-time", &before, nullptr);
    g_object_set(settings, "gtk-double-click-time", 650, nullptr);
    {
        LinuxSelection selection;
        EXPECT_EQ(selection.desktop().double_click_time(), std::chrono::milliseconds(650));
    }
    g_object_set(settings, "gtk-double-click-time", before, nullptr);
}

}  // namespace
}  // namespace parsolet
