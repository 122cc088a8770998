// The clipboard on a real (virtual) desktop: runs inside scripts/desktop-session.
//
// First the port alone, against other X clients: our own test program in its
// serving mode and xclip (which also moves large data through INCR). Then the
// copy fallback through the whole host: a drag in our test program, which has
// no accessibility and never sets PRIMARY, is offered without text, and a
// click on the trigger makes the program copy its selection while the user's
// clipboard is saved and put back. Last, the program itself (the real binary)
// makes such a copy and is ended in each way a program ends, with a clipboard
// manager running: the user's clipboard must outlive it.
#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_support.hpp"
#include "tray_client.hpp"
#include "platform/linux/linux_host.hpp"
#include "platform/linux/web_windows.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/x11_desktop.hpp"

// Last: Xlib's macros must not reach the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

namespace parsolet {
namespace {

using nlohmann::json;

// Generous: they only matter when something is wrong.
constexpr int kWaitSeconds = 40;

std::string run_program(std::vector<std::string> args, int seconds = kWaitSeconds) {
    return desktop::run_program(std::move(args), seconds);
}

using desktop::eventually;

// What xclip reads from CLIPBOARD as `target`, byte for byte.
std::string clipboard_as(const std::string& target) {
    return run_program({"xclip", "-selection", "clipboard", "-t", target, "-o"});
}

// xclip puts a file on CLIPBOARD and stays behind to serve it until it is taken over.
void xclip_put(const std::string& target, const std::string& path) {
    run_program({"sh", "-c", "exec xclip -selection clipboard -t \"$0\" -i \"$1\" >/dev/null 2>&1", target, path});
}

// The process of the client that made `window`, as the X server knows it.
std::optional<ProcessId> process_of(Display* display, Window window) {
    std::optional<ProcessId> pid;
    XResClientIdSpec asked{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (window != 0 && XResQueryClientIds(display, 1, &asked, &count, &ids) == Success) {
        for (long i = 0; i < count; ++i) {
            if (XResGetClientPid(&ids[i]) > 0) pid = static_cast<ProcessId>(XResGetClientPid(&ids[i]));
        }
        XResClientIdsDestroy(count, ids);
    }
    return pid;
}

// The process whose window is at that point of the screen: the window that a
// click there reaches.
std::optional<ProcessId> process_at(std::pair<int, int> point) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    const Window root = DefaultRootWindow(display);
    Window current = root;
    for (int depth = 0; depth < 32; ++depth) {
        Window child = 0;
        int x = 0, y = 0;
        if (!XTranslateCoordinates(display, root, current, point.first, point.second, &x, &y, &child) || !child) break;
        current = child;
    }
    const std::optional<ProcessId> pid = current == root ? std::nullopt : process_of(display, current);
    XCloseDisplay(display);
    return pid;
}

// The process that owns CLIPBOARD now, if any.
std::optional<ProcessId> clipboard_owner() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    const std::optional<ProcessId> pid =
        process_of(display, XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False)));
    XCloseDisplay(display);
    return pid;
}

