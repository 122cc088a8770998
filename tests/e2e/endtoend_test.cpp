// The road of one analysis through the whole product, on a private desktop
// (scripts/desktop-session): the real service on a free loopback port with a
// fresh database, the real host in this process pointed at it, and mousepad.
// The tests run in order and build on each other, as a user's afternoon does:
// signed out, a selection meets the login gate and resumes after sign-in; the
// same selection again comes from the local cache; the tray analyses the
// clipboard; a second start opens the settings with the history; quit ends
// the program. Screenshots go to build/test-artifacts/endtoend/.
#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/tray.hpp"
#include "tour.hpp"

namespace parsolet {
namespace {

using nlohmann::json;
using tour::format_amount;
using tour::Tour;
using tour::wait_until;

constexpr const char* kEmail = "reader@example.com";
// A sentence the panel must teach right: the bare infinitive completes the object (S+V+O+C).
constexpr const char* kClipboardSentence = "His boss let him leave early.";
const std::vector<std::string> kSentences = {"The old man reads a book.", "The children play in the park.",
                                             "We walked home together."};

std::string paragraph() {
    std::string text;
    for (const std::string& sentence : kSentences) text += (text.empty() ? "" : " ") + sentence;
    return text;
}

// The analysis rows of the ledger, newest first.
json analysis_rows(const json& ledger) {
    json rows = json::array();
    for (const json& row : ledger) {
        if (row["reason"] == "analysis") rows.push_back(row);
    }
    return rows;
}

class EndToEnd : public testing::Test {
public:
    static void SetUpTestSuite() {
        gchar* folder = g_dir_make_tmp("parsolet-endtoend-service-XXXXXX", nullptr);
        ASSERT_NE(folder, nullptr);
        data = folder;
        g_free(folder);
        std::filesystem::remove_all(PARSOLET_ARTIFACTS);  // this run's screenshots only
        tour = new Tour({PARSOLET_SERVICE_BINARY, data, PARSOLET_ARTIFACTS});
        static int argc = 1;
        static char name[] = "parsolet-endtoend-test";
        static char* args[] = {name, nullptr};
        static char** argv = args;
        const std::string started = tour->start(&argc, &argv);
        ASSERT_EQ(started, "");
        std::vector<std::string> lines = {kClipboardSentence};
        for (int i = 0; i < 40; ++i) lines.push_back(paragraph());
        ASSERT_EQ(tour->editor().open(lines), "");
    }

    static void TearDownTestSuite() {
        if (tour && !quit) tour->host().close_windows();
        delete tour;  // stops mousepad and the service
        tour = nullptr;
        if (!data.empty()) {
            const std::string command = "rm -rf '" + data + "'";
            (void)std::system(command.c_str());
        }
    }

    // Each screenshot's windows had their Chinese drawn with a real font.
    void TearDown() override {
        if (!tour) return;
        const auto& faults = tour->glyph_faults();
        for (; glyph_faults_seen < faults.size(); ++glyph_faults_seen)
            ADD_FAILURE() << "Chinese text drawn as empty boxes: " << faults[glyph_faults_seen];
    }

    // Every sentence the panel got has the engine's structure in it.
    static void expect_analysed(const std::vector<std::string>& sentences) {
        const json state = tour->panel_items();
        ASSERT_EQ(state["items"].size(), sentences.size()) << state.dump();
        for (std::size_t i = 0; i < sentences.size(); ++i) {
            const json& item = state["items"][i];
            EXPECT_EQ(item["text"], sentences[i]);
            EXPECT_EQ(item["status"], "done");
            EXPECT_TRUE(item["result"].is_object() && !item["result"].empty()) << item.dump();
        }
    }

