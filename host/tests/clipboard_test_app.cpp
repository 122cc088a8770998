// A small X11 program for the clipboard's desktop tests, on plain Xlib: no
// toolkit, so it offers nothing to accessibility tools.
//
//   parsolet-clipboard-app window TITLE LINE
//     A window showing LINE under an I-beam cursor. A drag selects characters;
//     Ctrl+C (and no other key) puts the selection on CLIPBOARD. It never sets
//     PRIMARY, so the selection can only be had by copying it.
//
//   parsolet-clipboard-app serve TARGET FILE [TARGET FILE ...]
//     Owns CLIPBOARD with each FILE's bytes under its TARGET, prints "owned"
//     once it does, and ends when another program takes CLIPBOARD over. Data
//     must fit into one request (large data comes from other tools). A FILE
//     of "-" lists its TARGET but refuses every request for it, as owners of
//     private formats do.
//
//   parsolet-clipboard-app manager
//     A clipboard manager: owns CLIPBOARD_MANAGER and prints "managing". Asked
//     for SAVE_TARGETS, it copies the targets the requestor lists (data that
//     fits into one request), owns CLIPBOARD with them and answers the
//     request; it ends when another program takes CLIPBOARD over.
//
//   parsolet-clipboard-app silent-manager
//     A clipboard manager that hangs: owns CLIPBOARD_MANAGER, prints
//     "managing" and never answers a request.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

namespace {

// Exchanges X selections over one display connection and one window per run, with main picking the
// mode from the arguments. In each mode an endless event loop passes selection events to a
// ClipboardOwner, which holds a list of Served entries and writes the matching one into a property
// on the requestor's window before it sends the reply. The serve mode fills that list from files,
// the manager from the current owner through convert_clipboard, and TextWindow from its selection.
// Ownership is claimed with a real server time, from server_time or a key event, and server_time
// needs PropertyChangeMask selected on the window beforehand.
struct Served {
    Atom target;
    // The property type sent with the bytes. It equals the target for files and typed text, but a
    // saved copy keeps the type its former owner gave, which can differ.
    Atom type;
    std::string bytes;
    // A refused entry still appears in the TARGETS list, while a request for it is answered with
    // no property.
    bool refused = false;
};

// Tells the requestor the outcome: its property, or None for a refusal.
void notify_requestor(Display* display, const XSelectionRequestEvent& request, Atom property) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = property;
    // With an empty event mask the server delivers the event to the client that created the
    // requestor window, whatever events that client selected.
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
}

// What a CLIPBOARD owner of ours answers; TARGETS and TIMESTAMP come first.
class ClipboardOwner {
public:
    explicit ClipboardOwner(Display* display, Window window) : display_(display), window_(window) {
        clipboard_ = XInternAtom(display, "CLIPBOARD", False);
        targets_ = XInternAtom(display, "TARGETS", False);
        timestamp_ = XInternAtom(display, "TIMESTAMP", False);
    }

    // Claims CLIPBOARD and keeps the data only if the claim worked. The server silently ignores a
    // claim whose time is older than the last change of owner, so asking who owns the selection is
    // the way to find out. On failure the earlier data and time stay as they were. Requests wait
    // in the event queue until handle is called, so none can be answered between the claim and the
    // storing of the data.
    bool own(std::vector<Served> served, Time time) {
        XSetSelectionOwner(display_, clipboard_, window_, time);
        if (XGetSelectionOwner(display_, clipboard_) != window_) return false;
        served_ = std::move(served);
        since_ = time;
        return true;
    }

