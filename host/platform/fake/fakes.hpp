// Deterministic doubles of the platform ports for the host's tests: nothing
// runs until the test says so.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop_services.hpp"
#include "platform/http.hpp"
#include "platform/threads.hpp"
#include "platform/tray.hpp"
#include "platform/windows.hpp"

namespace parsolet::fake {

// Work handed to a fake thread waits in a queue until run_all().
class WorkQueue {
public:
    // Runs work in the order it was queued, including work that running items add, so the count
    // can exceed what pending() gave beforehand: one item that queues a second gives 2. Work that
    // keeps queueing more keeps this from returning.
    std::size_t run_all() {
        std::size_t count = 0;
        while (!queue_.empty()) {
            // Moved out and popped before it is called, because the work may enqueue more and so
            // change the deque while it runs.
            auto work = std::move(queue_.front());
            queue_.pop_front();
            work();
            ++count;
        }
        return count;
    }
    std::size_t pending() const { return queue_.size(); }

protected:
    // Protected, so that a test queues work through the port's own method, such as post() or
    // run().
    void enqueue(std::function<void()> work) { queue_.push_back(std::move(work)); }

private:
    std::deque<std::function<void()>> queue_;
};

class UiThread final : public parsolet::UiThread, public WorkQueue {
public:
    void post(std::function<void()> work) override { enqueue(std::move(work)); }
};

class TaskRunner final : public parsolet::TaskRunner, public WorkQueue {
public:
    void run(std::function<void()> work) override { enqueue(std::move(work)); }
};

class HttpClient final : public parsolet::HttpClient {
public:
    // One request kept whole, so that the test can play the network: it calls `done` with a
    // response or a failure when it chooses, and looks at `cancel` to see whether the caller gave
    // up.
    struct Call {
        HttpRequest request;
        std::shared_ptr<CancelFlag> cancel;
        std::function<void(Outcome<HttpResponse>)> done;
    };
    void perform(HttpRequest request, std::shared_ptr<CancelFlag> cancel,
                 std::function<void(Outcome<HttpResponse>)> done) override {
        // Nothing is answered here, and raising the flag ends nothing by itself; the test has to
        // call `done` for a cancelled request too.
        calls.push_back(Call{std::move(request), std::move(cancel), std::move(done)});
    }
    // In order of sending. If a `done` may send another request, move it out before calling it,
    // since a growing vector moves its elements.
    std::vector<Call> calls;
};

class UrlOpener final : public parsolet::UrlOpener {
public:
    void open(const std::string& url, std::function<void(Outcome<void>)> done) override {
        opened.push_back(url);
        // Answered before open() returns, so the caller's callback runs inside its own call.
        done({});
    }
    std::vector<std::string> opened;
};

class ClipboardText final : public parsolet::ClipboardText {
public:
    // The callback runs before read_text() returns and gets what `text` holds at that moment,
    // nullopt until a test sets it.
    void read_text(std::function<void(std::optional<std::string>)> done) override { done(text); }
    std::optional<std::string> text;
};

// Windows as records: what was created, where each one is, whether it is
// shown, focused or on top. Operations named in `failing` fail with "<op> failed".
class WindowSystem final : public parsolet::WindowSystem {
public:
    // The size is stored as inner and logical; outer_size() and inner_size() work out physical
    // pixels from it and `scale` when asked.
    struct Window {
        WindowDefinition definition;
        bool visible = false;
        bool focused = false;
        bool on_top = false;
        int x = 0;
        int y = 0;
        double width = 0;   // inner, logical
        double height = 0;
        int frame_width = 0;   // what a frame adds, physical
        int frame_height = 0;
        double scale = 1;
        bool closed = false;
    };

