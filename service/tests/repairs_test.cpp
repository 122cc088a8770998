// The grammar layer's repairs of the parser's tree, on the real parser: each repair still fires on
// the sentences its table row names. An example that fails means the parser reads that sentence right by
// itself now (or the sentence no longer shows the mistake): the repair may no longer be needed.
#include "engine/grammar/repairs.hpp"
#include "engine/grammar/school_grammar.hpp"
#include "shared_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace parsolet::engine {
namespace {

using grammar::Reader;
using grammar::RepairWatch;

struct RepairExample {
  std::string_view repair;
  std::string_view sentence;
  std::size_t index = 0;  // among the repair's examples
};

void PrintTo(const RepairExample& e, std::ostream* out) { *out << e.repair << ": " << e.sentence; }

std::vector<RepairExample> repair_examples() {
  std::vector<RepairExample> out;
  for (const auto& repair : Reader::repairs())
    for (std::size_t k = 0; k < repair.examples.size(); ++k) out.push_back({repair.name, repair.examples[k], k});
  return out;
}

std::vector<std::string_view> repairs_fired_on(std::string_view sentence) {
  RepairWatch watch;
  shared_engine().analyze(sentence);
  return watch.fired();
}

std::string joined(const std::vector<std::string_view>& names) {
  std::string out;
  for (auto name : names) out += (out.empty() ? "" : ", ") + std::string(name);
  return out.empty() ? "none" : out;
}

class RepairExamples : public testing::TestWithParam<RepairExample> {};

TEST_P(RepairExamples, RepairFiresOnItsExample) {
  const RepairExample& example = GetParam();
  std::vector<std::string_view> fired = repairs_fired_on(example.sentence);
  EXPECT_NE(std::find(fired.begin(), fired.end(), example.repair), fired.end())
      << example.repair << " left \"" << example.sentence << "\" as the parser read it; the repairs that fired: "
      << joined(fired);
}

INSTANTIATE_TEST_SUITE_P(Table, RepairExamples, testing::ValuesIn(repair_examples()),
                         [](const testing::TestParamInfo<RepairExample>& info) {
                           return std::string(info.param.repair) + "_" + std::to_string(info.param.index);
                         });

TEST(RepairTable, NamesAreUniqueAndEveryRepairHasAnExample) {
  std::set<std::string_view> names;
  for (const auto& repair : Reader::repairs()) {
    EXPECT_TRUE(names.insert(repair.name).second) << repair.name << " is in the table twice";
    EXPECT_FALSE(repair.examples.empty()) << repair.name << " has no example sentence";
    EXPECT_NE(repair.apply, nullptr) << repair.name;
  }
}

TEST(RepairWatch, WatchingLeavesTheReadingAsItIs) {
  for (const auto& example : repair_examples()) {
    const auto unwatched = to_json(shared_engine().analyze(example.sentence));
    RepairWatch watch;
    EXPECT_EQ(to_json(shared_engine().analyze(example.sentence)), unwatched) << example.sentence;
  }
}

TEST(RepairWatch, AWatchInsideAnotherHidesItUntilItEnds) {
  std::string_view sentence;
  for (const auto& example : repair_examples())
    if (!repairs_fired_on(example.sentence).empty()) {
      sentence = example.sentence;
      break;
    }
  ASSERT_FALSE(sentence.empty()) << "no example sentence needs any repair";
  RepairWatch outer;
  const std::vector<std::string_view> inner = repairs_fired_on(sentence);
  EXPECT_TRUE(outer.fired().empty()) << "the inner watch's repairs reached the outer one: " << joined(outer.fired());
  shared_engine().analyze(sentence);
  EXPECT_EQ(outer.fired(), inner);
}

// "A thought: it is actions that seem odd signs": a that-clause inside "it is …" that opens before
// the focus's own head is no cleft remainder; looking for the focus's part the clause's words belong
// to must stop at the head instead of climbing past it and the root.
TEST(RepairTable, AThatClauseBeforeTheFocusHeadIsLeftWhereItIs) {
  DependencyTree tree;
  tree.text = "A thought: it is actions that seem odd signs.";
  const char* const rows[][6] = {
      {"A", "a", "DET", "DT", "2", "det"},           {"thought", "thought", "NOUN", "NN", "0", "root"},
      {":", ":", "PUNCT", ":", "2", "punct"},        {"it", "it", "PRON", "PRP", "10", "nsubj"},
      {"is", "be", "AUX", "VBZ", "10", "cop"},       {"actions", "action", "NOUN", "NNS", "10", "obl"},
      {"that", "that", "PRON", "WDT", "8", "nsubj"}, {"seem", "seem", "VERB", "VBP", "6", "acl:relcl"},
      {"odd", "odd", "ADJ", "JJ", "8", "xcomp"},     {"signs", "sign", "NOUN", "NNS", "2", "parataxis"},
      {".", ".", "PUNCT", ".", "2", "punct"}};
  std::size_t cursor = 0;
  for (const auto& row : rows) {
    TreeWord word{row[0], 0, 0, row[2], row[3], row[1], std::stoul(row[4]), row[5]};
    word.begin = tree.text.find(row[0], cursor);
    word.end = cursor = word.begin + word.form.size();
    tree.words.push_back(word);
  }
  RepairWatch watch;
  describe_sentence(tree);
  EXPECT_EQ(std::find(watch.fired().begin(), watch.fired().end(), "cleft_to_focus"), watch.fired().end());
}

}  // namespace
}  // namespace parsolet::engine
