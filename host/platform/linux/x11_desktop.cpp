/*
 * Answers questions about windows, monitors, the pointer and the selection by asking the X server,
 * injects key events, and turns recorded input and window changes into messages on the selection
 * queue. Queries run on a connection that belongs to the calling thread, while the observers open
 * connections of their own on two threads. All these connections are registered in one set, so
 * that the error handler can ignore their protocol errors and a query about a vanished window just
 * yields none or an empty string. X11InputState links the parts: the injector notes keycodes that
 * the recorder takes back, and the times of the last press and the last PRIMARY change decide
 * whether PRIMARY text may stand for the current selection.
 */
#include "platform/linux/x11_desktop.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

// Last: Xlib's macros (None, Status, Bool) must not reach the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

#include "platform/linux/x_resource.hpp"
#include "platform/office_suite.hpp"
#include "selection/input_messages.hpp"

namespace parsolet {

namespace {

// --- Our own connections and their errors -----------------------------------

std::mutex& own_displays_lock() {
    // A function-local static exists from the first call on, whatever the order in which other
    // statics are set up, and its initialization is thread-safe.
    static std::mutex lock;
    return lock;
}
// Callers hold own_displays_lock() for as long as they use the returned set.
std::set<Display*>& own_displays() {
    static std::set<Display*> displays;
    return displays;
}
// Stays null until install_x11_error_handler() runs; after that it is the handler that was in
// place before ours.
XErrorHandler previous_handler = nullptr;

// Xlib calls this for protocol errors on any connection of the process. Returning lets the program
// go on, where Xlib's default handler would end it. Errors of connections outside the set, such as
// a toolkit's, still reach the earlier handler.
int on_x_error(Display* display, XErrorEvent* error) {
    {
        // The inner scope releases the lock before the earlier handler is called, so foreign code
        // does not run while it is held.
        std::lock_guard guard(own_displays_lock());
        if (own_displays().count(display)) return 0;  // another client's window went away: the query fails
    }
    return previous_handler ? previous_handler(display, error) : 0;
}

// The calling thread's connection, opened on first use and closed with the thread.
struct ThreadDisplay {
    Display* display = nullptr;
    // Makes a failed open final for the thread: later calls get null again at once instead of
    // trying to connect anew.
    bool tried = false;
    ~ThreadDisplay() { close_own_display(display); }
};

// Each thread has a connection to itself, so queries need no lock between threads. The pointer
// must not be kept by another thread, because the connection closes when its own thread ends.
Display* thread_display() {
    thread_local ThreadDisplay slot;
    if (!slot.tried) {
        slot.tried = true;
        slot.display = open_own_display();
    }
    return slot.display;
}

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// One property's items (format 8, 16 or 32 as Xlib hands them over).
struct Property {
    // The type the property really has. When it differs from the type asked for, Xlib still
    // reports success but hands over no items, so callers check that there is data.
    Atom type = 0;
    int format = 0;
    std::vector<unsigned char> bytes;  // format 8
    std::vector<unsigned long> items;  // format 32 (as longs)
};

// Reads from the property's start, with `length` counted in four-byte units: the default of 1 <<
// 16 covers 262144 bytes, and of a longer property only that first part is returned. None means
// that the request failed or the property does not exist.
std::optional<Property> get_property(Display* display, Window window, Atom name, Atom type = AnyPropertyType,
                                     long length = 1 << 16) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, name, 0, length, False, type, &actual, &format, &count, &after, &data) !=
            Success ||
        actual == 0) {
        if (data) XFree(data);
        return std::nullopt;
    }
    Property property;
    property.type = actual;
    property.format = format;
    // Format 16 fills neither vector; `format` still tells the caller what was there.
    if (format == 8) {
        property.bytes.assign(data, data + count);
    } else if (format == 32) {
        // Xlib stores format 32 items as C longs, which take eight bytes each on 64-bit Linux, so
        // reading them as 32-bit integers would yield wrong values.
        auto* longs = reinterpret_cast<unsigned long*>(data);
        property.items.assign(longs, longs + count);
    }
    XFree(data);
    return property;
}

// The first item of a format 32 property. A missing property, another type or another format gives
// none, since `items` is empty in these cases.
std::optional<unsigned long> cardinal(Display* display, Window window, const char* name, Atom type) {
    auto property = get_property(display, window, atom(display, name), type, 1);
    if (!property || property->items.empty()) return std::nullopt;
    return property->items[0];
}

// Only the existence of WM_STATE counts here, so one unit of any type is enough. Window managers
// put this property on the client windows they manage, which sets those apart from frames and
// inner windows.
bool has_wm_state(Display* display, Window window) {
    return get_property(display, window, atom(display, "WM_STATE"), AnyPropertyType, 1).has_value();
}

// Gives 0 for the root window, which has no parent, and none when the window cannot be queried,
// usually because it is gone.
std::optional<Window> parent_of(Display* display, Window window) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return std::nullopt;
    if (children) XFree(children);
    return parent;
}

// A client window (one with WM_STATE) at or below `window`, breadth first.
std::optional<Window> client_below(Display* display, Window window, int depth = 3) {
    // A window is tested before its children, and one child's subtree is searched down to the
    // remaining depth before the next child's. With the default depth the search reaches three
    // levels below the start.
    if (has_wm_state(display, window)) return window;
    if (depth == 0) return std::nullopt;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return std::nullopt;
    std::vector<Window> list(children, children + count);
    if (children) XFree(children);
    // XQueryTree lists children from bottom to top, so walking backwards prefers the topmost one.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (auto found = client_below(display, *it, depth - 1)) return found;
    }
    return std::nullopt;
}

// GLib replaces invalid sequences and returns a new string that has to be freed with g_free, hence
// the copy.
std::string valid_utf8(const std::string& text) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result = valid;
    g_free(valid);
    return result;
}