// Asks CLIPBOARD's owner for several targets at once (MULTIPLE) from a client
// of its own; answers each target's bytes, none for a target refused.
std::vector<std::optional<std::string>> read_multiple(const std::vector<std::string>& targets) {
    std::vector<std::optional<std::string>> answers(targets.size());
    Display* display = XOpenDisplay(nullptr);
    if (!display) return answers;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom pairs_property = XInternAtom(display, "PARSOLET_TEST_PAIRS", False);
    std::vector<Atom> pairs;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        pairs.push_back(XInternAtom(display, targets[i].c_str(), False));
        pairs.push_back(XInternAtom(display, ("PARSOLET_TEST_" + std::to_string(i)).c_str(), False));
    }
    XChangeProperty(display, window, pairs_property, XInternAtom(display, "ATOM_PAIR", False), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, "MULTIPLE", False),
                      pairs_property, window, CurrentTime);
    XEvent event;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    bool answered = false;
    // XPending (which also sends the request) before every wait: the answer
    // may already have been taken in.
    do {
        while (!answered && XPending(display)) {
            XNextEvent(display, &event);
            if (event.type == SelectionNotify && event.xselection.requestor == window) answered = true;
        }
    } while (!answered && poll(&fd, 1, kWaitSeconds * 1000) > 0);
    const auto read = [&](Atom property) -> std::optional<std::pair<unsigned char*, unsigned long>> {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) != Success || type == 0) {
            if (data) XFree(data);
            return std::nullopt;
        }
        return std::make_pair(data, count);
    };
    if (answered && event.xselection.property == pairs_property) {
        if (auto listed = read(pairs_property)) {
            const auto* atoms = reinterpret_cast<const Atom*>(listed->first);
            for (std::size_t i = 0; i < targets.size() && 2 * i + 1 < listed->second; ++i) {
                if (atoms[2 * i + 1] == 0) continue;  // refused
                if (auto value = read(atoms[2 * i + 1])) {
                    answers[i] = std::string(reinterpret_cast<const char*>(value->first), value->second);
                    XFree(value->first);
                }
            }
            XFree(listed->first);
        }
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return answers;
}

// A folder of files that goes away with the test.
class Scratch {
public:
    Scratch() {
        gchar* folder = g_dir_make_tmp("parsolet-clipboard-XXXXXX", nullptr);
        if (folder) folder_ = folder;
        g_free(folder);
    }
    ~Scratch() {
        for (const std::string& path : files_) g_remove(path.c_str());
        if (!folder_.empty()) g_rmdir(folder_.c_str());
    }
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = folder_ + "/" + name;
        g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
        files_.push_back(path);
        return path;
    }

private:
    std::string folder_;
    std::vector<std::string> files_;
};

// Bytes of every value, NUL included, in an order that repeats rarely.
std::string binary_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A program of ours, ended with the test.
class Spawned {
public:
    // Starts it; with `ready_line`, waits until it printed that line.
    explicit Spawned(std::vector<std::string> args, const std::string& ready_line = "") {
        std::vector<gchar*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        gint out = -1;
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                      nullptr, &pid_, nullptr, ready_line.empty() ? nullptr : &out, nullptr, &error)) {
            ADD_FAILURE() << "cannot start " << args[0] << ": " << (error ? error->message : "");
            g_clear_error(&error);
            return;
        }
        if (ready_line.empty()) return;
        std::string printed;
        pollfd fd{out, POLLIN, 0};
        while (printed.find(ready_line + "\n") == std::string::npos && poll(&fd, 1, kWaitSeconds * 1000) > 0) {
            char buffer[256];
            const ssize_t got = read(out, buffer, sizeof buffer);
            if (got <= 0) break;
            printed.append(buffer, static_cast<std::size_t>(got));
        }
        close(out);
        ready_ = printed.find(ready_line + "\n") != std::string::npos;
    }
    ~Spawned() {
        if (pid_ && !ended()) kill(pid_, SIGTERM);
        if (pid_ && !reaped_) waitpid(pid_, nullptr, 0);
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    ProcessId pid() const { return static_cast<ProcessId>(pid_); }
    bool ready() const { return pid_ != 0 && ready_; }
    bool ended() {
        if (reaped_) return true;
        if (pid_ && waitpid(pid_, nullptr, WNOHANG) == pid_) reaped_ = true;
        return reaped_;
    }

private:
    GPid pid_ = 0;
    bool ready_ = true;
    bool reaped_ = false;
};

// Our test program serving text and an image on CLIPBOARD; with a private
// target too, which it lists but will not hand out.
struct UserClipboard {
    static constexpr const char* kText = "Kept on the clipboard: gr\xC3\xBC\xC3\x9F" "e \xE4\xB8\xAD";
    static constexpr const char* kPrivate = "application/x-parsolet-private";
    Scratch files;
    const std::string image = binary_bytes(5000);
    std::unique_ptr<Spawned> owner;

    explicit UserClipboard(bool with_private = false) {
        std::vector<std::string> args = {PARSOLET_CLIPBOARD_APP, "serve",     "UTF8_STRING", files.write("text", kText),
                                         "image/png",            files.write("image", image)};
        if (with_private) args.insert(args.end(), {kPrivate, "-"});
        owner = std::make_unique<Spawned>(std::move(args), "owned");
    }
};

