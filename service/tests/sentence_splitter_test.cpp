/*
 * Checks how split_sentences cuts a text into sentences and how prepare_text limits the result. A
 * table of cases feeds one parameterised test, which compares the whole list of pieces with the
 * expected one, so a missing cut, an extra cut and stray white space inside a piece are all
 * caught. The two prepare_text tests stand on either side of the limit of forty sentences: 45 are
 * cut to the first 40 while the total still says 45, and exactly 40 count as complete.
 */
#include "engine/sentence_splitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parsolet::engine {
namespace {

// One text with the pieces it must give, in order. Line breaks and runs of blanks inside a piece
// are expected as a single space, and list markers are expected to be gone: "2) Take it out" gives
// "Take it out".
struct SplitCase {
  const char* name;
  std::string text;
  std::vector<std::string> sentences;
};

class SentenceSplitter : public testing::TestWithParam<SplitCase> {};

TEST_P(SentenceSplitter, CutsWhereSentencesEnd) {
  EXPECT_EQ(split_sentences(GetParam().text), GetParam().sentences);
}

INSTANTIATE_TEST_SUITE_P(
    HardCases, SentenceSplitter,
    testing::Values(
        SplitCase{"plain", "It rained. We stayed in! Did you?", {"It rained.", "We stayed in!", "Did you?"}},
        SplitCase{"titles", "Mr. and Mrs. Smith met Dr. Brown.", {"Mr. and Mrs. Smith met Dr. Brown."}},
        SplitCase{"initials", "J. K. Rowling wrote it. John F. Kennedy read it.",
                  {"J. K. Rowling wrote it.", "John F. Kennedy read it."}},
        SplitCase{"decimals", "Prices rose 3.5 percent. Wages fell.", {"Prices rose 3.5 percent.", "Wages fell."}},
        SplitCase{"abbreviation then capital name", "We use e.g. Python and the U.S. Army works.",
                  {"We use e.g. Python and the U.S. Army works."}},
        SplitCase{"abbreviation ends a sentence", "He lives in the U.S. It is big.", {"He lives in the U.S.", "It is big."}},
        SplitCase{"number abbreviation", "See No. 5 and Fig. 2 below. Say no. Then go.",
                  {"See No. 5 and Fig. 2 below.", "Say no.", "Then go."}},
        SplitCase{"closing quote", "He said, \"Stop!\" Then he left.", {"He said, \"Stop!\"", "Then he left."}},
        SplitCase{"quote continues", "\"Stop!\" he said.", {"\"Stop!\" he said."}},
        SplitCase{"curly quotes", "She asked, \u201cWhy?\u201d Nobody knew.", {"She asked, \u201cWhy?\u201d", "Nobody knew."}},
        SplitCase{"brackets", "(See the note.) Next we start. It works (as planned). Done.",
                  {"(See the note.)", "Next we start.", "It works (as planned).", "Done."}},
        SplitCase{"dot inside brackets", "The rule (e.g. this one. or that) holds.", {"The rule (e.g. this one. or that) holds."}},
        SplitCase{"ellipsis continues", "Well... maybe not. I wonder\u2026 Yes.", {"Well... maybe not.", "I wonder\u2026", "Yes."}},
        SplitCase{"ellipsis ends", "He waited... Nothing came.", {"He waited...", "Nothing came."}},
        SplitCase{"wrapped lines", "The results of the\nstudy were clear.\nWe agree.", {"The results of the study were clear.", "We agree."}},
        SplitCase{"blank line", "A heading\n\nThe text starts here.", {"A heading", "The text starts here."}},
        SplitCase{"list markers", "Steps:\n1. Open the box\n2) Take it out\n- Close it\n\u2022 Smile",
                  {"Steps:", "Open the box", "Take it out", "Close it", "Smile"}},
        SplitCase{"list then text", "(a) first item\nwraps here\nThe end.", {"first item wraps here", "The end."}},
        SplitCase{"white space", "  Too   many\tspaces.  ", {"Too many spaces."}},
        SplitCase{"empty", " \n\t ", {}},
        SplitCase{"pronoun I", "He is taller than I. We know.", {"He is taller than I.", "We know."}}),
    [](const testing::TestParamInfo<SplitCase>& info) {
      // GoogleTest makes this a part of the test's own name, which may hold only letters, digits
      // and underscores, so "pronoun I" becomes "pronoun_I". Two cases must still differ after the
      // replacement, since duplicate names are rejected.
      std::string name = info.param.name;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST(PrepareText, KeepsFortySentencesAndCountsAll) {
  std::string text;
  for (int i = 0; i < 45; ++i) text += "Sentence number " + std::to_string(i) + " is here. ";
  PreparedText prepared = prepare_text(text);
  // An ASSERT, because back() below needs a sentence to be there. Numbering starts at 0, so the
  // fortieth sentence is number 39.
  ASSERT_EQ(prepared.sentences.size(), max_sentences);
  EXPECT_TRUE(prepared.truncated);
  EXPECT_EQ(prepared.total, 45u);
  EXPECT_EQ(prepared.sentences.back(), "Sentence number 39 is here.");
}

TEST(PrepareText, FortyExactlyIsNotTruncated) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "It rained. ";
  PreparedText prepared = prepare_text(text);
  EXPECT_EQ(prepared.sentences.size(), 40u);
  EXPECT_FALSE(prepared.truncated);
  EXPECT_EQ(prepared.total, 40u);
}

}  // namespace
}  // namespace parsolet::engine
