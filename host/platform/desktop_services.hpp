// Small desktop services the pages use: the default browser and the
// clipboard's text.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/outcome.hpp"

namespace parsolet {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Opens the address in the default browser; `done` runs on the UI thread.
    virtual void open(const std::string& url, std::function<void(Outcome<void>)> done) = 0;
};

class ClipboardText {
public:
    virtual ~ClipboardText() = default;
    // Reads the clipboard's text without blocking; `done` runs on the UI
    // thread with the text, or nullopt when the clipboard holds no text.
    virtual void read_text(std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace parsolet
