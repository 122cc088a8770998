// A sentence read by the dependency parser: its words in Universal
// Dependencies terms, as the grammar layer reads them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace parsolet::engine {

struct TreeWord {
  std::string form;          // as written; a clitic ("n't", "'s", "'ll") is a word of its own
  std::size_t begin = 0;     // byte range of the word in the sentence's text
  std::size_t end = 0;
  std::string upos;          // universal part of speech: NOUN VERB AUX ADJ ADP PRON DET …
  std::string xpos;          // Penn tag: VBD VBN VBG VBZ NN NNS JJ JJR RB IN WDT …
  std::string lemma;         // lower case ("was" -> "be", "children" -> "child")
  std::size_t head = 0;      // 1-based number of the head word; 0 for the root
  std::string relation;      // with its subtype: nsubj, nsubj:pass, obj, iobj, xcomp, acl:relcl …
  float head_probability = 1;      // the parser's belief in `head`
  float relation_probability = 1;  // and in `relation`
};

struct DependencyTree {
  std::string text;              // the sentence the byte ranges refer to
  std::vector<TreeWord> words;   // words[i] is word number i + 1
};

}  // namespace parsolet::engine