std::string latin1_to_utf8(const std::vector<unsigned char>& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Latin-1 values equal their code points, so two bytes suffice for the upper half:
            // 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

// The connection joins the set before the caller can send a request on it, so errors of those
// requests are already ignored. It has to be closed with close_own_display().
Display* open_own_display() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    std::lock_guard guard(own_displays_lock());
    own_displays().insert(display);
    return display;
}

void close_own_display(Display* display) {
    if (!display) return;
    {
        std::lock_guard guard(own_displays_lock());
        // Taken out before the connection is freed: a later XOpenDisplay may return the same
        // address for somebody else's connection, whose errors would then be swallowed.
        own_displays().erase(display);
    }
    XCloseDisplay(display);
}

// Has to run before any other Xlib call of the process, because Xlib sets up its locking here for
// connections used from several threads.
void prepare_x11_threads() { XInitThreads(); }

void install_x11_error_handler() {
    // Installing twice would store on_x_error as its own predecessor, and an error on a foreign
    // connection would then recurse without end.
    static std::once_flag once;
    std::call_once(once, [] { previous_handler = XSetErrorHandler(on_x_error); });
}

// --- Pure mappings ------------------------------------------------------------

std::string window_class_family(const std::string& instance, const std::string& window_class) {
    // ASCII folding keeps the comparison independent of the user's locale. Only the comparison
    // uses the folded copy: a class that matches no list is returned with its own spelling.
    gchar* folded = g_ascii_strdown(window_class.c_str(), -1);
    const std::string lower = folded;
    g_free(folded);
    static const char* const chromium[] = {"chromium",      "chromium-browser", "google-chrome", "google-chrome-beta",
                                           "brave-browser", "microsoft-edge",   "vivaldi-stable", "opera"};
    static const char* const firefox[] = {"firefox", "firefox-esr", "navigator", "librewolf", "waterfox",
                                          "firefox-developer-edition", "icecat"};
    for (const char* name : chromium) {
        if (lower == name) return "Chrome_WidgetWin_1";
    }
    for (const char* name : firefox) {
        if (lower == name) return "MozillaWindowClass";
    }
    // A window without a class can still be recognized by its instance name, which is compared
    // with its case.
    if (lower.empty() && instance == "Navigator") return "MozillaWindowClass";
    return window_class;
}

// Both cases of a letter are one key: XK_a and XK_A give 'A'. A keysym without an entry gives 0,
// which callers have to treat as no key.
VirtualKey virtual_key_of_keysym(unsigned long keysym) {
    if (keysym >= XK_a && keysym <= XK_z) return static_cast<VirtualKey>('A' + (keysym - XK_a));
    if (keysym >= XK_A && keysym <= XK_Z) return static_cast<VirtualKey>('A' + (keysym - XK_A));
    if (keysym >= XK_0 && keysym <= XK_9) return static_cast<VirtualKey>('0' + (keysym - XK_0));
    // Function keys are consecutive in both numberings: XK_F5 lies 4 above XK_F1 and gives 0x74.
    if (keysym >= XK_F1 && keysym <= XK_F24) return static_cast<VirtualKey>(0x70 + (keysym - XK_F1));
    switch (keysym) {
    case XK_BackSpace: return 0x08;
    // With Shift held, many layouts report the Tab key as ISO_Left_Tab; it is still the same key.
    case XK_Tab: case XK_ISO_Left_Tab: return vk::kTab;
    case XK_Return: case XK_KP_Enter: return 0x0D;
    case XK_Escape: return vk::kEscape;
    case XK_space: return 0x20;
    case XK_Prior: return 0x21;
    case XK_Next: return 0x22;
    case XK_End: return 0x23;
    case XK_Home: return 0x24;
    case XK_Left: return 0x25;
    case XK_Up: return 0x26;
    case XK_Right: return 0x27;
    case XK_Down: return 0x28;
    case XK_Insert: return vk::kInsert;
    case XK_Delete: return 0x2E;
    case XK_Super_L: return vk::kLeftWindows;
    case XK_Super_R: return vk::kRightWindows;
    case XK_Shift_L: return vk::kLeftShift;
    case XK_Shift_R: return 0xA1;
    case XK_Control_L: return 0xA2;
    case XK_Control_R: return 0xA3;
    case XK_Alt_L: case XK_Meta_L: return 0xA4;
    // Layouts with an AltGr key put one of the last two symbols on the right Alt key, so these
    // count as right Alt as well.
    case XK_Alt_R: case XK_Meta_R: case XK_ISO_Level3_Shift: case XK_Mode_switch: return vk::kRightAlt;
    case XK_Hyper_L: return vk::kLeftWindows;
    case XK_Hyper_R: return vk::kRightWindows;
    default: return 0;
    }
}

// Covers fewer keys than virtual_key_of_keysym(): letters, digits, modifiers, Tab, Escape and
// Insert. Others, such as the arrows and function keys, give NoSymbol, and X11KeyInjector::send()
// then has only remembered or held keycodes to work with. A modifier named without a side maps to
// its left key.
unsigned long keysym_of_virtual_key(VirtualKey key) {
    // The lowercase symbols are the ones on a letter key's unshifted level in the usual layouts,
    // which is what the search for a keycode needs.
    if (key >= 'A' && key <= 'Z') return XK_a + (key - 'A');
    if (key >= '0' && key <= '9') return XK_0 + (key - '0');
    switch (key) {
    case vk::kShift: case vk::kLeftShift: return XK_Shift_L;
    case 0xA1: return XK_Shift_R;
    case vk::kControl: case 0xA2: return XK_Control_L;
    case 0xA3: return XK_Control_R;
    case vk::kAlt: case 0xA4: return XK_Alt_L;
    case vk::kRightAlt: return XK_Alt_R;
    case vk::kLeftWindows: return XK_Super_L;
    case vk::kRightWindows: return XK_Super_R;
    case vk::kTab: return XK_Tab;
    case vk::kEscape: return XK_Escape;
    case vk::kInsert: return XK_Insert;
    default: return NoSymbol;
    }
}

