// Text the engine must refuse, cut or bound before the parser sees it: lengths far beyond any
// selection, bytes that are not UTF-8, NULs. Built with AddressSanitizer in make test, where an
// invalid write on a long input shows as a failure.
#include "engine/engine.hpp"
#include "shared_engine.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace parsolet::engine {
namespace {

// Adds whole units while they fit, so the result is the largest multiple of the unit's size within
// bytes. For example, the 15-byte "cat the ran of " with a limit of 15 * 75 gives 75 copies, or
// 300 words. The unit must not be empty, or the loop would not end.
std::string repeated_to(const std::string& unit, std::size_t bytes) {
  std::string out;
  while (out.size() + unit.size() <= bytes) out += unit;
  return out;
}

// 97 bytes with the closing space, which keeps repeated copies apart as separate sentences.
const std::string clause =
    "The committee, which had met several times before the vote, decided that the proposal was sound. ";

struct InputCase {
  const char* name;
  std::string text;
  TextProblem problem;  // none: analysed
};

// GoogleTest finds this overload by argument type and prints the short name in its messages, not a
// text of up to 200 kilobytes.
void PrintTo(const InputCase& c, std::ostream* out) { *out << c.name; }

class TextInput : public testing::TestWithParam<InputCase> {};

// check_text and analyze must agree: the first returns the problem, the second throws it as
// RefusedText. Refused rows end after that comparison, since they have no analysis to look at.
TEST_P(TextInput, IsRefusedWithItsReasonOrAnalysedWhole) {
  const InputCase& c = GetParam();
  EXPECT_EQ(check_text(c.text, max_analysis_bytes), c.problem);
  if (c.problem != TextProblem::none) {
    try {
      shared_engine().analyze(c.text);
      ADD_FAILURE() << "analysed";
    } catch (const RefusedText& refused) {
      EXPECT_EQ(refused.problem(), c.problem);
      EXPECT_FALSE(std::string(refused.what()).empty());
    }
    return;
  }
  AnalysisDetail detail;
  Analysis analysis = shared_engine().analyze(c.text, &detail);
  // Every word is in a segment, parsed or not, and the answer can be written as JSON.
  EXPECT_TRUE(analysis.aligned) << (analysis.problems.empty() ? "" : analysis.problems.front());
  // The JSON library's dump throws on a string that is not valid UTF-8, so this also catches a
  // segment cut inside a multibyte character.
  EXPECT_NO_THROW(to_json(analysis).dump());
}

// Adding 97 bytes to the longest run of clauses that fits passes the limit by 1 to 97 bytes,
// whatever the limit is. The UTF-8 rows break one rule each: C0 AF and E0 80 AF spell "/" in more
// bytes than it needs, ED A0 80 is the surrogate U+D800, and F4 90 80 80 is U+110000, one past the
// last code point. The NUL rows give their length, because a string built from the bare literal
// would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Limits, TextInput,
    testing::Values(
        InputCase{"plain", "The cat sat on the mat.", TextProblem::none},
        InputCase{"at_the_limit", repeated_to(clause, max_analysis_bytes), TextProblem::none},
        InputCase{"one_piece_of_300_words_with_no_boundary", repeated_to("cat the ran of ", 15 * 75),
                  TextProblem::none},
        InputCase{"one_token_of_punctuation_and_letters", repeated_to("a,", 3000), TextProblem::none},
        InputCase{"just_over_the_limit", repeated_to(clause, max_analysis_bytes) + std::string(clause.size(), 'x'),
                  TextProblem::too_long},
        InputCase{"33000_bytes", repeated_to(clause, 33000), TextProblem::too_long},
        InputCase{"200_kilobytes", repeated_to(clause, 200 * 1024), TextProblem::too_long},
        InputCase{"stray_continuation_byte", "The cat \x80 sat.", TextProblem::invalid_utf8},
        InputCase{"invalid_lead_byte", "The cat \xff\xfe sat.", TextProblem::invalid_utf8},
        InputCase{"cut_sequence_at_the_end", "The caf\xc3", TextProblem::invalid_utf8},
        InputCase{"overlong_slash", "a \xc0\xaf b", TextProblem::invalid_utf8},
        InputCase{"overlong_three_bytes", "a \xe0\x80\xaf b", TextProblem::invalid_utf8},
        InputCase{"surrogate", "a \xed\xa0\x80 b", TextProblem::invalid_utf8},
        InputCase{"beyond_u10ffff", "a \xf4\x90\x80\x80 b", TextProblem::invalid_utf8},
        InputCase{"nul_inside", std::string("The cat sat.\0 It ran away.", 26), TextProblem::nul},
        InputCase{"nul_at_the_end", std::string("The cat sat.\0", 13), TextProblem::nul},
        InputCase{"multibyte_text", "The caf\xc3\xa9 on the corner sells \xe2\x80\x9cgood\xe2\x80\x9d tea.",
                  TextProblem::none}),
    [](const testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

TEST(TextInput, PrepareRefusesTheSameWaysWithItsOwnLimit) {
  // 340 clauses, 32980 bytes: a text that analyze refuses as too long is still accepted here.
  EXPECT_NO_THROW(prepare_text(repeated_to(clause, 33000)));
  EXPECT_THROW(prepare_text(repeated_to(clause, max_prepare_bytes + clause.size())), RefusedText);
  EXPECT_THROW(prepare_text(std::string("One.\0 Two.", 10)), RefusedText);
  EXPECT_THROW(prepare_text("One \xff two."), RefusedText);
}

TEST(TextInput, PiecesBeyondTheParserAreCutIntoPartsThatMakeTheWhole) {
  std::string piece = repeated_to("cat the ran of ", 15 * 130);  // 520 words, no boundary
  // 520 words need at least five parts of up to 120, since four hold only 480. The parts are
  // views, so the text they are cut from stays in a named variable.
  std::vector<std::string_view> parts = cut_every(piece, DependencyParser::max_words, 120);
  ASSERT_EQ(parts.size(), 5u);
  std::string joined;
  for (auto part : parts) {
    EXPECT_LE(word_count(part), 120u);
    joined += std::string(part) + " ";
  }
  // The parts come without the space that separated them. Adding one after each, the last
  // included, restores the piece because the piece itself ends in a space.
  EXPECT_EQ(joined, piece);
  EXPECT_EQ(cut_every("a short piece", DependencyParser::max_words, 120).size(), 1u);
}

TEST(TextInput, APastDeadlineLeavesThePieceUnparsedButEveryWordShown) {
  std::string error;
  EngineOptions options;
  // With a budget of zero the deadline has passed before any parsing. The budget is fixed when an
  // engine is opened, so this test opens its own.
  options.time_budget = std::chrono::milliseconds(0);
  auto engine = Engine::open(error, options);
  ASSERT_TRUE(engine) << error;
  AnalysisDetail detail;
  Analysis analysis = engine->analyze("The committee decided that the proposal was sound.", &detail);
  EXPECT_FALSE(detail.complete);
  EXPECT_TRUE(analysis.aligned);
  for (const auto& segment : analysis.result.segments) EXPECT_EQ(segment.role, "OTHER") << segment.text;
}

}  // namespace
}  // namespace parsolet::engine
