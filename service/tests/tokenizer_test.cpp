// The words the parser is given: the treebank's own cuts, with byte ranges
// that point back into the text.
#include "engine/parser/tokenizer.hpp"

#include "engine/parser/conllu.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace parsolet::engine {
namespace {

std::string joined(const std::vector<WordToken>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : " ") + word.form;
  return out;
}

struct TokenCase {
  const char* text;
  const char* words;
};

void PrintTo(const TokenCase& c, std::ostream* out) { *out << c.text; }

class Tokenizer : public testing::TestWithParam<TokenCase> {};

TEST_P(Tokenizer, CutsLikeTheTreebank) {
  std::string text = GetParam().text;
  std::vector<WordToken> words = tokenize_words(text);
  EXPECT_EQ(joined(words), GetParam().words);
  for (const auto& word : words) EXPECT_EQ(text.substr(word.begin, word.end - word.begin), word.form);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Tokenizer,
    testing::Values(TokenCase{"I don't know.", "I do n't know ."}, TokenCase{"She can't, won't go!", "She ca n't , wo n't go !"},
                    TokenCase{"It’s John’s car.", "It ’s John ’s car ."},
                    TokenCase{"We'll see; they've left, I'm sure, you're right, he'd go.",
                              "We 'll see ; they 've left , I 'm sure , you 're right , he 'd go ."},
                    TokenCase{"I cannot say, I'm gonna try.", "I can not say , I 'm gon na try ."},
                    TokenCase{"dont do that", "do nt do that"},
                    TokenCase{"im sure thats fine, Ive said theres time", "i m sure that s fine , I ve said there s time"},
                    TokenCase{"Send an IM; its owner will reply", "Send an IM ; its owner will reply"},
                    TokenCase{"Its a gift and its not cheap", "It s a gift and it s not cheap"},
                    TokenCase{"\"Stop,\" he said (quietly).", "\" Stop , \" he said ( quietly ) ."},
                    TokenCase{"A long-term plan for e-mail users", "A long - term plan for e-mail users"},
                    TokenCase{"It cost $5.50, about 20% more.", "It cost $ 5.50 , about 20 % more ."},
                    TokenCase{"Mr. Smith lives in the U.S. now.", "Mr. Smith lives in the U.S. now ."},
                    TokenCase{"Wait... what? See www.example.com or mail bob@example.com.",
                              "Wait ... what ? See www.example.com or mail bob@example.com ."},
                    TokenCase{"The students' books", "The students ' books"},
                    TokenCase{"“Really?” she asked…", "“ Really ? ” she asked …"},
                    TokenCase{"   ", ""}));

// The treebank's own text, cut by us, against its words: nearly every
// sentence of the development file comes out the same (0.91 measured; the rest
// are mostly the treebank splitting typos such as "its" for "it's").
TEST(TokenizerOnTheTreebank, AgreesWithTheDevelopmentFile) {
  const auto sentences = read_conllu(std::string(PARSOLET_TREEBANK_DIR) + "/en_ewt-ud-dev.conllu");
  ASSERT_GT(sentences.size(), 1000u) << "no treebank";
  std::size_t same = 0;
  for (const auto& sentence : sentences) {
    std::string gold;
    for (const auto& word : sentence.words) gold += (gold.empty() ? "" : " ") + word.form;
    same += joined(tokenize_words(sentence.text)) == gold;
  }
  EXPECT_GE(double(same) / double(sentences.size()), 0.90) << same << " of " << sentences.size();
}

// The hand-written trees the parser is fine-tuned on (data/parser-supplement)
// must have exactly the words we cut their text into: a tree cut otherwise
// teaches the parser words it is never given.
TEST(TokenizerOnTheSupplement, CutsEveryTreeIntoItsOwnWords) {
  for (const char* name : {"constructions.conllu", "constructions-heldout.conllu"}) {
    const auto sentences = read_conllu(std::string(PARSOLET_SUPPLEMENT_DIR) + "/" + name);
    ASSERT_GT(sentences.size(), 50u) << name;
    for (const auto& sentence : sentences) {
      std::string gold;
      for (const auto& word : sentence.words) gold += (gold.empty() ? "" : " ") + word.form;
      EXPECT_EQ(joined(tokenize_words(sentence.text)), gold) << name << ": " << sentence.text;
    }
  }
}

}  // namespace
}  // namespace parsolet::engine