    static inline Tour* tour = nullptr;
    static inline std::string data;
    static inline bool quit = false;
    static inline std::size_t glyph_faults_seen = 0;
    static inline std::string token;
    static inline std::string shown_balance_footer;  // the first analysis's footer
};

// Every label the panel draws is Chinese: without a font for it, each one is a row of empty boxes.
TEST(Fonts, ChineseTextHasAFontToDrawWith) {
    gchar* out = nullptr;
    gint status = 0;
    ASSERT_TRUE(g_spawn_command_line_sync("fc-list :lang=zh family", &out, nullptr, &status, nullptr));
    const std::string families = out ? out : "";
    g_free(out);
    EXPECT_EQ(status, 0);
    EXPECT_NE(families.find_first_not_of(" \n"), std::string::npos) << "no font covers Chinese";
}

TEST_F(EndToEnd, SignedOutTheSelectionMeetsTheLoginGateAndIsAnalysedAfterSignIn) {
    EXPECT_EQ(tour->token(), "") << "a fresh desktop starts signed out";
    tour->record_panel();
    ASSERT_EQ(tour->select_and_click(), "");
    // A user's first click is taken: the tour's reselecting is for showing the product, not for this road.
    EXPECT_EQ(tour->reselections(), 0);
    ASSERT_TRUE(wait_until([] { return tour->panel_gate() == "login"; }))
        << tour->panel_items().dump() << tour->in_page("main", "return window.__seen;").dump();
    tour->screenshot("01-login-gate");

    // Signed in from the gate, the same selection goes on in the same panel.
    tour->record_panel();
    ASSERT_EQ(tour->sign_in_from_panel(kEmail), "");
    token = tour->token();
    const bool analysed = tour->wait_for_analysis(kSentences.size());
    if (!analysed) tour->screenshot("failed-analysis");
    ASSERT_TRUE(analysed) << "panel shown: " << tour->mapped("panel") << "; " << tour->panel_items().dump();
    EXPECT_TRUE(tour->mapped("panel"));
    EXPECT_EQ(tour->panel_mode(), "paragraph");
    expect_analysed(kSentences);

    // It began with the loading state, before any result.
    const json calls = tour->panel_calls();
    ASSERT_TRUE(calls.is_array() && !calls.empty());
    EXPECT_EQ(calls[0]["fn"], "setState") << calls[0].dump();
    EXPECT_EQ(calls[0]["args"][0]["items"][0]["status"], "loading") << calls[0].dump();

    // The footer's charge and balance are the service's own figures.
    const json ledger = tour->service().ledger(token);
    ASSERT_TRUE(ledger.is_array() && !ledger.empty());
    const json analyses = analysis_rows(ledger);
    EXPECT_EQ(analyses.size(), kSentences.size()) << ledger.dump();
    long long charged = 0;
    for (const json& row : analyses) charged -= row["delta"].get<long long>();
    const long long balance = ledger[0]["balance_after"].get<long long>();
    EXPECT_GT(charged, 0);
    // The footer shows the balance of the answer that arrived last. The three
    // answers race, so that is the ledger's balance after this selection's
    // last charge, or (when an earlier-ended answer arrives last) after one
    // of its other charges: never anything else.
    std::vector<std::string> allowed;
    for (const json& row : analyses) {
        allowed.push_back("本次 " + format_amount(charged) + " 积分 · 余额 " + format_amount(row["balance_after"]));
    }
    EXPECT_TRUE(wait_until([&] {
        shown_balance_footer = tour->footer();
        return std::find(allowed.begin(), allowed.end(), shown_balance_footer) != allowed.end();
    })) << shown_balance_footer << " / " << json(allowed).dump();
    const json me = tour->service().get("/api/v1/me", token);
    ASSERT_TRUE(me.is_object());
    EXPECT_EQ(me["credits"], balance);
    EXPECT_NE(tour->panel_text().find(kSentences[0]), std::string::npos);
    tour->screenshot("02-analysis");
}

TEST_F(EndToEnd, TheSameSelectionAgainComesFromTheLocalCacheWithoutACharge) {
    ASSERT_FALSE(token.empty()) << "needs the signed-in account of the test before";
    const json before = tour->service().ledger(token);
    ASSERT_TRUE(before.is_array() && !before.empty());
    tour->record_panel();
    ASSERT_EQ(tour->select_and_click(), "");
    // A user's first click is taken: the tour's reselecting is for showing the product, not for this road.
    EXPECT_EQ(tour->reselections(), 0);
    ASSERT_TRUE(tour->wait_for_analysis(kSentences.size())) << tour->panel_items().dump();
    expect_analysed(kSentences);
    // Nothing was charged: the balance is the one the page last knew.
    const std::string known = shown_balance_footer.substr(shown_balance_footer.find(" · "));
    const std::string expected = "本次 0 积分（本地缓存）" + known;
    EXPECT_TRUE(wait_until([&] { return tour->footer() == expected; })) << tour->footer() << " / " << expected;
    EXPECT_EQ(tour->service().ledger(token), before) << "nothing was charged";
    tour->screenshot("03-from-the-cache");
}

TEST_F(EndToEnd, TheTrayAnalysesTheEnglishOnTheClipboard) {
    ASSERT_FALSE(token.empty()) << "needs the signed-in account of the first test";
    if (tour->host().tray().kind() != "status-notifier-item") GTEST_SKIP() << "no StatusNotifierWatcher here";
    const json before = tour->service().ledger(token);
    tour->editor().copy_first_line();
    // mousepad took the focus: the panel is gone.
    ASSERT_TRUE(wait_until([] { return !tour->mapped("panel"); }));
    tour->record_panel();
    desktop::TrayClient tray;
    // The item registers with the watcher in its own time.
    ASSERT_TRUE(wait_until([&] { return tray.find_item(); })) << tray.describe();
    ASSERT_TRUE(tray.click("分析剪贴板中的英文")) << tray.describe();
    ASSERT_TRUE(wait_until([] { return tour->mapped("panel"); }));
    ASSERT_TRUE(tour->wait_for_analysis(1)) << tour->panel_items().dump();
    expect_analysed({kClipboardSentence});
    const json result = tour->panel_items()["items"][0]["result"];
    const json& segments = result["segments"];
    const bool object_complement = std::any_of(segments.begin(), segments.end(), [](const json& segment) {
        return segment["text"] == "leave early." && segment["role"] == "OC";
    });
    EXPECT_TRUE(object_complement) << result.dump();
    EXPECT_EQ(result["clauses"][0]["pattern"], "SVOC") << result.dump();
    const std::string drawn = tour->panel_text();
    EXPECT_TRUE(drawn.find("S+V+O+C") != std::string::npos || drawn.find("主+谓+宾+补") != std::string::npos) << drawn;

    const json after = tour->service().ledger(token);
    ASSERT_TRUE(after.is_array());
    ASSERT_EQ(after.size(), before.size() + 1) << after.dump();
    EXPECT_EQ(after[0]["reason"], "analysis");
    const std::string expected = "本次 " + format_amount(-after[0]["delta"].get<long long>()) + " 积分 · 余额 " +
                                 format_amount(after[0]["balance_after"]);
    EXPECT_TRUE(wait_until([&] { return tour->footer() == expected; })) << tour->footer() << " / " << expected;
    tour->screenshot("04-clipboard");
}

TEST_F(EndToEnd, ASecondStartOpensTheSettingsWhoseHistoryHoldsTheAnalyses) {
    if (tour->host().windows().has_window("settings")) (void)tour->host().windows().close_window("settings");
    ASSERT_TRUE(wait_until([] { return !tour->host().windows().has_window("settings"); }));
    // The second copy hands over to this one and ends at once.
    std::string program = PARSOLET_HOST_BINARY;
    gchar* argv[] = {program.data(), nullptr};
    GPid pid = 0;
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr));
    std::optional<int> status;
    g_child_watch_add(pid, [](GPid child, gint wait_status, gpointer out) {
        static_cast<std::optional<int>*>(out)->emplace(wait_status);
        g_spawn_close_pid(child);
    }, &status);
    ASSERT_TRUE(wait_until([&] { return status.has_value(); })) << "the second start did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    const std::string history = tour->history_text(kSentences[0]);
    EXPECT_NE(history.find(kSentences[0]), std::string::npos) << history;
    EXPECT_NE(history.find(kClipboardSentence), std::string::npos) << history;
    tour->screenshot("05-history");
}

TEST_F(EndToEnd, QuitFromTheTrayEndsTheProgramWithStatusZero) {
    if (tour->host().tray().kind() != "status-notifier-item") GTEST_SKIP() << "no StatusNotifierWatcher here";
    struct Run {
        bool clicked = false;
        bool timed_out = false;
    } run;
    // Clicked from inside the program's own main loop, which quit must end.
    g_idle_add([](gpointer data) {
        desktop::TrayClient tray;
        static_cast<Run*>(data)->clicked =
            wait_until([&] { return tray.find_item(); }) && tray.click("退出Parsolet");
        return G_SOURCE_REMOVE;
    }, &run);
    const guint guard = g_timeout_add_seconds(120, [](gpointer data) {
        static_cast<Run*>(data)->timed_out = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, &run);
    const int status = tour->host().run();
    if (!run.timed_out) g_source_remove(guard);
    EXPECT_TRUE(run.clicked);
    EXPECT_FALSE(run.timed_out) << "quit did not end the main loop";
    EXPECT_EQ(status, 0);
    tour->host().close_windows();
    quit = true;
}

}  // namespace
}  // namespace parsolet
