/*
 * Finds compiled-in files by path, derives a media type from the extension and decompresses the
 * contents. An entry from find() is all that unpack() needs, while media_type_for() works on the
 * path alone and does not require the asset to exist.
 */
#include "app/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace parsolet {

// Binary search, so entries must be sorted by byte order. lower_bound() gives the first entry not
// below the path, hence the equality check: looking for "/b.js" among "/a.js" and "/c.js" lands on
// "/c.js" and returns nullptr.
const AssetEntry* AssetTable::find(std::string_view path) const {
    const AssetEntry* found = std::lower_bound(begin(), end(), path, [](const AssetEntry& entry, std::string_view key) {
        return std::string_view(entry.path) < key;
    });
    if (found == end() || std::string_view(found->path) != path) return nullptr;
    return found;
}

std::string_view media_type_for(std::string_view path) {
    struct Type {
        std::string_view extension;
        std::string_view media_type;
    };
    static constexpr Type types[] = {
        {".html", "text/html"},        {".js", "text/javascript"},  {".mjs", "text/javascript"},
        {".css", "text/css"},          {".png", "image/png"},       {".svg", "image/svg+xml"},
        {".json", "application/json"}, {".ico", "image/x-icon"},    {".woff2", "font/woff2"},
        {".txt", "text/plain"},        {".webp", "image/webp"},     {".jpg", "image/jpeg"},
    };
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    // The dot must follow the last slash: "/v1.2/readme" has no extension, while "/app.min.js" has
    // ".js".
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string_view extension = path.substr(dot);
        for (const Type& type : types) {
            // Only the path's characters are lowered, so extensions in the table must be written
            // in lower case.
            if (extension.size() == type.extension.size() &&
                std::equal(extension.begin(), extension.end(), type.extension.begin(),
                           [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
                return type.media_type;
            }
        }
    }
    return "application/octet-stream";
}

Outcome<std::string> unpack(const AssetEntry& entry) {
    std::string result(entry.raw_size, '\0');
    // Passed in as the buffer's capacity and overwritten by the decoder with the number of bytes
    // written.
    std::size_t size = entry.raw_size;
    // An empty file still carries a short stream; the decoder wants a buffer.
    std::string scratch;
    uint8_t* out = reinterpret_cast<uint8_t*>(result.data());
    if (size == 0) {
        scratch.resize(1);
        out = reinterpret_cast<uint8_t*>(scratch.data());
    }
    BrotliDecoderResult status = BrotliDecoderDecompress(entry.size, entry.data, &size, out);
    // A stream longer than `raw_size` fails in the decoder for lack of room; a shorter one decodes
    // well and is caught by the size comparison.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || size != entry.raw_size) {
        return fail(std::string("corrupt asset ") + entry.path);
    }
    return result;
}

}  // namespace parsolet
