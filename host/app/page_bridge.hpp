// The host's side of the page interface: every message a page's
// window.__PARSOLET__ sends arrives here as JSON {op, nonce, ...} and is
// answered once. Operations: invoke, listen, unlisten, emit, http,
// http-cancel, open, clipboard-read-text, set-title.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "app/dispatcher.hpp"
#include "app/event_bus.hpp"
#include "app/url_scope.hpp"
#include "platform/desktop_services.hpp"
#include "platform/http.hpp"
#include "platform/threads.hpp"
#include "platform/windows.hpp"

namespace parsolet {

struct PageServices {
    CommandDispatcher& commands;
    EventBus& bus;
    const PageScopes& scopes;
    HttpClient& http;
    UrlOpener& opener;
    ClipboardText& clipboard;
    WindowSystem& windows;
    UiThread& ui;
};

inline constexpr const char* kRefusedMessageText = "message refused";

// The largest message a page may post to the host, as JSON text: room for the
// largest cache entry a command takes, escaped. Larger ones are refused unread.
inline constexpr std::size_t kLargestPageMessageBytes = 16 * 1024 * 1024;
// The largest payload a page may emit to other pages, as JSON text: a panel's
// state with a long paragraph's analyses is a few hundred kilobytes.
inline constexpr std::size_t kLargestEventPayloadBytes = 4 * 1024 * 1024;

struct PageLimits {
    std::size_t message_bytes = kLargestPageMessageBytes;
    std::size_t payload_bytes = kLargestEventPayloadBytes;
};

class PageBridge {
public:
    PageBridge(std::string nonce, PageServices services, PageLimits limits = {})
        : nonce_(std::move(nonce)), services_(services), limits_(limits) {}

    void handle(ViewId view, const std::string& label, const std::string& json_text, PageReply reply);
    // The view's document went away: its requests are cancelled.
    void view_reset(ViewId view);

    std::size_t requests_in_flight() const { return in_flight_.size(); }

private:
    void fetch(ViewId view, const Json& message, PageReply reply);
    void cancel(ViewId view, std::uint64_t id);

    std::string nonce_;
    PageServices services_;
    PageLimits limits_;
    std::map<std::pair<ViewId, std::uint64_t>, std::shared_ptr<CancelFlag>> in_flight_;
};

// Reads the request of an "http" message; refuses what is malformed, and
// methods and headers that could smuggle another request.
Outcome<HttpRequest> read_http_request(const Json& message);

}  // namespace parsolet