    // Answers a request; false for SelectionClear (the clipboard was taken over).
    bool handle(const XEvent& event) {
        // Only the loss of CLIPBOARD counts. The manager's window owns a second selection, and a
        // clear event for that one must not drop the saved data.
        if (event.type == SelectionClear && event.xselectionclear.selection == clipboard_) {
            served_.clear();
            return false;
        }
        if (event.type != SelectionRequest) return true;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        // Old clients may send no property, and the convention is then to use the target's name as
        // the property.
        const Atom property = request.property ? request.property : request.target;
        // The answer is worked out as an argument, so the property is already written when the
        // notification goes out; the requestor reads it as soon as it is told.
        notify_requestor(display_, request, answer(request.requestor, request.target, property) ? property : 0);
        return true;
    }

private:
    // Writes the reply property and returns true, or returns false without touching the
    // requestor's window. The built-in targets are tested first, so a served entry named TARGETS
    // or TIMESTAMP would never be reached. With duplicate targets the first entry wins.
    bool answer(Window requestor, Atom target, Atom property) {
        // Nothing is held before the first successful own or after the clipboard was lost, and
        // then even TARGETS is refused.
        if (served_.empty()) return false;
        if (target == targets_) {
            std::vector<Atom> atoms = {targets_, timestamp_};
            for (const Served& s : served_) atoms.push_back(s.target);
            XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
            return true;
        }
        if (target == timestamp_) {
            // Xlib takes 32-bit format data as an array of long, even where long has 64 bits, so
            // the value needs a variable of that type.
            long time = static_cast<long>(since_);
            XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&time), 1);
            return true;
        }
        for (const Served& s : served_) {
            if (s.target != target) continue;
            if (s.refused) return false;
            XChangeProperty(display_, requestor, property, s.type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(s.bytes.data()), static_cast<int>(s.bytes.size()));
            return true;
        }
        return false;
    }

    Display* display_;
    Window window_;
    Atom clipboard_, targets_, timestamp_;
    // The time of the last successful claim, which is what a TIMESTAMP request gets.
    Time since_ = CurrentTime;
    std::vector<Served> served_;
};

// Records the process id on the window under the usual desktop property, so that tools can match
// window and process. The id is widened to long because of the 32-bit format.
void set_pid(Display* display, Window window) {
    long pid = static_cast<long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
}

// The server's time now: the time stamp of a change to our own window.
Time server_time(Display* display, Window window) {
    const Atom clock = XInternAtom(display, "PARSOLET_TEST_CLOCK", False);
    unsigned char nothing = 0;
    // Appending zero bytes leaves the value alone but still makes the server send a PropertyNotify
    // with its current time.
    XChangeProperty(display, window, clock, XA_STRING, 8, PropModeAppend, &nothing, 0);
    XEvent event;
    do {
        // Takes only property events of this window from the queue; selection requests that arrive
        // meanwhile stay there for the main loop. It blocks until such an event comes, so without
        // PropertyChangeMask it would wait forever.
        XWindowEvent(display, window, PropertyChangeMask, &event);
    } while (event.xproperty.atom != clock);
    return event.xproperty.time;
}

// UTF-8 to Latin-1 for the STRING target; characters beyond it become '?'.
std::string latin1_of(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size() && c <= 0xC3) {
            // The lead bytes C2 and C3 cover U+0080 to U+00FF. For é, the bytes C3 A9 give (3 <<
            // 6) | 0x29 = 0xE9.
            out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            i += 2;
        } else {
            // One mark stands for the whole character: for the euro sign, E2 gives the '?' and the
            // loop below skips 82 and AC. A lead byte at the very end of the text also lands here.
            out += '?';
            ++i;
            while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

// Takes the arguments after the mode, in pairs. Returns 2 for an unreadable file, 1 when the claim
// fails and 0 once the clipboard is taken over. All files are read before the claim, so an
// unreadable one leaves the present clipboard untouched.
int serve(Display* display, int argc, char** argv) {
    // The window is never mapped; it exists to own the selection and to receive its events, which
    // arrive without being selected.
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    set_pid(display, window);
    std::vector<Served> served;
    for (int i = 0; i + 1 < argc; i += 2) {
        const Atom target = XInternAtom(display, argv[i], False);
        if (std::string(argv[i + 1]) == "-") {
            served.push_back(Served{target, target, {}, true});
            continue;
        }
        std::ifstream file(argv[i + 1], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", argv[i + 1]);
            return 2;
        }
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        served.push_back(Served{target, target, std::move(bytes)});
    }
    ClipboardOwner owner(display, window);
    if (!owner.own(std::move(served), server_time(display, window))) return 1;
    std::printf("owned\n");
    // Output to a pipe is buffered in blocks, so without the flush a program waiting for this line
    // would not see it while the loop runs.
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (!owner.handle(event)) return 0;
    }
}

