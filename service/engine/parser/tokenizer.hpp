// Cuts a sentence into the words the parser was trained on: the treebank's
// tokenisation, where clitics ("do" "n't", "it" "'s"), hyphenated words
// ("long" "-" "term"), currency and percent signs and punctuation are words
// of their own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace parsolet::engine {

struct WordToken {
  std::string form;       // the word as written
  std::size_t begin = 0;  // its byte range in the text
  std::size_t end = 0;
};

std::vector<WordToken> tokenize_words(std::string_view text);

}  // namespace parsolet::engine
