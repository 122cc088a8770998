/*
 * Takes a command from its name to its reply. Unknown names and arguments that do not decode are
 * answered at once. A sync handler runs in place, while an async one runs as a task whose result
 * is posted back to the UI thread.
 */
#include "app/dispatcher.hpp"

#include <exception>
#include <memory>

namespace parsolet {

CommandResult run_handler(const CommandDefinition& definition, const CommandArgs& args, const CallContext& caller) {
    try {
        // Calling an empty std::function would throw std::bad_function_call, whose text does not
        // name the command.
        if (!definition.handler) return fail("command `" + definition.name + "` has no handler");
        return definition.handler(args, caller);
    } catch (const std::exception& error) {
        return fail(error.what());
    } catch (...) {
        return fail("command `" + definition.name + "` failed");
    }
}

void CommandDispatcher::dispatch(std::string_view name, const Json& raw_args, const CallContext& caller, Reply reply) {
    const CommandDefinition* definition = table_.find(name);
    if (!definition) {
        reply(fail(unknown_command_text(name)));
        return;
    }
    if (observer_) observer_(definition->name, caller);
    auto args = decode_arguments(*definition, raw_args);
    if (!args) {
        reply(fail(args.error()));
        return;
    }
    if (!definition->async) {
        reply(run_handler(*definition, *args, caller));
        return;
    }
    // The table outlives every task: it lives as long as the process.
    tasks_.run([this, definition, decoded = std::move(args.value()), caller, reply = std::move(reply)]() mutable {
        // The shared pointer lets the posted lambda move the result out, since by-value captures
        // are const inside a lambda that is not mutable.
        auto result = std::make_shared<CommandResult>(run_handler(*definition, decoded, caller));
        ui_.post([result, reply = std::move(reply)]() { reply(std::move(*result)); });
    });
}

}  // namespace parsolet
