// The host side of the page interface: who may speak, and what each
// operation does with the platform.
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "app/page_bridge.hpp"
#include "platform/fake/fakes.hpp"

namespace parsolet {
namespace {

// Sends JSON messages to a PageBridge as a page would and checks both the answer and what reached
// the fake platform services behind it. Each message passes the size limit and the nonce before
// its operation is carried out; commands then go through the dispatcher, events through the bus,
// and requests and links through their scopes. Answers come back on the fake UI thread, which
// moves only when a test runs it, so tests can also see the time before an answer. Requests stay
// open until a test completes them by hand.
constexpr const char* kNonce = "n0nce";

// The order of the members matters: the dispatcher is built on the table, the UI thread and the
// task runner, and the bridge on nearly everything above it.
struct Bridge {
    fake::UiThread ui;
    fake::TaskRunner tasks;
    fake::HttpClient http;
    fake::UrlOpener opener;
    fake::ClipboardText clipboard;
    fake::WindowSystem windows;
    std::vector<std::pair<ViewId, std::string>> delivered;
    // Keeps each script together with the view it was meant for, so tests can count deliveries
    // without a real page.
    EventBus bus{[this](ViewId view, std::string script) { delivered.emplace_back(view, std::move(script)); }};
    PageScopes scopes = scopes_for_service_root(kDevelopmentServiceRoot).value();
    // The command returns its `line` argument and the caller's label, which shows both that the
    // arguments arrived and whom the bridge took the caller to be.
    CommandTable table = build_command_table({{"set_account_menu", [](const CommandArgs& args, const CallContext& caller) -> CommandResult {
                                                   return Json{{"line", args.string("line")}, {"label", caller.label}};
                                               }}});
    CommandDispatcher dispatcher{table, ui, tasks};
    PageBridge bridge{kNonce, PageServices{dispatcher, bus, scopes, http, opener, clipboard, windows, ui}};

    Bridge() {
        bus.add_view(1, "main");
        bus.add_view(2, "panel");
    }

