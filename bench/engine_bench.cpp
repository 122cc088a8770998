// Accuracy and speed of the grammar engine on a UD treebank.
//
//   parsolet-engine-bench [--errors N] FILE.conllu...   (--errors: show the first N misses among complete parses)
//
// Accuracy: the head words of our subjects and objects against the
// treebank's nsubj (nsubj:pass) and obj relations, as precision, recall and
// F1, over all sentences and over those the parser read completely.
// Speed: time per sentence (median, 95th percentile, maximum) for sentences
// of up to 40 words and for all; the engine's peak memory.
#include "engine/engine.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct GoldWord {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string relation;
};

struct GoldSentence {
  std::string text;
  std::vector<GoldWord> words;
};

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

std::vector<GoldSentence> read_treebank(const std::string& path) {
  std::vector<GoldSentence> sentences;
  std::ifstream in(path);
  std::string line;
  GoldSentence current;
  std::size_t cursor = 0;
  std::size_t range_end = 0;      // last word id covered by a multi-word token
  GoldWord range_span;
  auto finish = [&] {
    if (!current.text.empty()) sentences.push_back(std::move(current));
    current = GoldSentence();
    cursor = 0;
    range_end = 0;
  };
  while (std::getline(in, line)) {
    if (line.empty()) { finish(); continue; }
    if (line.starts_with("# text = ")) { current.text = line.substr(9); continue; }
    if (line.starts_with("#")) continue;
    auto fields = split_tabs(line);
    if (fields.size() < 8) continue;
    const std::string& id = fields[0];
    if (id.find('.') != std::string::npos) continue;  // empty nodes
    auto place = [&](const std::string& form) {
      std::size_t at = current.text.find(form, cursor);
      GoldWord word;
      if (at == std::string::npos) { word.begin = word.end = cursor; }
      else { word.begin = at; word.end = at + form.size(); cursor = word.end; }
      return word;
    };
    std::size_t dash = id.find('-');
    if (dash != std::string::npos) {
      range_end = std::stoul(id.substr(dash + 1));
      range_span = place(fields[1]);
      continue;
    }
    std::size_t number = std::stoul(id);
    GoldWord word = number <= range_end ? range_span : place(fields[1]);
    word.relation = fields[7];
    current.words.push_back(word);
  }
  finish();
  return sentences;
}

struct Score {
  std::size_t gold = 0, predicted = 0, correct = 0;
  void print(const char* name) const {
    double p = predicted ? double(correct) / double(predicted) : 0;
    double r = gold ? double(correct) / double(gold) : 0;
    double f = p + r > 0 ? 2 * p * r / (p + r) : 0;
    std::printf("  %-8s P %.3f  R %.3f  F1 %.3f   (gold %zu, predicted %zu, correct %zu)\n", name, p, r, f, gold, predicted,
                correct);
  }
};

int shown_errors = 0;
int max_errors = 0;

void score(const GoldSentence& gold, const parsolet::engine::AnalysisDetail& detail, bool want_subject, Score& out,
           bool show = false) {
  // The analysed text is the trimmed sentence; the treebank's text has no outer spaces.
  std::set<std::size_t> gold_words, predicted_words;
  for (std::size_t i = 0; i < gold.words.size(); ++i) {
    const std::string& r = gold.words[i].relation;
    if (want_subject ? (r == "nsubj" || r == "nsubj:pass") : r == "obj") gold_words.insert(i);
  }
  for (const auto& argument : detail.arguments) {
    if (argument.clause_connector) continue;
    bool subject = argument.role == "S";
    bool object = argument.role == "O" || argument.role == "DO";
    if (want_subject ? !subject : !object) continue;
    for (std::size_t i = 0; i < gold.words.size(); ++i)
      if (gold.words[i].begin < argument.end && argument.begin < gold.words[i].end) {
        predicted_words.insert(i);
        break;
      }
  }
  if (show && gold_words != predicted_words && shown_errors < max_errors) {
    ++shown_errors;
    auto words = [&](const std::set<std::size_t>& set) {
      std::string out;
      for (auto w : set) out += " " + gold.text.substr(gold.words[w].begin, gold.words[w].end - gold.words[w].begin);
      return out;
    };
    std::printf("%s | %s\n  gold:%s\n  ours:%s\n", want_subject ? "subject" : "object", gold.text.c_str(),
                words(gold_words).c_str(), words(predicted_words).c_str());
  }
  out.gold += gold_words.size();
  out.predicted += predicted_words.size();
  for (auto w : predicted_words) out.correct += gold_words.count(w);
}

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(q * double(values.size() - 1) + 0.5));
  return values[at];
}

long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::stol(line.substr(std::string(key).size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: parsolet-engine-bench FILE.conllu...\n");
    return 2;
  }
  int first_file = 1;
  if (argc > 2 && std::string(argv[1]) == "--errors") {
    max_errors = std::stoi(argv[2]);
    first_file = 3;
  }
  long before_kb = status_kb("VmRSS:");
  std::string error;
  auto engine = parsolet::engine::Engine::open(error);
  if (!engine) {
    std::fprintf(stderr, "parsolet-engine-bench: %s\n", error.c_str());
    return 1;
  }
  long opened_kb = status_kb("VmRSS:");
  Score subjects_all, objects_all, subjects_full, objects_full;
  std::vector<double> times_40, times_all;
  std::size_t sentences = 0, full = 0, unaligned = 0, over_2s = 0;
  for (int f = first_file; f < argc; ++f) {
    for (const auto& gold : read_treebank(argv[f])) {
      parsolet::engine::AnalysisDetail detail;
      auto start = std::chrono::steady_clock::now();
      auto analysis = engine->analyze(gold.text, &detail);
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      ++sentences;
      times_all.push_back(ms);
      if (parsolet::engine::word_count(gold.text) <= 40) times_40.push_back(ms);
      if (ms > 2000) ++over_2s;
      if (analysis.result.kind == "sentence" && !analysis.aligned) ++unaligned;
      score(gold, detail, true, subjects_all, detail.complete);
      score(gold, detail, false, objects_all, detail.complete);
      if (detail.complete) {
        ++full;
        score(gold, detail, true, subjects_full);
        score(gold, detail, false, objects_full);
      }
    }
  }
  std::printf("sentences %zu, parsed completely %zu (%.1f%%), unaligned %zu\n", sentences, full,
              sentences ? 100.0 * double(full) / double(sentences) : 0.0, unaligned);
  std::printf("all sentences:\n");
  subjects_all.print("subject");
  objects_all.print("object");
  std::printf("complete parses:\n");
  subjects_full.print("subject");
  objects_full.print("object");
  std::printf("time per sentence, up to 40 words (%zu): median %.1f ms, p95 %.1f ms, max %.1f ms\n", times_40.size(),
              percentile(times_40, 0.5), percentile(times_40, 0.95), percentile(times_40, 1.0));
  std::printf("time per sentence, all (%zu): median %.1f ms, p95 %.1f ms, max %.1f ms, over 2 s: %zu\n",
              times_all.size(), percentile(times_all, 0.5), percentile(times_all, 0.95), percentile(times_all, 1.0),
              over_2s);
  std::printf("memory: dictionary %.1f MiB, peak resident %.1f MiB\n", double(opened_kb - before_kb) / 1024.0,
              double(status_kb("VmHWM:")) / 1024.0);
  return 0;
}
