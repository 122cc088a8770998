// Starts the host exactly as the program does, notes when the main page's
// first command arrives, lets the program settle, then reports that time and
// the proportional memory (PSS) of the host and every process it started.
//
//   parsolet-startup-probe LAUNCH_REALTIME_NS [SETTLE_MS]
#include <dirent.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/linux_host.hpp"

namespace {

// Wall-clock time, because the result is subtracted from a launch time that another process took;
// a steady clock's readings need not share that origin.
long long realtime_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Reads word by word and drops the rest of each line until the "Pss:" key. A process that has
// ended or cannot be read gives 0, so it adds nothing to the sum.
long pss_kb(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (file >> key) {
        if (key == "Pss:") {
            file >> value;
            return value;
        }
        file.ignore(1 << 16, '\n');
    }
    return 0;
}

std::map<int, std::pair<int, std::string>> processes() {  // pid -> (parent, name)
    std::map<int, std::pair<int, std::string>> result;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        int pid = std::atoi(entry->d_name);
        // Entries such as "self" or "meminfo" turn into 0 here and are passed over.
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // A process can end between the directory listing and this read.
        if (!std::getline(stat, line)) continue;
        // The name may itself hold spaces or parentheses, so it runs from the first "(" to the
        // last ")": "42 (a) b) S 7" gives the name "a) b" and the parent 7.
        std::size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        int parent;
        rest >> state >> parent;
        result[pid] = {parent, line.substr(open + 1, close - open - 1)};
    }
    closedir(proc);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: parsolet-startup-probe LAUNCH_REALTIME_NS [SETTLE_MS]\n");
        return 2;
    }
    const long long launched = std::atoll(argv[1]);
    const int settle_ms = argc > 2 ? std::atoi(argv[2]) : 3000;
    std::optional<long long> first_command;
    // The host sees only the program name, not the probe's own arguments.
    int host_argc = 1;
    char** host_argv = argv;
    auto host = parsolet::LinuxHost::start(&host_argc, &host_argv,
                                           {[&](std::string_view, const parsolet::CallContext& caller) {
                                                // Only the first command from "main" is kept; later
                                                // ones must not move the time.
                                                if (!first_command && caller.label == "main") first_command = realtime_ns();
                                            },
                                            nullptr});
    if (!host || !host.value()) {
        std::fprintf(stderr, "the host did not start: %s\n", host ? "another copy runs" : host.error().c_str());
        return 1;
    }
    bool timed_out = false;
    // The timer also wakes the blocking loop below, which could otherwise wait forever for a
    // command.
    g_timeout_add_seconds(60, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &timed_out);
    while (!first_command && !timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!first_command) {
        std::fprintf(stderr, "the main page never called the host\n");
        return 1;
    }
    bool settled = false;
    // Events are still handled while settling, so the host keeps working before its memory is
    // read.
    g_timeout_add(static_cast<guint>(settle_ms), [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &settled);
    while (!settled) g_main_context_iteration(nullptr, TRUE);

    auto table = processes();
    std::vector<int> family{getpid()};
    // The list grows while it is walked, so grandchildren are found too: 100 adds its child 101,
    // whose turn then adds 102. Indexes stay valid when push_back moves the storage; iterators
    // would not.
    for (std::size_t i = 0; i < family.size(); ++i) {
        for (const auto& [pid, info] : table) {
            if (info.first == family[i]) family.push_back(pid);
        }
    }
    long host_kb = pss_kb(getpid()), children_kb = 0;
    std::string names;
    // Starts at 1 because entry 0 is the host, counted separately.
    for (std::size_t i = 1; i < family.size(); ++i) {
        children_kb += pss_kb(family[i]);
        names += (i > 1 ? "," : "") + table[family[i]].second;
    }
    std::printf("{\"first_command_ms\": %.1f, \"pss_host_kb\": %ld, \"pss_children_kb\": %ld, \"pss_total_kb\": %ld, "
                "\"children\": \"%s\"}\n",
                (*first_command - launched) / 1e6, host_kb, children_kb, host_kb + children_kb, names.c_str());
    // _Exit runs no destructors or exit handlers and need not flush stdio, so the report must be
    // written out first.
    std::fflush(stdout);
    std::_Exit(0);
}
