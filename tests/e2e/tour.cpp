/*
 * Drives a full run of the product by starting real programs and polling what they show. A service
 * child process supplies a port, the host is started in this process against that port, and
 * xdotool moves the mouse and keys over a mousepad window. Page state is read by running
 * JavaScript in the host's windows, where small recorders kept on `window` collect events between
 * polls. Waiting goes through the main loop, which also serves the service's output and the pages.
 * Steps that can fail mostly return a message, with an empty string for success, so a caller must
 * check each before taking the next.
 */
#include "tour.hpp"

#include <curl/curl.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cmath>

namespace parsolet::tour {

namespace {

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
}

// With no newline in the text, find gives npos and substr keeps the whole of it, so one-line and
// empty output both work.
std::string first_line(const std::string& text) { return trimmed(text.substr(0, text.find('\n'))); }

// Returns 0 when the program cannot be started. With `out_fd` set, the caller receives the read
// end of a pipe on the child's standard output and must close it; with null, that output is
// discarded.
GPid spawn(std::vector<std::string> args, gint* out_fd) {
    std::vector<gchar*> argv;
    // The pointers lead into the strings of `args`, which is this function's own copy and outlives
    // the spawn call. GLib wants the array to end in a null pointer.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    // Without DO_NOT_REAP_CHILD GLib would leave no child for the waitpid in stop() to collect,
    // and the pid could not be relied on.
    auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL |
                                          (out_fd ? 0 : G_SPAWN_STDOUT_TO_DEV_NULL));
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, &pid, nullptr, out_fd, nullptr,
                                  nullptr)) {
        return 0;
    }
    return pid;
}

// Ends the child and blocks until it is gone, so what the caller does next cannot race with it.
// The pid is taken by reference and zeroed, which makes a second call, or a call after a failed
// spawn, do nothing.
void stop(GPid& pid) {
    if (!pid) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    g_spawn_close_pid(pid);
    pid = 0;
}

// libcurl may deliver one body in several pieces, so each is appended. Returning any count other
// than the one received would make it abort the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// A JavaScript string literal of `text`.
std::string js(const std::string& text) { return json(text).dump(); }

}  // namespace

bool wait_until(const std::function<bool()>& done, int seconds) {
    // True once the condition held, even if it no longer does.
    bool held = false;
    // The latch also stops `done` from being called again once it has held. Callers depend on
    // that: conditions that fill a captured variable, such as the button's frame in
    // select_and_click(), leave it with the value that satisfied them.
    desktop::pump_until([&] { return held = held || done(); }, seconds);
    return held;
}

std::string run(std::vector<std::string> args, int seconds) { return desktop::run_program(std::move(args), seconds); }

// Works on the magnitude and puts the sign back last, so that division, remainder and grouping see
// no negative numbers. The fraction is left out when it is zero, and otherwise has two digits: 5
// gives "0.05", 500 gives "5".
std::string format_amount(long long hundredths) {
    const bool negative = hundredths < 0;
    const long long magnitude = negative ? -hundredths : hundredths;
    std::string whole = std::to_string(magnitude / 100);
    // Goes from right to left, so an inserted comma does not shift the places still to come. For
    // 123456789 the whole part is "1234567": commas go in at 4 and then at 1, giving "1,234,567",
    // and at -2 the loop ends.
    for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3) whole.insert(static_cast<std::size_t>(at), ",");
    const long long cents = magnitude % 100;
    char rest[8] = "";
    if (cents != 0) std::snprintf(rest, sizeof rest, ".%02lld", cents);
    return (negative ? "-" : "") + whole + rest;
}

// --- the service -------------------------------------------------------------------

Service::~Service() {
    // The child goes first, then the watch, whose callback holds a pointer to this object, then
    // the channel. The watch keeps its own reference to the channel, so the descriptor is closed
    // only when both are released.
    stop(pid_);
    if (watch_) g_source_remove(watch_);
    if (output_) g_io_channel_unref(output_);
}

