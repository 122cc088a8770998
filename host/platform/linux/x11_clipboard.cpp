/*
 * Reads and serves the X11 CLIPBOARD selection for the program. A Server thread with its own
 * display connection does the X work: the X11Clipboard methods queue tasks for it under a lock,
 * wake it through a pipe and wait on a future. Between tasks the thread handles X events, which
 * finish pending reads, answer other programs' requests and move INCR transfers along, with
 * deadlines bounding those waits. X11 stores no clipboard contents, so data set here stays in this
 * process and is sent on request. Formats and data need try_open first, and set works only after
 * empty has taken ownership.
 */
#include "platform/linux/x11_clipboard.hpp"

#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <thread>

#include "platform/linux/x11_desktop.hpp"
#include "platform/linux/x_resource.hpp"

// Last: Xlib's macros (None, Status, Bool) must not reach the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace parsolet {

// --- Pure pieces ------------------------------------------------------------------

namespace x11_clipboard {

// Tells targets that are questions or commands to the owner from those that carry data. Converting
// DELETE or an INSERT_ target has side effects at the owner, so these must not be fetched like a
// format. The match is case-sensitive: "INSERT_SELECTION" is meta by its prefix, "STRING" is not.
bool is_meta_target(std::string_view name) {
    static constexpr std::string_view kMeta[] = {"TARGETS", "MULTIPLE", "TIMESTAMP", "DELETE", "SAVE_TARGETS"};
    if (std::find(std::begin(kMeta), std::end(kMeta), name) != std::end(kMeta)) return true;
    return name.starts_with("INSERT_");
}

// Keeps the order of first appearance, so the owner's preference survives. {"TARGETS", "STRING",
// "", "STRING", "text/html"} becomes {"STRING", "text/html"}.
std::vector<std::string> data_targets(const std::vector<std::string>& offered) {
    std::vector<std::string> targets;
    for (const std::string& name : offered) {
        if (name.empty() || is_meta_target(name)) continue;
        if (std::find(targets.begin(), targets.end(), name) != targets.end()) continue;
        targets.push_back(name);
    }
    return targets;
}

// Cuts at the first NUL, since some owners send a terminator along; without a NUL, find gives npos
// and the whole view stays. Nothing left before the NUL counts as no text, not as an empty string.
std::optional<std::string> text_of(std::string_view bytes, TextEncoding encoding) {
    bytes = bytes.substr(0, bytes.find('\0'));
    if (bytes.empty()) return std::nullopt;
    if (encoding == TextEncoding::Utf8) {
        // Invalid UTF-8 is refused as a whole instead of being repaired or cut.
        if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return std::nullopt;
        return std::string(bytes);
    }
    std::string text;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            // Latin-1 bytes equal the code points U+0080 to U+00FF, which take exactly two bytes
            // in UTF-8. 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

// Turns the server's request limit, counted in four-byte units, into the data bytes one property
// write may carry. The result is a multiple of 4 and at least 4. With 65535 units: 262140 - 24 =
// 262116 bytes, just under the ceiling of 262144; with 16384 units: 65512.
std::size_t chunk_limit(long max_request_units) {
    constexpr std::size_t kCeiling = 256 * 1024;
    constexpr std::size_t kRequestHeader = 24;  // ChangeProperty's fixed part
    if (max_request_units <= 0) return 4096;
    const std::size_t bytes = static_cast<std::size_t>(max_request_units) * 4;
    // Also keeps the unsigned subtraction below from wrapping around when the limit is smaller
    // than the header.
    if (bytes <= kRequestHeader + 4) return 4;
    return std::min(kCeiling, (bytes - kRequestHeader) / 4 * 4);
}

// Hands out consecutive ranges and then exactly one empty range, the mark that ends an INCR
// transfer; after that it answers nothing. A total of 10 with chunks of 4 gives (0,4), (4,4),
// (8,2), (10,0). The unit is the caller's: send_piece counts in items, not bytes.
std::optional<IncrPieces::Piece> IncrPieces::next() {
    if (ended_) return std::nullopt;
    const std::size_t length = std::min(chunk_, total_ - offset_);
    Piece piece{offset_, length};
    offset_ += length;
    if (length == 0) ended_ = true;
    return piece;
}

}  // namespace x11_clipboard

// --- The serving thread ---------------------------------------------------------

namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

// How long a conversion may wait for the owner's next answer (its first reply
// or an INCR piece), and how long a requestor may take to ask for the next
// piece of an INCR transfer before it is dropped.
constexpr auto kConversionPatience = 1000ms;
constexpr auto kTransferPatience = 5000ms;
// How long the program's end waits for a clipboard manager to copy what the
// program holds on CLIPBOARD; the clipboard keeps being served meanwhile.
constexpr auto kHandOverPatience = 2000ms;
// How much longer the caller waits for the thread to report: enough for a
// thread that is busy, not for one that hangs on a server gone silent.
constexpr auto kHandOverSlack = 500ms;

// One target's data as the property held it: items of 8, 16 or 32 bits, in
// Xlib's layout (32-bit items as longs).
struct TargetData {
    // Zero means that no data has been read yet; on_property relies on this to notice an INCR
    // transfer without any content.
    Atom type = 0;
    int format = 8;
    std::vector<unsigned char> bytes;