class ClipboardPort : public testing::Test {
public:
    static void SetUpTestSuite() {
        prepare_x11_threads();
        install_x11_error_handler();
    }
};

TEST_F(ClipboardPort, BackupAndRestoreKeepEveryTargetByteForByte) {
    X11Clipboard port;
    ASSERT_TRUE(port.window()) << "the clipboard has no connection";
    UserClipboard user;
    ASSERT_TRUE(user.owner->ready()) << "the test program did not take the clipboard";
    EXPECT_EQ(port.owner_process(), user.owner->pid());
    const std::uint64_t before = port.sequence_number();

    ASSERT_TRUE(port.try_open(*port.window()));
    EXPECT_FALSE(port.try_open(*port.window())) << "opened twice";
    const auto formats = port.formats();
    ASSERT_TRUE(formats);
    EXPECT_EQ(*formats, (std::vector<ClipboardFormat>{"UTF8_STRING", "image/png"}));
    std::vector<std::pair<ClipboardFormat, std::unique_ptr<ClipboardCopy>>> backup;
    for (const ClipboardFormat& format : formats.value_or(std::vector<ClipboardFormat>{})) {
        backup.emplace_back(format, port.duplicate(format));
        EXPECT_TRUE(backup.back().second) << format << " was not saved";
    }
    EXPECT_EQ(port.text(), std::string(UserClipboard::kText));
    EXPECT_FALSE(port.duplicate("application/x-nothing-here")) << "a target the owner does not have was saved";
    port.close();

    // Another program takes the clipboard: its owner lets go, the count rises.
    Scratch other;
    xclip_put("UTF8_STRING", other.write("other", "something else"));
    EXPECT_TRUE(eventually([&] { return port.sequence_number() > before; })) << "the owner change was not counted";
    EXPECT_TRUE(eventually([&] { return user.owner->ended(); })) << "the first owner still holds the clipboard";
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "something else");

    ASSERT_TRUE(port.try_open(*port.window()));
    ASSERT_TRUE(port.empty());
    for (auto& [format, copy] : backup) {
        ASSERT_TRUE(copy);
        EXPECT_TRUE(port.set(format, copy)) << format;
        EXPECT_FALSE(copy) << "the clipboard did not take " << format;
    }
    port.close();

    EXPECT_EQ(port.owner_process(), static_cast<ProcessId>(getpid()));
    const std::string targets = clipboard_as("TARGETS");
    EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    EXPECT_EQ(clipboard_as("UTF8_STRING"), UserClipboard::kText);
    EXPECT_TRUE(clipboard_as("image/png") == user.image) << "the image came back changed";
}

TEST_F(ClipboardPort, ATargetItsOwnerWillNotHandOutCannotBeSaved) {
    X11Clipboard port;
    ASSERT_TRUE(port.window()) << "the clipboard has no connection";
    UserClipboard user(/*with_private=*/true);
    ASSERT_TRUE(user.owner->ready()) << "the test program did not take the clipboard";
    ASSERT_TRUE(port.try_open(*port.window()));
    EXPECT_EQ(port.formats(), (std::optional<std::vector<ClipboardFormat>>{
                                  {"UTF8_STRING", "image/png", UserClipboard::kPrivate}}));
    EXPECT_TRUE(port.duplicate("image/png"));
    EXPECT_FALSE(port.duplicate(UserClipboard::kPrivate));
    port.close();
}

