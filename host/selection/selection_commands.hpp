// The selection capture's commands: `trigger_show` and `selection_set_enabled`
// (on the UI thread) and `trigger_clicked` (on the pool for blocking work).
#pragma once

#include <functional>
#include <string>

#include "app/command_table.hpp"
#include "platform/clock.hpp"
#include "platform/desktop.hpp"
#include "platform/selection_host.hpp"
#include "selection/selection_queue.hpp"
#include "selection/selection_runtime.hpp"

namespace parsolet {

struct SelectionCommandPorts {
    SelectionRuntime& runtime;
    InputGeneration& generation;
    Desktop& desktop;
    SelectionHost& host;
    TriggerWindow& trigger;
    Clock& clock;
    const SelectionQueueSlot& queue;
    // Emits an event to every page at once (on the UI thread), reporting a refusal.
    std::function<Outcome<void>(const std::string& name, const nlohmann::json& payload)> emit_now;
};

inline constexpr const char* kNoTriggerText = "no trigger";

void add_selection_commands(CommandHandlers& handlers, SelectionCommandPorts ports);

}  // namespace parsolet
