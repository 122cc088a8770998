// The X11 ports against a real X server, without the host: runs inside
// scripts/desktop-session. What another application receives of the copy
// chord while the user holds modifier keys, the process behind a window
// whose program set no _NET_WM_PID, and the window-event watcher following
// remembered windows that are not in front.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/x11_desktop.hpp"
#include "selection/clipboard_capture.hpp"
#include "selection/selection_queue.hpp"

// Last: Xlib's macros (None, Status, Bool) must not reach the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace parsolet {

// For the checks below: what the watcher posts, compared and printed.
bool operator==(const WindowEvent& a, const WindowEvent& b) { return a.kind == b.kind && a.window == b.window; }
void PrintTo(const WindowEvent& event, std::ostream* out) {
    *out << (event.kind == WindowEventKind::NameChange ? "name change of " : "destruction of ") << event.window;
}

namespace {

// The test's own connection, as another application has its own.
class Connection {
public:
    Connection() : display_(XOpenDisplay(nullptr)) {}
    ~Connection() {
        if (display_) XCloseDisplay(display_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* get() const { return display_; }

private:
    Display* display_;
};

bool key_down(Display* display, KeyCode code) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    return (keys[code / 8] & (1 << (code % 8))) != 0;
}

// --- The copy chord ----------------------------------------------------------------

struct HeldCase {
    const char* name;
    std::vector<KeySym> held;
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.name; }

class CopyChord : public testing::TestWithParam<HeldCase> {};

TEST_P(CopyChord, TheApplicationGetsCtrlInsertAloneAndTheUsersKeysAreDownAgainAfterwards) {
    Connection connection;
    Display* display = connection.get();
    ASSERT_NE(display, nullptr);
    // A window that takes every key: mapped at once (no manager in between)
    // and holding the keyboard grab.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | KeyReleaseMask | StructureNotifyMask;
    const Window target = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 64, 64, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display, target);
    XEvent event;
    do {
        XNextEvent(display, &event);
    } while (event.type != MapNotify || event.xmap.window != target);
    ASSERT_EQ(XGrabKeyboard(display, target, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);

    // The user holds the case's keys.
    std::vector<KeyCode> held;
    for (KeySym sym : GetParam().held) {
        const KeyCode code = XKeysymToKeycode(display, sym);
        ASSERT_NE(code, 0) << "no key for " << XKeysymToString(sym);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        held.push_back(code);
    }
    XSync(display, False);
    while (XPending(display)) XNextEvent(display, &event);

    X11InputState state;
    X11KeyInjector keys(state);
    SteadyClock clock;
    send_copy_chord(keys, clock, vk::kInsert);
    // Every key event of the chord was handled by the server before it
    // returned: they are all here after one round trip.
    XSync(display, False);

    const KeyCode insert = XKeysymToKeycode(display, XK_Insert);
    std::vector<unsigned> insert_states;
    while (XPending(display)) {
        XNextEvent(display, &event);
        if (event.type == KeyPress && event.xkey.keycode == insert) insert_states.push_back(event.xkey.state & 0xFF);
    }
    EXPECT_EQ(insert_states, std::vector<unsigned>{ControlMask}) << "Insert went down with other modifiers";
    for (KeyCode code : held) EXPECT_TRUE(key_down(display, code)) << "key " << int(code) << " was not pressed again";
    EXPECT_FALSE(key_down(display, XKeysymToKeycode(display, XK_Control_L)));
    EXPECT_FALSE(key_down(display, insert));

    for (KeyCode code : held) XTestFakeKeyEvent(display, code, False, CurrentTime);
    XUngrabKeyboard(display, CurrentTime);
    XDestroyWindow(display, target);
    XSync(display, False);
}

INSTANTIATE_TEST_SUITE_P(
    Keyboards, CopyChord,
    testing::Values(HeldCase{"right_shift", {XK_Shift_R}}, HeldCase{"left_shift", {XK_Shift_L}},
                    HeldCase{"right_alt", {XK_Alt_R}}, HeldCase{"altgr", {XK_ISO_Level3_Shift}},
                    HeldCase{"left_super", {XK_Super_L}}, HeldCase{"right_super", {XK_Super_R}},
                    HeldCase{"right_ctrl", {XK_Control_R}},
                    HeldCase{"right_shift_left_alt_and_right_super", {XK_Shift_R, XK_Alt_L, XK_Super_R}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The process behind a window without _NET_WM_PID ---------------------------------

TEST(WindowProcess, AWindowWithoutItsPidPropertyIsTracedToItsProgramByTheServer) {
    int ready[2], hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        // A plain Xlib program: nothing sets _NET_WM_PID for it. Left unmapped,
        // so that it never becomes the active window (whose id a later
        // connection may be given again while the window manager still names it).
        close(ready[0]);
        close(hold[1]);
        Display* display = XOpenDisplay(nullptr);
        if (!display) _exit(1);
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 40, 40, 0, 0, 0);
        XStoreName(display, window, "no pid here");
        XSync(display, False);
        const unsigned long id = window;
        if (write(ready[1], &id, sizeof id) != sizeof id) _exit(1);
        char byte = 0;
        (void)!read(hold[0], &byte, 1);  // until the test lets go
        _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    unsigned long window = 0;
    const bool started = read(ready[0], &window, sizeof window) == sizeof window;
    close(ready[0]);
    if (started) {
        Connection connection;
        ASSERT_NE(connection.get(), nullptr);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(connection.get(), window, XInternAtom(connection.get(), "_NET_WM_PID", False), 0, 1, False,
                           AnyPropertyType, &type, &format, &count, &after, &data);
        if (data) XFree(data);
        EXPECT_EQ(type, 0u) << "the window was meant to have no _NET_WM_PID";

        X11Desktop desktop;
        EXPECT_EQ(desktop.process_of(window), static_cast<ProcessId>(program));
    }
    close(hold[1]);
    int status = 0;
    waitpid(program, &status, 0);
    ASSERT_TRUE(started) << "the window's program did not start";
}

// --- Remembered windows in the background --------------------------------------------

// The next window event the watcher posted of a kind other than the
// foreground's and the selection's (which the window manager may cause).
std::optional<WindowEvent> next_window_event(SelectionQueue& queue) {
    // Generous: it only matters when the event never comes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        auto taken = queue.take_until(deadline);
        if (!std::holds_alternative<SelectionMessage>(taken)) return std::nullopt;
        auto* event = std::get_if<WindowEvent>(&std::get<SelectionMessage>(taken));
        if (event && (event->kind == WindowEventKind::NameChange || event->kind == WindowEventKind::Destroy)) {
            return *event;
        }
    }
}

TEST(WindowEventWatcher, ARememberedWindowsTitleChangeAndEndAreReportedWhileItIsNotInFront) {
    Connection connection;
    Display* display = connection.get();
    ASSERT_NE(display, nullptr);
    // Never mapped, so never in front.
    const Window first = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 40, 40, 0, 0, 0);
    const Window second = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 40, 40, 0, 0, 0);
    XStoreName(display, first, "first");
    XStoreName(display, second, "second");
    XSync(display, False);

