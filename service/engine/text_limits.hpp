// What the engine refuses to read, and the error it refuses it with. Header-only, so that
// the service can tell a refused text from a failed analysis without linking the engine.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace parsolet::engine {

// The longest text analyze() takes, in bytes. The service takes at most 600 characters
// (2,400 bytes at most) for one sentence; a sentence this long is not a selection.
inline constexpr std::size_t max_analysis_bytes = 16 * 1024;
// The longest text prepare() takes, in bytes. The service takes at most 20,000 characters
// (80,000 bytes at most) for one selection.
inline constexpr std::size_t max_prepare_bytes = 256 * 1024;

enum class TextProblem {
  none,
  invalid_utf8,  // not UTF-8: a stray continuation byte, a cut or overlong sequence, a surrogate, beyond U+10FFFF
  nul,           // holds U+0000, which no selection does and C strings would cut at
  too_long,      // more bytes than the limit
};

// The first reason `text` is refused, or TextProblem::none.
inline TextProblem check_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() > max_bytes) return TextProblem::too_long;
  bool nul = false;
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      nul = nul || c == 0;
      ++i;
      continue;
    }
    std::size_t extra = 0;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) extra = 1, cp = c & 0x1Fu;
    else if (c >= 0xE0 && c <= 0xEF) extra = 2, cp = c & 0x0Fu;
    else if (c >= 0xF0 && c <= 0xF4) extra = 3, cp = c & 0x07u;
    else return TextProblem::invalid_utf8;
    if (text.size() - i <= extra) return TextProblem::invalid_utf8;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return TextProblem::invalid_utf8;
      cp = (cp << 6) | (next & 0x3Fu);
    }
    bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return TextProblem::invalid_utf8;
    i += extra + 1;
  }
  return nul ? TextProblem::nul : TextProblem::none;
}

// Thrown by Engine::analyze and Engine::prepare for a text check_text refuses; what() is the
// message for the user, in Chinese, and code() a short name for programs.
class RefusedText : public std::invalid_argument {
 public:
  RefusedText(TextProblem problem, std::size_t max_bytes)
      : std::invalid_argument(message_for(problem, max_bytes)), problem_(problem) {}
  TextProblem problem() const { return problem_; }
  const char* code() const {
    switch (problem_) {
      case TextProblem::invalid_utf8: return "invalid_utf8";
      case TextProblem::nul: return "nul_character";
      case TextProblem::too_long: return "too_long";
      case TextProblem::none: break;
    }
    return "invalid_text";
  }

 private:
  static std::string message_for(TextProblem problem, std::size_t max_bytes) {
    switch (problem) {
      case TextProblem::invalid_utf8: return "文字不是有效的 UTF-8。";
      case TextProblem::nul: return "文字中含有空字符（U+0000），无法分析。";
      case TextProblem::too_long:
        return "文字太长（最多 " + std::to_string(max_bytes) + " 字节），请分段选择。";
      case TextProblem::none: break;
    }
    return "文字无法分析。";
  }
  TextProblem problem_;
};

// Throws RefusedText when check_text refuses `text`.
inline void require_acceptable_text(std::string_view text, std::size_t max_bytes) {
  TextProblem problem = check_text(text, max_bytes);
  if (problem != TextProblem::none) throw RefusedText(problem, max_bytes);
}

}  // namespace parsolet::engine