    // Size in memory, not on the wire: where long has 8 bytes, three 32-bit atoms take 24 bytes
    // here but 12 in the protocol. A format other than 8 or 16 counts as 32, so the result is not
    // zero and items() can divide by it.
    std::size_t item_size() const { return format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long); }
    std::size_t items() const { return bytes.size() / item_size(); }
};

// The copy that duplicate hands out. set recognises it by dynamic_cast and refuses a ClipboardCopy
// of another kind, as only this one knows its X type and format.
class X11ClipboardCopy final : public ClipboardCopy {
public:
    explicit X11ClipboardCopy(TargetData data) : data(std::move(data)) {}
    TargetData data;
};

// Atom 0 is None and names nothing; asking the server for it would raise an X error. The name
// belongs to Xlib and is copied before XFree.
std::optional<std::string> atom_name(Display* display, Atom atom) {
    if (atom == 0) return std::nullopt;
    char* name = XGetAtomName(display, atom);
    if (!name) return std::nullopt;
    std::string result = name;
    XFree(name);
    return result;
}

// A whole property, read in pieces; deleted after reading when asked.
std::optional<TargetData> read_property(Display* display, Window window, Atom property, bool remove) {
    TargetData data;
    long offset = 0;  // in four-byte units
    for (;;) {
        // Type 0 after the call means that the property does not exist, which is different from an
        // existing property of zero length: that one comes back with its type and no bytes. INCR's
        // last piece depends on the difference.
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* items = nullptr;
        if (XGetWindowProperty(display, window, property, offset, 1 << 16, False, AnyPropertyType, &type, &format,
                               &count, &after, &items) != Success ||
            type == 0) {
            if (items) XFree(items);
            return std::nullopt;
        }
        data.type = type;
        data.format = format;
        const std::size_t size = count * data.item_size();
        if (items) data.bytes.insert(data.bytes.end(), items, items + size);
        if (items) XFree(items);
        // The offset counts four-byte units of the protocol, whatever the item size in memory. A
        // full round of 65536 units is 262144 items of 8 bits: 262144 * 8 / 32 = 65536, where the
        // next round begins.
        offset += static_cast<long>(count * static_cast<unsigned long>(format) / 32);
        if (after == 0) break;
    }
    if (remove) XDeleteProperty(display, window, property);
    return data;
}

}  // namespace

// Owns the display connection, the hidden window and the thread that uses them. start, stop,
// window, call, convert and hand_over are for other threads; the methods below "On the thread"
// touch unlocked state and the connection, so outside callers must reach them through call. call
// and convert block until the thread has worked, so a task that used them would wait for itself.
class X11Clipboard::Server {
public:
    ~Server() { stop(); }