    SelectionQueue queue;
    SelectionQueueSlot slot;
    slot.set(queue);
    InputGeneration generation;
    X11Desktop desktop;
    for (Window window : {first, second}) {
        ASSERT_NE(desktop.foreground_window(), window) << "the window must lie in the background";
    }
    X11InputState state;
    X11Observers observers(desktop, state);
    observers.start(slot, generation);
    observers.watch_remembered({first, second});

    XStoreName(display, first, "first, retitled");
    XSync(display, False);
    EXPECT_EQ(next_window_event(queue), (WindowEvent{WindowEventKind::NameChange, first}));

    // Forgotten: its next title change is not reported, the one after it of a
    // window still remembered is.
    observers.watch_remembered({second});
    XStoreName(display, first, "first, retitled again");
    XStoreName(display, second, "second, retitled");
    XSync(display, False);
    EXPECT_EQ(next_window_event(queue), (WindowEvent{WindowEventKind::NameChange, second}));

    XDestroyWindow(display, second);
    XSync(display, False);
    EXPECT_EQ(next_window_event(queue), (WindowEvent{WindowEventKind::Destroy, second}));

    observers.stop();
    XDestroyWindow(display, first);
    XSync(display, False);
}

}  // namespace
}  // namespace parsolet

int main(int argc, char** argv) {
    parsolet::prepare_x11_threads();
    parsolet::install_x11_error_handler();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