    // Signs the message unless told not to, and returns the answer that came while the UI thread
    // ran, or nothing. The callback writes to a local variable, so it suits operations that answer
    // within this call; a request that is completed later goes to bridge.handle() with a variable
    // of the test's own.
    std::optional<Outcome<Json>> send(ViewId view, Json message, bool sign = true) {
        if (sign) message["nonce"] = kNonce;
        std::optional<Outcome<Json>> answer;
        bridge.handle(view, bus.label_of(view), message.dump(), [&](Outcome<Json> result) { answer.emplace(std::move(result)); });
        ui.run_all();
        return answer;
    }
};

TEST(PageBridge, RefusesMessagesWithoutTheNonce) {
    Bridge b;
    // One message has no nonce and the other a wrong one. Both get the same text, so the answer
    // does not tell which it was.
    for (Json message : {Json{{"op", "invoke"}, {"cmd", "set_account_menu"}, {"args", {{"line", "x"}, {"action", "y"}}}},
                         Json{{"op", "invoke"}, {"nonce", "guess"}, {"cmd", "token_get"}}}) {
        auto answer = b.send(1, message, false);
        ASSERT_TRUE(answer);
        ASSERT_FALSE(answer->ok());
        EXPECT_EQ(answer->error(), kRefusedMessageText);
    }
    std::optional<Outcome<Json>> answer;
    // Passed to the bridge directly, because send() can only produce well-formed JSON. Broken text
    // must still be answered, with a failure.
    b.bridge.handle(1, "main", "{not json", [&](Outcome<Json> result) { answer.emplace(std::move(result)); });
    ASSERT_TRUE(answer && !answer->ok());
}

TEST(PageBridge, InvokeReachesTheCommandWithTheCallersLabel) {
    Bridge b;
    auto answer = b.send(2, {{"op", "invoke"}, {"cmd", "set_account_menu"}, {"args", {{"line", "余额 3"}, {"action", "充值"}}}});
    ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->error() : "no answer");
    // The label is "panel" because the message came from view 2. The page did not state it, and
    // nothing in the message sets it.
    EXPECT_EQ(answer->value(), (Json{{"line", "余额 3"}, {"label", "panel"}}));
}

TEST(PageBridge, ListenThenEmitDeliversAndHostNamesAreReserved) {
    Bridge b;
    ASSERT_TRUE(b.send(1, {{"op", "listen"}, {"event", "account"}, {"id", 5}})->ok());
    // Without a target the event goes to the views that listen for it, here view 1, although view
    // 2 sent it.
    ASSERT_TRUE(b.send(2, {{"op", "emit"}, {"event", "account"}, {"payload", {{"email", "a@b.c"}}}})->ok());
    ASSERT_EQ(b.delivered.size(), 1u);
    EXPECT_EQ(b.delivered[0].first, 1u);
    auto reserved = b.send(1, {{"op", "emit"}, {"event", "parsolet:window-focus"}, {"payload", true}});
    EXPECT_FALSE(reserved->ok());
    // Naming a target does not replace listening: the emit succeeds, but the panel has not asked
    // for `account`, so nothing is added to the deliveries.
    ASSERT_TRUE(b.send(1, {{"op", "emit"}, {"target", "panel"}, {"event", "account"}, {"payload", nullptr}})->ok());
    EXPECT_EQ(b.delivered.size(), 1u) << "the panel does not listen";
}

TEST(PageBridge, OversizedMessagesAndPayloadsAreRefusedUnread) {
    Bridge b;
    ASSERT_TRUE(b.send(1, {{"op", "listen"}, {"event", "big"}, {"id", 1}})->ok());
    // A payload whose JSON text is exactly at the limit goes through; one byte more does not.
    const std::string fits(kLargestEventPayloadBytes - 2, 'x');  // with its two quotes
    ASSERT_TRUE(b.send(2, {{"op", "emit"}, {"event", "big"}, {"payload", fits}})->ok());
    EXPECT_EQ(b.delivered.size(), 1u);
    // One character more puts the JSON text one byte over the limit. The error must name the event
    // and the limit, so that the page's developer can find the cause.
    auto over = b.send(2, {{"op", "emit"}, {"event", "big"}, {"payload", fits + "x"}});
    ASSERT_TRUE(over && !over->ok());
    EXPECT_NE(over->error().find("`big`"), std::string::npos) << over->error();
    EXPECT_NE(over->error().find(std::to_string(kLargestEventPayloadBytes)), std::string::npos) << over->error();
    EXPECT_EQ(b.delivered.size(), 1u) << "an oversized payload was delivered";

    std::optional<Outcome<Json>> answer;
    // The padding sits inside a string, so the JSON is well formed and only its size is wrong. It
    // carries no nonce either, and the answer still says "too large": the size is checked first.
    const std::string huge = R"({"op":"invoke","cmd":"set_account_menu","pad":")" +
                             std::string(kLargestPageMessageBytes, ' ') + R"("})";
    b.bridge.handle(1, "main", huge, [&](Outcome<Json> result) { answer.emplace(std::move(result)); });
    ASSERT_TRUE(answer && !answer->ok());
    EXPECT_NE(answer->error().find("too large"), std::string::npos) << answer->error();
}

TEST(PageBridge, RequestOutsideTheScopeNeverLeaves) {
    Bridge b;
    // Each address misses the scope in another way: a different port, a different host, and the
    // right host and port with a path outside the service root.
    for (const char* url : {"http://127.0.0.1:9/parsolet/api", "https://example.com/", "http://127.0.0.1:3100/admin"}) {
        auto answer = b.send(1, {{"op", "http"}, {"id", 1}, {"url", url}});
        ASSERT_TRUE(answer);
        ASSERT_FALSE(answer->ok()) << url;
        EXPECT_NE(answer->error().find("not allowed"), std::string::npos);
    }
    EXPECT_TRUE(b.http.calls.empty());
}

TEST(PageBridge, RequestInScopeAnswersWithStatusHeadersAndBody) {
    Bridge b;
    std::optional<Outcome<Json>> answer;
    Json message = {{"op", "http"}, {"nonce", kNonce}, {"id", 9}, {"url", "http://127.0.0.1:3100/parsolet/api/v1/me"},
                    {"method", "POST"}, {"headers", {{"Authorization", "Bearer t"}}}, {"body", "{}"}, {"timeoutMs", 30000}};
    // Sent without send(), because the answer comes only after the fake client's callback has been
    // called further down.
    b.bridge.handle(1, "main", message.dump(), [&](Outcome<Json> result) { answer.emplace(std::move(result)); });
    ASSERT_EQ(b.http.calls.size(), 1u);
    const HttpRequest& sent = b.http.calls[0].request;
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.headers, (HeaderList{{"Authorization", "Bearer t"}}));
    EXPECT_EQ(sent.body, std::optional<std::string>("{}"));
    EXPECT_EQ(sent.timeout_ms, std::optional<long>(30000));
    EXPECT_FALSE(answer.has_value());
    // The client finishes the request, but the bridge only posts the answer to the UI thread. The
    // page gets it when that thread runs.
    b.http.calls[0].done(HttpResponse{401, {{"Content-Type", "application/json"}}, R"({"error":{}})"});
    EXPECT_FALSE(answer.has_value()) << "answered off the UI thread";
    b.ui.run_all();
    ASSERT_TRUE(answer && answer->ok());
    // A 401 is a successful answer of the bridge: the server did reply, and the page decides what
    // the status means.
    EXPECT_EQ(answer->value()["status"], 401);
    // Headers go back as a list of pairs and not as an object, a form that can hold the same name
    // twice.
    EXPECT_EQ(answer->value()["headers"], Json::parse(R"([["Content-Type","application/json"]])"));
    EXPECT_EQ(answer->value()["body"], R"({"error":{}})");
    EXPECT_EQ(b.bridge.requests_in_flight(), 0u);
}