// CLIPBOARD converted to `target` into our window's property; none when the
// owner refuses or hands it out in pieces.
std::optional<std::pair<Atom, std::string>> convert_clipboard(Display* display, Window window, Atom target) {
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom property = XInternAtom(display, "PARSOLET_TEST_SAVED", False);
    XConvertSelection(display, clipboard, target, property, window, CurrentTime);
    XEvent event;
    struct Wanted {
        Window window;
        Atom target;
    } wanted{window, target};
    // Waits for the reply to this very request and leaves other events queued in their order. The
    // predicate captures nothing, as Xlib wants a plain function pointer, so window and target
    // travel through the argument. If nobody owns CLIPBOARD, the server itself replies with no
    // property.
    XIfEvent(
        display, &event,
        [](Display*, XEvent* e, XPointer arg) -> Bool {
            const auto* w = reinterpret_cast<Wanted*>(arg);
            return e->type == SelectionNotify && e->xselection.requestor == w->window && e->xselection.target == w->target;
        },
        reinterpret_cast<XPointer>(&wanted));
    if (event.xselection.property == 0) return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts units of four bytes, so up to 4 MiB are read. Passing True deletes the
    // property once it is read to the end, which leaves the name free for the next target.
    if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                           &after, &data) != Success) {
        return std::nullopt;
    }
    std::optional<std::pair<Atom, std::string>> saved;
    // An INCR reply announces a transfer in pieces and holds no data itself. Only 8-bit data is
    // kept, where the item count equals the byte count; targets answered in another format, such
    // as a list of atoms, are dropped.
    if (data && format == 8 && type != XInternAtom(display, "INCR", False)) {
        saved.emplace(type, std::string(reinterpret_cast<char*>(data), items));
    }
    if (data) XFree(data);
    return saved;
}

// Uses one window for both CLIPBOARD_MANAGER and, after a save, CLIPBOARD. Returns 1 when it
// cannot become the manager and 0 when the saved clipboard is taken over.
int manage(Display* display, bool answers) {
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    set_pid(display, window);
    const Atom manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
    const Atom save_targets = XInternAtom(display, "SAVE_TARGETS", False);
    XSetSelectionOwner(display, manager, window, server_time(display, window));
    if (XGetSelectionOwner(display, manager) != window) return 1;
    std::printf("managing\n");
    std::fflush(stdout);
    ClipboardOwner owner(display, window);
    bool saved = false;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionRequest && event.xselectionrequest.selection == manager) {
            // The request is taken off the queue and dropped, so the requestor gets neither data
            // nor a refusal.
            if (!answers) continue;
            const XSelectionRequestEvent request = event.xselectionrequest;
            Atom answered = 0;
            // The property carries the list of targets to save, so a request without one cannot be
            // served and is refused.
            if (request.target == save_targets && request.property != 0) {
                std::vector<Served> copied;
                Atom type = 0;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* data = nullptr;
                // Reads up to 1024 atoms and leaves the list in place on the requestor's window.
                if (XGetWindowProperty(display, request.requestor, request.property, 0, 1024, False, XA_ATOM, &type,
                                       &format, &items, &after, &data) == Success &&
                    data && format == 32) {
                    const auto* targets = reinterpret_cast<const long*>(data);
                    for (unsigned long i = 0; i < items; ++i) {
                        const Atom target = static_cast<Atom>(targets[i]);
                        // Every target is fetched before the claim below, because afterwards
                        // CLIPBOARD requests would come to this window and no longer to the
                        // program that has the data. A target that cannot be fetched is left out,
                        // and the rest are still saved.
                        if (auto got = convert_clipboard(display, window, target)) {
                            copied.push_back(Served{target, got->first, std::move(got->second)});
                        }
                    }
                }
                if (data) XFree(data);
                if (!copied.empty() && owner.own(std::move(copied), server_time(display, window))) {
                    // Success is reported only once the clipboard is held here, since the
                    // requestor may exit as soon as it hears of it. If nothing was copied or the
                    // claim failed, the answer stays a refusal.
                    answered = request.property;
                    saved = true;
                }
            }
            notify_requestor(display, request, answered);
            continue;
        }
        // Until something is saved this program does not own CLIPBOARD, so other events are
        // ignored.
        if (saved && !owner.handle(event)) return 0;
    }
}

