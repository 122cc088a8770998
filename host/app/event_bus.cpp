/*
 * Keeps a table of listener ids per view and event name, and turns an emitted event into a line of
 * script for each view that listens for it. The three ways to emit differ only in how they pick
 * views and share one delivery step. A view has to be added before its page can listen.
 */
#include "app/event_bus.hpp"

namespace parsolet {

namespace {

constexpr std::size_t kMaxEventName = 128;
constexpr std::size_t kMaxListenersPerView = 4096;

// With the default handler, dump throws on invalid UTF-8; replace writes the replacement character
// instead, so emitting does not fail on bad text.
std::string dump_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxEventName) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '/' || c == ':';
        if (!ok) return false;
    }
    return true;
}

// Adding a known view again changes its label and keeps its listeners.
void EventBus::add_view(ViewId view, std::string label) { views_[view].label = std::move(label); }

void EventBus::remove_view(ViewId view) { views_.erase(view); }

// Drops the listeners but keeps the entry and its label, so the view can listen again without
// being added anew.
void EventBus::reset_view(ViewId view) {
    auto found = views_.find(view);
    if (found != views_.end()) found->second.by_name.clear();
}

Outcome<void> EventBus::listen(ViewId view, std::string_view name, std::uint64_t listener) {
    if (!is_valid_event_name(name)) return fail("invalid event name `" + std::string(name) + "`");
    auto found = views_.find(view);
    if (found == views_.end()) return fail("the calling page has no window");
    // The limit covers all names of the view together and is checked before the insert, so at 4096
    // even an id that is already registered is refused.
    std::size_t count = 0;
    for (const auto& [event, ids] : found->second.by_name) count += ids.size();
    if (count >= kMaxListenersPerView) return fail("too many event listeners");
    auto slot = found->second.by_name.find(name);
    if (slot == found->second.by_name.end()) slot = found->second.by_name.emplace(std::string(name), std::set<std::uint64_t>{}).first;
    slot->second.insert(listener);
    return {};
}

void EventBus::unlisten(ViewId view, std::string_view name, std::uint64_t listener) {
    auto found = views_.find(view);
    if (found == views_.end()) return;
    auto slot = found->second.by_name.find(name);
    if (slot == found->second.by_name.end()) return;
    slot->second.erase(listener);
    if (slot->second.empty()) found->second.by_name.erase(slot);
}

// The payload is already JSON text. Name a:b, payload {"x":1} and ids 7 and 3 end the script with
// ("a:b",{"x":1},[3,7]); because the set keeps ids ascending. The && guard makes the script do
// nothing in a document that has no dispatch function.
void EventBus::deliver_to(ViewId view, const ViewListeners& listeners, std::string_view name,
                          const std::string& payload) {
    auto slot = listeners.by_name.find(name);
    if (slot == listeners.by_name.end() || slot->second.empty()) return;
    std::string script = "window.__PARSOLET_DISPATCH__&&window.__PARSOLET_DISPATCH__(";
    script += dump_json(std::string(name));
    script += ',';
    script += payload;
    script += ",[";
    bool first = true;
    for (std::uint64_t id : slot->second) {
        if (!first) script += ',';
        first = false;
        script += std::to_string(id);
    }
    script += "]);";
    deliver_(view, std::move(script));
}

void EventBus::emit(std::string_view name, const nlohmann::json& payload) {
    std::string text = dump_json(payload);
    // Delivery runs inside this loop, so the callback must not remove views: erasing the current
    // one would invalidate the iterator.
    for (const auto& [view, listeners] : views_) deliver_to(view, listeners, name, text);
}

void EventBus::emit_to(std::string_view label, std::string_view name, const nlohmann::json& payload) {
    std::string text = dump_json(payload);
    for (const auto& [view, listeners] : views_) {
        // Labels are not required to be unique here; each view with this label gets the event, and
        // no match is silent.
        if (listeners.label == label) deliver_to(view, listeners, name, text);
    }
}

void EventBus::emit_to_view(ViewId view, std::string_view name, const nlohmann::json& payload) {
    auto found = views_.find(view);
    if (found != views_.end()) deliver_to(view, found->second, name, dump_json(payload));
}

std::string EventBus::label_of(ViewId view) const {
    auto found = views_.find(view);
    return found == views_.end() ? std::string() : found->second.label;
}

}  // namespace parsolet
