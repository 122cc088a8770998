// The clipboard adapter's own decisions: which targets are saved, how text
// targets become text, and how large data is cut into INCR pieces.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11_clipboard.hpp"

namespace parsolet::x11_clipboard {
namespace {

// One offer of target names and the list expected to be kept of it; the name also becomes part of
// the test's name.
struct TargetsCase {
    const char* name;
    std::vector<std::string> offered;
    std::vector<std::string> saved;
};

class DataTargets : public testing::TestWithParam<TargetsCase> {};

// Whole lists are compared, so order counts: image/png offered before UTF8_STRING must come back
// before it. A repeated target keeps its first place, an empty name is dropped, and an offer of
// nothing but meta targets gives an empty list. Matching is exact and case-sensitive, so "targets"
// and "TARGETS_X" are kept.
TEST_P(DataTargets, KeepTheOwnersOrderWithoutMetaTargetsOrRepeats) {
    EXPECT_EQ(data_targets(GetParam().offered), GetParam().saved);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataTargets,
    testing::Values(
        TargetsCase{"nothing", {}, {}},
        TargetsCase{"only meta targets",
                    {"TARGETS", "MULTIPLE", "TIMESTAMP", "DELETE", "SAVE_TARGETS", "INSERT_SELECTION",
                     "INSERT_PROPERTY"},
                    {}},
        TargetsCase{"text and image in order",
                    {"TARGETS", "TIMESTAMP", "image/png", "UTF8_STRING", "MULTIPLE", "STRING"},
                    {"image/png", "UTF8_STRING", "STRING"}},
        TargetsCase{"repeated and unnamed targets", {"UTF8_STRING", "", "UTF8_STRING", "text/html"},
                    {"UTF8_STRING", "text/html"}},
        TargetsCase{"names that only look alike", {"targets", "TARGETS_X", "X-INSERT_SELECTION"},
                    {"targets", "TARGETS_X", "X-INSERT_SELECTION"}}),
    [](const testing::TestParamInfo<TargetsCase>& info) {
        // GoogleTest accepts only letters, digits and underscores here, so "only meta targets"
        // becomes only_meta_targets. Names that differ only in replaced characters would collide.
        std::string name = info.param.name;
        for (char& c : name) {
            // isalnum is undefined for negative values, which a plain char may hold, hence the
            // cast.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

struct TextCase {
    std::string bytes;
    TextEncoding encoding;
    // nullopt where the bytes yield no text; no case expects an empty string.
    std::optional<std::string> text;
};

class TextOf : public testing::TestWithParam<TextCase> {};

// A NUL cuts the text, so one at the very front leaves nothing, which counts as no text just as
// empty input does. One malformed UTF-8 sequence rejects the whole value; the good bytes before it
// are not salvaged. In Latin-1 every byte is a character: E9 becomes C3 A9.
TEST_P(TextOf, DecodesStrictlyUpToTheFirstNul) {
    EXPECT_EQ(text_of(GetParam().bytes, GetParam().encoding), GetParam().text);
}

// Values with a NUL inside are built with an explicit length, since a bare literal would end at
// the NUL. The literal is split after \x9F because the hex escape would otherwise take the
// following e as another digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextOf,
    testing::Values(TextCase{"plain text", TextEncoding::Utf8, "plain text"},
                    TextCase{"gr\xC3\xBC\xC3\x9F" "e \xE4\xB8\xAD\xF0\x9F\x98\x80", TextEncoding::Utf8,
                             "gr\xC3\xBC\xC3\x9F" "e \xE4\xB8\xAD\xF0\x9F\x98\x80"},
                    TextCase{std::string("cut\0here", 8), TextEncoding::Utf8, "cut"},
                    TextCase{std::string("\0later", 6), TextEncoding::Utf8, std::nullopt},
                    TextCase{"", TextEncoding::Utf8, std::nullopt},
                    TextCase{"bad \xC3", TextEncoding::Utf8, std::nullopt},
                    TextCase{"bad \xFF\xFE", TextEncoding::Utf8, std::nullopt},
                    TextCase{"surrogate \xED\xA0\x80", TextEncoding::Utf8, std::nullopt},
                    TextCase{"overlong \xC0\xAF", TextEncoding::Utf8, std::nullopt},
                    TextCase{"caf\xE9 \xFF", TextEncoding::Latin1, "caf\xC3\xA9 \xC3\xBF"},
                    TextCase{std::string("ab\0c", 4), TextEncoding::Latin1, "ab"}));

struct ChunkCase {
    long max_request_units;
    std::size_t chunk;
};

class ChunkLimit : public testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkLimit, FitsOneRequestAndNeverExceedsTheCeiling) {
    EXPECT_EQ(chunk_limit(GetParam().max_request_units), GetParam().chunk);
}

// A request unit is four bytes and the header takes 24: 65535 * 4 - 24 = 262116, 1000 * 4 - 24 =
// 3976, 7 * 4 - 24 = 4. 4194303 units would allow far more, so the ceiling of 262144 applies. Zero
// and negative sizes fall back to 4096.
INSTANTIATE_TEST_SUITE_P(Cases, ChunkLimit,
                         testing::Values(ChunkCase{65535, 262116},      // a server without big requests
                                         ChunkCase{4194303, 262144},    // big requests: the ceiling
                                         ChunkCase{1000, 3976},         // a small server: its request less the header
                                         ChunkCase{0, 4096}, ChunkCase{-1, 4096}, ChunkCase{7, 4}));

struct PiecesCase {
    std::size_t total;
    std::size_t chunk;
    std::vector<IncrPieces::Piece> pieces;
};

class Incr : public testing::TestWithParam<PiecesCase> {};

TEST_P(Incr, CoversTheDataOnceAndEndsWithAnEmptyPiece) {
    IncrPieces pieces(GetParam().total, GetParam().chunk);
    std::vector<IncrPieces::Piece> handed;
    // The bound turns a next() that never ends into a failed comparison instead of a hang.
    for (int guard = 0; guard < 100; ++guard) {
        auto piece = pieces.next();
        if (!piece) break;
        handed.push_back(*piece);
    }
    EXPECT_EQ(handed, GetParam().pieces);
    EXPECT_FALSE(pieces.next()) << "a piece after the end";
}

using P = IncrPieces::Piece;
// A piece is an offset and a length. Ten bytes in fours give 4, 4 and 2, then an empty piece at
// offset 10, which is how INCR marks the end; empty data is that piece alone. A chunk of 0 counts
// as 1, since the offset could not advance otherwise.
INSTANTIATE_TEST_SUITE_P(Cases, Incr,
                         testing::Values(PiecesCase{10, 4, {P{0, 4}, P{4, 4}, P{8, 2}, P{10, 0}}},
                                         PiecesCase{8, 4, {P{0, 4}, P{4, 4}, P{8, 0}}},
                                         PiecesCase{3, 4, {P{0, 3}, P{3, 0}}},
                                         PiecesCase{0, 4, {P{0, 0}}},
                                         PiecesCase{2, 0, {P{0, 1}, P{1, 1}, P{2, 0}}}));

}  // namespace
}  // namespace parsolet::x11_clipboard
