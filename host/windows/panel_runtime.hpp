// The panel's host state, shared by the UI thread and the short-lived
// auto-hide timer threads.
#pragma once

#include <atomic>
#include <cstdint>

namespace parsolet {

struct PanelRuntime {
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> pinned{false};
    std::atomic<bool> visible{false};
    std::atomic<bool> hide_check_pending{false};
};

}  // namespace parsolet
