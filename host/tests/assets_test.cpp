// The compiled-in asset table holds every built page file under its key,
// with its media type and its exact bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "app/assets.hpp"
#include "app/config.hpp"

namespace parsolet {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are, since the bytes are compared exactly. A file that
// cannot be opened yields an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(Assets, EveryBuiltFileIsServedWithItsExactBytes) {
    const fs::path dist = PARSOLET_PAGES_DIST;
    ASSERT_TRUE(fs::is_directory(dist)) << dist;
    AssetTable table = page_assets();
    std::set<std::string> keys;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        // A file render/index.html below dist gets the key /render/index.html; generic_string
        // gives forward slashes on each platform.
        std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
        keys.insert(key);
        const AssetEntry* asset = table.find(key);
        ASSERT_NE(asset, nullptr) << key;
        auto served = unpack(*asset);
        ASSERT_TRUE(served) << served.error();
        EXPECT_EQ(served.value(), read_file(entry.path())) << key;
        // The packed form may exceed the raw file, as small files gain little from packing, but by
        // fewer than 64 bytes.
        EXPECT_LT(asset->size, asset->raw_size + 64) << key;
    }
    // The loop proves that each file has an entry; the equal count then proves that the table has
    // no entry without a file.
    EXPECT_EQ(keys.size(), table.count);
    // An empty folder and an empty table would pass the checks above, so these files are required
    // by name.
    for (const char* document : {"/index.html", "/login.html", "/recharge.html", "/settings.html", "/trigger.html",
                                 "/render/index.html", "/render/render.js", "/render/render.css", "/app-icon.png",
                                 "/wechat-qr.png"}) {
        EXPECT_TRUE(keys.count(document)) << document;
    }
}

TEST(Assets, MediaTypeFollowsTheExtension) {
    struct Case {
        const char* path;
        const char* type;
    };
    // The extension counts whatever its case, and only in the last path part: the dot in
    // /dir.v2/file belongs to the folder, so the type falls back to octet-stream.
    for (const Case& c : {Case{"/index.html", "text/html"}, Case{"/assets/main-Ab12Cd34.js", "text/javascript"},
                          Case{"/assets/index-X.css", "text/css"}, Case{"/app-icon.png", "image/png"},
                          Case{"/render/INDEX.HTML", "text/html"}, Case{"/LICENSE", "application/octet-stream"},
                          Case{"/dir.v2/file", "application/octet-stream"}}) {
        EXPECT_EQ(media_type_for(c.path), c.type) << c.path;
    }
}

TEST(Assets, UnknownKeyIsNotFound) {
    AssetTable table = page_assets();
    EXPECT_EQ(table.find("/missing.html"), nullptr);
    EXPECT_EQ(table.find("index.html"), nullptr);
    EXPECT_EQ(table.find(""), nullptr);
}

TEST(Assets, DamagedStreamIsAnErrorNotACrash) {
    static const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37};
    // Four bytes that announce 100 unpacked bytes; unpack must return an error.
    AssetEntry entry{"/broken.js", garbage, sizeof garbage, 100};
    EXPECT_FALSE(unpack(entry));
}

TEST(Config, BuildsFromTheCompiledTablesAndRefusesABundleWithoutTheMainPage) {
    auto config = build_config(page_assets(), host_scripts(), kDevelopmentServiceRoot);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->main_window.label, "main");
    EXPECT_FALSE(config->main_window.visible);
    EXPECT_FALSE(config->main_window.taskbar);
    EXPECT_NE(config->page_interface_script.find("__PARSOLET__"), std::string::npos);
    EXPECT_FALSE(build_config(AssetTable{}, host_scripts(), kDevelopmentServiceRoot));
    // Plain http to example.com is refused as a service root, though the window tests build with
    // http on 127.0.0.1.
    EXPECT_FALSE(build_config(page_assets(), host_scripts(), "http://example.com/parsolet"));
}

}  // namespace
}  // namespace parsolet
