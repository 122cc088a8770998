/*
 * Registers the token, device info and cache commands, each as a handler that passes its arguments
 * to a store or function and turns the outcome into JSON or a failure. The token store and the
 * cache are created once during registration and held through shared pointers, so they live as
 * long as a handler that captured them. An absent token or cache entry is answered as null, which
 * keeps it apart from an error.
 */
#include "stores/store_commands.hpp"

#include <cstdlib>
#include <memory>

#include "stores/token_store.hpp"

namespace parsolet {

namespace {

Json text_array(std::vector<std::string> texts) {
    Json array = Json::array();
    for (std::string& text : texts) array.push_back(std::move(text));
    return array;
}

// Answers for commands that have no result: null on success, otherwise the store's error text.
CommandResult done(const Outcome<void>& outcome) {
    if (!outcome) return fail(outcome.error());
    return Json(nullptr);
}

}  // namespace

DataFolderLookup environment_data_folder(std::string identifier) {
    // The lambda owns its copy of the identifier because it outlives this call. The environment is
    // read when the lambda runs, not when it is made.
    return [identifier = std::move(identifier)] {
        return application_data_folder(identifier, [](const char* name) { return std::getenv(name); });
    };
}

void add_store_commands(CommandHandlers& handlers, StoreServices services) {
    auto tokens = std::make_shared<TokenStore>(services.secrets, services.identifier);
    handlers["token_get"] = [tokens](const CommandArgs&, const CallContext&) -> CommandResult {
        auto token = tokens->load();
        if (!token) return fail(token.error());
        if (!token->has_value()) return Json(nullptr);
        return Json(std::move(**token));
    };
    handlers["token_set"] = [tokens](const CommandArgs& args, const CallContext&) -> CommandResult {
        return done(tokens->save(args.optional_string("token")));
    };

    // The version and the file list are fixed at registration, but the machine id files are read
    // again on each call.
    handlers["device_info"] = [version = services.version, files = services.machine_id_files](
                                  const CommandArgs&, const CallContext&) -> CommandResult {
        return device_info(version, files);
    };

    // The environment serves only when the services bring no lookup of their own.
    auto data_folder = services.data_folder ? services.data_folder : environment_data_folder(services.identifier);
    auto cache = std::make_shared<const CacheStore>(std::move(data_folder));
    handlers["cache_read"] = [cache](const CommandArgs& args, const CallContext&) -> CommandResult {
        auto text = cache->read(args.string("kind"), args.string("key"));
        if (!text) return fail(text.error());
        // An entry with empty text is still a value and is answered as an empty string; null means
        // there is no entry.
        if (!text->has_value()) return Json(nullptr);
        return Json(std::move(**text));
    };
    handlers["cache_write"] = [cache](const CommandArgs& args, const CallContext&) -> CommandResult {
        // The text is stored as given and is not parsed here, so cache_read and cache_list answer
        // strings, not JSON structures.
        return done(cache->write(args.string("kind"), args.string("key"), args.string("json")));
    };
    handlers["cache_keys"] = [cache](const CommandArgs& args, const CallContext&) -> CommandResult {
        auto keys = cache->keys(args.string("kind"));
        if (!keys) return fail(keys.error());
        return text_array(std::move(*keys));
    };
    handlers["cache_list"] = [cache](const CommandArgs& args, const CallContext&) -> CommandResult {
        // Entries that cannot be read are left out by the store, so this array can be shorter than
        // the one from cache_keys.
        auto texts = cache->list(args.string("kind"));
        if (!texts) return fail(texts.error());
        return text_array(std::move(*texts));
    };
    handlers["cache_stats"] = [cache](const CommandArgs&, const CallContext&) -> CommandResult {
        auto stats = cache->stats();
        if (!stats) return fail(stats.error());
        return Json{{"sentences", stats->sentences}, {"bytes", stats->bytes}};
    };
    handlers["cache_delete"] = [cache](const CommandArgs& args, const CallContext&) -> CommandResult {
        return done(cache->remove(args.string("kind"), args.string("key")));
    };
    handlers["cache_clear"] = [cache](const CommandArgs&, const CallContext&) -> CommandResult {
        return done(cache->clear());
    };
}

}  // namespace parsolet
