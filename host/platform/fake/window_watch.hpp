// Records which remembered windows the selection worker asked to follow.
#pragma once

#include <vector>

#include "platform/window_watch.hpp"

namespace parsolet::fake {

class WindowWatch final : public parsolet::WindowWatch {
public:
    void watch_remembered(std::vector<WindowHandle> windows) override {
        watched = windows;
        ++requests;
    }

    std::vector<WindowHandle> watched;
    int requests = 0;
};

}  // namespace parsolet::fake
