// Which windows the window-event watcher follows for title changes and
// destruction. It always follows the foreground window; the selection worker
// adds the windows it remembers, which may lie in the background by the time
// their title changes or they close.
#pragma once

#include <vector>

#include "platform/desktop.hpp"

namespace parsolet {

class WindowWatch {
public:
    virtual ~WindowWatch() = default;
    // Replaces the remembered windows to follow; windows no longer named are
    // no longer followed (unless in front). Once it returns, every later title
    // change or destruction of a named window is reported. Never waits on the
    // UI thread.
    virtual void watch_remembered(std::vector<WindowHandle> windows) = 0;
};

}  // namespace parsolet