bool is_text_cursor_name(const std::string& name) {
    return name == "xterm" || name == "text" || name == "ibeam" || name == "vertical-text";
}

// --- Injected keys ------------------------------------------------------------

namespace {
// How long a noted keycode waits for its recorded press. Without a limit, a press that the
// recorder missed would leave an entry behind, and a much later real press of that key would count
// as injected.
constexpr auto kInjectionMemory = std::chrono::seconds(2);
}

// Call this before sending the event, since the recorder runs on another thread and may see the
// press at once.
void X11InputState::injecting(unsigned keycode) {
    std::lock_guard guard(mutex_);
    pending_.emplace(keycode, std::chrono::steady_clock::now());
}

// Tells whether a recorded press is one of ours. The match uses up its entry, so one noted press
// accounts for one recorded press and the user's next press of the same key is seen as real.
bool X11InputState::take_injected(unsigned keycode) {
    std::lock_guard guard(mutex_);
    const Instant now = std::chrono::steady_clock::now();
    // Expired entries go first, so that the lookup below cannot find one.
    std::erase_if(pending_, [&](const auto& entry) { return now - entry.second > kInjectionMemory; });
    auto found = pending_.find(keycode);
    if (found == pending_.end()) return false;
    pending_.erase(found);
    return true;
}

// --- The desktop --------------------------------------------------------------

std::optional<WindowHandle> X11Desktop::foreground_window() {
    Display* display = thread_display();
    if (!display) return std::nullopt;
    auto active = cardinal(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // A value of 0 is how the window manager says that no window is active.
    if (!active || *active == 0) return std::nullopt;
    return static_cast<WindowHandle>(*active);
}

// Works in two stages: up the window tree to the client window that the window manager handles,
// then along the transient hints to the window it was opened for. A button inside a dialog thus
// leads to the dialog and from there to the main window.
std::optional<WindowHandle> X11Desktop::root_owner(WindowHandle handle) {
    Display* display = thread_display();
    if (!display || handle == 0) return std::nullopt;
    const Window root = DefaultRootWindow(display);
    // Up to the child of the root, remembering the highest client on the way.
    Window window = static_cast<Window>(handle);
    std::optional<Window> client;
    // The bound ends the walk even if windows are reparented while it runs, since each step is a
    // separate request.
    for (int step = 0; step < 64 && window != root; ++step) {
        // Later hits replace earlier ones, so the outermost client on the path wins over a client
        // embedded in it.
        if (has_wm_state(display, window)) client = window;
        auto parent = parent_of(display, window);
        if (!parent) return std::nullopt;  // gone
        // Here `window` is a direct child of the root, typically the manager's frame. If no client
        // was met on the way up, the handle was the frame or part of its decoration, and the
        // client has to be looked for below.
        if (*parent == root || *parent == 0) {
            if (!client) client = client_below(display, window);
            break;
        }
        window = *parent;
    }
    if (!client) {
        // Reached when the handle was the root window itself, which belongs to no program window.
        if (window == root) return std::nullopt;
        client = window;  // an override-redirect window or one that no manager handles: its own top level
    }
    // Owners: transient windows belong to the window they were made for.
    Window owner = *client;
    // The hints are set by the programs and could form a circle, so the chain is cut after 16
    // steps. A hint that names the root or the window itself ends it too, and the last real window
    // is the answer.
    for (int step = 0; step < 16; ++step) {
        Window next = 0;
        if (!XGetTransientForHint(display, owner, &next) || next == 0 || next == root || next == owner) break;
        owner = next;
    }
    return static_cast<WindowHandle>(owner);
}

std::optional<ProcessId> X11Desktop::process_of(WindowHandle window) {
    Display* display = thread_display();
    if (!display || window == 0) return std::nullopt;
    auto pid = cardinal(display, static_cast<Window>(window), "_NET_WM_PID", XA_CARDINAL);
    // A zero counts as not set and falls through to the server's answer below.
    if (pid && *pid != 0) return static_cast<ProcessId>(*pid);
    // Many programs never set the property (plain Xlib and Motif ones, some
    // games and terminals): the server may know whose connection made the window.
    return x_client_process(display, static_cast<unsigned long>(window));
}

std::string X11Desktop::title(WindowHandle window) {
    Display* display = thread_display();
    if (!display || window == 0) return {};
    if (auto name = get_property(display, static_cast<Window>(window), atom(display, "_NET_WM_NAME"),
                                 atom(display, "UTF8_STRING"));
        name && name->format == 8) {
        return valid_utf8(std::string(name->bytes.begin(), name->bytes.end()));
    }
    auto name = get_property(display, static_cast<Window>(window), XA_WM_NAME);
    if (!name || name->format != 8) return {};
    // The type of WM_NAME says how its bytes are encoded, and STRING means Latin-1.
    if (name->type == XA_STRING) return latin1_to_utf8(name->bytes);
    if (name->type == atom(display, "UTF8_STRING")) return valid_utf8(std::string(name->bytes.begin(), name->bytes.end()));
    // COMPOUND_TEXT and other encodings: through Xlib's conversion.
    XTextProperty text{name->bytes.data(), name->type, 8, name->bytes.size()};
    char** list = nullptr;
    int count = 0;
    std::string result;
    // Negative results are failures, while a positive one counts characters that could not be
    // converted. Such a title is still usable, so everything from Success up is accepted, and the
    // first string of the list is taken.
    if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success && list && count > 0) {
        result = valid_utf8(list[0]);
    }
    if (list) XFreeStringList(list);
    return result;
}