    // Does all X setup on the caller's thread and starts the new thread last, so the two do not
    // use the connection at the same time. When a step fails, the display is closed and reset to
    // null, which leaves stop with nothing more to close there.
    bool start() {
        display_ = open_own_display();
        if (!display_) return false;
        int fixes_error = 0;
        if (!XFixesQueryExtension(display_, &fixes_event_, &fixes_error)) {
            g_warning("clipboard: the X server offers no XFIXES extension; the clipboard cannot be watched");
            close_own_display(display_);
            display_ = nullptr;
            return false;
        }
        const Window root = DefaultRootWindow(display_);
        window_ = XCreateSimpleWindow(display_, root, -10, -10, 1, 1, 0, 0, 0);
        // Property events on our own window drive both INCR reads and server_time; without this
        // mask server_time would block for good in XIfEvent.
        XSelectInput(display_, window_, PropertyChangeMask);
        clipboard_ = intern("CLIPBOARD");
        targets_ = intern("TARGETS");
        timestamp_ = intern("TIMESTAMP");
        multiple_ = intern("MULTIPLE");
        incr_ = intern("INCR");
        atom_pair_ = intern("ATOM_PAIR");
        transfer_ = intern("PARSOLET_CLIPBOARD");
        clock_property_ = intern("PARSOLET_CLOCK");
        // Besides a new owner, the watch reports an owner whose window or connection goes away, so
        // a clipboard that falls empty counts as a change too.
        XFixesSelectSelectionInput(display_, root, clipboard_,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        // XExtendedMaxRequestSize answers 0 where the server has no big requests; the maximum then
        // falls back to the ordinary limit.
        chunk_ = x11_clipboard::chunk_limit(std::max(XExtendedMaxRequestSize(display_), XMaxRequestSize(display_)));
        XSync(display_, False);
        if (pipe(wake_) != 0) {
            close_own_display(display_);
            display_ = nullptr;
            return false;
        }
        thread_ = std::thread([this] { run(); });
        return true;
    }

    // The order matters. The hand-over comes first because post refuses tasks once stopping_ is
    // set, and the manager can read our data only while the thread still serves. The wake-up ends
    // a poll that may have no timeout. Pipe and display are closed after the join, since the
    // thread uses both until then. A second call finds nothing left to do.
    void stop() {
        if (thread_.joinable()) {
            hand_over();
            {
                std::lock_guard guard(tasks_lock_);
                stopping_ = true;
            }
            wake();
            thread_.join();
        }
        for (int& fd : wake_) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
        if (display_) {
            if (window_) XDestroyWindow(display_, window_);
            close_own_display(display_);
            display_ = nullptr;
        }
    }

    WindowHandle window() const { return static_cast<WindowHandle>(window_); }

    // Runs `work` on the thread and answers its result; `fallback` when the
    // thread has ended.
    template <class Result>
    Result call(std::function<Result()> work, Result fallback) {
        // The shared pointer is needed because std::function must be copyable and a packaged_task
        // is not. An exception thrown by the work travels through the future to the caller;
        // settled turns only future_error into the fallback.
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
        std::future<Result> answer = task->get_future();
        if (!post([task] { (*task)(); })) return fallback;
        return settled(answer, std::move(fallback));
    }

    // Converts CLIPBOARD to `target` and answers its data; none when the owner
    // refuses, stops answering or there is no owner.
    std::optional<TargetData> convert(const std::string& target) {
        // A promise instead of call's packaged task, because start_conversion returns long before
        // the answer exists: a later event or the deadline fulfils it. The wait is bounded per
        // step, not in total: one second for the first reply, then a new second for each INCR
        // piece.
        auto promise = std::make_shared<std::promise<std::optional<TargetData>>>();
        auto answer = promise->get_future();
        if (!post([this, target, promise] { start_conversion(target, promise); })) return std::nullopt;
        return settled(answer, std::optional<TargetData>{});
    }

    // Lets a clipboard manager (the owner of CLIPBOARD_MANAGER), where one
    // runs, copy what we hold on CLIPBOARD, so that it outlives the program.
    // Returns once the manager has answered, or its patience is spent. On the
    // thread itself it returns at once: the thread could not serve the
    // manager while it waits for it.
    void hand_over() {
        if (std::this_thread::get_id() == thread_.get_id()) return;
        auto done = std::make_shared<std::promise<void>>();
        auto answered = done->get_future();
        if (!post([this, done] { start_hand_over(done); })) return;
        // A dropped task breaks the promise, which also ends the wait.
        answered.wait_for(kHandOverPatience + kHandOverSlack);
    }

    // --- On the thread ---

    Atom intern(const std::string& name) { return XInternAtom(display_, name.c_str(), False); }

    std::optional<std::string> name_of(Atom atom) { return atom_name(display_, atom); }

    // Uses a real server time, not CurrentTime, because TIMESTAMP has to report when ownership
    // began. The server ignores a claim older than the present owner's, so the result is read back
    // instead of assumed. What was served before is dropped in either case.
    bool take_ownership() {
        const Time time = server_time();
        XSetSelectionOwner(display_, clipboard_, window_, time);
        owning_ = XGetSelectionOwner(display_, clipboard_) == window_;
        served_.clear();
        if (owning_) owned_since_ = time;
        return owning_;
    }

    // Refuses when we do not own the clipboard, for instance because another program took it
    // between empty and set. A target set twice replaces its data in place and keeps its position
    // in the TARGETS list. A transfer already running holds its own reference and finishes with
    // the old data.
    bool serve(Atom target, TargetData data) {
        if (!owning_) return false;
        auto shared = std::make_shared<const TargetData>(std::move(data));
        for (auto& [atom, held] : served_) {
            if (atom == target) {
                held = std::move(shared);
                return true;
            }
        }
        served_.emplace_back(target, std::move(shared));
        return true;
    }

    std::uint64_t changes() {
        // Everything the server did before this call is counted.
        XSync(display_, False);
        drain_events();
        return changes_;
    }

    std::optional<Window> owner() {
        const Window owner = XGetSelectionOwner(display_, clipboard_);
        if (owner == 0) return std::nullopt;
        return owner;
    }

    // Tries the cheapest and surest sources first: our own window, then x_client_process, then the
    // _NET_WM_PID property that a client may have set on the window or its leader.
    std::optional<ProcessId> process_of(Window window) {
        if (window == window_) return static_cast<ProcessId>(getpid());
        if (auto pid = x_client_process(display_, window)) return pid;
        // The window's own _NET_WM_PID, else its client leader's.
        const Atom net_pid = intern("_NET_WM_PID");
        for (Window candidate : {window, client_leader(window)}) {
            if (candidate == 0) continue;
            auto pid = read_property(display_, candidate, net_pid, false);
            // The property is written by another program, so type, format and length are checked
            // before the memcpy; a value of 0 is passed over as no process.
            if (pid && pid->format == 32 && pid->type == XA_CARDINAL && pid->items() >= 1) {
                unsigned long value = 0;
                std::memcpy(&value, pid->bytes.data(), sizeof value);
                if (value > 0) return static_cast<ProcessId>(value);
            }
        }
        return std::nullopt;
    }

private:
    // A SAVE_TARGETS request in progress. The manager's atom is kept so that on_selection_notify
    // can tell its reply from the answer to a conversion.
    struct HandOver {
        Atom manager = 0;
        std::shared_ptr<std::promise<void>> done;
        SteadyTime deadline;
    };

    // The read in progress. Once incremental is set, data gathers the pieces and the deadline is
    // renewed with each one.
    struct Conversion {
        Atom target = 0;
        std::shared_ptr<std::promise<std::optional<TargetData>>> answer;
        SteadyTime deadline;
        bool incremental = false;
        TargetData data;
    };

    // An INCR transfer to one requestor's property.
    struct Transfer {
        Window requestor = 0;
        Atom property = 0;
        // Shared with served_, so losing the clipboard or setting new data does not pull the bytes
        // away in mid-transfer.
        std::shared_ptr<const TargetData> data;
        x11_clipboard::IncrPieces pieces;
        SteadyTime deadline;
    };

    // The answer of a task; `fallback` when the thread ended before running it.
    template <class Result>
    static Result settled(std::future<Result>& answer, Result fallback) {
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return fallback;
        }
    }

