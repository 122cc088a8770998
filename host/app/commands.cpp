/*
 * Checks the JSON arguments of a call against the command's definition and gives handlers typed
 * access to the result. decode_arguments() comes first and refuses a call with a missing, mistyped
 * or oversized argument. The CommandArgs accessors rely on that check, so a handler must use the
 * accessor that fits the declared type. CommandTable keeps the definitions by name.
 */
#include "app/commands.hpp"

#include <cmath>
#include <stdexcept>

namespace parsolet {

namespace {

const char* expectation(ArgType type) {
    switch (type) {
    case ArgType::String: return "a string";
    case ArgType::Boolean: return "a boolean";
    case ArgType::UnsignedInteger: return "an unsigned integer";
    case ArgType::Number: return "a number";
    }
    return "a value";
}

// Names what was found for the error text, in finer steps than has_type() needs, so that a refused
// number says why it was refused.
const char* json_kind(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::number_unsigned: return "an unsigned integer";
    // Parsed text gives a signed integer only for negative numbers; a signed value of zero or more
    // can come from JSON built in code.
    case Json::value_t::number_integer: return value.get<std::int64_t>() < 0 ? "a negative integer" : "an integer";
    case Json::value_t::number_float: {
        double number = value.get<double>();
        if (!std::isfinite(number)) return "a non-finite number";
        // 2^64, written as 18446744073709551616, no longer fits an integer and parses as floating
        // with no fraction, so it is "an integer out of range"; 1.5 is "a fractional number".
        return std::trunc(number) == number ? "an integer out of range" : "a fractional number";
    }
    default: return "an unsupported value";
    }
}

bool has_type(const Json& value, ArgType type) {
    switch (type) {
    case ArgType::String: return value.is_string();
    case ArgType::Boolean: return value.is_boolean();
    // JSON text of a whole number from 0 to 2^64-1 parses as unsigned; a
    // negative one as signed and a fractional or larger one as floating.
    case ArgType::UnsignedInteger: return value.is_number_unsigned();
    // Accepts signed, unsigned and floating storage alike, so both 300 and 300.5 pass.
    case ArgType::Number: return value.is_number() && std::isfinite(value.get<double>());
    }
    return false;
}

// Gives, for example, "invalid argument `id` of command `trigger_show`: missing".
std::string argument_error(const ArgDefinition& arg, const CommandDefinition& definition, std::string_view problem) {
    std::string text = "invalid argument `";
    text += arg.name;
    text += "` of command `";
    text += definition.name;
    text += "`: ";
    text += problem;
    return text;
}

}  // namespace

// Arguments are checked in declared order and the first failure ends the call. Null counts as an
// empty object, so a command without arguments can be called with none, while one that has
// arguments fails with its first as missing.
Outcome<CommandArgs> decode_arguments(const CommandDefinition& definition, const Json& raw) {
    static const Json empty = Json::object();
    const Json* object = &raw;
    if (raw.is_null()) {
        object = &empty;
    } else if (!raw.is_object()) {
        return fail("invalid arguments of command `" + definition.name + "`: expected an object, found " + json_kind(raw));
    }
    Json decoded = Json::object();
    for (const ArgDefinition& arg : definition.args) {
        auto found = object->find(arg.name);
        if (found == object->end()) {
            return fail(argument_error(arg, definition, "missing"));
        }
        // A permitted null skips the type check and is stored as null, which the optional
        // accessors turn into nullopt.
        if (found->is_null()) {
            if (!arg.nullable) {
                return fail(argument_error(arg, definition, std::string("expected ") + expectation(arg.type) + ", found null"));
            }
        } else if (!has_type(*found, arg.type)) {
            return fail(argument_error(arg, definition,
                                       std::string("expected ") + expectation(arg.type) + ", found " + json_kind(*found)));
        } else if (arg.type == ArgType::String && found->get_ref<const std::string&>().size() > arg.max_bytes) {
            // The limit itself still passes: with 4096 bytes allowed, a token of 4096 is accepted
            // and one of 4097 gets "too long: 4097 bytes, at most 4096".
            return fail(argument_error(arg, definition,
                                       "too long: " + std::to_string(found->get_ref<const std::string&>().size()) +
                                           " bytes, at most " + std::to_string(arg.max_bytes)));
        }
        // Only declared arguments are copied, so extra members sent by a page are silently left
        // behind.
        decoded[arg.name] = *found;
    }
    return CommandArgs(std::move(decoded));
}

// Decoding stores each declared argument, null ones included, so a missing name means that the
// handler and its row disagree. That is a programming error and throws instead of returning an
// Outcome.
const Json& CommandArgs::member(std::string_view name) const {
    auto found = members_.find(name);
    if (found == members_.end()) {
        throw std::logic_error("argument `" + std::string(name) + "` is not declared by this command");
    }
    return *found;
}

// Returns a reference into this object, valid only while it lives. A null value makes get_ref()
// throw, so nullable arguments need optional_string().
const std::string& CommandArgs::string(std::string_view name) const {
    return member(name).get_ref<const std::string&>();
}

std::optional<std::string> CommandArgs::optional_string(std::string_view name) const {
    const Json& value = member(name);
    if (value.is_null()) return std::nullopt;
    return value.get<std::string>();
}

bool CommandArgs::boolean(std::string_view name) const { return member(name).get<bool>(); }

std::uint64_t CommandArgs::unsigned_integer(std::string_view name) const {
    return member(name).get<std::uint64_t>();
}

std::optional<std::uint64_t> CommandArgs::optional_unsigned_integer(std::string_view name) const {
    const Json& value = member(name);
    if (value.is_null()) return std::nullopt;
    return value.get<std::uint64_t>();
}

// Integers are converted to double, so whole numbers beyond 2^53 may be rounded.
double CommandArgs::number(std::string_view name) const { return member(name).get<double>(); }

// The name is copied out first because the definition is moved in the same call. Adding a name
// again replaces the earlier definition.
void CommandTable::add(CommandDefinition definition) {
    std::string name = definition.name;
    commands_.insert_or_assign(std::move(name), std::move(definition));
}

// The pointer refers into the table and is valid only while the table keeps that entry; nullptr
// means the name is unknown.
const CommandDefinition* CommandTable::find(std::string_view name) const {
    auto found = commands_.find(name);
    return found == commands_.end() ? nullptr : &found->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> result;
    for (const auto& [name, definition] : commands_) result.push_back(name);
    return result;
}

// For names without any row; a listed command that lacks a handler answers with
// not_available_text() instead.
std::string unknown_command_text(std::string_view name) {
    return "command `" + std::string(name) + "` not found";
}

}  // namespace parsolet