    Outcome<void> create_window(const WindowDefinition& definition) override {
        // The injected failure comes first, then the duplicate check, so a creation that fails
        // either way leaves nothing in `created` or `windows`.
        if (auto failed = failure("create")) return *failed;
        if (has_window(definition.label)) return fail("a window labelled `" + definition.label + "` already exists");
        created.push_back(definition);
        Window window;
        window.definition = definition;
        window.visible = definition.visible;
        // Needs both: a window created hidden starts unfocused even when its definition asks for
        // focus on show.
        window.focused = definition.visible && definition.focus_on_show;
        window.on_top = definition.always_on_top;
        window.width = definition.width;
        window.height = definition.height;
        // Copied now, so a later change of the system's `scale` leaves this window alone; a test
        // changes it through `windows`.
        window.scale = scale;
        windows[definition.label] = window;
        return {};
    }
    // Hidden windows count too, including those that close_window() only hid.
    bool has_window(const std::string& label) const override { return windows.count(label) > 0; }
    Outcome<void> set_title(ViewId view, const std::string& title) override {
        // Kept per view, the latest title only, and not checked against `windows`, so it succeeds
        // for a view that has no window record.
        titles[view] = title;
        return {};
    }
    // Scripts are kept in call order and not run.
    void evaluate(ViewId view, std::string script) override { scripts.emplace_back(view, std::move(script)); }

    Outcome<void> show_window(const std::string& label) override {
        return change(label, "show", [](Window& w) { w.visible = true; });
    }
    Outcome<void> hide_window(const std::string& label) override {
        return change(label, "hide", [](Window& w) { w.visible = false; w.focused = false; });
    }
    Outcome<void> focus_window(const std::string& label) override {
        // Focusing shows a hidden window as well. Only this record changes: focus is not taken
        // from another window.
        return change(label, "focus", [](Window& w) { w.visible = true; w.focused = true; });
    }
    Outcome<void> close_window(const std::string& label) override {
        if (auto failed = failure("close")) return *failed;
        auto found = windows.find(label);
        if (found == windows.end()) return fail("no window `" + label + "`");
        // A window defined to hide on close keeps its record and is noted in `closes_requested`.
        // Any other is erased, so find() gives null for it and its label can be created again.
        if (found->second.definition.hide_on_close) {
            found->second.visible = false;
            closes_requested.push_back(label);
        } else {
            windows.erase(found);
        }
        return {};
    }
    Outcome<void> set_always_on_top(const std::string& label, bool on_top) override {
        return change(label, "on_top", [on_top](Window& w) { w.on_top = on_top; });
    }
    Outcome<void> move_window(const std::string& label, int x, int y) override {
        return change(label, "move", [x, y](Window& w) { w.x = x; w.y = y; });
    }
    Outcome<PhysicalSize> outer_size(const std::string& label) override {
        if (auto failed = failure("outer_size")) return *failed;
        const Window* w = find(label);
        if (!w) return fail("no window `" + label + "`");
        // The scaled size is cut to whole pixels before the frame is added: width 301 at scale 1.5
        // with a frame of 16 gives 451 + 16 = 467.
        return PhysicalSize{static_cast<int>(w->width * w->scale) + w->frame_width,
                            static_cast<int>(w->height * w->scale) + w->frame_height};
    }
    Outcome<PhysicalSize> inner_size(const std::string& label) override {
        if (auto failed = failure("inner_size")) return *failed;
        const Window* w = find(label);
        if (!w) return fail("no window `" + label + "`");
        return PhysicalSize{static_cast<int>(w->width * w->scale), static_cast<int>(w->height * w->scale)};
    }
    Outcome<double> scale_factor(const std::string& label) override {
        if (auto failed = failure("scale_factor")) return *failed;
        const Window* w = find(label);
        if (!w) return fail("no window `" + label + "`");
        return w->scale;
    }
    Outcome<void> set_inner_size(const std::string& label, double width, double height) override {
        // Takes logical units, as stored; at scale 2 a width of 300 is later reported as 600
        // physical pixels.
        return change(label, "resize", [width, height](Window& w) { w.width = width; w.height = height; });
    }
    std::optional<PhysicalPoint> pointer_position() override { return pointer; }
    std::optional<MonitorInfo> monitor_at(int x, int y) override {
        for (const MonitorInfo& monitor : monitors) {
            // The whole monitor is taken as its work area's bounds here.
            const PhysicalRect& area = monitor.work_area;
            // The left and top edges belong to the monitor, the right and bottom ones do not: with
            // left 0 and width 1920, x = 1919 is inside and x = 1920 is left to a neighbour. Where
            // areas overlap, the first in the list wins.
            if (x >= area.left && y >= area.top && x < area.left + area.width && y < area.top + area.height) {
                return monitor;
            }
        }
        return std::nullopt;
    }
    std::optional<ProcessId> foreground_process() override { return foreground; }
    ProcessId own_process() const override { return own; }

