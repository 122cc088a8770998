#include "app/dispatcher.hpp"

#include <exception>
#include <memory>

namespace parsolet {

CommandResult run_handler(const CommandSpec& spec, const CommandArgs& args, const CallContext& caller) {
    try {
        if (!spec.handler) return fail("command `" + spec.name + "` has no handler");
        return spec.handler(args, caller);
    } catch (const std::exception& error) {
        return fail(error.what());
    } catch (...) {
        return fail("command `" + spec.name + "` failed");
    }
}

void CommandDispatcher::dispatch(std::string_view name, const Json& raw_args, const CallContext& caller, Reply reply) {
    const CommandSpec* spec = table_.find(name);
    if (!spec) {
        reply(fail(unknown_command_text(name)));
        return;
    }
    if (observer_) observer_(spec->name, caller);
    auto args = decode_arguments(*spec, raw_args);
    if (!args) {
        reply(fail(args.error()));
        return;
    }
    if (!spec->async) {
        reply(run_handler(*spec, *args, caller));
        return;
    }
    // The table outlives every task: it lives as long as the process.
    tasks_.run([this, spec, decoded = std::move(args.value()), caller, reply = std::move(reply)]() mutable {
        auto result = std::make_shared<CommandResult>(run_handler(*spec, decoded, caller));
        ui_.post([result, reply = std::move(reply)]() { reply(std::move(*result)); });
    });
}

}  // namespace parsolet
