// Commands: the one way pages reach the host. A command has a name, the
// arguments it takes with their types, whether it runs off the UI thread, and
// a handler that answers one JSON value or one error text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/outcome.hpp"

namespace parsolet {

using Json = nlohmann::json;

enum class ArgType { String, Boolean, UnsignedInteger, Number };

// The longest string argument a command takes unless it names its own limit:
// pages send short names, keys and texts; a page that sends more is broken
// or hostile, and its call is refused before any handler sees it.
inline constexpr std::size_t kLongestArgumentBytes = 64 * 1024;

struct ArgDefinition {
    std::string name;
    ArgType type;
    bool nullable = false;
    std::size_t max_bytes = kLongestArgumentBytes;  // for strings, in UTF-8 bytes
};

// The arguments of one call after decoding: only the listed members, each of
// its declared type (or null where the command allows null).
class CommandArgs {
public:
    explicit CommandArgs(Json members) : members_(std::move(members)) {}

    const std::string& string(std::string_view name) const;
    std::optional<std::string> optional_string(std::string_view name) const;
    bool boolean(std::string_view name) const;
    std::uint64_t unsigned_integer(std::string_view name) const;
    std::optional<std::uint64_t> optional_unsigned_integer(std::string_view name) const;
    double number(std::string_view name) const;
    const Json& json() const { return members_; }

private:
    const Json& member(std::string_view name) const;
    Json members_;
};

// Who called: the label of the calling page's window, or empty when the
// calling document is not the content of one of our windows.
struct CallContext {
    std::string label;
    std::uint64_t view = 0;
};

using CommandResult = Outcome<Json>;
using CommandHandler = std::function<CommandResult(const CommandArgs&, const CallContext&)>;

struct CommandDefinition {
    std::string name;
    std::vector<ArgDefinition> args;
    bool async = false;
    CommandHandler handler;
};

// Checks the raw argument object of a call against the command's list.
// Missing members, members of the wrong type, null where null is not allowed
// and strings longer than their limit are rejected with a text that names the
// argument and the command; members the command does not list are ignored.
Outcome<CommandArgs> decode_arguments(const CommandDefinition& definition, const Json& raw);

class CommandTable {
public:
    void add(CommandDefinition definition);
    const CommandDefinition* find(std::string_view name) const;
    std::vector<std::string> names() const;

private:
    std::map<std::string, CommandDefinition, std::less<>> commands_;
};

std::string unknown_command_text(std::string_view name);

}  // namespace parsolet