    // Null for an unknown label. The pointer survives the creation and closing of other windows,
    // because a map does not move its entries, but not the erasing of this one.
    const Window* find(const std::string& label) const {
        auto found = windows.find(label);
        return found == windows.end() ? nullptr : &found->second;
    }

    std::vector<WindowDefinition> created;
    std::map<ViewId, std::string> titles;
    std::vector<std::pair<ViewId, std::string>> scripts;
    std::map<std::string, Window> windows;
    std::vector<std::string> closes_requested;
    // Holds the names the methods pass, such as "create", "on_top", or "resize" for
    // set_inner_size(). A name stays in force until the test takes it out.
    std::vector<std::string> failing;
    double scale = 1;  // of windows created from now on
    std::optional<PhysicalPoint> pointer;
    std::vector<MonitorInfo> monitors;
    std::optional<ProcessId> foreground;
    ProcessId own = 100;

private:
    // A value means the operation must return that failure at once, before it changes anything;
    // nullopt lets it go on.
    std::optional<Failure> failure(const std::string& op) const {
        for (const std::string& name : failing) {
            if (name == op) return fail(op + " failed");
        }
        return std::nullopt;
    }
    // The shared path of operations that alter one record: injected failure, then missing label,
    // then `apply`. A failed operation therefore leaves the record as it was.
    template <class Change>
    Outcome<void> change(const std::string& label, const std::string& op, Change apply) {
        if (auto failed = failure(op)) return *failed;
        auto found = windows.find(label);
        if (found == windows.end()) return fail("no window `" + label + "`");
        apply(found->second);
        return {};
    }
};

// Delayed work waits, with its delay, until the test runs it.
class UiTimer final : public parsolet::UiTimer, public WorkQueue {
public:
    bool post_after(std::chrono::milliseconds delay, std::function<void()> work) override {
        // A refused post keeps neither the delay nor the work; false tells the caller that the
        // work will not run.
        if (refuse) return false;
        delays.push_back(delay);
        // Queued in posting order whatever the delay: work posted with 500 ms runs before work
        // posted later with 100 ms. The entries in `delays` stay after run_all().
        enqueue(std::move(work));
        return true;
    }
    std::vector<std::chrono::milliseconds> delays;
    bool refuse = false;
};

class ProgramExit final : public parsolet::ProgramExit {
public:
    // Records the status and returns, so the caller's code after exit() still runs in a test.
    void exit(int status) override { statuses.push_back(status); }
    std::vector<int> statuses;
};

// The tray as records: its definition, and each item's current text.
class TraySystem final : public parsolet::TraySystem {
public:
    class Item final : public TrayMenuItem {
    public:
        explicit Item(std::string text) : text(std::move(text)) {}
        Outcome<void> set_text(const std::string& value) override {
            text = value;
            return {};
        }
        std::string text;
    };
    Outcome<TrayItems> create_tray(const TrayDefinition& tray, std::function<void(const std::string& id)> chosen) override {
        // Checked before anything is stored, so a refused tray leaves `definition` and `choose`
        // unset.
        if (refuse) return fail("no tray");
        definition = tray;
        choose = std::move(chosen);
        TrayItems result;
        for (const TrayEntry& entry : tray.entries) {
            // An entry without an id gets no item; it can be seen in `definition` only.
            if (entry.id.empty()) continue;
            auto item = std::make_shared<Item>(entry.text);
            // The same object goes to the caller and to `items`, so a text set through the
            // returned item can be read here.
            items[entry.id] = item;
            result[entry.id] = item;
        }
        return result;
    }
    std::optional<TrayDefinition> definition;
    // A test plays a menu choice by calling this with an entry's id; it is empty until
    // create_tray() has succeeded.
    std::function<void(const std::string&)> choose;
    std::map<std::string, std::shared_ptr<Item>> items;
    bool refuse = false;
};

}  // namespace parsolet::fake
