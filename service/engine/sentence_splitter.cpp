#include "engine/sentence_splitter.hpp"

#include "engine/text_limits.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace parsolet::engine {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return is_upper(c) || is_lower(c); }

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool starts_with_at(std::string_view text, std::size_t at, std::string_view what) {
  return text.substr(at, what.size()) == what;
}

// Multi-byte marks we read as punctuation.
constexpr std::string_view ellipsis_mark = "\xE2\x80\xA6";        // …
constexpr std::array<std::string_view, 4> closing_quotes = {"\xE2\x80\x9D", "\xE2\x80\x99", "\"", "'"};  // ” ’ " '
constexpr std::array<std::string_view, 3> opening_quotes = {"\xE2\x80\x9C", "\xE2\x80\x98", "\""};
constexpr std::array<std::string_view, 3> bullets = {"\xE2\x80\xA2", "\xC2\xB7", "\xE2\x80\x93"};  // • · –

// Abbreviations that are never the end of a sentence: a name or a number follows them.
constexpr std::array<std::string_view, 20> always_continues = {
    "mr", "mrs", "ms", "dr", "prof", "sr", "jr", "st", "mt", "rev", "gen", "col", "lt", "sgt", "capt",
    "gov", "sen", "vs", "cf", "approx"};
// Abbreviations that continue when a number follows them: "No. 5", "Fig. 2".
constexpr std::array<std::string_view, 8> before_numbers = {"no", "nos", "fig", "figs", "vol", "pp", "p", "ch"};
// Abbreviations that may end a sentence: they do when a usual sentence opening follows.
constexpr std::array<std::string_view, 30> may_end = {
    "etc", "inc", "ltd", "co", "corp", "e.g", "i.e", "a.m", "p.m", "u.s", "u.k", "u.n", "e.u", "jan",
    "feb", "mar", "apr", "jun", "jul", "aug", "sep", "sept", "oct", "nov", "dec", "dept", "est", "ca",
    "al", "ph.d"};
constexpr std::array<std::string_view, 30> sentence_openings = {
    "i", "it", "he", "she", "we", "they", "you", "the", "this", "that", "these", "those", "there", "a",
    "an", "in", "but", "and", "so", "then", "however", "if", "when", "as", "on", "at", "for", "my",
    "our", "his"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The word that ends just before `end` (letters, digits and inner dots).
std::string_view word_before(std::string_view text, std::size_t end) {
  std::size_t begin = end;
  while (begin > 0 && (is_alpha(text[begin - 1]) || is_digit(text[begin - 1]) || text[begin - 1] == '.')) --begin;
  return text.substr(begin, end - begin);
}

std::string_view word_at(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_alpha(text[end])) ++end;
  return text.substr(at, end - at);
}

// Length of a list marker ("1.", "2)", "(a)", "iv.", "-", "*", "•") at the start
// of a line, including the space after it; 0 when there is none.
std::size_t list_marker_length(std::string_view line) {
  std::size_t i = 0;
  auto followed_by_space = [&](std::size_t at) -> std::size_t {
    if (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
      return at;
    }
    return 0;
  };
  if (line.empty()) return 0;
  if (line[0] == '-' || line[0] == '*' || line[0] == '+') return followed_by_space(1);
  for (auto bullet : bullets)
    if (starts_with_at(line, 0, bullet)) return followed_by_space(bullet.size());
  bool bracketed = line[0] == '(';
  if (bracketed) ++i;
  std::size_t body = i;
  while (i < line.size() && is_digit(line[i]) && i - body < 3) ++i;
  if (i == body) {
    // A single letter or a short roman numeral: "a)", "(b)", "iv."
    while (i < line.size() && i - body < 4 && std::string_view("ivxlc").find(line[i]) != std::string_view::npos) ++i;
    if (i == body && i < line.size() && is_alpha(line[i])) ++i;
    if (i == body) return 0;
  }
  if (i >= line.size()) return 0;
  if (bracketed) return line[i] == ')' ? followed_by_space(i + 1) : 0;
  if (line[i] == ')') return followed_by_space(i + 1);
  // "1." takes a dot only when it is a number; "a." could be a word ("I. ...").
  if (line[i] == '.' && is_digit(line[body])) return followed_by_space(i + 1);
  return 0;
}

