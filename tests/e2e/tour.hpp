// The whole product on a private desktop, one step at a time: the embedded
// service on a free loopback port, the host in this process pointed at it,
// mousepad as the editor a user selects text in, and screenshots along the
// way. The scripted tour of `make run` and the whole-system test both walk
// it; the steps answer what they saw, and the caller judges it.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_support.hpp"
#include "platform/linux/linux_host.hpp"
#include "platform/linux/web_windows.hpp"
#include "tray_client.hpp"

namespace parsolet::tour {

using nlohmann::json;

// Generous: they only matter when something is wrong.
inline constexpr int kWaitSeconds = 60;
inline constexpr int kStartSeconds = 120;

// Runs the main loop until `done` holds; false when the time ran out.
bool wait_until(const std::function<bool()>& done, int seconds = kWaitSeconds);

// Runs a helper program to its end (main loop running); answers its output.
std::string run(std::vector<std::string> args, int seconds = kWaitSeconds);

// "96.12", "1,096", "-0.30": an amount in hundredths as the pages write it.
std::string format_amount(long long hundredths);

// The built parsolet-service, on 127.0.0.1 and a port it picks itself,
// with its database in `data`. Stopped (SIGTERM) when destroyed.
class Service {
public:
    Service() = default;
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    ~Service();

    // Starts it and waits until it listens; answers the failure, or "".
    std::string start(const std::string& binary, const std::string& data);
    int port() const { return port_; }
    // http://127.0.0.1:PORT/parsolet
    std::string root() const;
    // GETs `path` (below the root) with an optional bearer token; answers the
    // envelope's `data`, or null on any failure.
    json get(const std::string& path, const std::string& token = "") const;
    // The newest sign-in code in the outbox for this address.
    std::optional<std::string> code_for(const std::string& email) const;
    // Every ledger row of the signed-in account, newest first.
    json ledger(const std::string& token) const;

private:
    GPid pid_ = 0;
    int port_ = 0;
    GIOChannel* output_ = nullptr;
    guint watch_ = 0;
    std::string printed_;
};

// mousepad with a file of the given lines, in front, at a known size.
class Editor {
public:
    Editor() = default;
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;
    ~Editor();

    // Answers the failure, or "".
    std::string open(const std::vector<std::string>& lines);
    const std::string& window() const { return id_; }
    void activate() const;
    // Selects a whole line two thirds down, as a user does: a click on it,
    // Home, then Shift+click beyond its end. Every line but the first should
    // hold the same paragraph.
    void select_paragraph() const;
    // Copies the first line to the clipboard with the keyboard (Ctrl+C).
    void copy_first_line() const;
    // Where select_paragraph() releases the mouse: beyond the line's end.
    std::pair<int, int> selection_end() const { return text_point(true); }
    // The left edge of the editor's window on the screen.
    int left() const { return x_; }

private:
    std::pair<int, int> text_point(bool line_end) const;

    GPid pid_ = 0;
    std::string folder_, path_, id_;
    int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
};

struct TourOptions {
    std::string service_binary;
    std::string service_data;
    std::string screenshots;  // a folder; none are taken when empty
};

class Tour {
public:
    explicit Tour(TourOptions options) : options_(std::move(options)) {}

    // The service, then the host in this process against it, then the main
    // page's recorder of events. Answers the failure, or "".
    std::string start(int* argc, char*** argv);
    LinuxHost& host() { return *host_; }
    Service& service() { return service_; }
    Editor& editor() { return editor_; }

    json in_page(const std::string& label, const std::string& body);
    bool mapped(const std::string& label);
    // A whole-screen PNG; answers its path, or "" when none was taken.
    std::string screenshot(const std::string& name);
    const std::vector<std::string>& screenshots() const { return shots_; }
    // The Chinese texts that a screenshot showed as empty boxes (no font
    // for them), as "shot, window: text"; checked at every screenshot.
    const std::vector<std::string>& glyph_faults() const { return glyph_faults_; }

    // Records every `le-call` the panel page receives (from now on).
    void record_panel();
    json panel_calls();
    // The panel's items as its page last got them: setState, then updates.
    json panel_items();
    std::string panel_mode();
    // The gate's kind while the panel shows one, else "".
    std::string panel_gate();
    std::string footer();
    std::string panel_text();
    // Every item done with a result; false when the time ran out.
    bool wait_for_analysis(std::size_t sentences);

    // Selects the editor's paragraph, waits for the button beside it and
    // clicks it; waits for the panel. Answers the failure, or "".
    std::string select_and_click();
    // How often a click was refused and the selection made again.
    int reselections() const { return reselections_; }
    // Clicks the panel's sign-in button, then signs in with `email` and the
    // code from the outbox in the login window. Answers the failure, or "".
    std::string sign_in_from_panel(const std::string& email);
    std::string token();
    // Waits for the settings window and shows its history of analyses.
    // Answers the history's text, or "" when it did not appear.
    std::string history_text(const std::string& expected);
    // Clicks a page element whose text is `text` (a button, a link).
    bool click_text(const std::string& label, const std::string& selector, const std::string& text);

private:
    void check_glyphs(const std::string& shot);

    TourOptions options_;
    Service service_;
    Editor editor_;
    LinuxHost* host_ = nullptr;
    std::vector<std::string> shots_;
    std::vector<std::string> glyph_faults_;
    int reselections_ = 0;
};

}  // namespace parsolet::tour