TEST_F(ClipboardPort, RestoredTargetsAreServedSeveralAtOnce) {
    X11Clipboard port;
    ASSERT_TRUE(port.window()) << "the clipboard has no connection";
    UserClipboard user;
    ASSERT_TRUE(user.owner->ready()) << "the test program did not take the clipboard";
    ASSERT_TRUE(port.try_open(*port.window()));
    std::unique_ptr<ClipboardCopy> text = port.duplicate("UTF8_STRING");
    std::unique_ptr<ClipboardCopy> image = port.duplicate("image/png");
    ASSERT_TRUE(port.empty());
    ASSERT_TRUE(port.set("UTF8_STRING", text));
    ASSERT_TRUE(port.set("image/png", image));
    port.close();

    const auto answers = read_multiple({"image/png", "application/x-not-there", "UTF8_STRING"});
    EXPECT_TRUE(answers[0] == user.image) << "the image came back changed";
    EXPECT_FALSE(answers[1]) << "a target that is not there was answered";
    EXPECT_EQ(answers[2], std::string(UserClipboard::kText));
}

TEST_F(ClipboardPort, LargeDataTravelsThroughIncrBothWays) {
    X11Clipboard port;
    ASSERT_TRUE(port.window()) << "the clipboard has no connection";
    // Larger than one request of xclip's and of ours: both hand it over in pieces.
    const std::string large = binary_bytes(3 * 1024 * 1024 + 17);
    Scratch files;
    std::uint64_t count = port.sequence_number();
    xclip_put("image/png", files.write("large", large));
    ASSERT_TRUE(eventually([&] { return port.sequence_number() > count; })) << "xclip did not take the clipboard";

    ASSERT_TRUE(port.try_open(*port.window()));
    EXPECT_EQ(port.formats(), (std::optional<std::vector<ClipboardFormat>>{{"image/png"}}));
    std::unique_ptr<ClipboardCopy> copy = port.duplicate("image/png");
    EXPECT_FALSE(port.text()) << "an image was read as text";
    port.close();
    ASSERT_TRUE(copy) << "the large image was not saved";

    count = port.sequence_number();
    xclip_put("UTF8_STRING", files.write("small", "small"));
    ASSERT_TRUE(eventually([&] { return port.sequence_number() > count; }));

    ASSERT_TRUE(port.try_open(*port.window()));
    ASSERT_TRUE(port.empty());
    ASSERT_TRUE(port.set("image/png", copy));
    port.close();
    const std::string back = clipboard_as("image/png");
    EXPECT_EQ(back.size(), large.size());
    EXPECT_TRUE(back == large) << "the large image came back changed";
    // A second requestor gets it whole too.
    EXPECT_TRUE(clipboard_as("image/png") == large);
}

TEST_F(ClipboardPort, AnEmptyClipboardIsSavedAsNothingAndHasNoOwner) {
    X11Clipboard port;
    ASSERT_TRUE(port.window()) << "the clipboard has no connection";
    {
        // An owner that goes away leaves CLIPBOARD without one.
        UserClipboard user;
        ASSERT_TRUE(user.owner->ready());
    }
    EXPECT_TRUE(eventually([&] { return !port.owner_process(); })) << "the clipboard still has an owner";
    ASSERT_TRUE(port.try_open(*port.window()));
    EXPECT_EQ(port.formats(), (std::optional<std::vector<ClipboardFormat>>{std::vector<ClipboardFormat>{}}));
    EXPECT_FALSE(port.text());
    port.close();
}

// What the program put back on CLIPBOARD outlives it where a clipboard
// manager runs: at its end the port asks the manager to save it.
TEST_F(ClipboardPort, AClipboardManagerSavesWhatThePortHeldWhenItEnds) {
    Spawned manager({PARSOLET_CLIPBOARD_APP, "manager"}, "managing");
    ASSERT_TRUE(manager.ready()) << "the clipboard manager did not start";
    std::string image;
    {
        X11Clipboard port;
        ASSERT_TRUE(port.window()) << "the clipboard has no connection";
        UserClipboard user;
        ASSERT_TRUE(user.owner->ready()) << "the test program did not take the clipboard";
        image = user.image;
        ASSERT_TRUE(port.try_open(*port.window()));
        std::unique_ptr<ClipboardCopy> text = port.duplicate("UTF8_STRING");
        std::unique_ptr<ClipboardCopy> png = port.duplicate("image/png");
        ASSERT_TRUE(port.empty());
        ASSERT_TRUE(port.set("UTF8_STRING", text));
        ASSERT_TRUE(port.set("image/png", png));
        port.close();
        EXPECT_EQ(port.owner_process(), static_cast<ProcessId>(getpid()));
    }
    // The manager took over before the port's end returned.
    EXPECT_EQ(clipboard_as("UTF8_STRING"), UserClipboard::kText);
    EXPECT_TRUE(clipboard_as("image/png") == image) << "the image came back changed";
    X11Clipboard reader;
    EXPECT_EQ(reader.owner_process(), manager.pid()) << "the manager does not own the clipboard";
}