std::string X11Desktop::class_name(WindowHandle window) {
    Display* display = thread_display();
    if (!display || window == 0) return {};
    XClassHint hint{};
    if (!XGetClassHint(display, static_cast<Window>(window), &hint)) return {};
    // Xlib allocates the two strings separately and either may be null; they are copied here and
    // freed below.
    std::string instance = hint.res_name ? hint.res_name : "";
    std::string window_class = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return window_class_family(instance, window_class);
}

// Goes down from the root one level at a time and returns the deepest window under the point,
// which may be an inner part of a program's window. root_owner() leads from there to the top
// level.
std::optional<WindowHandle> X11Desktop::window_at(ScreenPoint point) {
    Display* display = thread_display();
    if (!display) return std::nullopt;
    const Window root = DefaultRootWindow(display);
    Window current = root;
    for (int step = 0; step < 64; ++step) {
        Window child = 0;
        int child_x = 0, child_y = 0;
        // The point is given in root coordinates at each step, so it needs no conversion on the
        // way down. `child` receives the mapped child of `current` that contains it.
        if (!XTranslateCoordinates(display, root, current, point.x, point.y, &child_x, &child_y, &child)) {
            return std::nullopt;
        }
        if (child == 0) break;
        current = child;
    }
    // Only the bare desktop background lies under the point.
    if (current == root) return std::nullopt;
    return static_cast<WindowHandle>(current);
}

std::optional<ScreenPoint> X11Desktop::cursor_position() {
    Display* display = thread_display();
    if (!display) return std::nullopt;
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    // Reports false when the pointer is on another X screen than the root asked about.
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y, &mask)) {
        return std::nullopt;
    }
    return ScreenPoint{root_x, root_y};
}

std::optional<double> X11Desktop::scale_of(WindowHandle) {
    // One scale for the whole X screen: Xft.dpi against 96, as toolkits read it.
    Display* display = thread_display();
    if (!display) return std::nullopt;
    const char* resources = XResourceManagerString(display);
    if (!resources) return 1.0;
    const std::string text = resources;
    const auto at = text.find("Xft.dpi:");
    if (at == std::string::npos) return 1.0;
    // The 8 skips the length of "Xft.dpi:", and atof skips the blanks after it. A value of 144
    // gives 144 / 96 = 1.5.
    const double dpi = std::atof(text.c_str() + at + 8);
    // Written as a negation so that NaN is turned away together with zero and negative values.
    if (!(dpi > 0)) return 1.0;
    return dpi / 96.0;
}

std::optional<ScreenPoint> X11Desktop::client_to_screen(WindowHandle window, ClientPoint point) {
    Display* display = thread_display();
    if (!display || window == 0) return std::nullopt;
    Window child = 0;
    int x = 0, y = 0;
    // The server does the conversion and so accounts for every window in between. `child` is
    // required by the call but not used.
    if (!XTranslateCoordinates(display, static_cast<Window>(window), DefaultRootWindow(display), point.x, point.y, &x,
                               &y, &child)) {
        return std::nullopt;
    }
    return ScreenPoint{x, y};
}

std::optional<ClientPoint> X11Desktop::screen_to_client(WindowHandle window, ScreenPoint point) {
    Display* display = thread_display();
    if (!display || window == 0) return std::nullopt;
    Window child = 0;
    int x = 0, y = 0;
    // The same request with source and destination exchanged. The point need not lie in the
    // window, so coordinates can be negative or beyond its size.
    if (!XTranslateCoordinates(display, DefaultRootWindow(display), static_cast<Window>(window), point.x, point.y, &x,
                               &y, &child)) {
        return std::nullopt;
    }
    return ClientPoint{x, y};
}

std::optional<MonitorArea> X11Desktop::monitor_at(ScreenPoint point) {
    Display* display = thread_display();
    if (!display) return std::nullopt;
    const auto contains = [&](const ScreenRect& r) {
        // Right and bottom edges are exclusive, so neighbours do not share a pixel: with two
        // monitors 1920 wide side by side, x = 1919 is on the first and x = 1920 on the second.
        return point.x >= r.left && point.y >= r.top && point.x < r.left + r.width && point.y < r.top + r.height;
    };
    std::optional<ScreenRect> bounds;
    int count = 0;
    XineramaScreenInfo* screens = XineramaIsActive(display) ? XineramaQueryScreens(display, &count) : nullptr;
    for (int i = 0; screens && i < count; ++i) {
        ScreenRect rect{screens[i].x_org, screens[i].y_org, screens[i].width, screens[i].height};
        if (contains(rect)) {
            bounds = rect;
            // Where monitors overlap, as mirrored ones do, the first in the server's order is
            // taken.
            break;
        }
    }
    if (screens) XFree(screens);
    // The whole X screen stands in only when there was no monitor list. With a list, a point
    // outside all monitors gives none.
    if (!screens) {
        ScreenRect whole{0, 0, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
        if (contains(whole)) bounds = whole;
    }
    if (!bounds) return std::nullopt;
    MonitorArea area{*bounds, std::nullopt};
    // _NET_WORKAREA is one rectangle per desktop over all monitors: its part on this monitor.
    auto desktop = cardinal(display, DefaultRootWindow(display), "_NET_CURRENT_DESKTOP", XA_CARDINAL).value_or(0);
    auto work = get_property(display, DefaultRootWindow(display), atom(display, "_NET_WORKAREA"), XA_CARDINAL);
    // Each desktop has four numbers: x, y, width, height. Desktop 1 starts at item 4 and needs at
    // least 8 items, so a shorter property leaves the work area unset.
    if (work && work->items.size() >= (desktop + 1) * 4) {
        const auto* w = &work->items[desktop * 4];
        // Intersects the two rectangles. For a monitor at x = 1920 of size 1920 by 1080 and a work
        // area 0, 0, 3840, 1040, left is 1920, top 0, right 3840 and bottom 1040, which makes 1920
        // by 1040.
        const long left = std::max<long>(bounds->left, static_cast<long>(w[0]));
        const long top = std::max<long>(bounds->top, static_cast<long>(w[1]));
        const long right = std::min<long>(bounds->left + bounds->width, static_cast<long>(w[0] + w[2]));
        const long bottom = std::min<long>(bounds->top + bounds->height, static_cast<long>(w[1] + w[3]));
        // Without a real overlap the work area stays none and the caller gets the monitor's bounds
        // alone.
        if (right > left && bottom > top) {
            area.work_area = ScreenRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                                        static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top)};
        }
    }
    return area;
}