// Port 0 lets the system choose a free port, so the real number has to be read from the line the
// service prints. Reading happens in a main loop callback that appends to `printed_`, while this
// method waits for the line to be complete.
std::string Service::start(const std::string& binary, const std::string& data) {
    gint out_fd = -1;
    pid_ = spawn({binary, "--host", "127.0.0.1", "--port", "0", "--data", data}, &out_fd);
    if (!pid_) return "cannot start " + binary;
    // Its standard output is read to the end, so that the outbox lines it
    // prints never fill the pipe.
    output_ = g_io_channel_unix_new(out_fd);
    g_io_channel_set_close_on_unref(output_, TRUE);
    watch_ = g_io_add_watch(output_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                            [](GIOChannel* source, GIOCondition, gpointer self) -> gboolean {
                                auto* service = static_cast<Service*>(self);
                                char buffer[4096];
                                const ssize_t got = read(g_io_channel_unix_get_fd(source), buffer, sizeof buffer);
                                // A chunk may end anywhere in a line, so it is only appended here
                                // and searched later. Zero at the end of the output, or an error,
                                // removes the watch; clearing `watch_` keeps the destructor from
                                // removing it twice and tells start() that the output has ended.
                                if (got > 0) {
                                    service->printed_.append(buffer, static_cast<std::size_t>(got));
                                    return G_SOURCE_CONTINUE;
                                }
                                service->watch_ = 0;
                                return G_SOURCE_REMOVE;
                            },
                            this);
    // "parsolet-service: listening on 127.0.0.1:PORT (data in …)"
    const std::string mark = "listening on ";
    // Waits for the text after the port, since a read could stop in the middle of the number. The
    // test of `watch_` ends the wait early when the service exits at once, instead of using up the
    // whole time limit.
    if (!wait_until([&] { return printed_.find(" (data in") != std::string::npos || !watch_; }, kStartSeconds)) {
        return "the service did not start listening";
    }
    const std::size_t at = printed_.find(mark);
    const std::size_t end = printed_.find(" (data in");
    if (at == std::string::npos || end == std::string::npos) return "the service ended: " + printed_;
    const std::string address = printed_.substr(at + mark.size(), end - at - mark.size());
    port_ = std::atoi(address.c_str() + address.rfind(':') + 1);
    if (port_ <= 0) return "the service named no port: " + address;
    return "";
}

std::string Service::root() const { return "http://127.0.0.1:" + std::to_string(port_) + "/parsolet"; }