TEST(PageBridge, CancelAndNewDocumentRaiseTheCancelFlag) {
    Bridge b;
    // Request ids are chosen by the page and count per view, so id 1 is used by both views here
    // without a clash.
    auto start = [&](ViewId view, int id) {
        Json message = {{"op", "http"}, {"nonce", kNonce}, {"id", id}, {"url", "http://127.0.0.1:3100/parsolet/api/v1/me"}};
        b.bridge.handle(view, "main", message.dump(), [](Outcome<Json>) {});
    };
    start(1, 1);
    start(1, 2);
    start(2, 1);
    ASSERT_TRUE(b.send(1, {{"op", "http-cancel"}, {"id", 1}})->ok());
    EXPECT_TRUE(b.http.calls[0].cancel->cancelled);
    EXPECT_FALSE(b.http.calls[1].cancel->cancelled);
    // A new document in view 1 cancels what that view still has open, request 2, but leaves the
    // request of view 2 running.
    b.bridge.view_reset(1);
    EXPECT_TRUE(b.http.calls[1].cancel->cancelled);
    EXPECT_FALSE(b.http.calls[2].cancel->cancelled);
}

TEST(PageBridge, RefusesRequestsThatCouldSmuggleHeaders) {
    struct Case {
        const char* name;
        Json fields;
    };
    // A line break in a value could start a header of its own, and a space in the method could
    // rewrite the request line. The last two cases are values of the wrong type or range.
    for (const Case& c : {Case{"newline in value", {{"headers", {{"X-A", "b\r\nHost: evil"}}}}},
                          Case{"space in name", {{"headers", {{"X A", "b"}}}}},
                          Case{"method with space", {{"method", "GET /x HTTP/1.1"}}},
                          Case{"number as header", {{"headers", {{"X-A", 1}}}}},
                          Case{"negative time limit", {{"timeoutMs", -5}}}}) {
        Json message = {{"url", "http://127.0.0.1:3100/parsolet/x"}};
        // Each bad field is laid over a message that has a proper address, so the field is the
        // reason for the refusal.
        message.update(c.fields);
        EXPECT_FALSE(read_http_request(message)) << c.name;
    }
}

TEST(PageBridge, OpensOnlyAddressesInTheOpenScope) {
    Bridge b;
    EXPECT_TRUE(b.send(1, {{"op", "open"}, {"url", "http://127.0.0.1:3100/parsolet/terms"}})->ok());
    auto refused = b.send(1, {{"op", "open"}, {"url", "https://example.com/"}});
    EXPECT_FALSE(refused->ok());
    // Pages may request this address through `http`, yet may not open it: the two operations have
    // separate scopes.
    EXPECT_FALSE(b.send(1, {{"op", "open"}, {"url", "http://127.0.0.1:3100/parsolet/api/v1/me"}})->ok());
    EXPECT_EQ(b.opener.opened, std::vector<std::string>{"http://127.0.0.1:3100/parsolet/terms"});
}

TEST(PageBridge, ClipboardTitleAndUnknownOperations) {
    Bridge b;
    // A clipboard without text is answered with null, which the page can tell from an empty
    // string.
    EXPECT_EQ(b.send(1, {{"op", "clipboard-read-text"}})->value(), Json(nullptr));
    b.clipboard.text = "The cat sat.";
    EXPECT_EQ(b.send(1, {{"op", "clipboard-read-text"}})->value(), "The cat sat.");
    ASSERT_TRUE(b.send(2, {{"op", "set-title"}, {"title", "登录Parsolet"}})->ok());
    EXPECT_EQ(b.windows.titles[2], "登录Parsolet");
    // An unknown operation is answered with a failure and not with silence, so the page is not
    // left waiting.
    EXPECT_FALSE(b.send(1, {{"op", "show-window"}})->ok());
}

}  // namespace
}  // namespace parsolet