std::optional<std::string> X11Desktop::process_image_name(ProcessId process) {
    const std::string link = "/proc/" + std::to_string(process) + "/exe";
    char buffer[4096];
    // readlink writes no terminating NUL, so the string is built from the returned length. It
    // fails for a process that has ended or whose link we may not read, and the result is then
    // none.
    const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (length <= 0) return std::nullopt;
    std::string path(buffer, static_cast<std::size_t>(length));
    const std::string deleted = " (deleted)";
    // Linux appends this mark when the program file was removed or replaced while the process
    // runs, as an update does. Without the cut, the image name would no longer match.
    if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    // Without a slash, find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole
    // string.
    return path.substr(path.find_last_of('/') + 1);
}

std::vector<std::string> X11Desktop::office_suite_images() {
    return {office_suite::kLinuxImages.begin(), office_suite::kLinuxImages.end()};
}

ProcessId X11Desktop::own_process() { return static_cast<ProcessId>(getpid()); }

std::chrono::milliseconds X11Desktop::double_click_time() { return double_click_time_; }

std::string X11Desktop::cursor_name() {
    Display* display = thread_display();
    if (!display) return {};
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(display, &event_base, &error_base)) return {};
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (!image) return {};
    // A cursor may have no name, which gives an empty string. The name is copied before the image
    // is freed.
    std::string name = image->name ? image->name : "";
    XFree(image);
    return name;
}

bool X11Desktop::same_client(WindowHandle a, WindowHandle b) {
    Display* display = thread_display();
    if (!display || a == 0 || b == 0) return false;
    // Resource ids carry their client in the bits above the server's per-client mask.
    const XID mask = display->resource_mask;
    return (a & ~static_cast<WindowHandle>(mask)) == (b & ~static_cast<WindowHandle>(mask));
}

std::optional<WindowHandle> X11Desktop::primary_owner() {
    Display* display = thread_display();
    if (!display) return std::nullopt;
    // This is often a hidden helper window of the owning program, not the one the user sees, so
    // compare it through same_client() instead of by equality.
    Window owner = XGetSelectionOwner(display, XA_PRIMARY);
    if (owner == 0) return std::nullopt;
    return static_cast<WindowHandle>(owner);
}

// --- Key injection --------------------------------------------------------------

namespace {

// The virtual key a keycode stands for: its first level that has a symbol
// (the extra keycodes that only bind a modifier have none on the first).
VirtualKey virtual_key_of_keycode(Display* display, KeyCode code) {
    for (unsigned level = 0; level < 2; ++level) {
        const KeySym sym = XkbKeycodeToKeysym(display, code, 0, level);
        // The first symbol found decides, even when it maps to no virtual key.
        if (sym != NoSymbol) return virtual_key_of_keysym(sym);
    }
    return 0;
}

// The keycodes that the keyboard's real state (the server's, whichever device
// pressed them) shows down and that stand for `key`.
std::vector<KeyCode> keycodes_down(Display* display, VirtualKey key) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    int first = 0, last = 0;
    XDisplayKeycodes(display, &first, &last);
    std::vector<KeyCode> down;
    // Keycodes run from 8 to 255 in X, and the clamp keeps the index within the 32 bytes. The
    // parentheses around the names stop a function-like max or min macro from expanding.
    for (int code = (std::max)(first, 8); code <= (std::min)(last, 255); ++code) {
        // The key map has one bit per keycode: keycode 50 is bit 2 of byte 6.
        if (!(keys[code / 8] & (1 << (code % 8)))) continue;
        if (vk::stands_for(virtual_key_of_keycode(display, static_cast<KeyCode>(code)), key)) {
            down.push_back(static_cast<KeyCode>(code));
        }
    }
    return down;
}

}  // namespace

bool X11KeyInjector::is_held(VirtualKey key) {
    Display* display = thread_display();
    if (!display) return false;
    return !keycodes_down(display, key).empty();
}

// A release lifts whatever keycodes currently hold the key down and remembers them, and the next
// press of that key puts the same ones back. A user who holds AltGr thus gets AltGr restored, not
// a plain right Alt.
void X11KeyInjector::send(VirtualKey key, bool down) {
    Display* display = thread_display();
    if (!display) return;
    // Releases store and presses look up under this same form of the key, so that the two find
    // each other.
    const VirtualKey physical = vk::left_key_of(key);
    std::vector<KeyCode> codes;
    if (down) {
        // The keys of the last release of this key, which may be others than
        // its usual one (AltGr for right Alt, a second Shift key).
        if (auto found = released_.find(physical); found != released_.end()) {
            codes = std::move(found->second);
            // The memory serves one press; after it, the key goes back to its usual keycode.
            released_.erase(found);
        }
    } else {
        codes = keycodes_down(display, physical);
        if (!codes.empty()) released_[physical] = codes;
    }
    // Nothing was remembered or is held, so the current layout supplies the usual keycode. A key
    // that has no symbol or no keycode there sends nothing.
    if (codes.empty()) {
        const KeySym sym = keysym_of_virtual_key(physical);
        if (sym == NoSymbol) return;
        const KeyCode code = XKeysymToKeycode(display, sym);
        if (code == 0) return;
        codes.push_back(code);
    }
    for (KeyCode code : codes) {
        // Noted before sending, because the recorder may see the press before this call returns.
        // Releases are not noted, since the recorder takes entries back on key presses alone and
        // theirs would be left over.
        if (down) state_.injecting(code);
        XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    }
    // Handled by the server before the pause that follows: the next event
    // must not overtake this one on its way to the application.
    XSync(display, False);
}

