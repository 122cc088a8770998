// The selection reader over a made-up accessibility tree: the climb from the
// focus, the point test, the breadth-first search and reading one element.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/fake/accessibility.hpp"
#include "selection/selection_reader.hpp"
#include "selection_fixture.hpp"

namespace parsolet::testing {
namespace {

using Kind = SelectionRead::Kind;
using Range = fake::TextPattern::Range;

// The editor's tree: window element > pane (own native window) > document > focused text field.
class ReaderTest : public ::testing::Test, public SelectionDesk {
protected:
    ReaderTest() {
        window = tree.make_element("window");
        window->rect = ScreenRect{0, 0, 800, 600};
        tree.window_elements[kEditor] = window;
        pane = window->add_child("pane");
        pane->window = kEditor;
        pane->rect = ScreenRect{0, 0, 800, 600};
        document = pane->add_child("document");
        document->type = ControlType::Document;
        document->rect = ScreenRect{10, 10, 700, 500};
        field = document->add_child("field");
        field->rect = ScreenRect{100, 100, 200, 20};
        tree.focused = field;
    }

    SelectionRead read(std::optional<ScreenPoint> point = std::nullopt) {
        return reader.read(kEditor, kEditorProcess, point);
    }

    fake::AccessibilityTree tree;
    SelectionReader reader{&tree, desktop, clock};
    std::shared_ptr<fake::Element> window, pane, document, field;
};

TEST_F(ReaderTest, TheFocusedFieldsSelectionIsTheText) {
    field->select({Range{"Hello world.", {100, 100, 60, 20}}});
    const SelectionRead result = read();
    EXPECT_EQ(result.kind, Kind::Text);
    EXPECT_EQ(result.text, "Hello world.");
    EXPECT_EQ(result.end_point, (ScreenPoint{160, 120}));
}

TEST_F(ReaderTest, APasswordFieldYieldsProtectedNeverItsText) {
    field->select({Range{"secret", {}}});
    field->password = true;
    EXPECT_EQ(read().kind, Kind::Protected);
    EXPECT_EQ(field->pattern_reads, 0);
}

TEST_F(ReaderTest, APasswordElementOnTheChainYieldsProtected) {
    pane->select({Range{"secret", {}}});
    pane->password = true;
    EXPECT_EQ(read().kind, Kind::Protected);
}

TEST_F(ReaderTest, AnOffScreenElementIsNeverReadEvenIfItHoldsTheSelection) {
    for (auto element : {field, document}) {
        element->select({Range{"Hidden.", {}}});
        element->offscreen = true;
    }
    EXPECT_EQ(read().kind, Kind::Unreadable);
    EXPECT_EQ(field->pattern_reads + document->pattern_reads, 0);
}

TEST_F(ReaderTest, AThreeLineSelectionEndsAtTheBottomRightOfTheLastLine) {
    field->select({Range{"one two\nthree four\nfive.", {100, 100, 300, 18, 100, 118, 280, 18, 100, 136, 40.4, 18.6}}});
    EXPECT_EQ(read().end_point, (ScreenPoint{140, 155}));
}

TEST_F(ReaderTest, WhiteSpaceOnlyIsNoSelection) {
    field->select({Range{" \n\t\u00a0\u3000", {100, 100, 10, 10}}});
    EXPECT_EQ(read().kind, Kind::NoSelection);
}

TEST_F(ReaderTest, RangesAreJoinedAndTheLastRangeWithARectangleGivesTheEnd) {
    field->select({Range{"First ", {100, 100, 50, 20}}, Range{"second", {200, 200, 10, 10}}, Range{".", {}}});
    const SelectionRead result = read();
    EXPECT_EQ(result.text, "First second.");
    EXPECT_EQ(result.end_point, (ScreenPoint{210, 210}));
}

TEST_F(ReaderTest, OnlyTheFirstSixteenRangesAreRead) {
    std::vector<Range> ranges(20, Range{"a", {}});
    field->select(ranges);
    EXPECT_EQ(read().text, std::string(16, 'a'));
}

TEST_F(ReaderTest, ARangeWhoseTextCannotBeHadMakesTheElementUnreadable) {
    field->select({Range{"fine", {}}, Range{std::nullopt, {}}});
    EXPECT_EQ(SelectionReader::read_element(*field).kind, Kind::Unreadable);
}

struct EndPointCase {
    const char* name;
    std::vector<double> rectangles;
    std::optional<ScreenPoint> end;
};

class EndPoint : public ::testing::TestWithParam<EndPointCase> {};

TEST_P(EndPoint, ComesFromTheLastValidRectangle) {
    EXPECT_EQ(selection_end_point(GetParam().rectangles), GetParam().end);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Rectangles, EndPoint,
    ::testing::Values(EndPointCase{"one", {1, 2, 3, 4}, ScreenPoint{4, 6}},
                      EndPointCase{"fewer_than_four_numbers", {1, 2, 3}, std::nullopt},
                      EndPointCase{"cut_to_a_multiple_of_four", {1, 2, 3, 4, 50, 50, 5}, ScreenPoint{4, 6}},
                      EndPointCase{"last_has_zero_width", {1, 2, 3, 4, 10, 10, 0, 5}, ScreenPoint{4, 6}},
                      EndPointCase{"last_has_not_a_number", {1, 2, 3, 4, kNaN, 10, 5, 5}, ScreenPoint{4, 6}},
                      EndPointCase{"infinite", {kInf, 2, 3, 4}, std::nullopt},
                      EndPointCase{"saturates", {2.1e9, 0, 1e9, 1}, ScreenPoint{std::numeric_limits<std::int32_t>::max(), 1}},
                      EndPointCase{"more_than_4096_numbers", std::vector<double>(4100, 1.0), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct PointCase {
    const char* name;
    ScreenPoint point;
    bool field_read;
};

class PointTest : public ReaderTest, public ::testing::WithParamInterface<PointCase> {};

TEST_P(PointTest, SkipsChainElementsWhoseWidenedRectangleMissesThePoint) {
    field->select({Range{"Field text.", {}}});
    const SelectionRead result = read(GetParam().point);
    EXPECT_EQ(field->pattern_reads > 0, GetParam().field_read);
    if (!GetParam().field_read) {
        EXPECT_NE(result.text, "Field text.");
    }
}

// The field spans x 100..299, y 100..119.
INSTANTIATE_TEST_SUITE_P(Points, PointTest,
                         ::testing::Values(PointCase{"inside", {150, 110}, true},
                                           PointCase{"two_pixels_left", {98, 110}, true},
                                           PointCase{"three_pixels_left", {97, 110}, false},
                                           PointCase{"one_pixel_past_the_right_edge_plus_slack", {302, 110}, false},
                                           PointCase{"just_inside_the_right_slack", {301, 121}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderTest, WithTheFocusInAnotherWindowOnlyTheWindowsOwnTreeIsSearched) {
    auto elsewhere = tree.make_element("browser field");
    elsewhere->window = kBrowser;
    elsewhere->select({Range{"Browser text.", {}}});
    tree.focused = elsewhere;
    document->select({Range{"Editor text.", {}}});
    const SelectionRead result = read();
    EXPECT_EQ(result.text, "Editor text.");
    EXPECT_EQ(elsewhere->pattern_reads, 0);
}

TEST_F(ReaderTest, TheSearchReadsOnlyDocuments) {
    field->select({Range{"Field.", {}}});
    tree.focused = nullptr;
    EXPECT_EQ(read().kind, Kind::Unreadable);
    EXPECT_EQ(field->pattern_reads, 0);
}

TEST_F(ReaderTest, NoSelectionOnTheChainIsRememberedWhenTheSearchFindsNothing) {
    field->select({});
    EXPECT_EQ(read().kind, Kind::NoSelection);
}

TEST_F(ReaderTest, AClimbThatSpendsItsBudgetDropsTheChain) {
    field->select({Range{"Field.", {}}});
    tree.tick = [&] { clock.advance(Millis(200)); };  // every query takes 200 ms
    // Two queries on the field (its window, then nothing else) already pass 350 ms before the pane.
    auto middle = document->add_child("middle");
    field->parent = middle;
    EXPECT_EQ(read().kind, Kind::Unreadable);
    EXPECT_EQ(field->pattern_reads, 0);
}

TEST(ReaderWithoutClient, EveryReadingIsUnreadable) {
    SelectionDesk desk;
    SelectionReader reader{nullptr, desk.desktop, desk.clock};
    EXPECT_EQ(reader.read(kEditor, kEditorProcess, std::nullopt).kind, Kind::Unreadable);
}

TEST_F(ReaderTest, WithoutTheTreeWalkersTheReadingIsUnreadable) {
    field->select({Range{"Field.", {}}});
    tree.walkers_available = false;
    EXPECT_EQ(read().kind, Kind::Unreadable);
}

struct SearchCase {
    const char* name;
    int depth;        // depth of the document below the window element
    int siblings;     // elements before it among its parent's children
    bool found;
};

class SearchLimits : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchLimits, FindsDocumentsOnlyWithinDepthAndChildLimits) {
    SelectionDesk desk;
    fake::AccessibilityTree tree;
    auto root = tree.make_element("window");
    tree.window_elements[kEditor] = root;
    auto parent = root;
    for (int d = 1; d < GetParam().depth; ++d) parent = parent->add_child("level");
    for (int s = 0; s < GetParam().siblings; ++s) parent->add_child("sibling");
    auto document = parent->add_child("document");
    document->type = ControlType::Document;
    document->select({Range{"Deep text.", {}}});
    SelectionReader reader{&tree, desk.desktop, desk.clock};
    EXPECT_EQ(reader.read(kEditor, kEditorProcess, std::nullopt).kind == Kind::Text, GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(Trees, SearchLimits,
                         ::testing::Values(SearchCase{"depth_six", 6, 0, true}, SearchCase{"depth_seven", 7, 0, false},
                                           SearchCase{"sixteenth_child", 1, 15, true},
                                           SearchCase{"seventeenth_child", 1, 16, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SearchLimit, TakesAtMostSixtyFourElements) {
    // The window element, its 16 children, then `second_level` grandchildren
    // of which the last is the document: it is element 17 + second_level.
    for (auto [second_level, found] : {std::pair{47, true}, std::pair{48, false}}) {
        SelectionDesk desk;
        fake::AccessibilityTree tree;
        auto root = tree.make_element("window");
        tree.window_elements[kEditor] = root;
        std::vector<std::shared_ptr<fake::Element>> parents;
        for (int i = 0; i < 16; ++i) parents.push_back(root->add_child("child"));
        std::shared_ptr<fake::Element> last;
        for (int i = 0; i < second_level; ++i) last = parents[static_cast<std::size_t>(i / 16)]->add_child("grandchild");
        last->type = ControlType::Document;
        last->select({Range{"Far text.", {}}});
        SelectionReader reader{&tree, desk.desktop, desk.clock};
        EXPECT_EQ(reader.read(kEditor, kEditorProcess, std::nullopt).kind == Kind::Text, found) << second_level;
    }
}

struct FallbackCase {
    const char* name;
    const char* class_name;
    bool hint;
    Kind outcome;
    bool allowed;
};

class FallbackRule : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(FallbackRule, AllowsACopyOnlyWhereItIsWorthTrying) {
    SelectionDesk desk;
    desk.desktop.windows[kEditor].class_name = GetParam().class_name;
    EXPECT_EQ(clipboard_fallback_allowed(desk.desktop, kEditor, GetParam().hint, GetParam().outcome),
              GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, FallbackRule,
    ::testing::Values(FallbackCase{"browser_no_selection", "Chrome_WidgetWin_1", false, Kind::NoSelection, true},
                      FallbackCase{"firefox_no_selection", "MozillaWindowClass", false, Kind::NoSelection, true},
                      FallbackCase{"editor_no_selection_even_with_hint", "Editor", true, Kind::NoSelection, false},
                      FallbackCase{"editor_unreadable_with_hint", "Editor", true, Kind::Unreadable, true},
                      FallbackCase{"editor_unreadable", "Editor", false, Kind::Unreadable, false},
                      FallbackCase{"class_name_only_alike", "MozillaWindowClassic", false, Kind::Unreadable, false},
                      FallbackCase{"browser_protected", "Chrome_WidgetWin_1", true, Kind::Protected, false},
                      FallbackCase{"browser_text", "Chrome_WidgetWin_1", true, Kind::Text, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
    const char* name;
    const char* text;
    bool visible;
    bool masked;
};

class VisibleAndMasked : public ::testing::TestWithParam<TextCase> {};

TEST_P(VisibleAndMasked, TellWhiteSpaceAndPasswordMasksFromText) {
    EXPECT_EQ(has_visible_text(GetParam().text), GetParam().visible);
    EXPECT_EQ(is_masked_text(GetParam().text), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VisibleAndMasked,
    ::testing::Values(TextCase{"empty", "", false, false},
                      TextCase{"white_space_only", " \t\n\xC2\xA0\xE3\x80\x80", false, false},
                      TextCase{"word", "word", true, false},
                      TextCase{"gtk_bullets", "\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F", true, true},
                      TextCase{"bullets_and_stars_with_spaces", " \xE2\x80\xA2\xE2\x80\xA2 ** ", true, true},
                      TextCase{"a_bullet_list_item", "\xE2\x80\xA2 Read the notes.", true, false},
                      TextCase{"an_emphasis", "*really*", true, false},
                      TextCase{"broken_bytes", "\xFF\xFE", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parsolet::testing