    // The task is queued before the wake-up byte is written. If the thread has just found the
    // queue empty, the byte is still in the pipe when it polls, so the task is not left lying.
    // False means that the task was not taken and will not run.
    bool post(std::function<void()> task) {
        {
            std::lock_guard guard(tasks_lock_);
            if (stopping_ || ended_) return false;
            tasks_.push_back(std::move(task));
        }
        wake();
        return true;
    }

    void wake() {
        const char byte = 1;
        (void)!write(wake_[1], &byte, 1);
    }

    // Each round runs the tasks, drops what has timed out, handles the events and then sleeps
    // until the connection, the pipe or the next deadline calls. It ends on stop, on a failing
    // poll or when the connection to the server breaks.
    void run() {
        for (;;) {
            run_tasks();
            expire();
            // Last before waiting: XPending sends what is buffered and takes in
            // what has come, so nothing waits in a queue while poll sleeps.
            drain_events();
            pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(fds, 2, poll_timeout()) < 0 && errno != EINTR) break;
            // One byte is written per post, but run_tasks empties the whole queue, so up to 64
            // bytes can be taken at once. Any left over just make the next poll return
            // immediately.
            if (fds[1].revents & POLLIN) {
                char bytes[64];
                (void)!read(wake_[0], bytes, sizeof bytes);
            }
            if (fds[0].revents & (POLLERR | POLLHUP)) break;
            {
                std::lock_guard guard(tasks_lock_);
                if (stopping_) break;
            }
        }
        std::deque<std::function<void()>> left;
        {
            // Setting ended_ and taking the queue under one lock means that no task can slip in
            // afterwards. The tasks are destroyed outside the lock.
            std::lock_guard guard(tasks_lock_);
            ended_ = true;
            left.swap(tasks_);
        }
        // Tasks that will never run drop their promises: their callers get broken answers.
        left.clear();
        // The callers of convert and hand_over wait for these answers, and no event will bring
        // them any more.
        if (conversion_) finish_conversion(std::nullopt);
        finish_hand_over();
    }

    void run_tasks() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard guard(tasks_lock_);
                if (tasks_.empty()) return;
                // Taken out under the lock but run without it, so other threads can go on posting
                // while a task talks to the server.
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    // Milliseconds until the earliest deadline, or -1 to sleep without limit when nothing is
    // pending.
    int poll_timeout() const {
        std::optional<SteadyTime> next;
        if (conversion_) next = conversion_->deadline;
        if (hand_over_ && (!next || hand_over_->deadline < *next)) next = hand_over_->deadline;
        for (const Transfer& transfer : transfers_) {
            if (!next || transfer.deadline < *next) next = transfer.deadline;
        }
        if (!next) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
        // The cast cuts off fractions: with 0.4 ms left it gives 0, and poll would spin until the
        // deadline. Adding 1 lets it sleep past it instead. A deadline 5 ms gone gives -4, clamped
        // to 0, so poll returns at once.
        return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 60000));
    }

    void expire() {
        const SteadyTime now = std::chrono::steady_clock::now();
        if (conversion_ && now >= conversion_->deadline) finish_conversion(std::nullopt);
        if (hand_over_ && now >= hand_over_->deadline) finish_hand_over();
        // The requestors are collected first because stop_watching searches transfers_, which must
        // not be read while erase_if is rearranging it.
        std::vector<Window> dropped;
        std::erase_if(transfers_, [&](const Transfer& transfer) {
            if (now < transfer.deadline) return false;
            dropped.push_back(transfer.requestor);
            return true;
        });
        for (Window requestor : dropped) stop_watching(requestor);
    }

    void drain_events() {
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            handle(event);
        }
    }

    void handle(XEvent& event) {
        // XFIXES events are numbered from a base known only at run time, so they cannot be a case
        // label below. Our own take-overs are counted here as well.
        if (event.type == fixes_event_ + XFixesSelectionNotify) {
            if (reinterpret_cast<XFixesSelectionNotifyEvent*>(&event)->selection == clipboard_) ++changes_;
            return;
        }
        switch (event.type) {
        case SelectionNotify: on_selection_notify(event.xselection); break;
        case SelectionRequest: on_selection_request(event.xselectionrequest); break;
        case SelectionClear:
            if (event.xselectionclear.selection == clipboard_ && event.xselectionclear.window == window_) {
                // Another program has the clipboard now: what we held is no longer asked for.
                owning_ = false;
                served_.clear();
            }
            break;
        case PropertyNotify: on_property(event.xproperty); break;
        default: break;
        }
    }

    // --- Reading ---

    void start_conversion(const std::string& target,
                          const std::shared_ptr<std::promise<std::optional<TargetData>>>& answer) {
        if (XGetSelectionOwner(display_, clipboard_) == 0) {
            answer->set_value(std::nullopt);
            return;
        }
        conversion_ = Conversion{intern(target), answer, std::chrono::steady_clock::now() + kConversionPatience,
                                 false, {}};
        // Removes what an earlier, abandoned conversion may have left, so that it cannot be read
        // as the new answer.
        XDeleteProperty(display_, window_, transfer_);
        XConvertSelection(display_, clipboard_, conversion_->target, transfer_, window_, CurrentTime);
        XFlush(display_);
    }

    // Ends the pending read with data or with none. The conversion is reset before its promise is
    // fulfilled, and a call with nothing pending returns at once, so no promise is set twice,
    // which would throw.
    void finish_conversion(std::optional<TargetData> data) {
        if (!conversion_) return;
        auto answer = std::move(conversion_->answer);
        conversion_.reset();
        XDeleteProperty(display_, window_, transfer_);
        answer->set_value(std::move(data));
    }

    void on_selection_notify(const XSelectionEvent& event) {
        if (hand_over_ && event.requestor == window_ && event.selection == hand_over_->manager) {
            finish_hand_over();  // saved or refused: either way the manager is done with us
            return;
        }
        // While an INCR read runs, its pieces arrive as property events, so a SelectionNotify for
        // CLIPBOARD is not part of it and is ignored.
        if (!conversion_ || event.requestor != window_ || event.selection != clipboard_ || conversion_->incremental) {
            return;
        }
        if (event.target != conversion_->target) return;  // a late answer to an earlier request
        // An owner that cannot convert to the target, or a server without an owner, replies with
        // None as the property.
        if (event.property == 0) {
            finish_conversion(std::nullopt);
            return;
        }
        // Read without deleting: for INCR the deletion is the signal to the owner to begin, given
        // below; otherwise finish_conversion removes the property.
        auto data = read_property(display_, window_, event.property, false);
        if (!data) {
            finish_conversion(std::nullopt);
            return;
        }
        if (data->type == incr_) {
            // Deleting the property asks for the first piece.
            conversion_->incremental = true;
            conversion_->data = TargetData{};
            conversion_->deadline = std::chrono::steady_clock::now() + kConversionPatience;
            XDeleteProperty(display_, window_, event.property);
            return;
        }
        finish_conversion(std::move(data));
    }

    // Drives INCR in both directions. A new value in our transfer property is the next piece of a
    // read; a deletion by a requestor means that it has taken a piece and wants another. The INCR
    // announcement itself is not mistaken for a piece, as its event precedes SelectionNotify, when
    // incremental is still false.
    void on_property(const XPropertyEvent& event) {
        if (event.window == window_ && event.state == PropertyNewValue && event.atom == transfer_ && conversion_ &&
            conversion_->incremental) {
            // Deleting the property after reading it asks the owner for the next piece.
            auto piece = read_property(display_, window_, transfer_, true);
            if (!piece) return;
            if (piece->bytes.empty()) {
                // The empty piece ends the transfer. If it was also the first, the type is still 0
                // and is taken from it, so that an empty value arrives with its proper type and
                // format.
                TargetData whole = std::move(conversion_->data);
                if (whole.type == 0) {
                    whole.type = piece->type;
                    whole.format = piece->format;
                }
                finish_conversion(std::move(whole));
                return;
            }
            TargetData& whole = conversion_->data;
            whole.type = piece->type;
            whole.format = piece->format;
            whole.bytes.insert(whole.bytes.end(), piece->bytes.begin(), piece->bytes.end());
            conversion_->deadline = std::chrono::steady_clock::now() + kConversionPatience;
            return;
        }
        if (event.state == PropertyDelete) {
            for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
                // Property and window must both match, since one requestor can have several
                // transfers running, as after a MULTIPLE request.
                if (it->requestor != event.window || it->property != event.atom) continue;
                if (!send_piece(*it)) {
                    const Window requestor = it->requestor;
                    transfers_.erase(it);
                    stop_watching(requestor);
                }
                return;
            }
        }
    }

    // --- Handing over at the end ---

    // Asks the manager to save our targets (SAVE_TARGETS, with their list in
    // a property of our window); it reads them from us as any requestor does.
    void start_hand_over(const std::shared_ptr<std::promise<void>>& done) {
        const Atom manager = intern("CLIPBOARD_MANAGER");
        // With nothing of ours to save, or no manager to save it, the waiting caller is released
        // at once.
        if (!owning_ || served_.empty() || XGetSelectionOwner(display_, manager) == 0) {
            done->set_value();
            return;
        }
        std::vector<Atom> atoms;
        for (const auto& [atom, data] : served_) atoms.push_back(atom);
        const Atom property = intern("PARSOLET_SAVE_TARGETS");
        XChangeProperty(display_, window_, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        XConvertSelection(display_, manager, intern("SAVE_TARGETS"), property, window_, server_time());
        XFlush(display_);
        // Only recorded here; the thread then returns to its loop and serves the manager's
        // requests. The reply cannot be missed, because events are handled by drain_events after
        // this task is over.
        hand_over_ = HandOver{manager, done, std::chrono::steady_clock::now() + kHandOverPatience};
    }

    void finish_hand_over() {
        if (!hand_over_) return;
        auto done = std::move(hand_over_->done);
        hand_over_.reset();
        done->set_value();
    }

    // --- Serving ---

    void on_selection_request(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = display_;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // Requestors of the oldest kind name no property: the target stands in.
        const Atom property = request.property ? request.property : request.target;
        const bool ours = request.selection == clipboard_ && request.owner == window_ && owning_;
        bool answered = false;
        // MULTIPLE needs a named property, for that is where its list of pairs stands. Without one
        // it goes to serve_target, which finds no such data and refuses.
        if (ours && request.target == multiple_ && request.property) {
            answered = serve_multiple(request.requestor, request.property);
        } else if (ours) {
            answered = serve_target(request.requestor, request.target, property);
        }
        reply.property = answered ? property : 0;
        XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    }

    // Writes one target's data into the requestor's property and tells whether it could. MULTIPLE
    // is listed among the targets but answered by serve_multiple.
    bool serve_target(Window requestor, Atom target, Atom property) {
        if (target == targets_) {
            std::vector<Atom> atoms = {targets_, timestamp_, multiple_};
            for (const auto& [atom, data] : served_) atoms.push_back(atom);
            XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
            return true;
        }
        if (target == timestamp_) {
            long time = static_cast<long>(owned_since_);
            XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&time), 1);
            return true;
        }
        for (const auto& [atom, data] : served_) {
            if (atom != target) continue;
            // Compares the size in memory. Where long has 8 bytes, 32-bit data takes only half of
            // that on the wire, so the test turns to INCR early, not late.
            if (data->bytes.size() > chunk_) {
                start_transfer(requestor, property, data);
            } else {
                XChangeProperty(display_, requestor, property, data->type, data->format, PropModeReplace,
                                data->bytes.data(), static_cast<int>(data->items()));
            }
            return true;
        }
        return false;
    }

    // MULTIPLE: the requestor's property lists (target, property) pairs; a
    // pair that cannot be served gets None as its property.
    bool serve_multiple(Window requestor, Atom property) {
        auto pairs = read_property(display_, requestor, property, false);
        if (!pairs || pairs->format != 32) return false;
        std::vector<Atom> atoms(pairs->items());
        std::memcpy(atoms.data(), pairs->bytes.data(), atoms.size() * sizeof(Atom));
        // An odd atom at the end has no partner and is skipped. MULTIPLE inside MULTIPLE is
        // refused. If only the first of (UTF8_STRING, P), (FOO, Q) is held, the list goes back as
        // (UTF8_STRING, P), (FOO, None).
        for (std::size_t i = 0; i + 1 < atoms.size(); i += 2) {
            if (atoms[i] == multiple_ || !serve_target(requestor, atoms[i], atoms[i + 1])) atoms[i + 1] = 0;
        }
        XChangeProperty(display_, requestor, property, atom_pair_, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        return true;
    }

    // Announces the size and leaves the rest to on_property, which sends a piece at each deletion.
    // With a chunk of 262116, a text of 614400 bytes goes out as 262116, 262116, 90168 and 0
    // bytes.
    void start_transfer(Window requestor, Atom property, const std::shared_ptr<const TargetData>& data) {
        // Watch the requestor before it can delete the announcement.
        XSelectInput(display_, requestor, PropertyChangeMask);
        // The announced size is in protocol bytes: 1000 items of 32 bits are 4000, even where they
        // fill 8000 in memory.
        long size = static_cast<long>(data->items() * static_cast<std::size_t>(data->format) / 8);
        XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        // A new request for the same window and property replaces the old transfer; with both in
        // the list, a deletion would always be credited to the first.
        std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
        transfers_.push_back(Transfer{requestor, property, data,
                                      x11_clipboard::IncrPieces(data->items(), chunk_ / data->item_size()),
                                      std::chrono::steady_clock::now() + kTransferPatience});
    }

    // Writes the transfer's next piece; false once the empty last piece was written.
    bool send_piece(Transfer& transfer) {
        const auto piece = transfer.pieces.next();
        if (!piece) return false;
        const TargetData& data = *transfer.data;
        // Pieces count items, so the start is scaled to bytes: item 100 of 32-bit data lies at
        // byte 800 where long has 8 bytes.
        XChangeProperty(display_, transfer.requestor, transfer.property, data.type, data.format, PropModeReplace,
                        data.bytes.data() + piece->offset * data.item_size(), static_cast<int>(piece->length));
        transfer.deadline = std::chrono::steady_clock::now() + kTransferPatience;
        return piece->length > 0;
    }

    // Call this after the transfer has left the list. The requestor's events are given up only
    // when no other transfer to the same window needs them. Our own window can be a requestor too,
    // when the program reads its own clipboard, and must keep its mask for server_time and INCR
    // reads.
    void stop_watching(Window requestor) {
        const bool still = std::any_of(transfers_.begin(), transfers_.end(),
                                       [&](const Transfer& t) { return t.requestor == requestor; });
        if (!still && requestor != window_) XSelectInput(display_, requestor, NoEventMask);
        if (requestor == window_) XSelectInput(display_, window_, PropertyChangeMask);
    }

    // --- Helpers ---

    // The server's current time: the time stamp of a change to our own window.
    Time server_time() {
        unsigned char nothing = 0;
        // Appending zero bytes changes nothing in the property, yet the server still reports it
        // with a time stamp.
        XChangeProperty(display_, window_, clock_property_, XA_STRING, 8, PropModeAppend, &nothing, 0);
        XEvent event;
        struct Wanted {
            Window window;
            Atom atom;
        } wanted{window_, clock_property_};
        // Flushes the request, blocks until the matching event is there and takes only that one
        // out; the others stay queued in order for drain_events.
        XIfEvent(
            display_, &event,
            [](Display*, XEvent* e, XPointer arg) -> Bool {
                const auto* w = reinterpret_cast<Wanted*>(arg);
                return e->type == PropertyNotify && e->xproperty.window == w->window && e->xproperty.atom == w->atom;
            },
            reinterpret_cast<XPointer>(&wanted));
        return event.xproperty.time;
    }

    // Answers 0 when the property is absent or malformed, which process_of skips as a candidate.
    Window client_leader(Window window) {
        auto leader = read_property(display_, window, intern("WM_CLIENT_LEADER"), false);
        if (!leader || leader->format != 32 || leader->items() < 1) return 0;
        unsigned long value = 0;
        std::memcpy(&value, leader->bytes.data(), sizeof value);
        return static_cast<Window>(value);
    }

    Display* display_ = nullptr;
    // Not mapped. It owns the selection, receives the properties that conversions write and
    // identifies this program to process_of. It does not change after start, so window() can read
    // it from another thread.
    Window window_ = 0;
    int fixes_event_ = 0;
    Atom clipboard_ = 0, targets_ = 0, timestamp_ = 0, multiple_ = 0, incr_ = 0, atom_pair_ = 0, transfer_ = 0,
         clock_property_ = 0;
    // Bytes one property write may carry; larger data goes by INCR.
    std::size_t chunk_ = 4096;

    // The pipe that interrupts poll: the thread reads from [0], wake writes to [1]. -1 marks an
    // end that is not open.
    int wake_[2] = {-1, -1};
    std::thread thread_;
    // Guards tasks_, stopping_ and ended_, the state that the thread shares with its callers.
    std::mutex tasks_lock_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    bool ended_ = false;

    // Owned by the thread.
    std::uint64_t changes_ = 0;
    // Set by take_ownership and cleared by SelectionClear. While it is false, serve takes no data
    // and requests are refused.
    bool owning_ = false;
    Time owned_since_ = 0;
    std::vector<std::pair<Atom, std::shared_ptr<const TargetData>>> served_;
    std::optional<Conversion> conversion_;
    std::vector<Transfer> transfers_;
    std::optional<HandOver> hand_over_;
};

