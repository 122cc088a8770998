// The host's commands: names, arguments, and which run off the UI thread.
// Handlers come from the parts of the host that own each behaviour; a command
// whose behaviour is not built yet answers that it is not available.
#pragma once

#include <map>
#include <string>

#include "app/commands.hpp"

namespace parsolet {

using CommandHandlers = std::map<std::string, CommandHandler, std::less<>>;

CommandTable build_command_table(const CommandHandlers& handlers);

std::string not_available_text(std::string_view name);

}  // namespace parsolet
