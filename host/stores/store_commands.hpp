// The commands of the local stores: the session token, the device identity
// and the analysis cache. The token commands run on the task pool, since the
// credential store may keep them waiting up to its time limit; the others run
// on the UI thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "platform/secrets.hpp"
#include "stores/cache_store.hpp"
#include "stores/device_identity.hpp"

namespace parsolet {

struct StoreServices {
    SecretStore& secrets;
    // Names the credential and the data folder ("app.parsolet.windows").
    std::string identifier;
    // The program's version, as `device_info` reports it.
    std::string version;
    // Where the application's data folder is; by default the desktop's
    // per-user data folder joined with `identifier`.
    DataFolderLookup data_folder;
    std::vector<std::filesystem::path> machine_id_files = default_machine_id_files();
};

// The data folder from the process's environment.
DataFolderLookup environment_data_folder(std::string identifier);

// Adds `token_get`, `token_set`, `device_info` and the seven cache commands.
void add_store_commands(CommandHandlers& handlers, StoreServices services);

}  // namespace parsolet