// --- The port ------------------------------------------------------------------------

X11Clipboard::X11Clipboard() = default;

// Stands here because destroying server_ needs Server as a complete type. Its stop may hold the
// caller for up to 2.5 seconds while a clipboard manager copies our data.
X11Clipboard::~X11Clipboard() = default;

// Starts the thread on first use, whichever method comes first. A start that returns false is not
// repeated: server_ stays null and later calls report failure.
X11Clipboard::Server* X11Clipboard::server() {
    std::call_once(started_, [this] {
        auto server = std::make_unique<Server>();
        if (server->start()) server_ = std::move(server);
        running_.store(server_.get(), std::memory_order_release);
    });
    return server_.get();
}

void X11Clipboard::hand_over() {
    // Reads running_ instead of calling server(), so that a program that has not touched the
    // clipboard does not start a thread merely to end it.
    if (Server* s = running_.load(std::memory_order_acquire)) s->hand_over();
}

std::optional<WindowHandle> X11Clipboard::window() {
    Server* s = server();
    if (!s) return std::nullopt;
    return s->window();
}

// X11 has no lock on the clipboard: open_ only pairs the calls on this object, and another program
// can take the clipboard at any time in between. A second open without close is refused.
bool X11Clipboard::try_open(WindowHandle) {
    if (open_ || !server()) return false;
    open_ = true;
    return true;
}