// The whole host, started once in this process.
class CopyFallback : public testing::Test {
public:
    static void SetUpTestSuite() { desktop::start_host("parsolet-clipboard-desktop-test", host); }

    static json run_in_page(const std::string& label, const std::string& body) {
        return desktop::run_in_page(host->windows(), label, body);
    }
    static json seen(const std::string& name) { return desktop::seen(host->windows(), name); }
    static json next_event(const std::string& name, std::size_t count) {
        return desktop::next_event(host->windows(), name, count, kWaitSeconds);
    }

    static inline LinuxHost* host = nullptr;
};

// Our test program's window with one line of text, in front.
class TextProgram {
public:
    static constexpr const char* kLine = "Grammar lives in plain windows too.";

    TextProgram()
        : title_("parsolet-copy-source-" + std::to_string(++count_)),
          process_({PARSOLET_CLIPBOARD_APP, "window", title_, kLine}) {
        id_ = desktop::find_in_front({"--onlyvisible", "--name", "^" + title_ + "$"}, kWaitSeconds);
        if (!id_.empty()) geometry_ = desktop::window_geometry(id_);
    }
    bool ready() const { return !id_.empty() && geometry_.has_value(); }
    // What went wrong when it is not ready.
    std::string state() const { return "window '" + id_ + "'" + (geometry_ ? "" : " without a geometry"); }
    const std::string& id() const { return id_; }
    // Where the line's character boundary `column` is ("fixed": 6 pixels a
    // character, the text 10 pixels from the left, its middle 30 from the top).
    std::pair<int, int> at(int column) const { return {geometry_->x + 10 + column * 6, geometry_->y + 30}; }

private:
    static inline int count_ = 0;
    std::string title_;
    Spawned process_;
    std::string id_;
    std::optional<desktop::Geometry> geometry_;
};

// Selects the program's whole line with a drag, which is offered without its
// text, shows the trigger and clicks it. False when any step did not happen.
::testing::AssertionResult click_trigger_after_drag(const TextProgram& program) {
    const std::size_t gestures = CopyFallback::seen("selection-gesture").size();
    const int length = static_cast<int>(std::string(TextProgram::kLine).size());
    desktop::drag(program.at(0), program.at(length));
    json gesture = CopyFallback::next_event("selection-gesture", gestures);
    if (!gesture.is_object()) return ::testing::AssertionFailure() << "no selection-gesture after a drag";
    // Nothing can read the selection: it is offered without its text.
    if (!gesture["text"].is_null()) return ::testing::AssertionFailure() << "offered with text: " << gesture.dump();

    CopyFallback::run_in_page("main", "await window.__PARSOLET__.invoke('trigger_show', {id: " + gesture["id"].dump() +
                                          "}); return null;");
    // Shown beside the selection's end (8 logical pixels right of and below
    // it); the window manager may take a moment to move a window shown before.
    const std::pair<int, int> end = program.at(length);
    std::optional<PhysicalRect> trigger;
    const bool shown = eventually([&] {
        trigger = CopyFallback::host->windows().frame_rect("trigger");
        return trigger && std::abs(trigger->left - (end.first + 8)) <= 16 && std::abs(trigger->top - (end.second + 8)) <= 16;
    });
    if (!shown) {
        return ::testing::AssertionFailure() << "the trigger is not beside the selection's end: "
                                             << (trigger ? std::to_string(trigger->left) + "," + std::to_string(trigger->top)
                                                         : "nowhere");
    }
    if (desktop::active_window() != program.id()) return ::testing::AssertionFailure() << "the trigger took the focus";
    // GTK counts the trigger as mapped before the window manager has shown
    // it: the click waits until it would reach the trigger.
    const std::pair<int, int> centre{trigger->left + trigger->width / 2, trigger->top + trigger->height / 2};
    if (!eventually([&] { return process_at(centre) == static_cast<ProcessId>(getpid()); })) {
        return ::testing::AssertionFailure() << "the trigger never came to the top at its place";
    }
    desktop::click(centre);
    return ::testing::AssertionSuccess();
}

