/*
 * Turns one English text into a grammar analysis with Chinese notes, using a dependency parser and
 * an optional dictionary. The trimmed text is cut at clause boundaries, then by word count, and
 * the pieces are parsed in order against one shared deadline. Their segments and clauses are
 * renumbered and joined into one result. The pieces stay views into that text, so offsets within a
 * piece can be mapped back by pointer distance. The merged result then decides between word,
 * phrase and sentence: the first two drop the sentence structure for a dictionary description, the
 * last gains notes and glosses.
 */
#include "engine/engine.hpp"

#include "engine/parser/tokenizer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>

namespace parsolet::engine {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's buffer, so it lives no longer than that buffer and its
// position there can still be measured.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Apostrophes and hyphens survive at the edges, while other ASCII punctuation goes:
// "(well-known)," becomes "well-known".
std::string_view bare_text(std::string_view text) {
  text = trim(text);
  auto edge = [](char c) { return std::ispunct(static_cast<unsigned char>(c)) != 0 && c != '\'' && c != '-'; };
  while (!text.empty() && edge(text.front())) text.remove_prefix(1);
  while (!text.empty() && edge(text.back())) text.remove_suffix(1);
  // Stripping can expose inner spaces, as in "( word )", hence the second trim.
  return trim(text);
}


// A half-open byte range [begin, end) in the text it was cut from.
struct Token {
  std::size_t begin;
  std::size_t end;
};

// Splits on whitespace alone, so punctuation stays attached: "came, and" gives "came," and "and".
// The clause splitter relies on this to see the mark that ends the previous word.
std::vector<Token> tokens_of(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t begin = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // After trailing whitespace i equals begin, and no empty token is added.
    if (i > begin) tokens.push_back({begin, i});
  }
  return tokens;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // UTF-8 bytes can be where char is signed.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The Chinese name of a universal part of speech, for a single word.
std::string part_of_speech(std::string_view upos) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> names = {{
      {"NOUN", "名词"}, {"PROPN", "名词"}, {"VERB", "动词"}, {"AUX", "助动词"}, {"ADJ", "形容词"}, {"ADV", "副词"},
      {"ADP", "介词"}, {"CCONJ", "连词"}, {"SCONJ", "连词"}, {"PRON", "代词"}, {"NUM", "数词"}, {"DET", "限定词"},
      {"INTJ", "感叹词"}}};
  for (const auto& [tag, name] : names)
    if (tag == upos) return std::string(name);
  // A tag outside the table gives an empty string, which analyze takes as "not found yet" and so
  // tries the next piece's first word.
  return "";
}

// What the panel shows beside a sentence whose reading is likely wrong somewhere that matters.
constexpr std::string_view uncertain_reading = "这句结构较复杂，分析可能有误，请对照原句核对。";

// "c3" -> "c5" when `shift` is 2; empty stays empty.
std::string shifted_clause_id(const std::string& id, int shift) {
  // What follows the "c" must be a number, since std::stoi throws when it finds no digits.
  if (shift == 0 || id.size() < 2 || id[0] != 'c') return id;
  return "c" + std::to_string(std::stoi(id.substr(1)) + shift);
}

}  // namespace

std::size_t word_count(std::string_view text) { return tokens_of(text).size(); }

// Unlike bare_text, this also strips apostrophes and hyphens at the edges. Inside the word they
// are allowed, so "don't" and "well-known" count as one word, while a digit or a space makes the
// answer false.
bool is_single_word(std::string_view text) {
  text = trim(text);
  auto edge = [](char c) { return std::ispunct(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && edge(text.front())) text.remove_prefix(1);
  while (!text.empty() && edge(text.back())) text.remove_suffix(1);
  // Needed because std::all_of is true for an empty range: "..." would otherwise count as a word.
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '\'' || c == '-';
  });
}

// The order of the tests matters: "Run!" is a word even if the parser finds a finite verb in it.
// The length limit is inclusive, so with a limit of 8 a verbless text of 8 words is a phrase and
// one of 9 a sentence.
std::string kind_of(std::string_view text, bool has_finite_verb, std::size_t max_phrase_words) {
  if (is_single_word(text)) return "word";
  if (!has_finite_verb && word_count(text) <= max_phrase_words) return "phrase";
  return "sentence";
}

