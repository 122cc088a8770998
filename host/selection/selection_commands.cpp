/*
 * Registers the handlers with which pages show the trigger, switch capture on or off, and fetch
 * the text after a click. Showing answers null both on success and for a stale id, and an error
 * only when the trigger is missing or a step is refused. Switching off stores the flag first, then
 * clears the shared state under the runtime's lock. A click waits for the capture and reports its
 * outcome as an event, not in the command's own result.
 */
#include "selection/selection_commands.hpp"

#include <mutex>

#include "selection/clipboard_capture.hpp"
#include "selection/trigger.hpp"

namespace parsolet {

namespace {

CommandResult trigger_show(const SelectionCommandPorts& ports, std::uint64_t id) {
    const auto anchor = offered_anchor(ports.runtime, ports.generation, ports.desktop, id);
    if (!anchor) return Json(nullptr);  // a stale id is not an error
    if (!ports.trigger.exists()) return fail(kNoTriggerText);

    const TriggerPlacement placement =
        place_trigger(*anchor, ports.trigger.scale().value_or(1.0), ports.desktop.monitor_at(*anchor));
    // Showing comes last, so the button appears only once it has its size and place and its id has
    // been emitted; a refusal at any step returns before it is shown.
    if (auto resized = ports.trigger.resize(placement.size, placement.size); !resized) return fail(resized.error());
    if (auto moved = ports.trigger.move(placement.position); !moved) return fail(moved.error());
    if (auto emitted = ports.emit_now("trigger-id", Json(id)); !emitted) return fail(emitted.error());

    // The user may have acted meanwhile: then the button stays hidden.
    if (!offered_anchor(ports.runtime, ports.generation, ports.desktop, id)) return Json(nullptr);
    if (auto shown = ports.trigger.show_on_top_without_activating(); !shown) return fail(shown.error());
    return Json(nullptr);
}

CommandResult selection_set_enabled(const SelectionCommandPorts& ports, bool enabled) {
    ports.runtime.enabled.store(enabled);
    if (!enabled) {
        {
            // The inner braces release the lock before hide_trigger, so the host is not called
            // while it is held.
            std::lock_guard guard(ports.runtime.lock);
            ports.runtime.offered.reset();
            ports.runtime.pressed.reset();
            ports.runtime.window_memory.clear();
        }
        ports.host.hide_trigger();
    }
    return Json(nullptr);
}

// Runs on the pool for blocking work: the wait never holds up the UI thread.
CommandResult trigger_clicked(const SelectionCommandPorts& ports, std::optional<std::uint64_t> id) {
    CaptureOutcome outcome = capture_exchange(ports.queue.get(), ports.clock, id);
    // Hidden before the outcome is examined, so a failed or silent capture takes the button away
    // too.
    ports.host.hide_trigger();
    switch (outcome.kind) {
    case CaptureOutcome::Kind::Text:
        ports.host.emit("trigger-clicked", Json{{"text", std::move(outcome.text)}});
        break;
    case CaptureOutcome::Kind::Failure:
        ports.host.emit("trigger-failed", Json(std::move(outcome.text)));
        break;
    case CaptureOutcome::Kind::Silent:
        break;
    }
    return Json(nullptr);
}

}  // namespace

void add_selection_commands(CommandHandlers& handlers, SelectionCommandPorts ports) {
    // Each handler copies ports, but the copy holds references, so the objects behind them must
    // outlive the handler table.
    handlers["trigger_show"] = [ports](const CommandArgs& args, const CallContext&) {
        return trigger_show(ports, args.unsigned_integer("id"));
    };
    handlers["selection_set_enabled"] = [ports](const CommandArgs& args, const CallContext&) {
        return selection_set_enabled(ports, args.boolean("enabled"));
    };
    handlers["trigger_clicked"] = [ports](const CommandArgs& args, const CallContext&) {
        return trigger_clicked(ports, args.optional_unsigned_integer("id"));
    };
}

}  // namespace parsolet
