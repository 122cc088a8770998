#include "engine/parser/tokenizer.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace parsolet::engine {
namespace {

// parse_text.py (the training side's copy of these rules) must cut text the same way.
constexpr std::array<std::string_view, 10> openers = {"\"", "'", "`", "(", "[", "{", "<", "“", "‘", "…"};
constexpr std::array<std::string_view, 15> closers = {"\"", "'", ")", "]", "}", ">", ".", ",", ";", ":", "!", "?",
                                                      "”", "’", "…"};
constexpr std::array<std::string_view, 33> abbreviations = {
    "mr", "mrs", "ms", "dr", "st", "jr", "sr", "vs", "etc", "inc", "ltd", "co", "corp", "no", "prof", "e.g", "i.e",
    "a.m", "p.m", "u.s", "u.k", "jan", "feb", "mar", "apr", "aug", "sept", "sep", "oct", "nov", "dec", "gen", "gov"};
constexpr std::array<std::string_view, 15> hyphen_prefixes = {"e",  "pre",  "post", "non", "ex",  "multi", "pro", "anti",
                                                              "co", "mid", "re",   "semi", "sub", "inter", "x"};
// Forms the treebank writes as two words.
struct Fused {
  std::string_view whole;
  std::size_t first;  // bytes of the first word
};
// Among them a pronoun and its verb written without the apostrophe ("im",
// "thats"), where the written form is no word of its own; "its", "ill", "were"
// and "lets" are, and stay whole.
constexpr std::array<Fused, 16> fused = {{{"cannot", 3},
                                          {"gonna", 3},
                                          {"wanna", 3},
                                          {"gotta", 3},
                                          {"im", 1},
                                          {"ive", 1},
                                          {"youre", 3},
                                          {"youve", 3},
                                          {"theyre", 4},
                                          {"theyve", 4},
                                          {"thats", 4},
                                          {"theres", 5},
                                          {"whats", 4},
                                          {"wheres", 5},
                                          {"hes", 2},
                                          {"shes", 3}}};
// "dont", "didnt", "cant": the verb and a "nt" of its own.
constexpr std::array<std::string_view, 16> joined_not_verbs = {"do",  "does", "did",   "is",    "are",    "was",
                                                               "were", "have", "has",  "had",   "could",  "would",
                                                               "should", "ca", "wo",   "ai"};
constexpr std::array<std::string_view, 7> clitics = {"n't", "'s", "'re", "'ve", "'ll", "'d", "'m"};

// Words that never follow the possessive "its" but do follow "it's" written
// without its apostrophe ("its a gift", "its not", "its in the box"):
// determiners, pronouns, "not", prepositions, degree and time adverbs.
constexpr std::array<std::string_view, 50> after_its_for_it_is = {
    "a",    "an",    "the",   "this",   "that",    "these",    "those",   "my",      "your",  "his",
    "her",  "our",   "their", "no",     "some",    "any",      "all",     "i",       "you",   "he",
    "she",  "we",    "they",  "me",     "not",     "in",       "on",      "at",      "for",   "from",
    "about", "like", "with",  "by",     "because", "so",       "very",    "really",  "just",  "still",
    "only", "too",   "pretty", "always", "never",  "already",  "also",    "probably", "been", "going"};

constexpr std::array<std::string_view, 10> emoticons = {":)", ":(", ":-)", ":-(", ";)", ";-)", ":D", ":P", ":p", "<3"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool is_sentence_mark(char c) { return c == '.' || c == '!' || c == '?'; }
bool is_word_byte(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || static_cast<unsigned char>(c) >= 0x80; }

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

template <std::size_t N>
std::size_t leading(const std::array<std::string_view, N>& list, std::string_view text) {
  for (auto mark : list)
    if (text.starts_with(mark)) return mark.size();
  return 0;
}

template <std::size_t N>
std::size_t trailing(const std::array<std::string_view, N>& list, std::string_view text) {
  for (auto mark : list)
    if (text.ends_with(mark)) return mark.size();
  return 0;
}

bool ends_with_folded(std::string_view word, std::string_view suffix) {
  return word.size() >= suffix.size() && lower(word.substr(word.size() - suffix.size())) == suffix;
}

// The clitic at the end of `word` in bytes ("n't", "’s" …), 0 for none. The
// part before it must hold a letter or digit.
std::size_t clitic_length(std::string_view word) {
  for (auto clitic : clitics) {
    std::string curly(clitic);
    curly.replace(curly.find('\''), 1, "’");
    for (std::string_view form : {clitic, std::string_view(curly)}) {
      if (word.size() <= form.size() || !ends_with_folded(word, form)) continue;
      std::string_view stem = word.substr(0, word.size() - form.size());
      if (std::any_of(stem.begin(), stem.end(), is_word_byte)) return form.size();
    }
  }
  return 0;
}

bool is_clitic(std::string_view chunk) {
  for (auto clitic : clitics) {
    std::string curly(clitic);
    curly.replace(curly.find('\''), 1, "’");
    if (lower(chunk) == clitic || lower(chunk) == curly) return true;
  }
  return false;
}

bool looks_like_address(std::string_view chunk) {
  return chunk.find("://") != std::string_view::npos || chunk.find('@') != std::string_view::npos ||
         lower(chunk.substr(0, 4)) == "www.";
}

// "u.s", "e.g", "a.b.c": single letters joined by periods.
bool is_initialism(std::string_view stem) {
  if (stem.size() < 3 || stem.size() % 2 == 0) return false;
  for (std::size_t i = 0; i < stem.size(); ++i)
    if (i % 2 == 0 ? !is_letter(stem[i]) : stem[i] != '.') return false;
  return true;
}

void add(std::vector<WordToken>& out, std::string_view text, std::size_t begin, std::size_t end) {
  out.push_back({std::string(text.substr(begin, end - begin)), begin, end});
}

// A chunk without its outer punctuation, at [begin, end) of `text`.
void split_core(std::string_view text, std::size_t begin, std::size_t end, std::vector<WordToken>& out) {
  if (begin >= end) return;
  std::string_view core = text.substr(begin, end - begin);
  std::string folded = lower(core);
  if (looks_like_address(core)) return add(out, text, begin, end);
  // "IM" in capitals is the acronym (an instant message), not "I'm".
  const bool acronym = core.size() <= 2 && std::none_of(core.begin(), core.end(), [](char c) {
                         return std::islower(static_cast<unsigned char>(c));
                       });
  for (const auto& form : fused)
    if (folded == form.whole && !acronym) {
      add(out, text, begin, begin + form.first);
      return add(out, text, begin + form.first, end);
    }
  if (core.size() > 1) {
    std::size_t sign = core.starts_with("$") || core.starts_with("#") ? 1
                       : core.starts_with("€")                       ? 3
                       : core.starts_with("£")                       ? 2
                                                                     : 0;
    if (sign > 0 && sign < core.size()) {
      add(out, text, begin, begin + sign);
      return split_core(text, begin + sign, end, out);
    }
    if (core.ends_with("%")) {
      split_core(text, begin, end - 1, out);
      return add(out, text, end - 1, end);
    }
  }
  if (std::size_t clitic = clitic_length(core); clitic > 0) {
    split_core(text, begin, end - clitic, out);
    return add(out, text, end - clitic, end);
  }
  if (folded.size() > 2 && folded.ends_with("nt") && one_of(joined_not_verbs, std::string_view(folded).substr(0, folded.size() - 2))) {
    add(out, text, begin, end - 2);
    return add(out, text, end - 2, end);
  }
  // A comma or a slash between letters parts words ("ago,they", "removed/blanks").
  for (std::size_t i = begin + 1; i + 1 < end; ++i) {
    if ((text[i] != ',' && text[i] != '/') || !is_letter(text[i - 1]) || !is_letter(text[i + 1])) continue;
    split_core(text, begin, i, out);
    add(out, text, i, i + 1);
    return split_core(text, i + 1, end, out);
  }
  // A hyphen between a letter and a letter or digit parts words, except after a
  // prefix ("e-mail", "non-profit"); between digits it stays ("713-853-3989").
  std::size_t piece = begin;
  bool split = false;
  for (std::size_t i = begin + 1; i + 1 < end; ++i) {
    if (text[i] != '-') continue;
    char before = text[i - 1], after = text[i + 1];
    bool parts = (is_letter(before) || is_digit(before)) && (is_letter(after) || is_digit(after)) &&
                 !(is_digit(before) && is_digit(after));
    if (!parts || one_of(hyphen_prefixes, lower(text.substr(piece, i - piece)))) continue;
    add(out, text, piece, i);
    add(out, text, i, i + 1);
    piece = i + 1;
    split = true;
  }
  if (split) return add(out, text, piece, end);
  // An ellipsis inside a chunk ("wait...what").
  for (std::size_t i = begin; i < end; ++i) {
    std::size_t dots = 0;
    while (i + dots < end && text[i + dots] == '.') ++dots;
    std::size_t length = dots >= 3 ? dots : text.substr(i, end - i).starts_with("…") ? 3 : 0;
    if (length == 0) continue;
    if (i > begin) add(out, text, begin, i);
    add(out, text, i, i + length);
    return split_core(text, i + length, end, out);
  }
  add(out, text, begin, end);
}

}  // namespace

std::vector<WordToken> tokenize_words(std::string_view text) {
  std::vector<WordToken> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t begin = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    std::size_t end = i;
    if (end == begin) continue;
    if (one_of(emoticons, text.substr(begin, end - begin))) {
      add(words, text, begin, end);
      continue;
    }
    std::vector<WordToken> trail;
    if (!is_clitic(text.substr(begin, end - begin)))
      while (true) {
        std::size_t mark = leading(openers, text.substr(begin, end - begin));
        if (mark == 0 || mark >= end - begin) break;
        add(words, text, begin, begin + mark);
        begin += mark;
      }
    while (end - begin > 1) {
      std::string_view chunk = text.substr(begin, end - begin);
      // A run of sentence marks ("...", "?!", "!!!") is one word.
      std::size_t run = 0;
      while (run < chunk.size() && is_sentence_mark(chunk[chunk.size() - 1 - run])) ++run;
      if (run >= 2) {
        if (run == chunk.size()) break;
        add(trail, text, end - run, end);
        end -= run;
        continue;
      }
      std::size_t mark = trailing(closers, chunk);
      if (mark == 0 || mark >= chunk.size()) break;
      if (chunk.back() == '.') {
        std::string stem = lower(chunk.substr(0, chunk.size() - 1));
        if (one_of(abbreviations, stem) || is_initialism(stem)) break;
      }
      add(trail, text, end - mark, end);
      end -= mark;
    }
    split_core(text, begin, end, words);
    words.insert(words.end(), trail.rbegin(), trail.rend());
  }
  // "its" before a word only "it is" can stand before is "it" and "s".
  for (std::size_t w = 0; w + 1 < words.size(); ++w) {
    if (lower(words[w].form) != "its" || !one_of(after_its_for_it_is, lower(words[w + 1].form))) continue;
    const WordToken whole = words[w];
    words[w] = {whole.form.substr(0, 2), whole.begin, whole.begin + 2};
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(w) + 1, {whole.form.substr(2), whole.begin + 2, whole.end});
  }
  return words;
}

}  // namespace parsolet::engine