void X11Clipboard::close() { open_ = false; }

// An empty list means that nobody owns the clipboard or that only meta targets are offered; no
// value means that the question failed. An owner that vanishes between the two steps leads to the
// latter.
std::optional<std::vector<ClipboardFormat>> X11Clipboard::formats() {
    Server* s = server();
    if (!open_ || !s) return std::nullopt;
    const bool has_owner = s->call<bool>([s] { return s->owner().has_value(); }, false);
    if (!has_owner) return std::vector<ClipboardFormat>{};
    auto listed = s->convert("TARGETS");
    if (!listed || listed->format != 32) return std::nullopt;
    std::vector<Atom> atoms(listed->items());
    std::memcpy(atoms.data(), listed->bytes.data(), atoms.size() * sizeof(Atom));
    // The names need the connection, so they are looked up on the thread, in one task for the
    // whole list. One atom without a name fails the list instead of silently shortening it.
    auto names = s->call<std::optional<std::vector<std::string>>>(
        [s, atoms] {
            std::vector<std::string> found;
            for (Atom atom : atoms) {
                auto name = s->name_of(atom);
                if (!name) return std::optional<std::vector<std::string>>{};
                found.push_back(std::move(*name));
            }
            return std::optional<std::vector<std::string>>{std::move(found)};
        },
        std::nullopt);
    if (!names) return std::nullopt;
    return x11_clipboard::data_targets(*names);
}

