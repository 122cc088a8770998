// The engine on hostile text: the slowest piece it will parse, the slowest whole analysis
// (the longest input it takes, word salad with and without commas) and resident memory over
// many long analyses.
//
//   parsolet-engine-limits-probe [ROUNDS]   (default 200 long analyses for the memory figure)
#include "engine/engine.hpp"
#include "engine/parser/tokenizer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// `words` words drawn from a small mixed vocabulary, joined by `glue`.
std::string salad(std::size_t words, const char* glue, unsigned seed) {
  static const std::vector<std::string> vocabulary = {
      "cat", "the", "quickly", "green", "of", "ran", "under", "be", "have", "it", "seven", "whom",
      "because", "although", "table", "sing", "very", "and", "or", "which", "that", "was", "not"};
  std::mt19937 random(seed);
  std::string out;
  for (std::size_t i = 0; i < words; ++i) {
    if (i) out += glue;
    out += vocabulary[random() % vocabulary.size()];
  }
  return out;
}

std::string up_to_bytes(std::string text, std::size_t bytes) {
  while (text.size() < bytes) text += " " + text;
  text.resize(bytes);
  while (!text.empty() && text.back() != ' ') text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  std::string error;
  parsolet::engine::EngineOptions options;
  auto engine = parsolet::engine::Engine::open(error, options);
  if (!engine) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("resident after loading: %ld KiB\n", resident_kib());

  // One piece of the longest length the parser takes, alone.
  for (std::size_t words : {40u, 120u, 200u}) {
    double worst = 0;
    for (unsigned seed = 1; seed <= 5; ++seed) {
      std::string piece = salad(words, " ", seed);
      auto start = Clock::now();
      auto tree = engine->analyze(piece);
      worst = std::max(worst, ms_since(start));
    }
    std::printf("word salad, one piece of %zu words: worst %.1f ms (of 5)\n", words, worst);
  }

  const std::string sentence =
      "The committee, which had met several times before the vote, decided that the proposal was sound "
      "and that the budget should be approved without delay. ";
  struct Case {
    const char* name;
    std::string text;
  };
  std::vector<Case> cases = {
      {"1,000 characters of word salad", up_to_bytes(salad(400, " ", 9), 1000)},
      {"1,000 characters of word salad with commas", up_to_bytes(salad(400, ", ", 9), 1000)},
      {"the longest input taken, word salad", up_to_bytes(salad(4000, " ", 11), parsolet::engine::max_analysis_bytes)},
      {"the longest input taken, salad with commas", up_to_bytes(salad(4000, ", ", 11), parsolet::engine::max_analysis_bytes)},
      {"the longest input taken, real clauses", up_to_bytes(sentence, parsolet::engine::max_analysis_bytes)},
  };
  for (const auto& c : cases) {
    parsolet::engine::AnalysisDetail detail;
    auto start = Clock::now();
    engine->analyze(c.text, &detail);
    std::printf("%s (%zu bytes): %.0f ms, %zu pieces, %s\n", c.name, c.text.size(), ms_since(start), detail.pieces,
                detail.complete ? "complete" : "cut short by the time limit or the parser");
  }

  // Memory over many long analyses: the resident size should settle, not grow.
  std::string long_text = up_to_bytes(salad(400, ", ", 5), 1000);
  for (int i = 1; i <= rounds; ++i) {
    long_text[0] = static_cast<char>('a' + i % 26);
    engine->analyze(long_text);
    if (i == 1 || i % std::max(1, rounds / 4) == 0) std::printf("resident after %d long analyses: %ld KiB\n", i, resident_kib());
  }
  return 0;
}
