// The analysis cache on disk: a small key-value store of JSON texts that the
// main page fills (one entry per prepared selection and per analysed
// sentence). It keeps nothing in memory; every call works on the files.
//
// Layout, under the application data folder:
//   AnalysisCache/selections/<key>.json
//   AnalysisCache/sentences/<key>.json
// A write goes to <key>.json.tmp, is flushed to disk and renamed over the
// entry, and the folder is flushed too: a reader, a crash or a power loss
// sees the old or the new content whole, never a part of either.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/outcome.hpp"

namespace parsolet {

inline constexpr const char* kBadCacheKind = "bad cache kind";
inline constexpr const char* kBadCacheKey = "bad cache key";

// Answers the application's data folder, or the text of why it cannot be
// determined. Asked anew on every call.
using DataFolderLookup = std::function<Outcome<std::filesystem::path>()>;

// The per-user data folder of the desktop: $XDG_DATA_HOME when it is an
// absolute path, else $HOME/.local/share; joined with `identifier`.
// `environment` answers a variable's value or null.
Outcome<std::filesystem::path> application_data_folder(std::string_view identifier,
                                                       const std::function<const char*(const char*)>& environment);

struct CacheStats {
    std::uint64_t sentences = 0;  // entries of the kind "sentences"
    std::uint64_t bytes = 0;      // total size of the entries of both kinds
};

class CacheStore {
public:
    explicit CacheStore(DataFolderLookup data_folder) : data_folder_(std::move(data_folder)) {}

    // The entry's text, or nullopt when there is none.
    Outcome<std::optional<std::string>> read(std::string_view kind, std::string_view key) const;
    // Replaces the entry with `json`, durably.
    Outcome<void> write(std::string_view kind, std::string_view key, std::string_view json) const;
    // Keys and texts of all entries of a kind, in the folder's listing order;
    // empty when the folder cannot be listed.
    Outcome<std::vector<std::string>> keys(std::string_view kind) const;
    Outcome<std::vector<std::string>> list(std::string_view kind) const;
    Outcome<CacheStats> stats() const;
    // Deletes the entry; a missing entry is not an error.
    Outcome<void> remove(std::string_view kind, std::string_view key) const;
    // Removes both kind folders with everything in them.
    Outcome<void> clear() const;

private:
    Outcome<std::filesystem::path> kind_folder(std::string_view kind) const;
    Outcome<std::filesystem::path> entry_file(std::string_view kind, std::string_view key) const;

    DataFolderLookup data_folder_;
};

}  // namespace parsolet