// --- PRIMARY ----------------------------------------------------------------------

std::optional<std::string> read_primary_text(std::chrono::milliseconds limit) {
    Display* display = thread_display();
    if (!display) return std::nullopt;
    // A selection's answer is delivered to a window, so each calling thread keeps a tiny one that
    // is not mapped. It goes away with the thread's connection.
    thread_local Window requestor = 0;
    if (!requestor) {
        requestor = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    }
    const Atom target = atom(display, "UTF8_STRING");
    const Atom property = atom(display, "PARSOLET_PRIMARY");
    // Removes what an earlier call that ran out of time may have left, so that old data is not
    // taken for the new answer.
    XDeleteProperty(display, requestor, property);
    XConvertSelection(display, XA_PRIMARY, target, property, requestor, CurrentTime);
    // The request may still sit in Xlib's buffer, and poll() below would not send it.
    XFlush(display);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        XEvent event;
        while (XCheckTypedWindowEvent(display, requestor, SelectionNotify, &event)) {
            if (event.xselection.selection != XA_PRIMARY) continue;
            if (event.xselection.property == 0) return std::nullopt;  // the owner refused
            // Up to 1 << 20 four-byte units, which is 4 MiB.
            auto value = get_property(display, requestor, property, AnyPropertyType, 1 << 20);
            XDeleteProperty(display, requestor, property);
            // An INCR answer announces data that comes in pieces; it is not followed here and
            // counts as no text.
            if (!value || value->format != 8 || value->type == atom(display, "INCR")) return std::nullopt;
            std::string text(value->bytes.begin(), value->bytes.end());
            // An owner may answer with another type than the one asked for, so the actual type
            // decides how the bytes are decoded.
            if (value->type == XA_STRING) return latin1_to_utf8(value->bytes);
            return valid_utf8(text);
        }
        // Worked out anew in each round, so unrelated traffic on the connection cannot stretch the
        // wait beyond `limit`.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return std::nullopt;
        // Moves the bytes that arrived into Xlib's event queue, where the check at the top of the
        // loop finds them.
        XEventsQueued(display, QueuedAfterReading);
    }
}

// The accessible reader is asked first, and its answer is final when it found text or a protected
// field. PRIMARY only fills in for the other results, and whenever one of its conditions fails,
// the first reader's result is returned unchanged.
SelectionRead PrimaryFirstReader::read(WindowHandle window, ProcessId process, std::optional<ScreenPoint> point) {
    SelectionRead read = accessible_.read(window, process, point);
    if (read.kind == SelectionRead::Kind::Text || read.kind == SelectionRead::Kind::Protected) return read;
    // PRIMARY only when the window's own client owns it and took it since the last press.
    const auto owner = desktop_.primary_owner();
    if (!owner || !X11Desktop::same_client(*owner, window)) return read;
    // Server times wrap after 49 days: compared as a signed difference.
    const std::uint32_t changed = state_.primary_changed.load();
    // Zero means that no change has been seen yet. A change older than the last press belongs to
    // an earlier selection. Across the wrap, a press at 0xFFFFFFF0 and a change at 0x10 differ by
    // 0x20, which is positive, so the change counts as the later one.
    if (changed == 0 || static_cast<std::int32_t>(changed - state_.last_press.load()) < 0) return read;
    auto text = read_primary_text(std::chrono::milliseconds(300));
    if (!text || !has_visible_text(*text)) return read;
    // A hidden entry's mask characters: the selection is in a password field.
    if (is_masked_text(*text)) return SelectionRead::of(SelectionRead::Kind::Protected);
    // The text comes from PRIMARY, but the end point is still the one the accessible reader
    // reported.
    return SelectionRead::of_text(std::move(*text), read.end_point);
}

// --- The observers ------------------------------------------------------------------

namespace {

// What on_record() needs, passed through Xlib as an untyped pointer. It lives on run_input()'s
// stack, so recording has to end before that function returns.
struct RecordContext {
    X11Desktop* desktop;
    X11InputState* state;
    const SelectionQueueSlot* queue;
    InputGeneration* generation;
    // The control connection. Requests made from the callback must not go over the data
    // connection, which the running record request occupies.
    Display* keymap_display;
};

// Runs on the input thread from within XRecordProcessReplies. The data belongs to the callback, so
// both paths free it.
void on_record(XPointer closure, XRecordInterceptData* data) {
    auto* context = reinterpret_cast<RecordContext*>(closure);
    // Messages that mark the start or end of recording carry no event.
    if (data->category != XRecordFromServer || !data->data) {
        XRecordFreeData(data);
        return;
    }
    // The recorded bytes are the event in the protocol's wire layout, not an Xlib XEvent.
    const auto* event = reinterpret_cast<const xEvent*>(data->data);
    // The top bit marks events made with SendEvent; the type is in the lower seven.
    const int type = event->u.u.type & 0x7F;
    const unsigned detail = event->u.u.detail;
    const ScreenPoint point{event->u.keyButtonPointer.rootX, event->u.keyButtonPointer.rootY};
    const unsigned state = event->u.keyButtonPointer.state;
    // Server time in milliseconds, the same clock that stamps PRIMARY changes, which is what lets
    // PrimaryFirstReader compare the two.
    const std::uint32_t time = event->u.keyButtonPointer.time;
    XRecordFreeData(data);

    Desktop& desktop = *context->desktop;
    if (type == ButtonPress && detail == Button1) {
        MouseDown message = mouse_down_message(desktop, *context->generation, point);
        // A press on our own windows (the trigger) leaves the other window's selection as it was.
        const auto under = message.under_point ? desktop.process_of(*message.under_point) : std::nullopt;
        // A press with no window or no known process under it counts as a press elsewhere and
        // updates the time.
        if (!under || *under != desktop.own_process()) context->state->last_press.store(time);
        context->queue->post(std::move(message));
    } else if (type == ButtonRelease && detail == Button1) {
        const bool text_cursor = is_text_cursor_name(context->desktop->cursor_name());
        // The state field holds the modifiers as they were just before the event, so Shift counts
        // if it was already down at the release.
        context->queue->post(mouse_up_message(desktop, point, (state & ShiftMask) != 0, text_cursor));
    } else if (type == KeyPress) {
        // Asked for each recorded press, even one that leads to no message, so that its entry does
        // not stay behind for a later press.
        const bool injected = context->state->take_injected(detail);
        // The first level of the first group names the key itself, whatever Shift or a second
        // layout would make of it.
        const KeySym sym = XkbKeycodeToKeysym(context->keymap_display, static_cast<KeyCode>(detail), 0, 0);
        auto message = key_down_message(desktop, *context->generation, virtual_key_of_keysym(sym),
                                        (state & Mod1Mask) != 0, (state & ControlMask) != 0, injected);
        if (message) context->queue->post(std::move(*message));
    }
}

}  // namespace