// Picks the best single cut, then treats both sides the same way until they fit or offer no
// boundary. Each side is shorter than the whole, so the recursion ends. A piece without a usable
// boundary comes back longer than max_words, and analyze passes it on to cut_every.
std::vector<std::string_view> split_at_clause_boundaries(std::string_view sentence, std::size_t max_words) {
  std::vector<Token> tokens = tokens_of(sentence);
  if (tokens.size() <= max_words || max_words == 0) return {sentence};
  static constexpr std::array<std::string_view, 17> openers = {
      "and", "but", "or", "so", "yet", "while", "whereas", "although", "though",
      "because", "which", "who", "where", "when", "since", "unless", "if"};
  // Both sides of a cut keep at least this many words, so a comma after a short opening such as
  // "However," is no candidate.
  constexpr std::size_t min_side = 4;
  int best_strength = 0;
  std::size_t best = 0;
  std::size_t middle = tokens.size() / 2;
  // t is the first word of the right-hand side. With 20 tokens it runs from 4 to 16.
  for (std::size_t t = min_side; t + min_side <= tokens.size(); ++t) {
    std::string_view before = sentence.substr(tokens[t - 1].begin, tokens[t - 1].end - tokens[t - 1].begin);
    std::string word = lower(sentence.substr(tokens[t].begin, tokens[t].end - tokens[t].begin));
    int strength = 0;
    // The mark must be the last character of the previous token. A semicolon or colon outranks a
    // comma before an opener, which outranks a bare comma.
    if (before.ends_with(";") || before.ends_with(":")) strength = 3;
    else if (before.ends_with(",") && std::find(openers.begin(), openers.end(), word) != openers.end()) strength = 2;
    else if (before.ends_with(",")) strength = 1;
    if (strength == 0) continue;
    // Subtracts the smaller from the larger because the values are unsigned and would wrap below
    // zero.
    auto distance = [&](std::size_t at) { return at > middle ? at - middle : middle - at; };
    // Strength comes first and nearness to the middle only breaks ties. With 130 words the middle
    // is 65: of two bare commas at 40 and 70 the second wins, by 5 against 25, but a semicolon at
    // 10 beats both. At equal distance the earlier cut stays.
    if (strength > best_strength || (strength == best_strength && distance(t) < distance(best))) {
      best_strength = strength;
      best = t;
    }
  }
  if (best_strength == 0) return {sentence};
  // Cutting at the start of the word leaves the punctuation on the left and the opener, such as
  // "which", at the head of the right piece.
  std::size_t cut = tokens[best].begin;
  std::vector<std::string_view> pieces = split_at_clause_boundaries(trim(sentence.substr(0, cut)), max_words);
  // Left pieces go in before right ones; analyze numbers clauses and appends segments in this
  // order.
  for (auto piece : split_at_clause_boundaries(sentence.substr(cut), max_words)) pieces.push_back(piece);
  return pieces;
}

std::vector<std::string_view> cut_every(std::string_view piece, std::size_t max_words, std::size_t chunk_words) {
  // Counts with the parser's own tokenizer, since a whitespace count can differ from the number of
  // words the parser is given.
  std::vector<WordToken> words = tokenize_words(piece);
  if (words.size() <= max_words || chunk_words == 0) return {piece};
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  // Ten words with max_words 8 and chunk_words 4 are cut before words 4 and 8 (counted from 0),
  // giving parts of 4, 4 and 2 words.
  for (std::size_t w = chunk_words; w < words.size(); w += chunk_words) {
    pieces.push_back(trim(piece.substr(from, words[w].begin - from)));
    from = words[w].begin;
  }
  pieces.push_back(trim(piece.substr(from)));
  return pieces;
}

