// Accuracy and speed of the grammar engine on a UD treebank.
//
//   parsolet-engine-bench [--labels] [--errors N] FILE.conllu...
//     --labels: right and wrong arguments by the relation that tied them, and the false
//               ones by the treebank's relation of their head word (complete parses)
//     --errors: show the first N misses among complete parses
//
// Accuracy: the head words of our subjects and objects against the
// treebank's nsubj (with its subtypes) and obj relations, read with the school
// grammar's formal "it" (treebank_score.hpp), as precision, recall and
// F1, over all sentences and over those the parser read completely. An
// argument whose head covers several treebank words (a name, "cockerspaniel")
// is compared by the one of them the treebank makes the head.
// Speed: time per sentence (median, 95th percentile, maximum) for sentences
// of up to 40 words and for all; the engine's peak memory.
#include "engine/engine.hpp"
#include "treebank_score.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// With --labels: misses and false hits counted by the link that tied our argument.
std::map<std::string, std::pair<int, int>> by_link;  // label -> (right, wrong)
bool count_links = false;
void count_by_link(const parsolet::treebank::GoldSentence& gold, const parsolet::engine::AnalysisDetail& detail) {
  for (const auto& argument : detail.arguments) {
    if (argument.clause_connector) continue;
    bool subject = argument.role == "S";
    bool object = argument.role == "O" || argument.role == "DO";
    if (!subject && !object) continue;
    bool right = false;
    int head = parsolet::treebank::overlapped_head(gold, argument.begin, argument.end);
    if (head >= 0) {
      using parsolet::treebank::GoldRole;
      right = parsolet::treebank::gold_role(gold, static_cast<std::size_t>(head)) ==
              (subject ? GoldRole::subject : GoldRole::object);
    }
    std::string key = std::string(subject ? "S " : "O ") + argument.relation.substr(0, 3);
    (right ? by_link[key].first : by_link[key].second)++;
    if (right) continue;
    // A false hit, counted again by what the treebank makes of its head word.
    const std::string key_false = std::string(subject ? "S" : "O") + " false, treebank " +
                                  (head >= 0 ? gold.words[static_cast<std::size_t>(head)].relation : "(no word)");
    by_link[key_false].second++;
    const char* show = std::getenv("PARSOLET_SHOW_LINK");
    if (show && (key == show || key_false == show))
      std::printf("%s: [%s] in %s\n", show, gold.text.substr(argument.begin, argument.end - argument.begin).c_str(),
                  gold.text.c_str());
  }
}

int shown_errors = 0;
int max_errors = 0;

using parsolet::treebank::GoldSentence;
using parsolet::treebank::Score;

void score_and_show(const GoldSentence& gold, const parsolet::engine::AnalysisDetail& detail, bool want_subject, Score& out,
           bool show) {
  bool print = show && shown_errors < max_errors;
  if (parsolet::treebank::score(gold, detail, want_subject, out, print) && print) ++shown_errors;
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
  if (argc > 1 && std::string(argv[1]) == "--labels") {
    count_links = true;
    ++first_file;
  }
  if (argc > first_file + 1 && std::string(argv[first_file]) == "--errors") {
    max_errors = std::stoi(argv[first_file + 1]);
    first_file += 2;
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
    for (const auto& gold : parsolet::treebank::read_treebank(argv[f])) {
      parsolet::engine::AnalysisDetail detail;
      auto start = std::chrono::steady_clock::now();
      auto analysis = engine->analyze(gold.text, &detail);
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      ++sentences;
      times_all.push_back(ms);
      if (parsolet::engine::word_count(gold.text) <= 40) times_40.push_back(ms);
      if (ms > 2000) ++over_2s;
      if (analysis.result.kind == "sentence" && !analysis.aligned) ++unaligned;
      score_and_show(gold, detail, true, subjects_all, detail.complete);
      score_and_show(gold, detail, false, objects_all, detail.complete);
      if (detail.complete) {
        ++full;
        if (count_links) count_by_link(gold, detail);
        parsolet::treebank::score(gold, detail, true, subjects_full);
        parsolet::treebank::score(gold, detail, false, objects_full);
      }
    }
  }
  for (const auto& [label, counts] : by_link)
    if (counts.first + counts.second >= 10)
      std::printf("  %-26s right %5d wrong %5d\n", label.c_str(), counts.first, counts.second);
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
  std::printf("memory: dictionary %.1f MiB, peak resident %.1f MiB, resident at the end %.1f MiB\n",
              double(opened_kb - before_kb) / 1024.0, double(status_kb("VmHWM:")) / 1024.0,
              double(status_kb("VmRSS:")) / 1024.0);
  return 0;
}
