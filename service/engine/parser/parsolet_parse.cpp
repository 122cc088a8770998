// parsolet-parse: runs the dependency parser on one sentence and prints it
// CoNLL-U style, for checking the parser by hand or against the training code.
//
//   parsolet-parse [--model FILE] [--any-tree] [--arcs] [--repeat N] < words
//   parsolet-parse [--model FILE] [--any-tree] --score FILE.conllu
//
// The words come on standard input, separated by spaces or line breaks. Each
// word gets a line: number, form, lemma, UPOS, XPOS, head, relation, and the
// head and relation probabilities. The tree is projective unless --any-tree
// is given (then crossing arcs are allowed). --arcs adds the raw arc scores ("# arcs i:"
// and the row of word i, the root first) and the best head of every word
// before decoding ("# best-heads"). --repeat N parses the sentence N more
// times and prints the mean wall and CPU time per parse. --score parses every
// sentence of a treebank file from its own words and prints the attachment
// scores (UAS, LAS), the tagging accuracy and the nsubj/obj label F1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "engine/parser/conllu.hpp"
#include "engine/parser/dependency_parser.hpp"

using parsolet::engine::DependencyParser;
using parsolet::engine::read_conllu;
using parsolet::engine::ParserScores;
using parsolet::engine::TreeDecoding;

namespace {

int score(const DependencyParser& parser, const std::string& path, TreeDecoding decoding) {
  auto sentences = read_conllu(path);
  if (sentences.empty()) {
    std::cerr << "parsolet-parse: no sentences in " << path << "\n";
    return 1;
  }
  std::size_t words = 0, attached = 0, labelled = 0, tagged = 0;
  struct Count { std::size_t gold = 0, found = 0, right = 0; } subjects, objects;
  auto count = [](Count& c, bool gold, bool found) {
    c.gold += gold;
    c.found += found;
    c.right += gold && found;
  };
  auto is_subject = [](const std::string& r) { return r == "nsubj" || r == "nsubj:pass"; };
  for (const auto& [text, sentence] : sentences) {
    std::vector<std::string> forms;
    for (const auto& word : sentence) forms.push_back(word.form);
    const auto parsed = parser.parse(forms, decoding);
    if (parsed.size() != sentence.size()) continue;  // longer than the parser takes: counted as wrong below
    for (std::size_t i = 0; i < sentence.size(); ++i) {
      attached += parsed[i].head == sentence[i].head;
      labelled += parsed[i].head == sentence[i].head && parsed[i].relation == sentence[i].relation;
      tagged += parsed[i].upos == sentence[i].upos;
      count(subjects, is_subject(sentence[i].relation), is_subject(parsed[i].relation));
      count(objects, sentence[i].relation == "obj", parsed[i].relation == "obj");
    }
  }
  for (const auto& sentence : sentences) words += sentence.words.size();
  auto f1 = [](const Count& c) { return c.gold + c.found ? 2.0 * double(c.right) / double(c.gold + c.found) : 0.0; };
  std::printf("%s: %zu sentences, %zu words: UAS %.4f LAS %.4f UPOS %.4f; nsubj F1 %.4f, obj F1 %.4f\n", path.c_str(),
              sentences.size(), words, double(attached) / double(words), double(labelled) / double(words),
              double(tagged) / double(words), f1(subjects), f1(objects));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string model_path = PARSOLET_PARSER_MODEL;
  bool arcs = false;
  TreeDecoding decoding = TreeDecoding::projective;
  long repeat = 0;
  std::string treebank;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--model" && i + 1 < argc) {
      model_path = argv[++i];
    } else if (arg == "--any-tree") {
      decoding = TreeDecoding::any;
    } else if (arg == "--arcs") {
      arcs = true;
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--score" && i + 1 < argc) {
      treebank = argv[++i];
    } else {
      std::cerr << "usage: parsolet-parse [--model FILE] [--any-tree] [--arcs] [--repeat N] < words\n"
                   "       parsolet-parse [--model FILE] [--any-tree] --score FILE.conllu\n";
      return 2;
    }
  }

  std::string error;
  auto parser = DependencyParser::open(model_path, error);
  if (!parser) {
    std::cerr << "parsolet-parse: " << error << "\n";
    return 1;
  }
  if (!treebank.empty()) return score(*parser, treebank, decoding);
  std::vector<std::string> words;
  for (std::string word; std::cin >> word;) words.push_back(word);
  if (words.empty() || words.size() > DependencyParser::max_words) {
    std::cerr << "parsolet-parse: give between 1 and " << DependencyParser::max_words << " words\n";
    return 1;
  }

  ParserScores scores;
  const auto parsed = parser->parse(words, decoding, &scores);
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const auto& w = parsed[i];
    std::printf("%zu\t%s\t%s\t%s\t%s\t%zu\t%s\t%.4f\t%.4f\n", i + 1, words[i].c_str(),
                parser->lemma(words[i], w.upos).c_str(), w.upos.c_str(), w.xpos.c_str(), w.head, w.relation.c_str(),
                static_cast<double>(w.head_probability), static_cast<double>(w.relation_probability));
  }
  if (arcs) {
    for (std::size_t i = 1; i < scores.size; ++i) {
      std::printf("# arcs %zu:", i);
      for (std::size_t j = 0; j < scores.size; ++j)
        std::printf(" %.6g", static_cast<double>(scores.arcs[i * scores.size + j]));
      std::printf("\n");
    }
    std::printf("# best-heads:");
    for (std::size_t i = 1; i < scores.size; ++i) std::printf(" %zu", scores.best_heads[i]);
    std::printf("\n");
  }
  if (repeat > 0) {
    // Wall time, and the process's CPU time, which a busy machine disturbs less.
    const auto cpu_now = [] {
      timespec t{};
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
      return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_now();
    std::size_t sink = 0;
    for (long r = 0; r < repeat; ++r) sink += parser->parse(words, decoding).size();
    const double cpu = cpu_now() - cpu_start;
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("# %zu words: %.3f ms per parse (%.3f ms CPU) over %ld parses\n", words.size(),
                took.count() / static_cast<double>(repeat), cpu / static_cast<double>(repeat),
                static_cast<long>(sink / words.size()));
  }
  return 0;
}
