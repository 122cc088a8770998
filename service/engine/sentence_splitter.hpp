// Cuts a selection into sentences for text/prepare.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace parsolet::engine {

// The answer of text/prepare: at most `max_sentences` sentences, with the
// number found in the whole text.
struct PreparedText {
  std::vector<std::string> sentences;
  bool truncated = false;
  std::size_t total = 0;
};

inline constexpr std::size_t max_sentences = 40;

// Every sentence of `text` in order, trimmed, with runs of white space
// (line breaks included) folded into one space. Handles abbreviations,
// initials, decimals, closing quotes and brackets, ellipses, wrapped lines,
// blank-line paragraph breaks and list markers at the start of a line.
std::vector<std::string> split_sentences(std::string_view text);

// Throws RefusedText (text_limits.hpp) for text that is not UTF-8, holds a NUL or is longer
// than max_prepare_bytes.
PreparedText prepare_text(std::string_view text);

}  // namespace parsolet::engine
