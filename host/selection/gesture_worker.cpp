/*
 * Turns input and window messages into selection checks and offers what they find as a candidate
 * for the trigger. One loop alternates between running due work and taking the next message; the
 * handlers set, replace or cancel a single pending check, which reads the selection once its delay
 * has passed. Each check carries the input generation it was made under, so later input makes it
 * void. Capture requests travel through the same queue and are held until the input counted before
 * them has been handled. Window records and candidates are shared through the runtime under its
 * lock, which the code here releases before calling the host.
 */
#include "selection/gesture_worker.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace parsolet {

namespace {

// Joins several lambdas into one visitor, so std::visit picks the handler by message type and a
// type without a handler does not compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Modifiers, the Windows keys, Alt+Tab, Alt+Escape and Ctrl+C leave the
// foreground window's records alone.
bool is_modifier_or_switch(const KeyDown& key) {
    const VirtualKey k = key.key;
    if (k >= 0x10 && k <= 0x12) return true;
    if (k >= 0xA0 && k <= 0xA5) return true;
    if (k == vk::kLeftWindows || k == vk::kRightWindows) return true;
    // Tab and Escape count only with Alt, and C only with Ctrl: typing a plain C returns false and
    // costs the window its record.
    if ((k == vk::kTab || k == vk::kEscape) && key.alt) return true;
    return k == vk::kC && key.ctrl;
}

}  // namespace

// Starting from the current generation means input counted before the worker existed never holds
// up a capture. Taking the start as the last switch opens the quiet period for selection events at
// once.
GestureWorker::GestureWorker(SelectionWorkerPorts ports, Instant started)
    : ports_(ports),
      double_click_time_(ports.desktop.double_click_time()),
      last_switch_(started),
      handled_generation_(ports.generation.current()) {}

// None when nothing is waiting; the loop then picks its own idle wake time.
std::optional<Instant> GestureWorker::next_deadline() const {
    std::optional<Instant> next;
    if (pending_) next = pending_->deadline;
    // Held captures are answered in order: only the first one's deadline can wake the worker.
    if (!held_captures_.empty()) {
        const Instant held = held_captures_.front().request.deadline;
        if (!next || held < *next) next = held;
    }
    return next;
}

// Held captures go first and are looked at even when no check is due. The check is cleared before
// it runs, so it runs once, and while the feature is disabled it is used up without running.
void GestureWorker::run_due(Instant now) {
    answer_held_captures(now);
    if (!pending_ || now < pending_->deadline) return;
    PendingCheck check = *pending_;
    pending_.reset();
    if (ports_.runtime.enabled.load()) run_check(check);
    watch_remembered_windows();
}

// For presses and keys the generation is marked as handled only after the handler has run, so a
// held capture released by it sees the state that handler left behind.
void GestureWorker::handle(SelectionMessage message, Instant now) {
    std::visit(Overloaded{
                   [&](MouseDown& m) {
                       on_mouse_down(m);
                       input_handled(m.generation);
                   },
                   [&](MouseUp& m) { on_mouse_up(m, now); },
                   [&](KeyDown& m) {
                       on_key_down(m);
                       input_handled(m.generation);
                   },
                   [&](WindowEvent& m) {
                       switch (m.kind) {
                       case WindowEventKind::ForegroundSwitch: on_foreground_switch(m, now); break;
                       case WindowEventKind::TextSelectionChanged: on_text_selection_changed(m, now); break;
                       case WindowEventKind::NameChange: on_name_change(m); break;
                       case WindowEventKind::Destroy: on_destroy(m); break;
                       }
                   },
                   [&](Capture& m) { on_capture(m); },
               },
               message);
    watch_remembered_windows();
}

