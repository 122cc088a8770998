// Every sentence of the evaluation treebank (dev and test): the segments
// reproduce the sentence, or the answer says why not.
#include "engine/engine.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace parsolet::engine {
namespace {

std::vector<std::string> treebank_sentences(const std::string& path) {
  std::vector<std::string> sentences;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("# text = ")) sentences.push_back(line.substr(9));
  return sentences;
}

class TreebankAlignment : public testing::TestWithParam<const char*> {};

TEST_P(TreebankAlignment, SegmentsReproduceEverySentence) {
  std::string path = std::string(PARSOLET_TREEBANK_DIR) + "/" + GetParam();
  std::vector<std::string> sentences = treebank_sentences(path);
  ASSERT_GT(sentences.size(), 1000u) << "cannot read " << path;
  std::string error;
  auto engine = Engine::open(error);
  ASSERT_TRUE(engine) << error;
  std::size_t unaligned = 0;
  for (const auto& sentence : sentences) {
    Analysis analysis = engine->analyze(sentence);
    if (analysis.result.kind != "sentence") continue;
    if (!analysis.aligned) {
      ++unaligned;
      EXPECT_FALSE(analysis.problems.empty()) << sentence;
    }
    EXPECT_TRUE(analysis.aligned) << sentence << "\n  " << (analysis.problems.empty() ? "" : analysis.problems.front());
  }
  EXPECT_EQ(unaligned, 0u);
}

INSTANTIATE_TEST_SUITE_P(EnglishEwt, TreebankAlignment,
                         testing::Values("en_ewt-ud-dev.conllu", "en_ewt-ud-test.conllu"));

}  // namespace
}  // namespace parsolet::engine
