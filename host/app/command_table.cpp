/*
 * Lists the commands that pages can call, with their arguments, size limits and whether they run
 * off the UI thread, and joins that list with the handlers supplied by the caller. The list
 * decides what exists: a handler whose name has no row is ignored, and a row without a handler
 * gets one that answers with an error. The resulting definitions are what decode_arguments()
 * checks calls against.
 */
#include "app/command_table.hpp"

namespace parsolet {

namespace {

// A command's definition without its handler, which build_command_table() adds.
struct Row {
    const char* name;
    std::vector<ArgDefinition> args;
    bool async;
};

// The longest session token the host keeps: the service's are a few dozen characters.
constexpr std::size_t kLongestTokenBytes = 4 * 1024;
// The largest cache entry: one analysis, or one selection's list of sentences,
// is tens of kilobytes; a long paragraph's stays far below this.
constexpr std::size_t kLargestCacheEntryBytes = 4 * 1024 * 1024;

// The limit counts bytes, not characters, and is checked for strings only, so the helpers for
// other types leave it at its default.
ArgDefinition string_arg(const char* name, std::size_t max_bytes = kLongestArgumentBytes) {
    return ArgDefinition{name, ArgType::String, false, max_bytes};
}
// Nullable means that null is accepted, not that the argument may be left out: decode_arguments()
// still refuses a call in which the name is missing.
ArgDefinition nullable_string_arg(const char* name, std::size_t max_bytes = kLongestArgumentBytes) {
    return ArgDefinition{name, ArgType::String, true, max_bytes};
}
ArgDefinition boolean_arg(const char* name) { return ArgDefinition{name, ArgType::Boolean, false}; }
ArgDefinition unsigned_arg(const char* name) { return ArgDefinition{name, ArgType::UnsignedInteger, false}; }
ArgDefinition nullable_unsigned_arg(const char* name) { return ArgDefinition{name, ArgType::UnsignedInteger, true}; }
ArgDefinition number_arg(const char* name) { return ArgDefinition{name, ArgType::Number, false}; }

// Built on the first call and shared afterwards. The last value of a row is its async flag.
// Argument names must match what the handlers ask for, because CommandArgs throws on a name that
// was not declared here.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        // The credential store may wait on the keyring (its unlock prompt, a
        // hung service): the token commands run on the pool.
        {"token_get", {}, true},
        {"token_set", {nullable_string_arg("token", kLongestTokenBytes)}, true},
        {"device_info", {}, false},
        {"cache_read", {string_arg("kind"), string_arg("key")}, false},
        {"cache_write", {string_arg("kind"), string_arg("key"), string_arg("json", kLargestCacheEntryBytes)}, false},
        {"cache_keys", {string_arg("kind")}, false},
        {"cache_list", {string_arg("kind")}, false},
        {"cache_stats", {}, false},
        {"cache_delete", {string_arg("kind"), string_arg("key")}, false},
        {"cache_clear", {}, false},
        {"panel_show", {unsigned_arg("generation")}, false},
        {"panel_hide", {unsigned_arg("generation")}, false},
        {"panel_set_pinned", {boolean_arg("pinned"), unsigned_arg("generation")}, false},
        {"panel_resize", {number_arg("height")}, false},
        {"open_login", {}, true},
        {"open_settings", {nullable_string_arg("pane")}, true},
        {"open_recharge", {}, true},
        {"close_window", {}, false},
        {"set_account_menu", {string_arg("line"), string_arg("action")}, false},
        {"trigger_show", {unsigned_arg("id")}, false},
        {"selection_set_enabled", {boolean_arg("enabled")}, false},
        {"trigger_clicked", {nullable_unsigned_arg("id")}, true},
    };
    return table;
}

}  // namespace

std::string not_available_text(std::string_view name) {
    return "command `" + std::string(name) + "` is not available in this version";
}

// Goes by the rows, so each listed command ends up in the table. If `handlers` lacks
// "cache_stats", for example, a call to it still has its arguments described and gets "command
// `cache_stats` is not available in this version" rather than the text for an unknown command.
CommandTable build_command_table(const CommandHandlers& handlers) {
    CommandTable table;
    for (const Row& row : rows()) {
        CommandHandler handler;
        if (auto found = handlers.find(row.name); found != handlers.end()) {
            handler = found->second;
        } else {
            std::string name = row.name;
            handler = [name](const CommandArgs&, const CallContext&) -> CommandResult {
                return fail(not_available_text(name));
            };
        }
        table.add(CommandDefinition{row.name, row.args, row.async, std::move(handler)});
    }
    return table;
}

}  // namespace parsolet