// Every remembered window is followed for its title and its end; a window
// forgotten (or dropped from a full memory) is let go.
void GestureWorker::watch_remembered_windows() {
    if (!ports_.watch) return;
    std::vector<WindowHandle> windows;
    {
        std::lock_guard guard(ports_.runtime.lock);
        for (const WindowRecord& record : ports_.runtime.window_memory) windows.push_back(record.window);
    }
    // Sorted and stripped of duplicates, so that a mere change of order in the memory, which puts
    // the latest window first, does not cause a new watch call.
    std::ranges::sort(windows);
    windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
    if (windows == watched_) return;
    watched_ = windows;
    ports_.watch->watch_remembered(std::move(windows));
}

// A missing window or an unknown process counts as not ours.
bool GestureWorker::owned_by_us(std::optional<WindowHandle> window) {
    if (!window) return false;
    auto process = ports_.desktop.process_of(*window);
    return process && *process == ports_.desktop.own_process();
}

void GestureWorker::on_mouse_down(const MouseDown& message) {
    if (owned_by_us(message.under_point)) {
        // A press on one of our windows: on the trigger it keeps the candidate
        // for the click, although the press itself raised the input generation.
        auto trigger = ports_.host.trigger_window();
        if (trigger && ports_.desktop.root_owner(*trigger).value_or(*trigger) == *message.under_point) {
            std::lock_guard guard(ports_.runtime.lock);
            // With nothing offered this also empties `pressed`, so a repeated press on the trigger
            // does not bring back an earlier candidate.
            ports_.runtime.pressed = std::exchange(ports_.runtime.offered, std::nullopt);
            if (ports_.runtime.pressed) ports_.runtime.pressed->stamp = message.generation;
        }
        pending_.reset();
        press_.reset();
        return;
    }
    drop_candidates(ports_.runtime);
    // Only a press in the window already in front forgets its record. A press that brings another
    // window forward keeps that window's record, which the check after the switch can use.
    if (message.under_point && message.foreground && *message.under_point == *message.foreground) {
        if (auto process = ports_.desktop.process_of(*message.under_point)) {
            forget_window(ports_.runtime, *message.under_point, *process);
        }
    }
    ports_.host.hide_trigger();
    last_gesture_.reset();
    pending_.reset();
    press_ = Press{message.point, message.foreground};
}

void GestureWorker::on_mouse_up(const MouseUp& message, Instant now) {
    const ScreenPoint at = message.point;
    // A double click is two releases close in time and place under the same foreground window. The
    // release is stored before any early return, so each is compared with the one just before it,
    // and three quick releases make two double clicks.
    const bool double_click = last_release_ && now - last_release_->time <= double_click_time_ &&
                              last_release_->foreground == message.foreground &&
                              std::abs(at.x - last_release_->point.x) <= kDoubleClickSlop &&
                              std::abs(at.y - last_release_->point.y) <= kDoubleClickSlop;
    last_release_ = Release{now, at, message.foreground};

    bool gesture = double_click;
    // A drag needs a press under the same foreground window, and the distance is measured on each
    // axis separately: a diagonal move does not add up. Without such a press only a double click
    // counts.
    if (press_ && press_->foreground == message.foreground) {
        gesture = std::abs(at.x - press_->point.x) >= kDragDistance ||
                  std::abs(at.y - press_->point.y) >= kDragDistance || double_click;
    }
    press_.reset();

    const auto front = foreground_root(ports_.desktop);
    // The foreground may have changed between the release and its handling; the check would then
    // concern the wrong window.
    if (!front || !message.foreground || front->window != *message.foreground) return;
    if (owned_by_us(message.under_point) || front->process == ports_.desktop.own_process()) return;
    // Shift is enough without a gesture, because Shift+click extends a selection without a drag.
    if (!gesture && !message.shift) return;

    PendingCheck check;
    check.deadline = now + kCheckDelay;
    check.window = front->window;
    check.process = front->process;
    // Any input counted from here on differs from this value and makes run_check() give up.
    check.generation = ports_.generation.current();
    check.kind = PendingCheck::Kind::Mouse;
    check.release_point = at;
    check.text_cursor = message.text_cursor;
    check.from_foreground = false;
    pending_ = check;
    // This copy outlives the pending check, so a late report of a selection change can run the
    // mouse check again.
    last_gesture_ = Gesture{now, check};
}

