// Fuzzes the way into the host: page messages of any shape, command calls
// with any name and any arguments, and messages stretched to sizes around the
// bridge's limits. Every handler checks that decoding let through only what
// the command declares, within its size; every delivered event fits the
// payload limit. A crash, a hang, a handler that sees a wrongly typed or
// oversized argument, or an oversized delivery is a finding.
//
// The size limits are the real ones divided by kScale: the checks are the
// same code, and a run stays thousands of calls a second instead of a few
// dozen (megabytes per call under the sanitizers). The unit tests hold the
// real limits to the byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/command_table.hpp"
#include "app/page_bridge.hpp"
#include "platform/fake/fakes.hpp"

namespace parsolet {
namespace {

constexpr const char* kNonce = "fuzz";
constexpr std::size_t kScale = 1024;

// The command table with every string limit divided by kScale.
CommandTable scaled(const CommandTable& table) {
    CommandTable result;
    for (const std::string& name : table.names()) {
        CommandDefinition definition = *table.find(name);
        for (ArgDefinition& arg : definition.args) arg.max_bytes = std::max<std::size_t>(1, arg.max_bytes / kScale);
        result.add(std::move(definition));
    }
    return result;
}

constexpr PageLimits kLimits{kLargestPageMessageBytes / kScale, kLargestEventPayloadBytes / kScale};

CommandHandlers checking_handlers(const CommandTable& shape) {
    CommandHandlers handlers;
    for (const std::string& name : shape.names()) {
        const CommandDefinition* definition = shape.find(name);
        handlers[name] = [args = definition->args](const CommandArgs& decoded, const CallContext&) -> CommandResult {
            if (decoded.json().size() != args.size()) __builtin_trap();
            for (const ArgDefinition& arg : args) {
                const Json& value = decoded.json().at(arg.name);
                if (value.is_null()) {
                    if (!arg.nullable) __builtin_trap();
                    continue;
                }
                switch (arg.type) {
                case ArgType::String:
                    if (decoded.string(arg.name).size() > arg.max_bytes) __builtin_trap();
                    break;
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
    // A delivery is the payload's JSON inside a short call of the page's dispatcher.
    EventBus bus{[](ViewId, std::string script) {
        if (script.size() > kLimits.payload_bytes + 4096) __builtin_trap();
    }};
    PageScopes scopes = scopes_for_service_root(kDevelopmentServiceRoot).value();
    CommandTable table = scaled(build_command_table(checking_handlers(scaled(build_command_table({})))));
    CommandDispatcher dispatcher{table, ui, tasks};
    PageBridge bridge{kNonce, PageServices{dispatcher, bus, scopes, http, opener, clipboard, windows, ui}, kLimits};
    World() {
        bus.add_view(1, "main");
        (void)bus.listen(1, "stretched", 1);
    }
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
    switch (data[0] % 4) {
    case 0:  // a raw page message
        world->bridge.handle(1, "main", text, count);
        expected = -1;  // async operations may answer later
        break;
    case 1: {  // a command by one of the table's names, with arbitrary arguments
        auto names = world->table.names();
        const std::string& name = names[static_cast<std::size_t>(data[0] / 4) % names.size()];
        Json args = Json::parse(text, nullptr, false);
        Json message = {{"op", "invoke"}, {"nonce", kNonce}, {"cmd", name}, {"args", args.is_discarded() ? Json(text) : args}};
        world->bridge.handle(1, "main", message.dump(-1, ' ', false, Json::error_handler_t::replace), count);
        expected = 1;
        break;
    }
    case 3: {  // a string argument or an event payload stretched to a size near or past a limit
        if (text.size() < 3) return 0;
        // The size: a limit (a command's string, an event payload, a whole message) plus or minus a little.
        static const std::size_t limits[] = {kLongestArgumentBytes / kScale, 4, 4096, kLimits.payload_bytes,
                                             kLimits.message_bytes};
        const std::size_t limit = limits[static_cast<unsigned char>(text[0]) % std::size(limits)];
        const std::size_t bytes = limit - std::min<std::size_t>(limit, 8) + static_cast<unsigned char>(text[1]) % 16;
        // Letters only, so that the text needs no escaping and is built without a JSON round trip.
        std::string filler = text.substr(3);
        for (char& c : filler) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
        if (filler.empty()) filler = "a";
        std::string message;
        message.reserve(2 * bytes + 256);
        auto stretch = [&] {
            const std::size_t from = message.size();
            message += filler;
            while (message.size() - from < bytes) message.append(message, from, std::min(message.size() - from, bytes - (message.size() - from)));
        };
        message += std::string(R"({"nonce":")") + kNonce + R"(",)";
        if (text[2] & 1) {
            auto names = world->table.names();
            const std::string& name = names[static_cast<unsigned char>(text[2] >> 1) % names.size()];
            message += R"("op":"invoke","cmd":)" + Json(name).dump() + R"(,"args":{)";
            bool first = true;
            for (const ArgDefinition& arg : world->table.find(name)->args) {
                message += (first ? "" : ",") + Json(arg.name).dump() + ":";
                first = false;
                if (arg.type != ArgType::String) {
                    message += "1";
                    continue;
                }
                message += '"';
                stretch();
                message += '"';
            }
            message += "}}";
        } else {
            message += R"("op":"emit","event":"stretched","payload":")";
            stretch();
            message += R"("})";
        }
        world->bridge.handle(1, "main", message, count);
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