// Blocks the calling thread until the transfer ends, at most 30 seconds, and the main loop does
// not run meanwhile. A transfer error, a status other than 200, a body that is not JSON and an
// object without `data` all come back as null, so callers test the type of the answer.
json Service::get(const std::string& path, const std::string& token) const {
    CURL* curl = curl_easy_init();
    if (!curl) return nullptr;
    std::string body;
    const std::string url = root() + path;
    curl_slist* headers = nullptr;
    const std::string authorisation = "Authorization: Bearer " + token;
    // Without a token the list stays null, and no extra header is sent. libcurl reads the list
    // during the transfer, so it is freed only after curl_easy_perform has returned.
    if (!token.empty()) headers = curl_slist_append(headers, authorisation.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // Turns off any proxy set in the environment, which could not reach this machine's loopback
    // address.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    const CURLcode status = curl_easy_perform(curl);
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (status != CURLE_OK || code != 200) return nullptr;
    // With exceptions switched off, malformed text gives a discarded value, which is no object and
    // so ends in the null below.
    json envelope = json::parse(body, nullptr, false);
    if (!envelope.is_object() || !envelope.contains("data")) return nullptr;
    return envelope["data"];
}

std::optional<std::string> Service::code_for(const std::string& email) const {
    const json mails = get("/outbox?format=json");
    if (!mails.is_array()) return std::nullopt;
    for (const json& mail : mails) {  // newest first
        if (mail.value("to", "") == email && mail["code"].is_string()) return mail["code"].get<std::string>();
    }
    return std::nullopt;
}

// Follows `next_cursor` from page to page until it is no longer a string. A page that fails
// discards the rows gathered so far and answers null, so a partial result is not mistaken for a
// short ledger.
json Service::ledger(const std::string& token) const {
    json rows = json::array();
    std::string cursor;
    // The limit ends the walk after 100 pages, even if the service keeps handing out cursors.
    for (int page = 0; page < 100; ++page) {
        const json data = get("/api/v1/credits/ledger" + (cursor.empty() ? "" : "?cursor=" + cursor), token);
        if (!data.is_object() || !data["items"].is_array()) return nullptr;
        for (const json& row : data["items"]) rows.push_back(row);
        if (!data["next_cursor"].is_string()) break;
        cursor = data["next_cursor"].get<std::string>();
    }
    return rows;
}

// --- the editor --------------------------------------------------------------------

Editor::~Editor() {
    // The editor must be gone before its file is deleted, and the file before its folder, because
    // g_rmdir removes only an empty folder. The checks cover an open() that failed part of the
    // way.
    stop(pid_);
    if (!path_.empty()) g_remove(path_.c_str());
    if (!folder_.empty()) g_rmdir(folder_.c_str());
}

std::string Editor::open(const std::vector<std::string>& lines) {
    gchar* folder = g_dir_make_tmp("parsolet-tour-XXXXXX", nullptr);
    if (!folder) return "cannot make a folder for the editor's file";
    folder_ = folder;
    g_free(folder);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    path_ = folder_ + "/reading.txt";
    if (!g_file_set_contents(path_.c_str(), text.c_str(), static_cast<gssize>(text.size()), nullptr)) {
        return "cannot write " + path_;
    }
    // Without --disable-server mousepad may pass the file to an instance already running and exit,
    // and the search by pid below would then find no window.
    pid_ = spawn({"mousepad", "--disable-server", path_}, nullptr);
    if (!pid_) return "cannot start mousepad";
    // A GTK program can take long to start on a busy machine.
    id_ = first_line(run({"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(pid_)}, kStartSeconds));
    if (id_.empty()) return "mousepad showed no window";
    run({"xdotool", "windowsize", "--sync", id_, "1000", "560"});
    run({"xdotool", "windowmove", "--sync", id_, "40", "60"});
    activate();
    // Position and size are read back rather than taken from the values asked for, since a window
    // manager may place or size the window differently. The click points are computed from these
    // fields.
    const std::string info = run({"xwininfo", "-id", id_});
    int found = 0;
    for (const auto& [key, field] : std::vector<std::pair<std::string, int*>>{
             {"Absolute upper-left X:", &x_}, {"Absolute upper-left Y:", &y_}, {"Width:", &width_}, {"Height:", &height_}}) {
        // atoi skips the spaces after the label, so "Width: 1000" gives 1000. A missing label
        // leaves its field alone and makes the count fall short of 4.
        const auto at = info.find(key);
        if (at == std::string::npos) continue;
        *field = std::atoi(info.c_str() + at + key.size());
        ++found;
    }
    if (found != 4) return "cannot read mousepad's geometry";
    return "";
}

void Editor::activate() const { run({"xdotool", "windowactivate", "--sync", id_}); }

std::pair<int, int> Editor::text_point(bool line_end) const {
    // Two thirds down, below any bar above the text: a row of the paragraph.
    const int y = y_ + height_ * 2 / 3;
    return {line_end ? x_ + width_ - 60 : x_ + 60, y};
}

// The first click puts the caret in the row and Home takes it to the row's start; the Shift+click
// then extends the selection from there to the far point. Each xdotool run finishes before the
// next begins, which keeps the steps in order.
void Editor::select_paragraph() const {
    activate();
    const auto start = text_point(false);
    const auto end = text_point(true);
    run({"xdotool", "mousemove", std::to_string(start.first), std::to_string(start.second), "click", "1"});
    run({"xdotool", "key", "Home"});
    // Apart enough that the two clicks are no double click.
    run({"xdotool", "sleep", "0.8"});
    run({"xdotool", "mousemove", std::to_string(end.first), std::to_string(end.second), "keydown", "shift", "click", "1",
         "keyup", "shift"});
}

void Editor::copy_first_line() const {
    activate();
    run({"xdotool", "key", "ctrl+Home", "shift+End", "ctrl+c"});
}

// --- the tour ----------------------------------------------------------------------

std::string Tour::start(int* argc, char*** argv) {
    if (!options_.screenshots.empty()) g_mkdir_with_parents(options_.screenshots.c_str(), 0755);
    // The service comes first because the host is given its port as an option.
    if (std::string failed = service_.start(options_.service_binary, options_.service_data); !failed.empty()) {
        return failed;
    }
    LinuxHostOptions host_options;
    host_options.development_service_port = service_.port();
    auto started = LinuxHost::start(argc, argv, std::move(host_options));
    if (!started) return "the host did not start: " + started.error();
    if (!started.value()) return "another copy of Parsolet already runs on this display";
    host_ = std::move(started.value()).release();
    // The recorder installed below calls `__PARSOLET__.event.listen`, so that object has to exist
    // in the page first.
    if (!wait_until([&] { return in_page("main", "return typeof window.__PARSOLET__ === 'object';") == true; })) {
        return "the main page did not load";
    }
    // What the host told the main page about selections, for failure reports.
    in_page("main", R"(
        window.__seen = [];
        for (const name of ["selection-gesture", "trigger-clicked", "trigger-failed"]) {
            await window.__PARSOLET__.event.listen(name, payload => window.__seen.push({name, payload}));
        }
        return null;)");
    return "";
}

// `body` is the inside of a function: it may use `await`, and must `return` the value wanted back
// as JSON. Callers check the type of the answer, since the window may be gone.
json Tour::in_page(const std::string& label, const std::string& body) {
    return desktop::run_in_page(host_->windows(), label, body);
}

bool Tour::mapped(const std::string& label) { return host_->windows().is_mapped(label); }

// With no folder set nothing happens, and the glyph check is skipped as well.
std::string Tour::screenshot(const std::string& name) {
    if (options_.screenshots.empty()) return "";
    // Let what was just drawn reach the screen.
    desktop::pump_for(300);
    const std::string path = options_.screenshots + "/" + name + ".png";
    run({"import", "-window", "root", path});
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return "";
    shots_.push_back(path);
    check_glyphs(name);
    return path;
}

void Tour::check_glyphs(const std::string& shot) {
    // Read once, at the first check, and kept for the rest of the process. A file that cannot be
    // read leaves this empty, and every later check then records a fault instead of passing
    // silently.
    static const std::string source = [] {
        gchar* text = nullptr;
        std::string read;
        if (g_file_get_contents(PARSOLET_GLYPH_CHECK, &text, nullptr, nullptr)) read = text;
        g_free(text);
        return read;
    }();
    if (source.empty()) {
        glyph_faults_.push_back(shot + ": the check " PARSOLET_GLYPH_CHECK " could not be read");
        return;
    }
    for (const char* label : {"panel", "login", "settings", "recharge", "trigger"}) {
        if (!mapped(label)) continue;
        // The file's text is used as a function expression and called on the spot. The newline
        // before the bracket keeps a line comment at the end of the file from swallowing it.
        const json faults = in_page(label, "return (" + source + "\n)('');");
        if (!faults.is_array()) continue;  // the window went away meanwhile
        for (const json& text : faults)
            glyph_faults_.push_back(shot + ", " + label + ": " + text.get<std::string>());
    }
}

// The listener is added once for each load of the page, since a second one would record every call
// twice. Later calls only empty the array, so panel_items() then sees nothing from before this
// point.
void Tour::record_panel() {
    in_page("panel", R"(
        if (!window.__calls) {
            window.__calls = [];
            await window.__PARSOLET__.event.listen("le-call", call => window.__calls.push(call));
        }
        window.__calls.length = 0;
        return null;)");
}

json Tour::panel_calls() { return in_page("panel", "return window.__calls || [];"); }

// Replays the recorded calls in order: `setState` replaces everything, `updateItem` replaces one
// entry by index. After a `setState` with [a, b] and an `updateItem` of 1 with c, the items are
// [a, c]. The list is copied so that replaying leaves the recorded calls unchanged. Without
// record_panel() beforehand the mode is null and the list empty.
json Tour::panel_items() {
    return in_page("panel", R"(
        let state = {mode: null, items: [], gate: null};
        for (const call of window.__calls || []) {
            if (call.fn === "setState") {
                const next = call.args[0];
                state = {mode: next.mode, items: [...(next.items || [])], gate: next.gate || null};
            } else if (call.fn === "updateItem") {
                state.items[call.args[0]] = call.args[1];
            }
        }
        return state;)");
}

std::string Tour::panel_mode() {
    const json state = panel_items();
    return state.is_object() && state["mode"].is_string() ? state["mode"].get<std::string>() : "";
}

std::string Tour::panel_gate() {
    const json state = panel_items();
    if (!state.is_object() || state["mode"] != "gate" || !state["gate"].is_object()) return "";
    return state["gate"].value("kind", "");
}

std::string Tour::footer() {
    json text = in_page("panel", "const f = document.querySelector('footer .billing'); return f ? f.textContent : '';");
    return text.is_string() ? text.get<std::string>() : "";
}

std::string Tour::panel_text() {
    json text = in_page("panel", "return document.body.innerText;");
    return text.is_string() ? text.get<std::string>() : "";
}

// Replays the calls anew at each poll and wants exactly `sentences` items, so a list that is too
// long fails as well. With 0 an empty list passes at once.
bool Tour::wait_for_analysis(std::size_t sentences) {
    return wait_until([&] {
        const json state = panel_items();
        if (!state.is_object() || state["items"].size() != sentences) return false;
        for (const json& item : state["items"]) {
            if (!item.is_object() || item["status"] != "done" || !item["result"].is_object()) return false;
        }
        return true;
    });
}

// One attempt selects the paragraph, waits for the button, hovers, clicks and reads the host's
// answer from the main page's `__seen` list. Only a withdrawn button or a refused click leads to
// another attempt; a step that times out ends the method with its own message.
std::string Tour::select_and_click() {
    // A user told "选区已变化…" selects again and clicks again; so does the
    // tour, a few times, and counts it.
    constexpr int kAttempts = 3;
    std::string failure;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Remembers how many events the page has already recorded, so that an answer to an earlier
        // click is not taken for the answer to this one.
        const json before = in_page("main", "return window.__seen.length;");
        const std::size_t seen = before.is_number() ? before.get<std::size_t>() : 0;
        // A button left from the previous selection must go first, or its frame could be taken for
        // the new one.
        if (mapped("trigger")) wait_until([&] { return !mapped("trigger"); });
        editor_.select_paragraph();
        // Shown beside the selection's end, on the row where the mouse was
        // released: where the text ends (mousepad tells it through its
        // accessibility tree), which is left of the release beyond the line.
        const auto end = editor_.selection_end();
        std::optional<PhysicalRect> frame;
        // With the release at 980,433 and the editor's left edge at 40, the button's top must lie
        // within 369 to 497 and its left edge within 41 to 1044. The frame is kept from the poll
        // that matched.
        if (!wait_until([&] {
                frame = mapped("trigger") ? host_->windows().frame_rect("trigger") : std::nullopt;
                return frame && std::abs(frame->top - end.second) <= 64 && frame->left > editor_.left() &&
                       frame->left <= end.first + 64;
            })) {
            screenshot("failed-button");
            return "the button did not appear beside the selection";
        }
        // Over the button first, until its page sees the pointer: then the
        // window is there to take the press, as it is for a user's hand.
        in_page("trigger", R"(
            window.__hovered = false;
            if (!window.__watching) {
                window.__watching = true;
                document.addEventListener("pointermove", () => { window.__hovered = true; });
            }
            return null;)");
        const std::string x = std::to_string(frame->left + frame->width / 2);
        const std::string y = std::to_string(frame->top + frame->height / 2);
        int nudge = 0;
        // Also ends when the button disappears, which the check after the wait tells apart from a
        // successful hover.
        if (!wait_until([&] {
                // A move now and then, one pixel to and fro, so that there is motion to see.
                run({"xdotool", "mousemove", std::to_string(std::stoi(x) + (nudge++ % 2)), y});
                return !mapped("trigger") || in_page("trigger", "return window.__hovered === true;") == true;
            })) {
            screenshot("failed-hover");
            return "the button's page never saw the pointer";
        }
        if (!mapped("trigger")) {  // withdrawn meanwhile: select again
            failure = "the button went away before the click";
            ++reselections_;
            continue;
        }
        run({"xdotool", "mousemove", x, y, "click", "1"});
        // The host answers the click with the text or a reason.
        json answer;
        // Gestures are skipped, because the selection itself causes them. The first other event
        // after `seen` is the answer, and a null from the page means to keep waiting.
        if (!wait_until([&] {
                answer = in_page("main", "return window.__seen.slice(" + std::to_string(seen) +
                                             ").find(e => e.name !== 'selection-gesture') || null;");
                return answer.is_object();
            })) {
            screenshot("failed-click");
            return "the click on the button had no answer; the main page saw " +
                   in_page("main", "return window.__seen;").dump();
        }
        if (answer["name"] == "trigger-clicked") {
            if (!wait_until([&] { return mapped("panel"); })) return "the panel did not appear after the click";
            return "";
        }
        failure = answer.dump() + " (active window " + run({"xdotool", "getactivewindow"}) + ", editor " + editor_.window() + ")";
        ++reselections_;
        std::fprintf(stderr, "parsolet-tour: the click was refused (%s); selecting again\n", failure.c_str());
    }
    return "the click on the button was refused " + std::to_string(kAttempts) + " times, last: " + failure;
}

// Matches any element that contains `text`, not only one whose text equals it, and takes the first
// in document order. Disabled elements are passed over, so this also waits for a button to become
// enabled. False means the time ran out without a click.
bool Tour::click_text(const std::string& label, const std::string& selector, const std::string& text) {
    // Clicks once: the condition is asked again after it held.
    bool clicked = false;
    wait_until([&] {
        return clicked = clicked || in_page(label, "const found = [...document.querySelectorAll(" + js(selector) +
                                  ")].find(e => e.textContent.includes(" + js(text) +
                                  ") && !e.disabled); if (!found) return false; found.click(); return true;") == true;
    });
    return clicked;
}

std::string Tour::sign_in_from_panel(const std::string& email) {
    if (!click_text("panel", "button", "登录")) return "the panel offered no sign-in";
    if (!wait_until([&] {
            return mapped("login") &&
                   in_page("login", "return !!document.querySelector('input[name=email]');") == true;
        })) {
        return "the login window did not open";
    }
    // Typed as the page's own field would receive it.
    const std::string fill = R"(
        const field = document.querySelector(SELECTOR);
        if (!field) return false;
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, VALUE);
        field.dispatchEvent(new Event("input", {bubbles: true}));
        return true;)";
    auto fill_in = [&](const std::string& selector, const std::string& value) {
        std::string body = fill;
        // The search is case-sensitive, so it finds the placeholders and not `querySelector` or
        // the "value" in the descriptor call. js() adds the quotes and escapes, so neither text
        // can break out of its literal.
        body.replace(body.find("SELECTOR"), 8, js(selector));
        body.replace(body.find("VALUE"), 5, js(value));
        return in_page("login", body) == true;
    };
    if (!fill_in("input[name=email]", email)) return "the login page has no address field";
    // The terms and the privacy policy, agreed to.
    in_page("login", R"(
        const box = document.querySelector('input[type=checkbox]');
        if (box && !box.checked) box.click();
        return null;)");
    screenshot("sign-in");
    if (!click_text("login", "button[type=submit]", "发送验证码")) return "the code could not be asked for";
    std::optional<std::string> code;
    if (!wait_until([&] { return (code = service_.code_for(email)).has_value(); })) {
        screenshot("failed-code");
        return "no code reached the outbox; the login page shows: " + in_page("login", "return document.body.innerText;").dump();
    }
    if (!wait_until([&] { return in_page("login", "return !!document.querySelector('input[name=code]');") == true; })) {
        return "the login page asked for no code";
    }
    if (!fill_in("input[name=code]", *code)) return "the login page has no code field";
    if (!click_text("login", "button[type=submit]", "登录")) return "the code could not be sent";
    // The stored token, read through the main page, shows that the code was accepted; only then is
    // the closing button looked for.
    if (!wait_until([&] { return !token().empty(); })) return "no session token was stored";
    if (!click_text("login", "button", "开始使用")) return "the login page did not say it was done";
    if (!wait_until([&] { return !host_->windows().has_window("login"); })) return "the login window stayed open";
    return "";
}

std::string Tour::token() {
    // A rejected call becomes null here, so a failure and a missing token both give an empty
    // string and can simply be polled.
    json value = in_page("main", R"(return await window.__PARSOLET__.invoke("token_get").catch(() => null);)");
    return value.is_string() ? value.get<std::string>() : "";
}

std::string Tour::history_text(const std::string& expected) {
    if (!wait_until([&] {
            return mapped("settings") && in_page("settings", "return !!document.querySelector('.nav-row');") == true;
        })) {
        return "";
    }
    if (!click_text("settings", ".nav-row", "分析记录")) return "";
    std::string text;
    // The result of the wait is ignored on purpose: if `expected` never shows up, the caller still
    // gets the text last seen and can report it.
    wait_until([&] {
        json shown = in_page("settings", "return document.body.innerText;");
        text = shown.is_string() ? shown.get<std::string>() : "";
        return text.find(expected) != std::string::npos;
    });
    return text;
}

}  // namespace parsolet::tour