void GestureWorker::on_key_down(const KeyDown& message) {
    drop_candidates(ports_.runtime);
    if (!is_modifier_or_switch(message) && message.foreground) {
        if (auto process = ports_.desktop.process_of(*message.foreground)) {
            forget_window(ports_.runtime, *message.foreground, *process);
        }
    }
    ports_.host.hide_trigger();
    last_gesture_.reset();
    // A selection change noted after this key was counted is the key's own
    // doing (Ctrl+A, Shift+arrows): the accessibility bus can tell of it
    // before the key itself reaches this queue, and its check stays.
    const bool keys_own_change = pending_ && pending_->kind == PendingCheck::Kind::Event &&
                                 !pending_->from_foreground && pending_->generation >= message.generation;
    if (!keys_own_change) pending_.reset();
}

void GestureWorker::on_foreground_switch(const WindowEvent& event, Instant now) {
    {
        std::lock_guard guard(ports_.runtime.lock);
        // Only `offered` is cleared; a candidate already moved to `pressed` by a press on the
        // trigger stays for its click.
        ports_.runtime.offered.reset();
    }
    ports_.host.hide_trigger();
    ports_.host.panel_hide_check();
    // Set before the returns below, so switches to our own windows start the quiet period as well.
    last_switch_ = now;
    pending_.reset();

    const auto switched = owned_root(ports_.desktop, event.window);
    if (!switched || switched->process == ports_.desktop.own_process()) return;
    // The event may be handled late, so the window must still be the one in front.
    if (foreground_root(ports_.desktop) != switched) return;
    PendingCheck check;
    check.deadline = now + kCheckDelay;
    check.window = switched->window;
    check.process = switched->process;
    check.generation = ports_.generation.current();
    check.kind = PendingCheck::Kind::Event;
    // Lets run_check() offer a selection it could not read, but only for a window it already
    // remembers.
    check.from_foreground = true;
    pending_ = check;
}

void GestureWorker::on_text_selection_changed(const WindowEvent& event, Instant now) {
    // Leaves the check scheduled by the switch in place instead of replacing it.
    if (now - last_switch_ < kSelectionQuietAfterSwitch) return;
    const auto changed = owned_root(ports_.desktop, event.window);
    if (!changed || changed->process == ports_.desktop.own_process()) return;
    if (foreground_root(ports_.desktop) != changed) return;
    // The button is still down; the release will schedule the check once the selection is
    // finished.
    if (press_) return;

    std::optional<Candidate> pressed;
    {
        std::lock_guard guard(ports_.runtime.lock);
        pressed = ports_.runtime.pressed;
    }
    // The user is clicking the trigger: the selection change is the click's.
    if (pressed && candidate_test(ports_.desktop, ports_.generation, *pressed)) return;
    {
        std::lock_guard guard(ports_.runtime.lock);
        ports_.runtime.offered.reset();
    }
    ports_.host.hide_trigger();

    // A mouse check is preferred to a new event check, because it carries the release point and
    // the text cursor, which run_check() uses for the anchor and the fallback. The remembered
    // gesture is consulted only when nothing is pending, as when its check ran before the source
    // application reported the change.
    std::optional<PendingCheck> source;
    if (pending_) {
        source = pending_;
    } else if (last_gesture_ && now - last_gesture_->time < kGestureMemory) {
        source = last_gesture_->check;
    }
    // Another window, process, generation or kind means the change did not come from that gesture,
    // and a plain event check is scheduled below.
    if (source && source->window == changed->window && source->process == changed->process &&
        source->generation == ports_.generation.current() && source->kind == PendingCheck::Kind::Mouse) {
        pending_ = source;  // keeps its deadline, which may have passed: it runs at once
        return;
    }
    PendingCheck check;
    check.deadline = now + kCheckDelay;
    check.window = changed->window;
    check.process = changed->process;
    check.generation = ports_.generation.current();
    check.kind = PendingCheck::Kind::Event;
    pending_ = check;
}

