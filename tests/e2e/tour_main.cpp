// parsolet-tour: a short scripted tour of Parsolet on a private desktop, for
// machines without one (`make run` starts it under scripts/desktop-session).
// It signs in with the code from the service's outbox, selects an English
// paragraph in mousepad, clicks the round button, waits for the analysis and
// opens the history, taking a screenshot at each step.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tour.hpp"

namespace {

using parsolet::tour::Tour;
using parsolet::tour::TourOptions;

constexpr const char* kEmail = "reader@example.com";
constexpr const char* kFirstLine = "Birds sing in the garden every morning.";
constexpr const char* kParagraph =
    "The old man reads a book. The children play in the park. We walked home together.";

// Exit status 2 marks a bad command line; a tour step that goes wrong ends with 1 through
// failed().
int usage() {
    std::fputs("usage: parsolet-tour --data SERVICE_DATA_DIR --out SCREENSHOT_DIR [--service PARSOLET_SERVICE]\n",
               stderr);
    return 2;
}

int failed(const std::string& step, const std::string& why) {
    std::fprintf(stderr, "parsolet-tour: %s: %s\n", step.c_str(), why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The two empty strings mark options not given yet; the check after the loop rejects them,
    // while the service binary keeps its build-time default unless --service replaces it.
    TourOptions options{PARSOLET_SERVICE_BINARY, "", ""};
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Each option needs a value, so a name in last place is refused before it is even
        // compared: with "--data d --out", argc is 4 and i is 3 at "--out", giving the usage text.
        if (i + 1 >= argc) return usage();
        // The ++i here consumes the value, and the loop's own ++i then moves on to the next name.
        if (name == "--data") options.service_data = argv[++i];
        else if (name == "--out") options.screenshots = argv[++i];
        else if (name == "--service") options.service_binary = argv[++i];
        else return usage();
    }
    if (options.service_data.empty() || options.screenshots.empty()) return usage();

    // Static storage keeps these pointers valid for as long as the process runs, including for
    // host threads still alive at the end. The host sees only a program name, not the tour's own
    // options.
    static int host_argc = 1;
    static char program[] = "parsolet";
    static char* host_args[] = {program, nullptr};
    static char** host_argv = host_args;
    Tour tour(options);
    std::printf("parsolet-tour: starting the service (data in %s) and Parsolet\n", options.service_data.c_str());
    // The steps report through a string: empty means success, anything else is the reason passed
    // to failed().
    if (std::string why = tour.start(&host_argc, &host_argv); !why.empty()) return failed("start", why);

    std::vector<std::string> lines = {kFirstLine};
    for (int i = 0; i < 40; ++i) lines.push_back(kParagraph);
    if (std::string why = tour.editor().open(lines); !why.empty()) return failed("editor", why);
    tour.screenshot("01-editor");

    std::puts("parsolet-tour: selecting a paragraph in mousepad and clicking the button");
    tour.record_panel();
    if (std::string why = tour.select_and_click(); !why.empty()) return failed("select", why);
    // Nobody has signed in yet, so the click leads to the gate; the wait comes first so that the
    // screenshot can show it.
    parsolet::tour::wait_until([&] { return tour.panel_mode() == "gate"; });
    tour.screenshot("02-sign-in-first");

    std::printf("parsolet-tour: signing in as %s with the code from %s/outbox\n", kEmail, tour.service().root().c_str());
    if (std::string why = tour.sign_in_from_panel(kEmail); !why.empty()) return failed("sign-in", why);

    // The 3 matches the three sentences of kParagraph; change them together.
    if (!tour.wait_for_analysis(3)) return failed("analysis", "the sentences were not analysed");
    std::printf("parsolet-tour: analysed; the panel's footer reads \"%s\"\n", tour.footer().c_str());
    tour.screenshot("03-analysis");

    std::puts("parsolet-tour: opening the history in the settings");
    tour.in_page("main", R"(await window.__PARSOLET__.invoke("open_settings", {pane: "history"}); return null;)");
    // This is the first sentence of kParagraph, so it must follow any change to that text.
    if (tour.history_text("The old man reads a book.").empty()) return failed("history", "the history did not show");
    tour.screenshot("04-history");

    // Checked last, so all four screenshots have been requested before missing glyphs turn the run
    // into a failure.
    if (!tour.glyph_faults().empty()) {
        std::string faults;
        for (const std::string& fault : tour.glyph_faults()) faults += "\n  " + fault;
        return failed("fonts", "Chinese text was drawn as empty boxes (install fonts-noto-cjk):" + faults);
    }
    std::puts("parsolet-tour: done. Screenshots:");
    for (const std::string& path : tour.screenshots()) std::printf("  %s\n", path.c_str());
    tour.host().close_windows();
    // std::_Exit runs no destructors or atexit handlers and need not flush stdio, so windows are
    // closed and buffered output is written explicitly first.
    std::fflush(nullptr);
    // The host's threads are not joined: they end with the process.
    std::_Exit(0);
}
