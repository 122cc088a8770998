// The host on Linux: GTK's main loop as the UI thread, WebKitGTK views,
// libcurl for page requests, GIO for the browser, and the single-instance
// socket, put together in the order the program starts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/application.hpp"
#include "app/outcome.hpp"
#include "platform/desktop_services.hpp"

namespace parsolet {

class GtkWebWindows;
class LinuxTray;

struct LinuxHostOptions {
    // Sees every command call (for tests and measurements).
    CommandDispatcher::Observer on_command;
    // Stands in for the default browser (tests).
    UrlOpener* opener = nullptr;
    // Sends the development service's requests to this loopback port rather
    // than 3100: the whole-system tests and the scripted tour start a service
    // of their own. Only a program built for the development service takes it.
    std::optional<int> development_service_port;
};

class LinuxHost {
public:
    ~LinuxHost();

    // Starts the program up to its main loop. Answers no host when another
    // copy was running and has taken over.
    static Outcome<std::unique_ptr<LinuxHost>> start(int* argc, char*** argv, LinuxHostOptions options);

    // Runs the main loop until the program is asked to quit (its own quit, or
    // SIGTERM, SIGINT or SIGHUP); answers the exit status. From here on a lost
    // display connection hands the clipboard over before the process ends.
    int run();
    // Ends the process after run(): hands what the program holds on the
    // clipboard to a clipboard manager (bounded in time), closes the windows
    // and exits with `status`, or by the signal that asked for the end.
    [[noreturn]] void end(int status);

    Application& application();
    GtkWebWindows& windows();
    LinuxTray& tray();
    // Destroys every window and its page (at exit).
    void close_windows();

private:
    LinuxHost();
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// The program's entry: starts, runs and reports a failed start-up.
int run_host_main(int argc, char** argv);

}  // namespace parsolet