// Shows one line and tracks a selection as two boundaries in it, anchor_ and focus_. Mouse events
// move them and redraw, and the copy key hands the text between them to the ClipboardOwner in run.
// Equal boundaries mean that nothing is selected.
class TextWindow {
public:
    TextWindow(Display* display, const std::string& title, std::string line)
        : display_(display), line_(std::move(line)) {
        // This may be null when the server lacks the font; the measuring and drawing code then
        // falls back to fixed sizes.
        font_ = XLoadQueryFont(display, "fixed");
        const int screen = DefaultScreen(display);
        window_ = XCreateSimpleWindow(display, RootWindow(display, screen), 100, 100, 520, 60, 0,
                                      BlackPixel(display, screen), WhitePixel(display, screen));
        XStoreName(display, window_, title.c_str());
        XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_NAME", False),
                        XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
        XClassHint hint{const_cast<char*>("parsolet-text"), const_cast<char*>("ParsoletText")};
        XSetClassHint(display, window_, &hint);
        XWMHints wm{};
        wm.flags = InputHint;
        // Tells the window manager that the window wants keyboard focus, without which the copy
        // key might never arrive.
        wm.input = True;
        XSetWMHints(display, window_, &wm);
        set_pid(display, window_);
        // An I-beam, named as themed cursors are, so that it reads as a text cursor.
        const Cursor ibeam = XCreateFontCursor(display, XC_xterm);
        XFixesSetCursorName(display, ibeam, "xterm");
        XDefineCursor(display, window_, ibeam);
        // Events are selected before the window is mapped, so that the first Expose is not missed.
        // Motion is reported only while button 1 is held, which is why the motion case checks no
        // button.
        XSelectInput(display, window_,
                     ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask |
                         PropertyChangeMask);
        gc_ = XCreateGC(display, window_, 0, nullptr);
        if (font_) XSetFont(display, gc_, font_->fid);
        XMapWindow(display, window_);
        XFlush(display);
    }

    void run() {
        ClipboardOwner owner(display_, window_);
        for (;;) {
            XEvent event;
            XNextEvent(display_, &event);
            switch (event.type) {
            case Expose:
                // Exposed areas come as a series that counts down to zero; drawing on the last one
                // repaints the whole line once.
                if (event.xexpose.count == 0) draw();
                break;
            case ButtonPress:
                if (event.xbutton.button == Button1) {
                    // A press puts both ends at the same place, which drops the earlier selection.
                    anchor_ = focus_ = column_at(event.xbutton.x);
                    draw();
                }
                break;
            case MotionNotify:
            case ButtonRelease:
                if (event.type == MotionNotify || event.xbutton.button == Button1) {
                    focus_ = column_at(event.type == MotionNotify ? event.xmotion.x : event.xbutton.x);
                    draw();
                }
                break;
            case KeyPress: {
                // Index 0 is the key's unshifted symbol, so Shift or Caps Lock does not turn the
                // match into a capital C.
                const KeySym sym = XLookupKeysym(&event.xkey, 0);
                if (sym == XK_c && (event.xkey.state & ControlMask) && anchor_ != focus_) {
                    const std::string text = selected();
                    // The text is offered as UTF-8 and as Latin-1, under the key event's own time,
                    // so no extra trip to the server is needed for a time stamp.
                    owner.own({Served{XInternAtom(display_, "UTF8_STRING", False),
                                      XInternAtom(display_, "UTF8_STRING", False), text},
                               Served{XA_STRING, XA_STRING, latin1_of(text)}},
                              event.xkey.time);
                    XFlush(display_);
                }
                break;
            }
            default:
                // The result is ignored on purpose of staying open: when another program takes the
                // clipboard, the data is dropped but the window and its highlight remain.
                owner.handle(event);
                break;
            }
        }
    }

private:
    static constexpr int kLeft = 10;
    static constexpr int kBaseline = 34;