// Does nothing while the input thread exists. Only the addresses of the queue and the generation
// are kept, so both must live until stop() has returned.
void X11Observers::start(const SelectionQueueSlot& queue, InputGeneration& generation) {
    if (input_.joinable()) return;
    queue_ = &queue;
    generation_ = &generation;
    if (pipe(wake_) != 0) return;
    // Non-blocking on both ends: a writer that holds watch_mutex_ must not hang on a full pipe,
    // and the watcher drains the pipe until a read finds nothing.
    if (pipe2(watch_wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
        for (int& fd : wake_) {
            close(fd);
            fd = -1;
        }
        return;
    }
    {
        std::lock_guard guard(watch_mutex_);
        // Set before the thread exists, so that a watch_remembered() call right after start()
        // waits for the watcher instead of returning at once.
        watcher_running_ = true;
    }
    input_ = std::thread([this] { run_input(); });
    window_events_ = std::thread([this] { run_window_events(); });
}

void X11Observers::stop() {
    if (wake_[1] >= 0) {
        // One byte is enough for both threads: they poll the same pipe and do not read from it, so
        // it stays readable until it is closed.
        const char byte = 1;
        (void)!write(wake_[1], &byte, 1);
    }
    // The threads poll these pipes, so both must have ended before the descriptors are closed.
    if (input_.joinable()) input_.join();
    if (window_events_.joinable()) window_events_.join();
    for (int* fds : {wake_, watch_wake_}) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i] >= 0) close(fds[i]);
            // Marks the descriptor as closed, so that a second stop() neither writes to it nor
            // closes it again.
            fds[i] = -1;
        }
    }
}

// Returns once the server reports events for these windows, or at once when no watcher runs. Must
// not be called on the watcher thread, which would then wait for itself.
void X11Observers::watch_remembered(std::vector<WindowHandle> windows) {
    std::unique_lock guard(watch_mutex_);
    remembered_ = std::move(windows);
    // Numbers the requests. If two callers follow each other closely, the watcher may apply just
    // the later list as number 2, and the test for at least the asked number releases both.
    const std::uint64_t asked = ++watch_asked_;
    if (!watcher_running_) return;  // taken up when the watcher starts
    const char byte = 1;
    (void)!write(watch_wake_[1], &byte, 1);  // a full pipe already has the watcher awake
    // Waiting gives up the mutex, which the watcher needs to read the request. The second
    // condition frees the caller if the watcher ends without answering.
    watch_applied_.wait(guard, [&] { return watch_applied_to_ >= asked || !watcher_running_; });
}