// Joins wrapped lines, keeps paragraph and list breaks as '\n' and drops list markers.
std::string join_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::string out;
  bool break_before = true;
  bool in_list_item = false;
  for (auto line : lines) {
    std::size_t lead = 0;
    while (lead < line.size() && is_space(line[lead])) ++lead;
    line.remove_prefix(lead);
    while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
    if (line.empty()) {
      break_before = true;
      in_list_item = false;
      continue;
    }
    std::size_t marker = list_marker_length(line);
    if (marker > 0) {
      line.remove_prefix(marker);
      break_before = true;
      in_list_item = true;
    } else if (in_list_item && is_upper(line[0])) {
      // A list item wraps onto lower-case lines; a capital starts the text after the list.
      break_before = true;
      in_list_item = false;
    }
    if (!out.empty()) {
      if (break_before) out += '\n';
      else if (out.back() == '-' && out.size() >= 2 && is_lower(out[out.size() - 2]) && is_lower(line[0])) {
        // A word broken across lines: "exam-" + "ple" joins as it was printed, hyphen kept.
      } else out += ' ';
    }
    out.append(line);
    break_before = false;
  }
  return out;
}

// Whether the terminator that ends at `end` (exclusive) in `text` is a true sentence end.
bool is_boundary(std::string_view text, std::size_t mark, std::size_t after_closers) {
  // What follows: white space then the next sentence's first character.
  std::size_t next = after_closers;
  if (next < text.size() && !is_space(text[next])) return false;  // "3.14", "e.g.x", "U.S.-led"
  while (next < text.size() && is_space(text[next]) && text[next] != '\n') ++next;
  if (next >= text.size() || text[next] == '\n') return true;
  char first = text[next];
  bool opening = false;
  for (auto q : opening_quotes) opening = opening || starts_with_at(text, next, q);
  opening = opening || first == '(' || first == '[';
  bool capital = is_upper(first) || is_digit(first) || opening;

  char terminator = text[mark];
  bool ellipsis = starts_with_at(text, mark, ellipsis_mark) ||
                  (terminator == '.' && mark >= 2 && text[mark - 1] == '.' && text[mark - 2] == '.');
  if (ellipsis || terminator != '.') return capital;

  std::string word = lower(word_before(text, mark));
  if (!word.empty() && word.back() == '.') word.pop_back();
  std::string_view bare = word;
  if (bare.size() == 1 && is_upper(text[mark - 1]) && bare != "i") return false;  // an initial: "J. K. Rowling"
  if (contains(always_continues, bare)) return false;
  if (contains(before_numbers, bare) && is_digit(first)) return false;
  bool dotted = bare.find('.') != std::string_view::npos;
  if (contains(may_end, bare) || dotted) {
    if (!capital) return false;
    return contains(sentence_openings, lower(word_at(text, next)));
  }
  return capital;
}

void push_sentence(std::vector<std::string>& out, std::string_view piece) {
  std::string clean;
  for (char c : piece) {
    if (is_space(c)) {
      if (!clean.empty() && clean.back() != ' ') clean += ' ';
    } else {
      clean += c;
    }
  }
  while (!clean.empty() && clean.back() == ' ') clean.pop_back();
  if (!clean.empty()) out.push_back(std::move(clean));
}

}  // namespace

std::vector<std::string> split_sentences(std::string_view input) {
  std::string text = join_lines(input);
  std::string_view view = text;
  std::vector<std::string> sentences;
  std::size_t start = 0;
  int depth = 0;
  std::size_t i = 0;
  while (i < view.size()) {
    char c = view[i];
    if (c == '\n') {
      push_sentence(sentences, view.substr(start, i - start));
      start = i + 1;
      depth = 0;
      ++i;
      continue;
    }
    if (c == '(' || c == '[') ++depth;
    if ((c == ')' || c == ']') && depth > 0) --depth;
    bool ellipsis = starts_with_at(view, i, ellipsis_mark);
    if (c != '.' && c != '!' && c != '?' && !ellipsis) { ++i; continue; }
    std::size_t mark = i;
    std::size_t end = i + (ellipsis ? ellipsis_mark.size() : 1);
    // A run of terminators ("?!", "...") counts as one.
    while (end < view.size() && (view[end] == '.' || view[end] == '!' || view[end] == '?')) { mark = end; ++end; }
    int closing_depth = depth;
    for (bool more = true; more && end < view.size();) {
      more = false;
      for (auto q : closing_quotes)
        if (starts_with_at(view, end, q)) { end += q.size(); more = true; break; }
      if (!more && (view[end] == ')' || view[end] == ']')) {
        if (closing_depth > 0) --closing_depth;
        ++end;
        more = true;
      }
    }
    if (closing_depth == 0 && is_boundary(view, mark, end)) {
      push_sentence(sentences, view.substr(start, end - start));
      start = end;
      depth = 0;
    } else {
      depth = closing_depth;
    }
    i = end;
  }
  push_sentence(sentences, view.substr(start));
  return sentences;
}

PreparedText prepare_text(std::string_view text) {
  require_acceptable_text(text, max_prepare_bytes);
  PreparedText prepared;
  prepared.sentences = split_sentences(text);
  prepared.total = prepared.sentences.size();
  if (prepared.sentences.size() > max_sentences) {
    prepared.sentences.resize(max_sentences);
    prepared.truncated = true;
  }
  return prepared;
}

}  // namespace parsolet::engine
