// Event delivery: only to pages listening at the moment of emission, in the
// sender's order, to one label or to all.
#include <gtest/gtest.h>

#include "app/event_bus.hpp"

namespace parsolet {
namespace {

using Json = nlohmann::json;

struct Bus {
    // Declared before `bus`, whose sender appends to it. The sender captures `this`, so a `Bus`
    // must not be copied or moved: the copy would deliver into the old object.
    std::vector<std::pair<ViewId, std::string>> delivered;
    EventBus bus{[this](ViewId view, std::string script) { delivered.emplace_back(view, std::move(script)); }};
    Bus() {
        bus.add_view(1, "main");
        bus.add_view(2, "panel");
        bus.add_view(3, "settings");
    }
};

TEST(EventBus, BroadcastReachesOnlyViewsListeningThenWithTheirIds) {
    Bus b;
    // The last argument is the listener's id within its view. The ids 7 and 2 differ so that a
    // mix-up between views would show.
    ASSERT_TRUE(b.bus.listen(1, "tray", 7));
    ASSERT_TRUE(b.bus.listen(3, "tray", 2));
    ASSERT_TRUE(b.bus.listen(3, "account", 4));
    b.bus.emit("tray", "relaunch");
    ASSERT_EQ(b.delivered.size(), 2u);
    EXPECT_EQ(b.delivered[0].first, 1u);
    // One script is sent per view, carrying the event, the payload and the ids listening there.
    // For view 3 the list is [2], without the 4 that listens to `account`.
    EXPECT_NE(b.delivered[0].second.find(R"(("tray","relaunch",[7]))"), std::string::npos) << b.delivered[0].second;
    EXPECT_EQ(b.delivered[1].first, 3u);
    EXPECT_NE(b.delivered[1].second.find(R"(("tray","relaunch",[2]))"), std::string::npos) << b.delivered[1].second;
}

TEST(EventBus, LateListenerMissesEarlierEvents) {
    Bus b;
    b.bus.emit("account", nullptr);
    ASSERT_TRUE(b.bus.listen(1, "account", 1));
    // An event without listeners is dropped, not kept for whoever listens later.
    EXPECT_TRUE(b.delivered.empty());
    b.bus.emit("account", nullptr);
    EXPECT_EQ(b.delivered.size(), 1u);
}

TEST(EventBus, EmitToLabelReachesOnlyThatWindow) {
    Bus b;
    // Both views use the same listener id, so only the label can decide which one is reached.
    ASSERT_TRUE(b.bus.listen(1, "le-call", 1));
    ASSERT_TRUE(b.bus.listen(2, "le-call", 1));
    b.bus.emit_to("panel", "le-call", {{"fn", "setState"}, {"args", Json::array()}});
    ASSERT_EQ(b.delivered.size(), 1u);
    EXPECT_EQ(b.delivered[0].first, 2u);
}

TEST(EventBus, SenderOrderIsKept) {
    Bus b;
    ASSERT_TRUE(b.bus.listen(1, "account", 1));
    for (int i = 0; i < 5; ++i) b.bus.emit("account", i);
    ASSERT_EQ(b.delivered.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        // The payload stands between the event name and the list of ids; the comma after the
        // number ensures that the whole payload is matched.
        EXPECT_NE(b.delivered[i].second.find("\"account\"," + std::to_string(i) + ","), std::string::npos);
    }
}

TEST(EventBus, UnlistenAndNewDocumentStopDelivery) {
    Bus b;
    ASSERT_TRUE(b.bus.listen(1, "tray", 1));
    ASSERT_TRUE(b.bus.listen(2, "tray", 1));
    b.bus.unlisten(1, "tray", 1);
    // Forgets the listeners of view 2, as is needed when a new document replaces the page that
    // registered them.
    b.bus.reset_view(2);
    b.bus.emit("tray", "settings");
    EXPECT_TRUE(b.delivered.empty());
    b.bus.remove_view(3);
    // A removed view can no longer register, so `listen` reports false.
    EXPECT_FALSE(b.bus.listen(3, "tray", 1));
}

TEST(EventBus, PayloadWithScriptSyntaxStaysData) {
    Bus b;
    ASSERT_TRUE(b.bus.listen(1, "trigger-failed", 1));
    b.bus.emit("trigger-failed", "\");alert(1);//\u2028");
    ASSERT_EQ(b.delivered.size(), 1u);
    // Cuts the payload out of the script, from just behind the event name to the last ",[1]".
    // Searching from the end keeps the payload's own characters from being taken for the list of
    // ids.
    auto open = b.delivered[0].second.find("\"trigger-failed\",") + std::string("\"trigger-failed\",").size();
    auto close = b.delivered[0].second.rfind(",[1]");
    Json payload = Json::parse(b.delivered[0].second.substr(open, close - open));
    // Pasted in without escaping, the quote would end the string and the rest would run as script.
    // Parsing back to the same text shows that it stayed one JSON string.
    EXPECT_EQ(payload, "\");alert(1);//\u2028");
}

TEST(EventBus, RefusesMalformedNames) {
    Bus b;
    for (const char* name : {"", "a b", "tray\"", "x;y", "\xe4\xbd\xa0"}) EXPECT_FALSE(b.bus.listen(1, name, 1)) << name;
    // Each letter is allowed on its own, so this name is refused for its length.
    EXPECT_FALSE(b.bus.listen(1, std::string(200, 'a'), 1));
}

}  // namespace
}  // namespace parsolet