TEST_F(CopyFallback, ACopyGivesTheSelectedTextAndPutsTheUsersClipboardBack) {
    desktop::record_events(host->windows(), {"selection-gesture", "trigger-clicked", "trigger-failed"});
    UserClipboard user;
    ASSERT_TRUE(user.owner->ready()) << "the test program did not take the clipboard";
    TextProgram program;
    ASSERT_TRUE(program.ready()) << "the test program's window did not appear: " << program.state();

    const std::size_t clicks = seen("trigger-clicked").size();
    ASSERT_TRUE(click_trigger_after_drag(program));
    json clicked = next_event("trigger-clicked", clicks);
    ASSERT_TRUE(clicked.is_object()) << "no trigger-clicked; failures: " << seen("trigger-failed").dump();
    EXPECT_EQ(clicked["text"], TextProgram::kLine);

    // The user's clipboard holds both targets again, as they were.
    EXPECT_EQ(clipboard_as("UTF8_STRING"), UserClipboard::kText);
    EXPECT_TRUE(clipboard_as("image/png") == user.image) << "the image came back changed";
}

TEST_F(CopyFallback, AClipboardThatCannotBeSavedWholeIsLeftAloneAndNothingIsCopied) {
    desktop::record_events(host->windows(), {"selection-gesture", "trigger-clicked", "trigger-failed"});
    UserClipboard user(/*with_private=*/true);
    ASSERT_TRUE(user.owner->ready()) << "the test program did not take the clipboard";
    TextProgram program;
    ASSERT_TRUE(program.ready()) << "the test program's window did not appear: " << program.state();

    const std::size_t failures = seen("trigger-failed").size();
    ASSERT_TRUE(click_trigger_after_drag(program));
    EXPECT_EQ(next_event("trigger-failed", failures), "未能完整备份剪贴板，为保留原有内容，本次没有执行复制。")
        << "handed over instead: " << seen("trigger-clicked").dump();
    // No copy was asked for: the user's program still owns the clipboard.
    EXPECT_FALSE(user.owner->ended()) << "the clipboard was taken over";
    EXPECT_EQ(clipboard_as("UTF8_STRING"), UserClipboard::kText);
}

// --- The clipboard at the program's end ---------------------------------------------

// Every data target on CLIPBOARD with its bytes, as another program reads them.
using ClipboardContents = std::map<std::string, std::string>;

ClipboardContents clipboard_contents() {
    std::istringstream listed(clipboard_as("TARGETS"));
    std::vector<std::string> offered;
    for (std::string line; std::getline(listed, line);) offered.push_back(line);
    ClipboardContents contents;
    for (const std::string& target : x11_clipboard::data_targets(offered)) contents[target] = clipboard_as(target);
    return contents;
}

std::string describe(const ClipboardContents& contents) {
    std::string text;
    for (const auto& [target, bytes] : contents) {
        text += (text.empty() ? "" : ", ") + target + " (" + std::to_string(bytes.size()) + " bytes)";
    }
    return text.empty() ? "nothing" : text;
}

