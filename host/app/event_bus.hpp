// Events between host and pages. The bus knows which listener ids each view
// has registered for each name, and delivers an event only to views listening
// for it at the moment it is emitted, naming the ids that were listening then.
// It lives on the UI thread; other threads post to the UI thread to emit.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/outcome.hpp"
#include "platform/windows.hpp"

namespace parsolet {

// Event names the host keeps for itself; pages may listen for them but not emit them.
inline constexpr std::string_view kHostEventPrefix = "parsolet:";
inline constexpr const char* kWindowFocusEvent = "parsolet:window-focus";

bool is_valid_event_name(std::string_view name);

class EventBus {
public:
    using Deliver = std::function<void(ViewId, std::string script)>;
    explicit EventBus(Deliver deliver) : deliver_(std::move(deliver)) {}

    void add_view(ViewId view, std::string label);
    void remove_view(ViewId view);
    void reset_view(ViewId view);

    Outcome<void> listen(ViewId view, std::string_view name, std::uint64_t listener);
    void unlisten(ViewId view, std::string_view name, std::uint64_t listener);

    void emit(std::string_view name, const nlohmann::json& payload);
    void emit_to(std::string_view label, std::string_view name, const nlohmann::json& payload);
    void emit_to_view(ViewId view, std::string_view name, const nlohmann::json& payload);

    std::string label_of(ViewId view) const;

private:
    struct ViewListeners {
        std::string label;
        std::map<std::string, std::set<std::uint64_t>, std::less<>> by_name;
    };
    void deliver_to(ViewId view, const ViewListeners& listeners, std::string_view name, const std::string& payload);

    Deliver deliver_;
    std::map<ViewId, ViewListeners> views_;  // ordered by id: the order the views were created
};

}  // namespace parsolet
