// Runs one command call: looks the name up, decodes the arguments, runs the
// handler on the UI thread or, for async commands, on the task pool, and
// answers exactly once on the UI thread.
#pragma once

#include <functional>
#include <string_view>

#include "app/commands.hpp"
#include "platform/threads.hpp"

namespace parsolet {

class CommandDispatcher {
public:
    using Reply = std::function<void(CommandResult)>;
    using Observer = std::function<void(std::string_view name, const CallContext& caller)>;

    CommandDispatcher(const CommandTable& table, UiThread& ui, TaskRunner& tasks)
        : table_(table), ui_(ui), tasks_(tasks) {}

    // Called on the UI thread. A sync command has answered by the time this returns.
    void dispatch(std::string_view name, const Json& raw_args, const CallContext& caller, Reply reply);

    // Sees every call whose command exists, before its arguments are checked.
    void set_observer(Observer observer) { observer_ = std::move(observer); }

private:
    const CommandTable& table_;
    UiThread& ui_;
    TaskRunner& tasks_;
    Observer observer_;
};

// Runs a handler, turning anything it throws into its text.
CommandResult run_handler(const CommandDefinition& definition, const CommandArgs& args, const CallContext& caller);

}  // namespace parsolet
