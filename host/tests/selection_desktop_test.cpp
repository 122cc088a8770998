// Selection capture on a real (virtual) desktop: runs inside scripts/desktop-session.
// xterm offers its selection through PRIMARY only; mousepad is read through
// PRIMARY too until the accessibility tree is read. Driven with xdotool (XTest),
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
#include "platform/linux/linux_host.hpp"
#include "platform/linux/web_windows.hpp"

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

class SelectionDesktop : public testing::Test {
public:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "parsolet-selection-desktop-test";
        static char* args[] = {name, nullptr};
        static char** argv = args;
        auto started = LinuxHost::start(&argc, &argv, {});
        ASSERT_TRUE(started) << started.error();
        ASSERT_TRUE(started.value()) << "another copy of the host was already running on this display";
        host = std::move(started.value()).release();
    }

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

}  // namespace
}  // namespace parsolet