    // The width in pixels of the first `count` bytes of the line, or 6 for each byte without a
    // font.
    int width_of(std::size_t count) const {
        if (!font_) return static_cast<int>(count) * 6;
        return XTextWidth(font_, line_.data(), static_cast<int>(count));
    }

    // The character boundary nearest to x, as text fields place the caret.
    std::size_t column_at(int x) const {
        std::size_t best = 0;
        for (std::size_t column = 0; column <= line_.size(); ++column) {
            // With 6 pixels a column, x = 27 lies 5 from column 2 (at 22) and 1 from column 3 (at
            // 28), so 3 is chosen. At x = 25 both are 3 away and the strict comparison keeps the
            // lower one. Positions outside the text give its first or last boundary.
            if (std::abs(kLeft + width_of(column) - x) < std::abs(kLeft + width_of(best) - x)) best = column;
        }
        return best;
    }

    std::string selected() const {
        // A drag to the left puts focus_ before anchor_, so the two are sorted first.
        const std::size_t from = std::min(anchor_, focus_), to = std::max(anchor_, focus_);
        return line_.substr(from, to - from);
    }

    void draw() {
        // Clearing first removes the old highlight, which inverting alone would leave behind.
        XClearWindow(display_, window_);
        const int screen = DefaultScreen(display_);
        XSetForeground(display_, gc_, BlackPixel(display_, screen));
        XDrawString(display_, window_, gc_, kLeft, kBaseline, line_.data(), static_cast<int>(line_.size()));
        if (anchor_ != focus_) {
            const std::size_t from = std::min(anchor_, focus_), to = std::max(anchor_, focus_);
            const int ascent = font_ ? font_->ascent : 10, descent = font_ ? font_->descent : 3;
            XSetFunction(display_, gc_, GXinvert);
            // Inverting the area turns black text on white into white on black. Without a font,
            // columns 2 to 5 give a rectangle at x = 22, y = 24 that is 18 wide and 13 high.
            XFillRectangle(display_, window_, gc_, kLeft + width_of(from), kBaseline - ascent,
                           static_cast<unsigned>(width_of(to) - width_of(from)), static_cast<unsigned>(ascent + descent));
            // The graphics context is reused, so the copy mode must be back before the next text
            // is drawn.
            XSetFunction(display_, gc_, GXcopy);
        }
        XFlush(display_);
    }

    Display* display_;
    std::string line_;
    XFontStruct* font_ = nullptr;
    Window window_ = 0;
    GC gc_ = nullptr;
    // Where the drag began; focus_ is the end that follows the pointer. Both stay within 0 and the
    // line's length, as column_at yields nothing else.
    std::size_t anchor_ = 0;
    std::size_t focus_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    // Program name and mode plus whole pairs make an even count: two pairs give argc = 6, and
    // serve gets the last 4. An odd count means a target without a file and falls through to the
    // usage text.
    if (mode == "serve" && argc >= 4 && argc % 2 == 0) return serve(display, argc - 2, argv + 2);
    if (mode == "manager" && argc == 2) return manage(display, true);
    if (mode == "silent-manager" && argc == 2) return manage(display, false);
    if (mode == "window" && argc == 4) {
        TextWindow window(display, argv[2], argv[3]);
        window.run();
        return 0;
    }
    std::fprintf(stderr, "usage: %s window TITLE LINE | serve TARGET FILE [TARGET FILE ...] | manager | silent-manager\n", argv[0]);
    return 2;
}