// The program as its user starts it, its end watched from the main loop.
class Program {
public:
    Program() {
        gchar* argv[] = {const_cast<gchar*>(PARSOLET_HOST_BINARY), nullptr};
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_, &error)) {
            ADD_FAILURE() << "cannot start the program: " << (error ? error->message : "");
            g_clear_error(&error);
            return;
        }
        g_child_watch_add(
            pid_,
            [](GPid child, gint status, gpointer self) {
                static_cast<Program*>(self)->status_.emplace(status);
                g_spawn_close_pid(child);
            },
            this);
    }
    ~Program() {
        if (pid_ == 0) return;
        if (!status_) kill(pid_, SIGKILL);
        desktop::pump_until([&] { return status_.has_value(); }, kWaitSeconds);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    ProcessId pid() const { return static_cast<ProcessId>(pid_); }
    // The wait status once it has ended.
    const std::optional<int>& status() const { return status_; }
    bool wait_for_end() { return desktop::pump_until([&] { return status_.has_value(); }, kWaitSeconds); }

    // Its trigger, once on screen: the one small window that carries its
    // _NET_WM_PID; with its place.
    std::optional<std::pair<Window, desktop::Geometry>> shown_trigger() const {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return std::nullopt;
        const Atom net_pid = XInternAtom(display, "_NET_WM_PID", False);
        const Window root = DefaultRootWindow(display);
        std::optional<std::pair<Window, desktop::Geometry>> found;
        std::vector<Window> pending = {root};
        while (!pending.empty() && !found) {
            const Window window = pending.back();
            pending.pop_back();
            Window parent = 0, top = 0;
            Window* children = nullptr;
            unsigned count = 0;
            if (XQueryTree(display, window, &top, &parent, &children, &count)) {
                pending.insert(pending.end(), children, children + count);
                if (children) XFree(children);
            }
            XWindowAttributes attributes;
            if (window == root || !XGetWindowAttributes(display, window, &attributes) ||
                attributes.map_state != IsViewable || attributes.width > 64 || attributes.height > 64) {
                continue;
            }
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, window, net_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                   &data) == Success &&
                data && format == 32 && items == 1 && *reinterpret_cast<long*>(data) == static_cast<long>(pid_)) {
                int x = 0, y = 0;
                Window child = 0;
                XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
                found.emplace(window, desktop::Geometry{x, y, attributes.width, attributes.height});
            }
            if (data) XFree(data);
        }
        XCloseDisplay(display);
        return found;
    }

private:
    GPid pid_ = 0;
    std::optional<int> status_;
};

// Makes the program copy the text program's whole line as its user would: a
// drag, then a click on the trigger. Answers the trigger's window. A gesture
// made before the program's main page listens goes unseen, and nothing
// outside tells when it starts listening: the drag is made again until the
// trigger shows.
Window copy_through_the_trigger(const Program& program, const TextProgram& text) {
    constexpr int kAttempts = 8;
    constexpr int kTriggerSeconds = 8;
    const int length = static_cast<int>(std::string(TextProgram::kLine).size());
    std::optional<std::pair<Window, desktop::Geometry>> trigger;
    for (int attempt = 0; attempt < kAttempts && !trigger; ++attempt) {
        desktop::pause_beyond_double_click();
        desktop::drag(text.at(0), text.at(length));
        eventually([&] { return (trigger = program.shown_trigger()).has_value(); }, kTriggerSeconds);
    }
    if (!trigger) {
        ADD_FAILURE() << "the program never showed its trigger after a drag";
        return 0;
    }
    const desktop::Geometry& shown = trigger->second;
    const std::pair<int, int> centre{shown.x + shown.width / 2, shown.y + shown.height / 2};
    if (!eventually([&] { return process_at(centre) == program.pid(); })) {
        ADD_FAILURE() << "the trigger never came to the top at its place";
        return 0;
    }
    desktop::click(centre);
    return trigger->first;
}

// One way the program's end comes, and how its end shows in its wait status.
struct ExitWay {
    enum class By { TrayQuit, Signal, DisplayConnectionClosed };
    const char* name;
    By by;
    int signal = 0;     // for By::Signal: the signal sent, which also ends the process
    int exit_code = 0;  // otherwise: the status it exits with
    // A manager that never answers gets nothing, and must not keep the program from ending.
    bool manager_answers = true;
};

void PrintTo(const ExitWay& way, std::ostream* out) { *out << way.name; }

