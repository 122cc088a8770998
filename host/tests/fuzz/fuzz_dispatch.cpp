// Fuzzes the way into the host: page messages of any shape, and command
// calls with any name and any arguments. Every handler checks that decoding
// let through only what the command declares; a crash, a hang or a handler
// that sees a wrongly typed argument is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/command_table.hpp"
#include "app/page_bridge.hpp"
#include "platform/fake/fakes.hpp"

namespace parsolet {
namespace {

constexpr const char* kNonce = "fuzz";

CommandHandlers checking_handlers(const CommandTable& shape) {
    CommandHandlers handlers;
    for (const std::string& name : shape.names()) {
        const CommandSpec* definition = shape.find(name);
        handlers[name] = [args = definition->args](const CommandArgs& decoded, const CallContext&) -> CommandResult {
            if (decoded.json().size() != args.size()) __builtin_trap();
            for (const ArgSpec& arg : args) {
                const Json& value = decoded.json().at(arg.name);
                if (value.is_null()) {
                    if (!arg.nullable) __builtin_trap();
                    continue;
                }
                switch (arg.type) {
                case ArgType::String: (void)decoded.string(arg.name); break;
                case ArgType::Boolean: (void)decoded.boolean(arg.name); break;
                case ArgType::UnsignedInteger: (void)decoded.unsigned_integer(arg.name); break;
                case ArgType::Number: (void)decoded.number(arg.name); break;
                }
            }
            return decoded.json();
        };
    }
    return handlers;
}

struct World {
    fake::UiThread ui;
    fake::TaskRunner tasks;
    fake::HttpClient http;
    fake::UrlOpener opener;
    fake::ClipboardText clipboard;
    fake::WindowSystem windows;
    EventBus bus{[](ViewId, std::string) {}};
    PageScopes scopes = scopes_for_service_root(kDevelopmentServiceRoot).value();
    CommandTable table = build_command_table(checking_handlers(build_command_table({})));
    CommandDispatcher dispatcher{table, ui, tasks};
    PageBridge bridge{kNonce, PageServices{dispatcher, bus, scopes, http, opener, clipboard, windows, ui}};
    World() { bus.add_view(1, "main"); }
};

}  // namespace
}  // namespace parsolet

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace parsolet;
    static World* world = new World();
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    int answers = 0;
    auto count = [&answers](Outcome<Json>) { ++answers; };
    int expected = 0;
    switch (data[0] % 3) {
    case 0:  // a raw page message
        world->bridge.handle(1, "main", text, count);
        expected = -1;  // async operations may answer later
        break;
    case 1: {  // a command by one of the table's names, with arbitrary arguments
        auto names = world->table.names();
        const std::string& name = names[static_cast<std::size_t>(data[0] / 3) % names.size()];
        Json args = Json::parse(text, nullptr, false);
        Json message = {{"op", "invoke"}, {"nonce", kNonce}, {"cmd", name}, {"args", args.is_discarded() ? Json(text) : args}};
        world->bridge.handle(1, "main", message.dump(-1, ' ', false, Json::error_handler_t::replace), count);
        expected = 1;
        break;
    }
    default: {  // an arbitrary name
        Json message = {{"op", "invoke"}, {"nonce", kNonce}, {"cmd", text}, {"args", Json::object()}};
        world->bridge.handle(1, "main", message.dump(-1, ' ', false, Json::error_handler_t::replace), count);
        expected = 1;
    }
    }
    while (world->tasks.run_all() + world->ui.run_all() > 0) {
    }
    for (auto& call : world->http.calls) call.done(fail("offline"));
    world->http.calls.clear();
    world->ui.run_all();
    if (expected == 1 && answers != 1) __builtin_trap();
    if (answers > 1) __builtin_trap();
    return 0;
}
