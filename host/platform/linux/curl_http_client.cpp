/*
 * Carries out HTTP requests with libcurl, each on a fresh easy handle. The asynchronous entry
 * point starts a detached thread around the blocking one, which sets up the handle and lets
 * libcurl call back for body bytes, header lines and progress. These callbacks share one record on
 * the blocking call's stack, which becomes the result when the transfer succeeds.
 */
#include "platform/linux/curl_http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <thread>

namespace parsolet {

namespace {

// Counts bytes after libcurl has undone any content encoding, so a small compressed reply can
// still reach it.
constexpr std::size_t kLargestBody = 64 * 1024 * 1024;
constexpr long kConnectTimeoutMs = 30'000;

struct Transfer {
    const CancelFlag* cancel;
    HttpResponse response;
    bool too_large = false;
};

// Returning fewer bytes than were offered makes libcurl end the transfer with a write error; the
// flag lets the caller tell that from other failures. A body of exactly the limit is still
// accepted.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    if (transfer->response.body.size() + bytes > kLargestBody) {
        transfer->too_large = true;
        return 0;
    }
    transfer->response.body.append(data, bytes);
    return bytes;
}

std::string trim(std::string_view text) {
    std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return {};
    std::size_t end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(start, end - start + 1));
}

// Called once per header line. "Content-Type: text/html\r\n" is stored as "Content-Type" and
// "text/html"; the blank line ending the headers has no colon and is skipped. Repeated names stay
// separate entries, in order of arrival.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        // A new response (after 100 Continue): only the final one's headers count.
        transfer->response.headers.clear();
        return bytes;
    }
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        transfer->response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return bytes;
}

// A nonzero result makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, so cancelling takes effect
// at the next progress call, not at once.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->cancel->cancelled.load() ? 1 : 0;
}

}  // namespace

CurlHttpClient::CurlHttpClient() { curl_global_init(CURL_GLOBAL_DEFAULT); }

Outcome<HttpResponse> perform_blocking(const HttpRequest& request, const CancelFlag& cancel) {
    if (cancel.cancelled) return fail(kRequestCancelledText);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return fail("cannot start a request");
    Transfer transfer{&cancel, {}, false};
    char error_text[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        // libcurl copies the string, so the temporary line may go.
        headers = curl_slist_append(headers, line.c_str());
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, &curl_slist_free_all);

    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back to the caller as an ordinary 3xx response.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // Transfers run on several threads, where libcurl's signal-based time-outs must not be used.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    if (request.timeout_ms) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, *request.timeout_ms);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    // Without this libcurl never calls on_progress.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    if (request.method == "GET") {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body && request.method != "GET" && request.method != "HEAD") {
        // The explicit size allows zero bytes in the body. libcurl keeps only the pointer, so the
        // request must outlive the transfer.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
    }

    CURLcode code = curl_easy_perform(handle);
    // Cancellation wins even over a finished transfer, and the size check precedes the general
    // one, which would report only a write error.
    if (code == CURLE_ABORTED_BY_CALLBACK || cancel.cancelled) return fail(kRequestCancelledText);
    if (transfer.too_large) return fail("the response is too large");
    if (code != CURLE_OK) {
        std::string text = error_text[0] ? error_text : curl_easy_strerror(code);
        return fail(text);
    }
    // An HTTP error status such as 404 still counts as success here.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

void CurlHttpClient::perform(HttpRequest request, std::shared_ptr<CancelFlag> cancel,
                             std::function<void(Outcome<HttpResponse>)> done) {
    // The thread owns the request and shares the flag, so the caller need not wait; done runs on
    // this thread.
    std::thread([request = std::move(request), cancel = std::move(cancel), done = std::move(done)]() {
        done(perform_blocking(request, *cancel));
    }).detach();
}

}  // namespace parsolet
