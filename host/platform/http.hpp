// Requests sent on behalf of pages.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/outcome.hpp"

namespace parsolet {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string url;
    std::string method = "GET";
    HeaderList headers;
    std::optional<std::string> body;
    std::optional<long> timeout_ms;
};

struct HttpResponse {
    long status = 0;
    HeaderList headers;
    std::string body;
};

struct CancelFlag {
    std::atomic<bool> cancelled{false};
};

inline constexpr const char* kRequestCancelledText = "request cancelled";

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Sends the request off the calling thread and calls `done` once, on any
    // thread, with the response or the failure's text. Raising the flag ends
    // the transfer with kRequestCancelledText.
    virtual void perform(HttpRequest request, std::shared_ptr<CancelFlag> cancel,
                         std::function<void(Outcome<HttpResponse>)> done) = 0;
};

}  // namespace parsolet