// Asks the program to end in that way; false when the request could not be made.
::testing::AssertionResult end_program(const ExitWay& way, Program& program, desktop::TrayClient& tray,
                                       Window trigger) {
    switch (way.by) {
    case ExitWay::By::TrayQuit:
        // An item asked for while the main page rebuilds the menu is gone: asked again.
        if (!desktop::pump_until([&] { return tray.click("退出Parsolet") || program.status(); }, kWaitSeconds)) {
            return ::testing::AssertionFailure() << "the tray's quit could not be chosen: " << tray.describe();
        }
        return ::testing::AssertionSuccess();
    case ExitWay::By::Signal:
        if (kill(static_cast<pid_t>(program.pid()), way.signal) != 0) {
            return ::testing::AssertionFailure() << "kill failed";
        }
        return ::testing::AssertionSuccess();
    case ExitWay::By::DisplayConnectionClosed: {
        // The server closes the connection that made the trigger: the
        // toolkit's own. The program's other connections stay open.
        Display* display = XOpenDisplay(nullptr);
        if (!display) return ::testing::AssertionFailure() << "no display";
        XKillClient(display, trigger);
        XSync(display, False);
        XCloseDisplay(display);
        return ::testing::AssertionSuccess();
    }
    }
    return ::testing::AssertionFailure() << "unknown way";
}

class ClipboardAtExit : public testing::TestWithParam<ExitWay> {};

TEST_P(ClipboardAtExit, EndingHandsTheUsersClipboardToTheClipboardManager) {
    const ExitWay& way = GetParam();
    Spawned manager({PARSOLET_CLIPBOARD_APP, way.manager_answers ? "manager" : "silent-manager"}, "managing");
    ASSERT_TRUE(manager.ready()) << "the clipboard manager did not start";
    UserClipboard user;
    ASSERT_TRUE(user.owner->ready()) << "the test program did not take the clipboard";
    const ClipboardContents before = clipboard_contents();
    ASSERT_EQ(describe(before), "UTF8_STRING (" + std::to_string(std::string(UserClipboard::kText).size()) +
                                    " bytes), image/png (5000 bytes)");

    Program program;
    desktop::TrayClient tray;
    ASSERT_TRUE(tray.find_item(kWaitSeconds)) << "the program's tray item did not appear: " << tray.describe();
    TextProgram text;
    ASSERT_TRUE(text.ready()) << "the test program's window did not appear: " << text.state();
    const Window trigger = copy_through_the_trigger(program, text);
    ASSERT_NE(trigger, 0u);
    // The copy is done once the program has put the user's clipboard back and serves it.
    ASSERT_TRUE(eventually([&] { return clipboard_owner() == program.pid(); }))
        << "the program did not put the clipboard back";
    ASSERT_TRUE(eventually([&] { return clipboard_contents() == before; }))
        << "the program serves " << describe(clipboard_contents()) << " instead of " << describe(before);

    ASSERT_TRUE(end_program(way, program, tray, trigger));
    ASSERT_TRUE(program.wait_for_end()) << "the program did not end";
    const int status = *program.status();
    if (way.by == ExitWay::By::Signal) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == way.signal) << "wait status " << status;
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == way.exit_code) << "wait status " << status;
    }

    // Every target, byte for byte, now from the manager.
    const ClipboardContents after = clipboard_contents();
    const ClipboardContents expected = way.manager_answers ? before : ClipboardContents{};
    EXPECT_EQ(describe(after), describe(expected));
    EXPECT_TRUE(after == expected) << "the bytes of a target changed";
    EXPECT_EQ(clipboard_owner(), way.manager_answers ? std::optional<ProcessId>(manager.pid()) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, ClipboardAtExit,
                         testing::Values(ExitWay{"TrayQuit", ExitWay::By::TrayQuit, 0, 0},
                                         ExitWay{"Sigterm", ExitWay::By::Signal, SIGTERM},
                                         ExitWay{"Sigint", ExitWay::By::Signal, SIGINT},
                                         ExitWay{"Sighup", ExitWay::By::Signal, SIGHUP},
                                         ExitWay{"DisplayConnectionClosed", ExitWay::By::DisplayConnectionClosed, 0, 1},
                                         ExitWay{"SigtermWithASilentManager", ExitWay::By::Signal, SIGTERM, 0, false}),
                         [](const testing::TestParamInfo<ExitWay>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parsolet