// Returns null when a model or a requested dictionary cannot be opened. An empty dictionary path
// is no failure: the engine then runs with a null dictionary_, which its users must check.
std::unique_ptr<Engine> Engine::open(std::string& error, EngineOptions options) {
  if (options.parser_model_path.empty()) options.parser_model_path = PARSOLET_PARSER_MODEL;
  auto parser = DependencyParser::open(options.parser_model_path, error);
  if (!parser) return nullptr;
  std::unique_ptr<EnglishChineseDictionary> dictionary;
  if (!options.dictionary_path.empty()) {
    dictionary = EnglishChineseDictionary::open(options.dictionary_path, error);
    if (!dictionary) return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Engine>(new Engine(std::move(parser), std::move(dictionary), std::move(options)));
}

DependencyTree Engine::read_tree(std::string_view piece, std::chrono::steady_clock::time_point deadline) const {
  DependencyTree tree;
  tree.text = std::string(piece);
  std::vector<WordToken> tokens = tokenize_words(piece);
  std::vector<std::string> forms;
  forms.reserve(tokens.size());
  for (const auto& token : tokens) forms.push_back(token.form);
  std::vector<ParserWord> parsed = parser_->parse(forms, TreeDecoding::projective, nullptr, deadline);
  // Words and parses are paired by index, so unequal counts make the parse unusable. The tree then
  // keeps its text but has no words, which is how analyze recognises an unread piece.
  if (parsed.size() != tokens.size()) return tree;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    TreeWord word;
    word.form = tokens[i].form;
    // These offsets count from the start of the piece; analyze adds the piece's own offset where
    // it needs positions in the whole text.
    word.begin = tokens[i].begin;
    word.end = tokens[i].end;
    word.upos = parsed[i].upos;
    word.xpos = parsed[i].xpos;
    word.lemma = parser_->lemma(word.form, word.upos);
    word.head = parsed[i].head;
    word.relation = parsed[i].relation;
    word.head_probability = parsed[i].head_probability;
    word.relation_probability = parsed[i].relation_probability;
    tree.words.push_back(std::move(word));
  }
  return tree;
}

namespace {

// The output follows the order of the table, not of the tags: "cet4 zk" gives "中考、四级".
std::string exam_lists(std::string_view tags) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> lists = {{
      {"zk", "中考"}, {"gk", "高考"}, {"cet4", "四级"}, {"cet6", "六级"}, {"ky", "考研"}, {"toefl", "托福"},
      {"ielts", "雅思"}, {"gre", "GRE"}}};
  std::string out;
  for (const auto& [tag, name] : lists) {
    std::size_t at = tags.find(tag);
    bool whole = at != std::string_view::npos && (at == 0 || tags[at - 1] == ' ') &&
                 (at + tag.size() == tags.size() || tags[at + tag.size()] == ' ');
    if (!whole) continue;
    if (!out.empty()) out += "、";
    out += name;
  }
  return out;
}

bool has_tag(std::string_view tags, std::string_view tag) {
  std::size_t at = 0;
  while ((at = tags.find(tag, at)) != std::string_view::npos) {
    bool whole = (at == 0 || tags[at - 1] == ' ') && (at + tag.size() == tags.size() || tags[at + tag.size()] == ' ');
    if (whole) return true;
    // Steps past a match inside a longer tag and searches on. The tag must not be empty, or this
    // step would make no progress.
    at += tag.size();
  }
  return false;
}

// "vt. 放弃, 抛弃, 遗弃" -> "放弃, 抛弃, 遗弃"
std::string sense_text(std::string_view meaning) {
  std::size_t space = meaning.find(' ');
  // Only a short first word ending in a full stop is taken for a part-of-speech label: "vt." is
  // dropped, but a meaning starting with "to " stays whole.
  if (space != std::string_view::npos && space < 8 && meaning.substr(0, space).ends_with(".")) meaning.remove_prefix(space + 1);
  return std::string(trim(meaning));
}

}  // namespace

// result.kind must be set before the call, as it selects the category, whether the parser's part
// of speech is used, and the phrase note.
void Engine::describe_lexical(std::string_view text, const std::string& parsed_part_of_speech, AnalysisResult& result) const {
  Lexical lexical;
  lexical.category = result.kind == "word" ? "单词" : "短语";
  if (result.kind == "word") lexical.part_of_speech = parsed_part_of_speech;
  std::string key(bare_text(text));
  std::optional<DictionaryEntry> entry = dictionary_ ? dictionary_->find(key) : std::nullopt;
  if (entry) {
    // The dictionary's part of speech, when it has one, replaces the parser's, which was read from
    // the word without context.
    if (!entry->part_of_speech.empty()) lexical.part_of_speech = entry->part_of_speech;
    lexical.meanings = entry->meanings;
    std::string usage;
    std::string lowered = key;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    // Compared in lower case so that a capital letter alone, as in "Abandon", is not reported as
    // an inflection.
    if (lowered != entry->word) usage += "「" + key + "」是「" + entry->word + "」的变化形式。";
    if (!entry->forms.empty()) usage += "词形变化：" + entry->forms + "。";
    std::string exams = exam_lists(entry->tags);
    if (!exams.empty()) usage += "考试词表：" + exams + "。";
    lexical.usage = usage;
    if (!entry->meanings.empty()) result.translation = sense_text(entry->meanings.front());
  }
  result.lexical = std::move(lexical);
  if (result.kind == "phrase") {
    result.notes = "这是一个短语，没有谓语动词，不构成完整的句子。";
    // A phrase with no entry of its own gets glosses of its harder words instead.
    if (!entry) result.notes += glossary(text);
  }
}

