// Page assets compiled into the program: brotli-compressed files keyed by
// their absolute path within the page bundle. Nothing is read from disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/outcome.hpp"

namespace parsolet {

struct AssetEntry {
    const char* path;
    const unsigned char* data;  // brotli stream
    std::size_t size;
    std::size_t raw_size;
};

struct AssetTable {
    const AssetEntry* entries = nullptr;
    std::size_t count = 0;

    // Entries are sorted by path.
    const AssetEntry* find(std::string_view path) const;
    const AssetEntry* begin() const { return entries; }
    const AssetEntry* end() const { return entries + count; }
};

// The page bundle, and the host's own scripts (the page interface).
AssetTable page_assets();
AssetTable host_scripts();

std::string_view media_type_for(std::string_view path);

Outcome<std::string> unpack(const AssetEntry& entry);

}  // namespace parsolet
