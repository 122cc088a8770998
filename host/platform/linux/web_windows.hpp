// Windows holding WebKitGTK views. Every view shares one web context and,
// through the always-present main view, one web process. Pages are served
// from the compiled-in assets under parsolet://app/, and each view carries
// the page interface as a document-start script of our own origin only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/assets.hpp"
#include "app/outcome.hpp"
#include "platform/windows.hpp"

namespace parsolet {

struct WebWindowsOptions {
    std::string data_directory;   // the web views' storage (local storage and such)
    std::string cache_directory;
};

class GtkWebWindows final : public WindowSystem {
public:
    GtkWebWindows(PageHost& host, AssetTable assets, WebWindowsOptions options);
    ~GtkWebWindows() override;

    Outcome<void> create_window(const WindowSpec& spec) override;
    bool has_window(const std::string& label) const override;
    Outcome<void> set_title(ViewId view, const std::string& title) override;
    void evaluate(ViewId view, std::string script) override;

    // For tests and measurements: runs an async function body in the main
    // document of the window and answers its JSON result.
    void call_async_function(const std::string& label, const std::string& body,
                             std::function<void(Outcome<std::string>)> done);
    bool is_mapped(const std::string& label) const;
    std::string current_uri(const std::string& label) const;

    struct Window;

private:
    PageHost& host_;
    AssetTable assets_;
    struct Context;
    std::unique_ptr<Context> context_;
    std::map<ViewId, std::unique_ptr<Window>> windows_;
    ViewId next_view_ = 1;
    void* main_view_ = nullptr;  // the first view; later views are related to it
    friend struct WindowCallbacks;
};

}  // namespace parsolet