void GestureWorker::on_name_change(const WindowEvent& event) {
    const auto named = owned_root(ports_.desktop, event.window);
    if (!named) return;
    const std::string title = ports_.desktop.title(named->window);
    bool retitled = false;
    {
        std::lock_guard guard(ports_.runtime.lock);
        for (const WindowRecord& record : ports_.runtime.window_memory) {
            // An event that leaves the remembered title as it was is ignored. A real change
            // forgets the record, since run_check() matches records by title as well.
            if (record.window == named->window && record.process_id == named->process && record.title != title) {
                retitled = true;
            }
        }
    }
    if (!retitled) return;
    forget_window(ports_.runtime, named->window, named->process);
    ports_.host.hide_trigger();
}

void GestureWorker::on_destroy(const WindowEvent& event) {
    bool dropped = false;
    {
        std::lock_guard guard(ports_.runtime.lock);
        // Compares the bare handle, as a window that is gone can no longer be asked for its root
        // or process.
        std::erase_if(ports_.runtime.window_memory,
                      [&](const WindowRecord& record) { return record.window == event.window; });
        if (ports_.runtime.offered && ports_.runtime.offered->record.window == event.window) {
            ports_.runtime.offered.reset();
            dropped = true;
        }
    }
    if (dropped) ports_.host.hide_trigger();
}

// The input observer raises the input generation when it sees a press and
// posts the message only after asking the window system where it landed; the
// trigger page's click can reach the queue in between. Such a capture waits
// until the input counted before it has been handled, so that a press on the
// trigger has moved the offered candidate to `pressed` first.
void GestureWorker::on_capture(Capture& message) {
    const std::uint64_t counted = ports_.generation.current();
    // With 8 counted and 7 handled, the capture waits for message 8. One that is itself ready
    // still queues behind earlier held ones, to keep the order.
    if (!held_captures_.empty() || counted > handled_generation_) {
        held_captures_.push_back(HeldCapture{std::move(message), counted});
        return;
    }
    answer(message);
}

void GestureWorker::input_handled(std::uint64_t generation) {
    // The maximum keeps the mark from going back if messages arrive out of order.
    handled_generation_ = std::max(handled_generation_, generation);
    answer_held_captures(std::nullopt);
}

// In the order they came: each once the input it waits for has been handled,
// or (with `now`) once its deadline has come, when it fails as stale.
void GestureWorker::answer_held_captures(std::optional<Instant> now) {
    while (!held_captures_.empty()) {
        HeldCapture& held = held_captures_.front();
        const bool caught_up = held.awaited_generation <= handled_generation_;
        // The first capture that can neither run nor expire stops the loop, even if later ones are
        // ready.
        if (!caught_up && !(now && *now >= held.request.deadline)) break;
        // Moved out before the pop, which destroys the element `held` refers to.
        Capture request = std::move(held.request);
        held_captures_.pop_front();
        answer(request);
    }
}

void GestureWorker::answer(Capture& message) {
    CaptureOutcome outcome =
        ports_.capture ? ports_.capture->capture(message.id, message.deadline) : CaptureOutcome::silent();
    message.reply.send(std::move(outcome));
}

