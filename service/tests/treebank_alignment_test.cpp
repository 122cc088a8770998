// Every sentence of the evaluation treebank (dev and test): the segments
// reproduce the sentence, or the answer says why not. The same pass keeps a
// conservative floor under subject and object accuracy, to catch regressions;
// the measured figures come from bench/engine.sh.
#include "engine/engine.hpp"
#include "treebank_score.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parsolet::engine {
namespace {

class TreebankFile : public testing::TestWithParam<const char*> {};

TEST_P(TreebankFile, SegmentsReproduceEverySentenceAndAccuracyHoldsItsFloor) {
  std::string path = std::string(PARSOLET_TREEBANK_DIR) + "/" + GetParam();
  std::vector<treebank::GoldSentence> sentences = treebank::read_treebank(path);
  ASSERT_GT(sentences.size(), 1000u) << "cannot read " << path;
  std::string error;
  auto engine = Engine::open(error);
  ASSERT_TRUE(engine) << error;
  std::size_t unaligned = 0;
  treebank::Score subjects, objects;
  for (const auto& gold : sentences) {
    AnalysisDetail detail;
    Analysis analysis = engine->analyze(gold.text, &detail);
    if (detail.complete) {
      treebank::score(gold, detail, true, subjects);
      treebank::score(gold, detail, false, objects);
    }
    if (analysis.result.kind != "sentence" || analysis.aligned) continue;
    ++unaligned;
    EXPECT_FALSE(analysis.problems.empty()) << "unaligned without a reason: " << gold.text;
    ADD_FAILURE() << gold.text << "\n  " << (analysis.problems.empty() ? "" : analysis.problems.front());
  }
  EXPECT_EQ(unaligned, 0u);
  // Measured 0.950 and 0.905 over both files (bench/engine.sh); the floors sit
  // well below them (each file alone varies), so they catch a broken parser, tokenizer or grammar layer.
  EXPECT_GE(subjects.f1(), 0.90);
  EXPECT_GE(objects.f1(), 0.85);
}

INSTANTIATE_TEST_SUITE_P(EnglishEwt, TreebankFile, testing::Values("en_ewt-ud-dev.conllu", "en_ewt-ud-test.conllu"));

}  // namespace
}  // namespace parsolet::engine
