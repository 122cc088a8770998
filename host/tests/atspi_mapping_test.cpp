// The AT-SPI port's own mappings: roles to control types and blocks, state sets to
// off screen, the last visible character of a selection, and the choice of a
// window's accessible among its application's windows.
#include <gtest/gtest.h>

#include <atspi/atspi-constants.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/atspi_accessibility.hpp"

namespace parsolet {
namespace {

TEST(AtspiRoles, DocumentRolesAreDocumentsAndNothingElseIs) {
    struct Case {
        std::uint32_t role;
        ControlType type;
    };
    // Document roles stand next to text roles that could be taken for documents. The last row is a
    // number beyond the known roles; it must map to Other.
    const Case cases[] = {
        {ATSPI_ROLE_DOCUMENT_FRAME, ControlType::Document},   {ATSPI_ROLE_DOCUMENT_WEB, ControlType::Document},
        {ATSPI_ROLE_DOCUMENT_TEXT, ControlType::Document},    {ATSPI_ROLE_DOCUMENT_EMAIL, ControlType::Document},
        {ATSPI_ROLE_DOCUMENT_SPREADSHEET, ControlType::Document},
        {ATSPI_ROLE_DOCUMENT_PRESENTATION, ControlType::Document},
        {ATSPI_ROLE_TEXT, ControlType::Other},                {ATSPI_ROLE_PASSWORD_TEXT, ControlType::Other},
        {ATSPI_ROLE_PARAGRAPH, ControlType::Other},           {ATSPI_ROLE_FRAME, ControlType::Other},
        {ATSPI_ROLE_ENTRY, ControlType::Other},               {ATSPI_ROLE_INVALID, ControlType::Other},
        {ATSPI_ROLE_LAST_DEFINED + 7u, ControlType::Other},
    };
    for (const Case& c : cases) EXPECT_EQ(control_type_of_role(c.role), c.type) << "role " << c.role;
}

TEST(AtspiRoles, BlocksBeginALineWhereTheyAreEmbedded) {
    for (std::uint32_t role : {ATSPI_ROLE_PARAGRAPH, ATSPI_ROLE_HEADING, ATSPI_ROLE_SECTION, ATSPI_ROLE_LIST_ITEM,
                               ATSPI_ROLE_TABLE_ROW, ATSPI_ROLE_BLOCK_QUOTE, ATSPI_ROLE_DOCUMENT_WEB}) {
        EXPECT_TRUE(is_block_role(role)) << "role " << role;
    }
    // Links, static text and images sit inside a line, so a block role here would bring a line
    // break into the middle of a text.
    for (std::uint32_t role : {ATSPI_ROLE_LINK, ATSPI_ROLE_STATIC, ATSPI_ROLE_TEXT, ATSPI_ROLE_IMAGE,
                               ATSPI_ROLE_PUSH_BUTTON, ATSPI_ROLE_INVALID}) {
        EXPECT_FALSE(is_block_role(role)) << "role " << role;
    }
}

// Packs state numbers into two 32-bit words as AT-SPI sends them: state 40 sets bit 8 of words[1],
// since 40 / 32 is 1 and 40 % 32 is 8. States must be below 64, as there are only two words.
std::vector<std::uint32_t> states_of(std::initializer_list<std::uint32_t> states) {
    std::vector<std::uint32_t> words(2, 0);
    for (std::uint32_t state : states) words[state / 32] |= 1u << (state % 32);
    return words;
}

TEST(AtspiStates, OffscreenUnlessShowingAndVisible) {
    struct Case {
        std::vector<std::uint32_t> words;
        bool offscreen;
    };
    // Both SHOWING and VISIBLE are needed for false; either one alone is off screen, and an empty
    // set or no words at all counts the same as neither.
    const Case cases[] = {
        {states_of({ATSPI_STATE_SHOWING, ATSPI_STATE_VISIBLE}), false},
        {states_of({ATSPI_STATE_SHOWING, ATSPI_STATE_VISIBLE, ATSPI_STATE_FOCUSED, ATSPI_STATE_EDITABLE}), false},
        {states_of({ATSPI_STATE_VISIBLE}), true},
        {states_of({ATSPI_STATE_SHOWING}), true},
        {states_of({}), true},
        {{}, true},                                          // no words at all
        {{1u << ATSPI_STATE_SHOWING, 0}, true},              // VISIBLE lies in the first word too
    };
    for (const Case& c : cases) EXPECT_EQ(is_offscreen_states(c.words), c.offscreen);
    // States of the second word are read from it.
    EXPECT_TRUE(has_state(states_of({ATSPI_STATE_READ_ONLY}), ATSPI_STATE_READ_ONLY));
    EXPECT_FALSE(has_state(states_of({ATSPI_STATE_SHOWING}), ATSPI_STATE_READ_ONLY));
    // With no words there is nothing to index, so the answer must be false and not a read past the
    // end.
    EXPECT_FALSE(has_state({}, ATSPI_STATE_FOCUSED));
}

TEST(AtspiText, LastVisibleCharacterCountsCharactersNotBytes) {
    struct Case {
        const char* text;
        // Index counted in characters from 0, or nullopt when the text holds nothing but white
        // space.
        std::optional<std::int32_t> last;
    };
    // In the third row line one takes 0 to 7, its line break is 8 and line two takes 9 to 16; the
    // two trailing breaks are skipped, giving 16. The literal in the last row is split because c
    // and d would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"word", 3},
        {"two words\n", 8},
        {"line one\nline two\n\n", 16},
        {"caf\xc3\xa9 ", 3},                 // é is one character of two bytes
        {"\xe4\xb8\xad\xe6\x96\x87", 1},     // two CJK characters
        {"a\xc2\xa0", 0},                    // no-break space is white space
        {"a\xe3\x80\x80", 0},                // so is the ideographic space
        {"   \n\t", std::nullopt},
        {"", std::nullopt},
        {"ab\xff" "cd", 1},                  // nothing past bytes that are not UTF-8
    };
    for (const Case& c : cases) EXPECT_EQ(last_visible_character(c.text), c.last) << c.text;
}

TEST(AtspiWindows, TheWindowOfTheTitleWinsThenTheActiveOne) {
    struct Case {
        std::vector<WindowCandidate> candidates;
        std::string title;
        // Position in candidates; nullopt when none of them is shown.
        std::optional<std::size_t> chosen;
    };
    // Each candidate is its name, whether it is shown and whether it is active. A shown window
    // with the title wins, the active one among equals; with no such title the active shown window
    // is taken, and failing that the first, as in the row with the empty title.
    const Case cases[] = {
        {{{"Find", true, false}, {"notes.txt - Mousepad", true, false}}, "notes.txt - Mousepad", 1},
        {{{"notes.txt - Mousepad", true, false}, {"other", true, true}}, "notes.txt - Mousepad", 0},
        {{{"a - Chromium", true, true}, {"a - Chromium", true, false}}, "a - Chromium", 0},
        {{{"a - Chromium", true, false}, {"a - Chromium", true, true}}, "a - Chromium", 1},
        {{{"tooltip", true, false}, {"main", true, true}}, "untitled", 1},
        {{{"main", true, false}}, "untitled", 0},
        {{{"notes.txt", false, true}, {"other", true, false}}, "notes.txt", 1},  // hidden windows never count
        {{{"hidden", false, false}}, "hidden", std::nullopt},
        {{{"", true, false}, {"x", true, false}}, "", 0},  // an empty title matches nothing
        {{}, "anything", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_window_accessible(c.candidates, c.title), c.chosen) << c.title;
}

}  // namespace
}  // namespace parsolet
