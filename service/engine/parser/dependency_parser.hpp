// The learned dependency parser: a sentence's words in, part-of-speech tags and
// a labelled dependency tree out. The network is train_parser.py's `Parser`
// (character CNN and word embeddings, a three-layer BiLSTM, tagger heads and
// biaffine arc and relation scorers); this is its inference, run in float32
// on the float16 weights of the model file (model_file.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace parsolet::engine {

// What the network decides for one word: the fields of TreeWord
// (dependency_tree.hpp) that do not come from the text itself.
struct ParserWord {
  std::string upos;                // universal part of speech
  std::string xpos;                // Penn tag
  std::size_t head = 0;            // 1-based number of the head word; 0 for the root
  std::string relation;            // "root" exactly for the word whose head is 0, even where the
                                   // network would rather give another
  float head_probability = 0;      // softmax over the word's candidate heads (every other word and the root)
  float relation_probability = 0;  // softmax over all relations, for the chosen head
};

// What the network said before decoding, for checks against the training code.
struct ParserScores {
  std::size_t size = 0;     // words + 1; position 0 is the root
  std::vector<float> arcs;  // arcs[i * size + j]: score of word i taking j as its head (row 0 unused)
  std::vector<std::size_t> best_heads;  // per word (index 0 unused): its highest-scoring head other
                                        // than itself, before any tree is made
};

// How parse() turns the arc scores into a tree.
enum class TreeDecoding {
  projective,  // Eisner's algorithm: no crossing arcs, every subtree a contiguous span
               // (the kind parse_text.py decodes for the grammar layer's development)
  any,         // Chu-Liu-Edmonds: crossing arcs allowed, as in a few of the treebank's trees
};

class DependencyParser {
 public:
  // Longer sentences are refused: parse() returns nothing for them.
  static constexpr std::size_t max_words = 200;

  // The parser of the model file at `model_path`; null with `error` set when the
  // file cannot be read or does not hold the network this class runs.
  static std::unique_ptr<DependencyParser> open(const std::string& model_path, std::string& error);

  ~DependencyParser();
  DependencyParser(const DependencyParser&) = delete;
  DependencyParser& operator=(const DependencyParser&) = delete;

  // One entry per word of `words` (UTF-8 forms as written, one token each),
  // forming a tree: one head per word, no cycles, exactly one word on the
  // root. The tree is the highest-scoring one of the kind `decoding` asks for.
  // Empty when `words` is empty or longer than max_words, and when `deadline` has
  // passed at one of its checks (before each network layer and each step of the
  // decoding). Safe to call from several threads at once. `scores`, when given,
  // receives the raw arc scores.
  std::vector<ParserWord> parse(const std::vector<std::string>& words,
                                TreeDecoding decoding = TreeDecoding::projective,
                                ParserScores* scores = nullptr,
                                std::chrono::steady_clock::time_point deadline =
                                    std::chrono::steady_clock::time_point::max()) const;

  // The lemma of `form` read as `upos`, lower case: the model's table of
  // irregular and learned lemmas first ("was" AUX -> "be", "children" NOUN ->
  // "child"), then a few suffix rules for nouns and verbs, else the form.
  std::string lemma(std::string_view form, std::string_view upos) const;

  const std::vector<std::string>& upos_tags() const;
  const std::vector<std::string>& xpos_tags() const;
  const std::vector<std::string>& relations() const;

  struct Model;  // the network; opaque outside dependency_parser.cpp

 private:
  explicit DependencyParser(std::unique_ptr<const Model> model);
  std::unique_ptr<const Model> model_;
};

// The key the model looks words up by: lower case, every digit turned into
// '0' (train_parser.py's word_key). Lower-casing follows Python's str.lower
// for ASCII, Latin-1, Latin Extended-A, Greek (final sigma included) and
// Cyrillic, and leaves other scripts as they are; digits are the decimal
// digits of ASCII, Arabic-Indic, Devanagari and full-width forms and the
// superscripts and subscripts Python also counts as digits.
std::string parser_word_key(std::string_view form);

// Lower case with the same coverage, digits kept.
std::string parser_lower_case(std::string_view form);

// Whether `parent[1..]` (parent[0] ignored) is a tree rooted at 0 with exactly
// one word attached to it.
bool is_single_rooted_tree(const std::vector<std::size_t>& parent);

// Whether no two arcs of the tree `parent` cross (the root counted as a word
// left of the first): every word between a head and its dependent descends
// from that head.
bool is_projective(const std::vector<std::size_t>& parent);

// The best trees with exactly one word on the root, for score[d * n + h], the
// score of word d (1 <= d < n) taking h as its head; each returns the head of
// every position (index 0 unused).
// Any tree, by Chu-Liu-Edmonds:
std::vector<std::size_t> maximum_spanning_tree(const std::vector<double>& score, std::size_t n);
// Projective trees only, by Eisner's algorithm:
std::vector<std::size_t> best_projective_tree(const std::vector<double>& score, std::size_t n);

}  // namespace parsolet::engine