std::unique_ptr<ClipboardCopy> X11Clipboard::duplicate(const ClipboardFormat& format) {
    Server* s = server();
    if (!open_ || !s || x11_clipboard::is_meta_target(format)) return nullptr;
    auto data = s->convert(format);
    if (!data) return nullptr;
    return std::make_unique<X11ClipboardCopy>(std::move(*data));
}

// X11 cannot clear another program's data. Taking ownership with nothing to serve has the same
// effect and is what lets set succeed afterwards.
bool X11Clipboard::empty() {
    Server* s = server();
    if (!open_ || !s) return false;
    return s->call<bool>([s] { return s->take_ownership(); }, false);
}

// On success the copy is consumed; on failure it stays with the caller unchanged, which is why its
// data is duplicated first. A null copy fails the dynamic_cast and is refused.
bool X11Clipboard::set(const ClipboardFormat& format, std::unique_ptr<ClipboardCopy>& copy) {
    Server* s = server();
    auto* ours = dynamic_cast<X11ClipboardCopy*>(copy.get());
    if (!open_ || !s || !ours || x11_clipboard::is_meta_target(format)) return false;
    auto data = std::make_shared<TargetData>(ours->data);
    const bool served = s->call<bool>([s, format, data] { return s->serve(s->intern(format), std::move(*data)); },
                                      false);
    if (served) copy.reset();
    return served;
}

