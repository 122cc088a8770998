/*
 * Assembles the program's configuration, stopping at the first piece that is missing or unreadable
 * and returning that as text. The large-stack entry point runs the same assembly on a short-lived
 * thread and takes the result back through a local variable that both threads can see.
 */
#include "app/config.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "windows/window_definitions.hpp"

namespace parsolet {

namespace {

constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

}  // namespace

// The main document is only looked up, with the leading slash that asset keys carry. Both scripts
// are unpacked here, so a failure to unpack stops the build instead of surfacing when a page
// loads.
Outcome<AppConfig> build_config(AssetTable assets, AssetTable scripts, std::string_view service_root) {
    auto scopes = scopes_for_service_root(service_root);
    if (!scopes) return fail(scopes.error());
    WindowDefinition main_window = main_window_definition();
    if (!assets.find("/" + main_window.document)) return fail("the page bundle has no " + main_window.document);
    const AssetEntry* bridge = scripts.find("/bridge.js");
    if (!bridge) return fail("the page interface script is missing");
    auto script = unpack(*bridge);
    if (!script) return fail(script.error());
    const AssetEntry* panel_bridge = scripts.find("/panel_bridge.js");
    if (!panel_bridge) return fail("the panel bridge script is missing");
    auto panel_script = unpack(*panel_bridge);
    if (!panel_script) return fail(panel_script.error());
    return AppConfig{std::move(main_window), std::move(scopes.value()), assets, std::move(script.value()),
                     std::move(panel_script.value())};
}

Outcome<AppConfig> build_config_on_large_stack() {
    struct Job {
        std::optional<Outcome<AppConfig>> result;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kConfigStackBytes);
    pthread_t thread;
    int created = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            static_cast<Job*>(data)->result.emplace(build_config(page_assets(), host_scripts(), kServiceRoot));
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::abort();
    }
    // The job lives in this stack frame, so the join must come before the return. It also makes
    // the worker's write to the result visible here.
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

}  // namespace parsolet
