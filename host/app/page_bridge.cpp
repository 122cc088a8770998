/*
 * Answers the messages pages send to the host. A message passes the size, JSON and nonce checks in
 * that order before its operation is looked at, and is then handed to the service that does the
 * work. Some replies are given before the call returns, others later from a callback, which is why
 * callbacks keep their own copy of the reply. HTTP requests are also recorded by view and
 * page-chosen id until they finish, are cancelled or lose their document. That record is changed
 * on the UI thread only, so completions are posted there first.
 */
#include "app/page_bridge.hpp"

#include <cmath>

namespace parsolet {

namespace {

// Ten minutes, that is 600000 ms.
constexpr double kLongestTimeoutMs = 10.0 * 60.0 * 1000.0;
constexpr std::size_t kMostHeaders = 64;

// Accepts the characters HTTP allows in a method or header name. Spaces, colons and line breaks
// are not among them, so a name cannot end early or start another line.
bool is_token(std::string_view text) {
    if (text.empty() || text.size() > 256) return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!ok && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
    }
    return true;
}

// A line break would end the header and let the rest of the value be read as further headers. An
// empty value passes.
bool is_header_value(std::string_view text) {
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

// The pointer refers into the message and is valid only as long as the message is. A missing
// member gives a null pointer, while a member holding JSON null gives a pointer to that null.
const Json* member(const Json& message, const char* name) {
    auto found = message.find(name);
    return found == message.end() ? nullptr : &*found;
}

Outcome<std::string> string_member(const Json& message, const char* name) {
    const Json* value = member(message, name);
    if (!value || !value->is_string()) return fail(std::string("`") + name + "` must be a string");
    return value->get<std::string>();
}

// The parser stores a non-negative integer as unsigned, so 7 is accepted, while -1, 7.0 and "7"
// are not.
Outcome<std::uint64_t> id_member(const Json& message, const char* name) {
    const Json* value = member(message, name);
    if (!value || !value->is_number_unsigned()) return fail(std::string("`") + name + "` must be an unsigned integer");
    return value->get<std::uint64_t>();
}

}  // namespace

// Only the url is required. An optional member that is absent or null leaves the field as
// HttpRequest initialises it. The url is not held against the scope here; fetch does that.
Outcome<HttpRequest> read_http_request(const Json& message) {
    HttpRequest request;
    auto url = string_member(message, "url");
    if (!url) return fail(url.error());
    request.url = url.value();
    if (const Json* method = member(message, "method"); method && !method->is_null()) {
        if (!method->is_string() || !is_token(method->get_ref<const std::string&>())) return fail("invalid request method");
        request.method = method->get<std::string>();
    }
    if (const Json* headers = member(message, "headers"); headers && !headers->is_null()) {
        if (!headers->is_object()) return fail("request headers must be an object of strings");
        if (headers->size() > kMostHeaders) return fail("too many request headers");
        for (const auto& [name, value] : headers->items()) {
            if (!value.is_string()) return fail("request headers must be an object of strings");
            if (!is_token(name) || !is_header_value(value.get_ref<const std::string&>())) {
                return fail("invalid request header `" + name + "`");
            }
            request.headers.emplace_back(name, value.get<std::string>());
        }
    }
    if (const Json* body = member(message, "body"); body && !body->is_null()) {
        if (!body->is_string()) return fail("request body must be a string");
        request.body = body->get<std::string>();
    }
    if (const Json* timeout = member(message, "timeoutMs"); timeout && !timeout->is_null()) {
        if (!timeout->is_number()) return fail("timeoutMs must be a number");
        double ms = timeout->get<double>();
        if (!std::isfinite(ms) || ms <= 0 || ms > kLongestTimeoutMs) return fail("timeoutMs is out of range");
        // Rounding up keeps a small timeout from becoming zero: 0.4 gives 1 and 1500.2 gives 1501.
        // The range check comes first, so the value fits a long.
        request.timeout_ms = static_cast<long>(std::ceil(ms));
    }
    return request;
}

void PageBridge::handle(ViewId view, const std::string& label, const std::string& json_text, PageReply reply) {
    if (json_text.size() > limits_.message_bytes) {
        reply(fail("message too large: " + std::to_string(json_text.size()) + " bytes, at most " +
                   std::to_string(limits_.message_bytes)));
        return;
    }
    // With exceptions turned off, malformed text yields a discarded value instead of a throw.
    Json message = Json::parse(json_text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        reply(fail(kRefusedMessageText));
        return;
    }
    const Json* nonce = member(message, "nonce");
    // Malformed JSON, a wrong nonce and a missing op all get the same text, so the sender cannot
    // tell which check stopped the message.
    if (!nonce || !nonce->is_string() || nonce->get_ref<const std::string&>() != nonce_) {
        reply(fail(kRefusedMessageText));
        return;
    }
    auto op = string_member(message, "op");
    if (!op) {
        reply(fail(kRefusedMessageText));
        return;
    }
    const std::string& name = op.value();

    if (name == "invoke") {
        auto cmd = string_member(message, "cmd");
        if (!cmd) return reply(fail(cmd.error()));
        const Json* args = member(message, "args");
        // An async command replies after this function has returned, so the callback captures the
        // reply by value. Absent args are passed on as JSON null, and decoding decides whether
        // that will do.
        services_.commands.dispatch(cmd.value(), args ? *args : Json(nullptr), CallContext{label, view},
                                    [reply](CommandResult result) {
                                        if (result) reply(std::move(result.value()));
                                        else reply(fail(result.error()));
                                    });
        return;
    }
    if (name == "listen" || name == "unlisten") {
        auto event = string_member(message, "event");
        auto id = id_member(message, "id");
        if (!event) return reply(fail(event.error()));
        if (!id) return reply(fail(id.error()));
        // Removing a listener that is not registered, or one of an unknown view, still answers
        // with success, because the bus ignores both.
        if (name == "unlisten") {
            services_.bus.unlisten(view, event.value(), id.value());
            return reply(Json(nullptr));
        }
        auto listened = services_.bus.listen(view, event.value(), id.value());
        if (!listened) return reply(fail(listened.error()));
        return reply(Json(nullptr));
    }
    if (name == "emit") {
        auto event = string_member(message, "event");
        if (!event) return reply(fail(event.error()));
        // The prefix is tested here and not in listen: parsolet:window-focus is a valid name that
        // a page may listen for, but emitting it is refused.
        if (!is_valid_event_name(event.value()) || event.value().starts_with(kHostEventPrefix)) {
            return reply(fail("invalid event name `" + event.value() + "`"));
        }
        const Json* payload = member(message, "payload");
        Json value = payload ? *payload : Json(nullptr);
        // The size is that of the compact dump, so whitespace in the message does not count. An
        // absent payload is sent as null.
        if (const std::size_t size = value.dump().size(); size > limits_.payload_bytes) {
            return reply(fail("payload of event `" + event.value() + "` too large: " + std::to_string(size) +
                              " bytes, at most " + std::to_string(limits_.payload_bytes)));
        }
        const Json* target = member(message, "target");
        // A null target means the same as none: the event goes to all listening views, the
        // sender's included.
        if (target && !target->is_null()) {
            if (!target->is_string()) return reply(fail("`target` must be a window label"));
            services_.bus.emit_to(target->get_ref<const std::string&>(), event.value(), value);
        } else {
            services_.bus.emit(event.value(), value);
        }
        return reply(Json(nullptr));
    }
    if (name == "http") return fetch(view, message, std::move(reply));
    if (name == "http-cancel") {
        auto id = id_member(message, "id");
        if (!id) return reply(fail(id.error()));
        cancel(view, id.value());
        return reply(Json(nullptr));
    }
    if (name == "open") {
        auto url = string_member(message, "url");
        if (!url) return reply(fail(url.error()));
        if (!services_.scopes.open.allows(url.value())) {
            return reply(fail("not allowed to open " + url.value() + ": it is outside the open scope"));
        }
        services_.opener.open(url.value(), [reply](Outcome<void> opened) {
            if (opened) reply(Json(nullptr));
            else reply(fail(opened.error()));
        });
        return;
    }
    if (name == "clipboard-read-text") {
        services_.clipboard.read_text([reply](std::optional<std::string> text) {
            // Null stands for no text, which the page can tell apart from an empty string.
            reply(text ? Json(std::move(*text)) : Json(nullptr));
        });
        return;
    }
    if (name == "set-title") {
        auto title = string_member(message, "title");
        if (!title) return reply(fail(title.error()));
        auto set = services_.windows.set_title(view, title.value());
        if (!set) return reply(fail(set.error()));
        return reply(Json(nullptr));
    }
    reply(fail("unknown operation `" + name + "`"));
}

// Starts a request and records it under the view and the page's id, so two views may use the same
// id at once. The scope and duplicate checks come before the record is made, so a refused request
// leaves nothing behind. The completion callbacks hold this bridge, which must therefore outlive
// its requests.
void PageBridge::fetch(ViewId view, const Json& message, PageReply reply) {
    auto id = id_member(message, "id");
    if (!id) return reply(fail(id.error()));
    auto request = read_http_request(message);
    if (!request) return reply(fail(request.error()));
    if (!services_.scopes.http.allows(request->url)) {
        return reply(fail("url not allowed on the configured scope: " + request->url));
    }
    auto key = std::make_pair(view, id.value());
    if (in_flight_.count(key)) return reply(fail("request id already in use"));
    auto flag = std::make_shared<CancelFlag>();
    in_flight_[key] = flag;
    UiThread& ui = services_.ui;
    services_.http.perform(std::move(request.value()), flag,
                           [this, &ui, key, flag, reply](Outcome<HttpResponse> outcome) {
                               // Copying the posted callback then copies a pointer and not the
                               // whole response body.
                               auto shared = std::make_shared<Outcome<HttpResponse>>(std::move(outcome));
                               ui.post([this, key, flag, reply, shared]() {
                                   auto found = in_flight_.find(key);
                                   // The flag tells requests with the same id apart. If a page
                                   // cancels request 5 and starts a new 5, the old completion
                                   // finds the new flag under that key and must leave the entry,
                                   // or the new request could no longer be cancelled.
                                   if (found != in_flight_.end() && found->second == flag) in_flight_.erase(found);
                                   if (!*shared) return reply(fail(shared->error()));
                                   const HttpResponse& response = shared->value();
                                   Json headers = Json::array();
                                   // Headers go out as an array of pairs, not as an object, so
                                   // repeated names and their order are kept.
                                   for (const auto& [name, value] : response.headers) headers.push_back({name, value});
                                   reply(Json{{"status", response.status}, {"headers", std::move(headers)},
                                              {"body", response.body}});
                               });
                           });
}

// Raises the flag shared with the HTTP client and forgets the entry, which frees the id for reuse
// at once. It sends no reply to the original http message. An unknown id is ignored.
void PageBridge::cancel(ViewId view, std::uint64_t id) {
    auto found = in_flight_.find({view, id});
    if (found == in_flight_.end()) return;
    found->second->cancelled = true;
    in_flight_.erase(found);
}

void PageBridge::view_reset(ViewId view) {
    for (auto it = in_flight_.begin(); it != in_flight_.end();) {
        if (it->first.first == view) {
            it->second->cancelled = true;
            // erase returns the next entry; advancing the erased iterator would be undefined.
            it = in_flight_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace parsolet
