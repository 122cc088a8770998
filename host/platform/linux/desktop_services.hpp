// The default browser through GIO, and the clipboard's text through GTK.
#pragma once

#include "platform/desktop_services.hpp"

namespace parsolet {

class GioUrlOpener final : public UrlOpener {
public:
    void open(const std::string& url, std::function<void(Outcome<void>)> done) override;
};

class GtkClipboardText final : public ClipboardText {
public:
    void read_text(std::function<void(std::optional<std::string>)> done) override;
};

}  // namespace parsolet