namespace {

// Waits until the connection has data (true) or the wake-up pipe is written or
// the connection breaks (false).
bool wait_readable(int connection, int wake) {
    pollfd fds[2] = {{connection, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The wake-up comes first, so a steady stream of input cannot delay stopping.
        if (fds[1].revents) return false;
        if (fds[0].revents & (POLLERR | POLLHUP)) return false;
        return true;
    }
}

}  // namespace

void X11Observers::run_input() {
    Display* control = open_own_display();
    // Recording needs two connections: one is taken up by the stream of events, the other creates,
    // disables and frees the context.
    Display* data = open_own_display();
    int major = 0, minor = 0;
    if (!control || !data || !XRecordQueryVersion(control, &major, &minor)) {
        g_warning("selection capture: the X server offers no RECORD extension; gestures are not seen");
        close_own_display(data);
        close_own_display(control);
        return;
    }
    XRecordRange* range = XRecordAllocRange();
    // The range takes in the four consecutive types KeyPress, KeyRelease, ButtonPress and
    // ButtonRelease. Pointer motion lies outside it and causes no traffic.
    range->device_events.first = KeyPress;
    range->device_events.last = ButtonRelease;
    XRecordClientSpec clients = XRecordAllClients;
    XRecordContext record = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
    XFree(range);
    // The server keeps no order between two connections, so the context must exist there before
    // the data connection refers to it.
    XSync(control, False);
    RecordContext context{&desktop_, &state_, queue_, generation_, control};
    // The asynchronous form returns at once, which leaves this thread free to watch the wake-up
    // pipe along with the connection.
    if (!record || !XRecordEnableContextAsync(data, record, on_record, reinterpret_cast<XPointer>(&context))) {
        g_warning("selection capture: cannot record the desktop's input");
    } else {
        while (wait_readable(ConnectionNumber(data), wake_[0])) XRecordProcessReplies(data);
        // Has to go over the control connection, since the data connection is still busy with the
        // recording.
        XRecordDisableContext(control, record);
        XSync(control, False);
    }
    if (record) XRecordFreeContext(control, record);
    close_own_display(data);
    close_own_display(control);
}

void X11Observers::run_window_events() {
    // Runs on both ways out of the thread. Without it, a caller in watch_remembered() would wait
    // for an answer that can no longer come.
    const auto finished = [this] {
        {
            std::lock_guard guard(watch_mutex_);
            watcher_running_ = false;
        }
        watch_applied_.notify_all();
    };
    Display* display = open_own_display();
    if (!display) {
        finished();
        return;
    }
    const Window root = DefaultRootWindow(display);
    const Atom active_atom = atom(display, "_NET_ACTIVE_WINDOW");
    const Atom net_name = atom(display, "_NET_WM_NAME");
    // Window managers announce the active window as a property of the root window.
    XSelectInput(display, root, PropertyChangeMask);
    int fixes_event = 0, fixes_error = 0;
    const bool fixes = XFixesQueryExtension(display, &fixes_event, &fixes_error);
    if (fixes) XFixesSelectSelectionInput(display, root, XA_PRIMARY, XFixesSetSelectionOwnerNotifyMask);

    // The windows followed for their title and their end: the foreground
    // client window and the ones the selection worker remembers.
    Window foreground = 0;
    std::set<Window> remembered;
    // The windows whose events the server currently sends us; reselect() brings it in line with
    // the foreground window and the remembered ones.
    std::set<Window> selected;
    // Sends requests for the differences alone. When the foreground moves from A to B and A is
    // also remembered, A stays selected without a gap and B is added.
    const auto reselect = [&] {
        std::set<Window> wanted = remembered;
        if (foreground) wanted.insert(foreground);
        for (Window window : selected) {
            if (!wanted.count(window)) XSelectInput(display, window, NoEventMask);
        }
        for (Window window : wanted) {
            if (!selected.count(window)) XSelectInput(display, window, PropertyChangeMask | StructureNotifyMask);
        }
        selected = std::move(wanted);
        XSync(display, False);
    };
    const auto follow_foreground = [&] {
        auto active = cardinal(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
        const Window now = active ? static_cast<Window>(*active) : 0;
        if (now == foreground) return;
        foreground = now;
        reselect();
    };
    std::uint64_t applied = 0;
    const auto take_watch_request = [&] {
        char drained[64];
        // Emptied before the request is read: a request that arrives after this point leaves a new
        // byte behind and wakes the next poll, so none is lost.
        while (read(watch_wake_[0], drained, sizeof drained) > 0) {
        }
        std::uint64_t asked = 0;
        std::vector<WindowHandle> windows;
        {
            // Only the copying happens under the lock, so that callers are not held up by the
            // exchange with the X server.
            std::lock_guard guard(watch_mutex_);
            asked = watch_asked_;
            windows = remembered_;
        }
        if (asked == applied) return;
        remembered.clear();
        for (WindowHandle window : windows) remembered.insert(static_cast<Window>(window));
        reselect();  // synced: the server reports from here on
        applied = asked;
        {
            std::lock_guard guard(watch_mutex_);
            watch_applied_to_ = asked;
        }
        watch_applied_.notify_all();
    };
    // Picks up the window that is already active, without posting a switch for it, and then any
    // request made before this thread ran.
    follow_foreground();
    take_watch_request();

    while (true) {
        // Xlib may already have read events into its own queue, and those no longer make the
        // socket readable. The queue therefore has to be empty before poll() waits without a
        // limit.
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == PropertyNotify && event.xproperty.window == root && event.xproperty.atom == active_atom) {
                follow_foreground();
                // When no window is active, there is nothing to report.
                if (foreground) queue_->post(WindowEvent{WindowEventKind::ForegroundSwitch, foreground});
            } else if (event.type == PropertyNotify && selected.count(event.xproperty.window) &&
                       (event.xproperty.atom == net_name || event.xproperty.atom == XA_WM_NAME)) {
                queue_->post(WindowEvent{WindowEventKind::NameChange, event.xproperty.window});
            } else if (event.type == DestroyNotify && event.xdestroywindow.window == event.xdestroywindow.event &&
                       selected.count(event.xdestroywindow.window)) {
                const Window gone = event.xdestroywindow.window;
                queue_->post(WindowEvent{WindowEventKind::Destroy, gone});
                // The window no longer exists, so it is dropped from the sets directly; otherwise
                // the next reselect() would send a request for it.
                selected.erase(gone);
                remembered.erase(gone);
                if (foreground == gone) foreground = 0;
            } else if (fixes && event.type == fixes_event + XFixesSelectionNotify) {
                const auto* notify = reinterpret_cast<XFixesSelectionNotifyEvent*>(&event);
                // Stored for changes by any owner; PrimaryFirstReader checks separately that the
                // owner is the window's own client.
                state_.primary_changed.store(static_cast<std::uint32_t>(notify->selection_timestamp));
                // A selection change in the foreground window's own client.
                if (foreground && notify->owner && X11Desktop::same_client(notify->owner, foreground)) {
                    queue_->post(WindowEvent{WindowEventKind::TextSelectionChanged, foreground});
                }
            }
        }
        pollfd fds[3] = {{ConnectionNumber(display), POLLIN, 0}, {wake_[0], POLLIN, 0}, {watch_wake_[0], POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        if (fds[0].revents & (POLLERR | POLLHUP)) break;
        // Handled after the queue was emptied and the stop checks passed; the answer to the
        // waiting caller is given inside.
        if (fds[2].revents) take_watch_request();
    }
    close_own_display(display);
    finished();
}

}  // namespace parsolet