std::optional<std::string> X11Clipboard::text() {
    Server* s = server();
    if (!open_ || !s) return std::nullopt;
    using x11_clipboard::TextEncoding;
    // In order of preference; the first target that yields 8-bit data decides. An owner that
    // refuses costs little, but one that stays silent costs a second per target, three in all.
    static const std::pair<const char*, TextEncoding> kTextTargets[] = {
        {"UTF8_STRING", TextEncoding::Utf8},
        {"STRING", TextEncoding::Latin1},
        {"text/plain;charset=utf-8", TextEncoding::Utf8},
    };
    for (const auto& [target, encoding] : kTextTargets) {
        auto data = s->convert(target);
        if (!data || data->format != 8) continue;
        const std::string_view bytes(reinterpret_cast<const char*>(data->bytes.data()), data->bytes.size());
        // The owner's text in its first form is the text: a broken one is no text.
        return x11_clipboard::text_of(bytes, encoding);
    }
    return std::nullopt;
}

// The count begins when the thread starts, so only differences between two calls mean anything. 0
// also stands for a clipboard that cannot be reached.
std::uint64_t X11Clipboard::sequence_number() {
    Server* s = server();
    if (!s) return 0;
    return s->call<std::uint64_t>([s] { return s->changes(); }, 0);
}

std::optional<ProcessId> X11Clipboard::owner_process() {
    Server* s = server();
    if (!s) return std::nullopt;
    return s->call<std::optional<ProcessId>>(
        [s]() -> std::optional<ProcessId> {
            auto owner = s->owner();
            if (!owner) return std::nullopt;
            return s->process_of(*owner);
        },
        std::nullopt);
}

}  // namespace parsolet
