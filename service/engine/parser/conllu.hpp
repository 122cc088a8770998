// Reading a CoNLL-U treebank file, for scoring the parser and its word cuts.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace parsolet::engine {

struct ConlluWord {
  std::string form, upos, relation;
  std::size_t head = 0;  // 1-based word number, 0 for the root
};

struct ConlluSentence {
  std::string text;  // its "# text = " line
  std::vector<ConlluWord> words;
};

// The first `limit` sentences of a file as their syntactic words (multi-word
// token lines and empty nodes left out); none when the file cannot be read.
std::vector<ConlluSentence> read_conllu(const std::string& path,
                                        std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace parsolet::engine
