// Page requests through libcurl, each on a thread of its own so that a slow
// service never holds up the UI thread or another request.
#pragma once

#include "platform/http.hpp"

namespace parsolet {

class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient();
    void perform(HttpRequest request, std::shared_ptr<CancelFlag> cancel,
                 std::function<void(Outcome<HttpResponse>)> done) override;
};

// Runs one request on the calling thread.
Outcome<HttpResponse> perform_blocking(const HttpRequest& request, const CancelFlag& cancel);

}  // namespace parsolet