// Short glosses of the harder words of a sentence (beyond the basic exam lists).
std::string Engine::glossary(std::string_view sentence, const std::set<std::size_t>& inflected) const {
  if (!dictionary_) return "";
  std::string out;
  std::vector<std::string> seen;
  int count = 0;
  for (const auto& token : tokens_of(sentence)) {
    std::string word(bare_text(sentence.substr(token.begin, token.end - token.begin)));
    // Words under four letters are skipped, as are those with a hyphen, apostrophe or digit
    // inside.
    if (word.size() < 4 || !std::all_of(word.begin(), word.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
      continue;
    if (std::isupper(static_cast<unsigned char>(word.front())) && token.begin > 0) continue;  // names
    // An inflected form may have an entry of its own with other senses ("fell": to cut down;
    // "abandoned": unrestrained): read as inflected, the word is its lemma's.
    std::string lemma = inflected.count(token.begin) ? dictionary_->lemma_of(word) : std::string();
    auto entry = dictionary_->find(lemma.empty() ? word : lemma);
    if (!entry || entry->meanings.empty()) continue;
    // A basic tag excludes the word even if it is on a harder list too: "cet4 cet6" is not
    // glossed.
    if (has_tag(entry->tags, "zk") || has_tag(entry->tags, "gk") || has_tag(entry->tags, "cet4")) continue;
    if (!(has_tag(entry->tags, "cet6") || has_tag(entry->tags, "ky") || has_tag(entry->tags, "toefl") ||
          has_tag(entry->tags, "ielts") || has_tag(entry->tags, "gre")))
      continue;
    // Compares headwords, so two forms that lead to the same entry are glossed once.
    if (std::find(seen.begin(), seen.end(), entry->word) != seen.end()) continue;
    seen.push_back(entry->word);
    out += (count == 0 ? "词汇：" : "；") + entry->word + "（" + sense_text(entry->meanings.front()) + "）";
    if (++count == 5) break;
  }
  return out.empty() ? out : out + "。";
}

Analysis Engine::analyze(std::string_view input, AnalysisDetail* detail) const {
  // Runs on the raw input before anything else, so refused text leaves by exception with detail
  // untouched.
  require_acceptable_text(input, max_analysis_bytes);
  Analysis analysis;
  std::string_view text = trim(input);
  AnalysisResult& result = analysis.result;
  if (detail) detail->text = std::string(text);
  if (text.empty()) {
    result.kind = "sentence";
    analysis.problems.push_back("没有可以分析的文字");
    return analysis;
  }

  std::vector<std::string_view> pieces;
  for (std::string_view piece : split_at_clause_boundaries(text, options_.max_words_per_parse))
    for (std::string_view part : cut_every(piece, DependencyParser::max_words, options_.max_words_per_parse))
      pieces.push_back(part);
  int clauses_before = 0;
  bool finite = false;
  bool uncertain = false;
  std::size_t skipped = 0;
  std::string single_word_pos;
  std::vector<std::string> notes;
  std::set<std::size_t> inflected;  // where inflected words begin in `text`
  // One deadline covers all the pieces, so a slow early piece leaves less time for the later ones.
  const auto deadline = std::chrono::steady_clock::now() + options_.time_budget;
  for (std::string_view piece : pieces) {
    // Valid only because each piece is a view into text; a piece copied into its own string would
    // make this subtraction meaningless.
    std::size_t offset = static_cast<std::size_t>(piece.data() - text.data());
    bool out_of_time = std::chrono::steady_clock::now() > deadline;
    DependencyTree tree = out_of_time ? DependencyTree{} : read_tree(piece, deadline);
    if (detail) ++detail->pieces;
    if (tree.words.empty()) {
      // Nothing the parser could take in time: keep the words, unexplained.
      if (detail) detail->complete = false;
      std::string id = "c" + std::to_string(++clauses_before);
      // The unread piece gets a main clause of its own so that its "OTHER" segments have a clause
      // id to refer to, and later pieces number on from it.
      result.clauses.push_back({id, "", "main", "主句", "", "", "", ""});
      for (const auto& token : tokens_of(piece))
        result.segments.push_back({std::string(piece.substr(token.begin, token.end - token.begin)), "OTHER", id, "", "", ""});
      skipped += word_count(piece);
      continue;
    }
    if (single_word_pos.empty()) single_word_pos = part_of_speech(tree.words.front().upos);
    for (const auto& word : tree.words) {
      static constexpr std::string_view inflections[] = {"VBD", "VBN", "VBZ", "VBG", "NNS", "JJR", "JJS", "RBR", "RBS"};
      if (std::find(std::begin(inflections), std::end(inflections), word.xpos) != std::end(inflections))
        inflected.insert(offset + word.begin);
    }
    SchoolGrammar grammar = describe_sentence(tree);
    finite = finite || grammar.has_finite_verb;
    uncertain = uncertain || grammar.uncertain;
    // The pieces of a cut sentence number their clauses on from the pieces before them.
    int shift = clauses_before;
    // shift keeps the count from before this piece while clauses_before grows below, so all its
    // ids move equally: after two clauses, "c1" becomes "c3".
    for (auto& segment : grammar.result.segments) {
      segment.clause_id = shifted_clause_id(segment.clause_id, shift);
      result.segments.push_back(std::move(segment));
    }
    for (auto& clause : grammar.result.clauses) {
      clause.id = shifted_clause_id(clause.id, shift);
      clause.parent_id = shifted_clause_id(clause.parent_id, shift);
      result.clauses.push_back(std::move(clause));
      ++clauses_before;
    }
    for (auto& construction : grammar.result.special_constructions)
      result.special_constructions.push_back(std::move(construction));
    if (!grammar.result.notes.empty()) notes.push_back(std::move(grammar.result.notes));
    if (detail)
      for (auto argument : grammar.arguments) {
        argument.begin += offset;
        argument.end += offset;
        detail->arguments.push_back(std::move(argument));
      }
  }
  result.kind = kind_of(text, finite, options_.max_phrase_words);
  if (result.kind == "sentence" && dictionary_ && word_count(text) <= options_.max_phrase_words &&
      std::string_view(".!?").find(text.back()) == std::string_view::npos) {
    // A set phrase the dictionary knows ("look forward to") is a phrase even with a verb in it.
    auto entry = dictionary_->find(bare_text(text));
    // Requires a headword of several words, so a short sentence that resolves to a one-word entry
    // stays a sentence.
    if (entry && entry->word.find(' ') != std::string::npos) result.kind = "phrase";
  }
  if (result.kind != "sentence") {
    describe_lexical(text, single_word_pos, result);
    if (detail) detail->arguments.clear();  // a word or phrase is shown with no roles
    result.segments.clear();
    result.clauses.clear();
    result.special_constructions.clear();
    // Set by hand because the segments have just been cleared and there is nothing to compare with
    // the text.
    analysis.aligned = true;
    return analysis;
  }
  for (const auto& note : notes) result.notes += note;
  if (pieces.size() > 1) result.notes += "这句话很长，分成了 " + std::to_string(pieces.size()) + " 段分别分析。";
  if (skipped > 0)
    result.notes += "提示：有 " + std::to_string(skipped) + " 个词没能纳入句子结构，这部分分析仅供参考。";
  result.notes += glossary(text, inflected);
  if (uncertain) result.caution = std::string(uncertain_reading);
  // Compares with the trimmed text, which the segments were cut from, once all pieces have been
  // merged.
  analysis.aligned = segments_reproduce(std::string(text), result.segments, analysis.problems);
  return analysis;
}

nlohmann::json to_json(const PreparedText& prepared) {
  return {{"sentences", prepared.sentences}, {"truncated", prepared.truncated}, {"total", prepared.total}};
}

}  // namespace parsolet::engine
