// The selection capture's host state. Capture starts enabled.
#pragma once

#include <atomic>
#include <mutex>

namespace parsolet {

struct SelectionRuntime {
    std::mutex lock;
    std::atomic<bool> enabled{true};
};

}  // namespace parsolet