// Reads the selection between two looks at the foreground, generation and title, so a result is
// used only if the window stayed as it was. Depending on the result it forgets the window, or
// records it and offers a candidate.
void GestureWorker::run_check(const PendingCheck& check) {
    Desktop& desktop = ports_.desktop;
    const auto still_in_front = [&] {
        const auto front = foreground_root(desktop);
        return front && front->window == check.window && front->process == check.process &&
               ports_.generation.current() == check.generation;
    };
    if (!still_in_front()) return;

    const std::string title = desktop.title(check.window);
    std::optional<WindowRecord> found;
    {
        std::lock_guard guard(ports_.runtime.lock);
        for (const WindowRecord& record : ports_.runtime.window_memory) {
            if (record.window == check.window && record.process_id == check.process && record.title == title) {
                // Copied, so the lock is not held during the read, which may take long.
                found = record;
                break;
            }
        }
    }
    const bool mouse = check.kind == PendingCheck::Kind::Mouse;
    std::optional<ScreenPoint> point;
    if (mouse) {
        point = check.release_point;
    } else if (found) {
        point = anchor_on_screen(desktop, *found);
    }

    const SelectionRead read = ports_.reader.read(check.window, check.process, point);

    if (!still_in_front() || desktop.title(check.window) != title) return;
    if (!ports_.runtime.enabled.load()) return;

    // Once seen, the text cursor hint is carried into each new record of the window until the
    // record is forgotten or no longer matches the title.
    const bool hint = check.text_cursor || (found && found->fallback_hint);
    std::optional<std::string> text;
    switch (read.kind) {
    case SelectionRead::Kind::Text:
        text = read.text;
        break;
    case SelectionRead::Kind::Protected:
        forget_window(ports_.runtime, check.window, check.process);
        return;
    case SelectionRead::Kind::NoSelection:
    case SelectionRead::Kind::Unreadable:
        // A selection that could not be read is offered only after a mouse gesture or on return to
        // a remembered window. After Ctrl+A alone, an unreadable window is forgotten instead.
        if (!clipboard_fallback_allowed(desktop, check.window, hint, read.kind) ||
            !(mouse || (check.from_foreground && found))) {
            forget_window(ports_.runtime, check.window, check.process);
            return;
        }
        break;
    }

    // The anchor is the end of the text the reader found, else the mouse release, else the
    // remembered anchor, which also serves when the point cannot be converted. With none of these
    // nothing is offered.
    std::optional<ScreenPoint> end = read.kind == SelectionRead::Kind::Text ? read.end_point : std::nullopt;
    if (!end && mouse) end = check.release_point;
    std::optional<DipPoint> anchor;
    if (end) anchor = screen_to_dip(desktop, check.window, *end);
    if (!anchor && found) anchor = DipPoint{found->anchor_x, found->anchor_y};
    if (!anchor) return;

    WindowRecord record{title, check.window, check.process, anchor->x, anchor->y, hint};
    std::uint64_t id = 0;
    {
        std::lock_guard guard(ports_.runtime.lock);
        auto& memory = ports_.runtime.window_memory;
        // The old record goes whatever its title, so a window and process pair appears once. The
        // newest sits in front, and the resize drops the oldest.
        std::erase_if(memory, [&](const WindowRecord& r) {
            return r.window == check.window && r.process_id == check.process;
        });
        memory.insert(memory.begin(), record);
        if (memory.size() > kWindowMemorySize) memory.resize(kWindowMemorySize);
        id = ++ports_.runtime.next_id;
        // Keeps the generation of the check, not a newly read one, so input that arrived since
        // then still shows as a difference.
        ports_.runtime.offered = Candidate{record, id, check.generation};
    }
    nlohmann::json payload = nlohmann::json::object();
    payload["id"] = id;
    // Null tells the page that a selection is assumed but its text was not read; a click then
    // fetches it through the capture handler.
    payload["text"] = text ? nlohmann::json(*text) : nlohmann::json(nullptr);
    ports_.host.emit("selection-gesture", std::move(payload));
}

// Due work runs before each take, so a steady stream of messages cannot starve a check. The time
// is read again for each step because the take may have blocked, and a closed queue is the only
// way out.
void run_selection_worker(GestureWorker& worker, SelectionQueue& queue, Clock& clock) {
    for (;;) {
        worker.run_due(clock.now());
        const Instant deadline = worker.next_deadline().value_or(clock.now() + kIdleWake);
        auto taken = queue.take_until(deadline);
        if (std::holds_alternative<SelectionQueue::Closed>(taken)) return;
        if (std::holds_alternative<SelectionQueue::Timeout>(taken)) {
            worker.run_due(clock.now());
            continue;
        }
        worker.handle(std::move(std::get<SelectionMessage>(taken)), clock.now());
    }
}

}  // namespace parsolet
