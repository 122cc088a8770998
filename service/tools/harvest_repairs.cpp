// harvest-repairs: which of the grammar layer's tree repairs the engine needs on a set of sentences,
// for finding a repair its example sentences (or finding that the parser no longer needs it).
//
//   gzip -dc data/ud-english-ewt/en_ewt-ud-train.conllu.gz | sed -n 's/^# text = //p' | harvest-repairs [N]
//
// reads one sentence a line and prints, for every repair of the table in its order, the number of
// sentences it changed the tree of and the N (default 6) shortest of them, preferring those of 6 to
// 25 words that open with a capital and end with a full stop, each with what the repair changed.
#include "engine/engine.hpp"
#include "engine/grammar/repairs.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using parsolet::engine::grammar::Reader;
using parsolet::engine::grammar::RepairWatch;

struct Sighting {
  std::size_t words = 0;
  std::string sentence;
  std::string change;
};

bool plain(const Sighting& s) {
  const std::string& t = s.sentence;
  return s.words >= 6 && s.words <= 25 && std::isupper(static_cast<unsigned char>(t.front())) &&
         (t.back() == '.' || t.back() == '?' || t.back() == '!');
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t shown = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 6;
  std::string error;
  parsolet::engine::EngineOptions options;
  options.time_budget = std::chrono::milliseconds(60'000);  // a busy machine cuts no sentence short
  auto engine = parsolet::engine::Engine::open(error, options);
  if (!engine) {
    std::fprintf(stderr, "harvest-repairs: %s\n", error.c_str());
    return 1;
  }
  std::map<std::string_view, std::vector<Sighting>> seen;
  std::size_t sentences = 0;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    ++sentences;
    RepairWatch watch;
    try {
      engine->analyze(line);
    } catch (const parsolet::engine::RefusedText&) {
      continue;
    }
    const std::size_t words = parsolet::engine::word_count(line);
    for (std::size_t k = 0; k < watch.fired().size(); ++k) {
      auto& list = seen[watch.fired()[k]];
      if (list.empty() || list.back().sentence != line) list.push_back({words, line, watch.changes()[k]});
      else list.back().change += "; " + watch.changes()[k];
    }
  }
  std::printf("%zu sentences\n", sentences);
  for (const auto& repair : Reader::repairs()) {
    std::vector<Sighting>& list = seen[repair.name];
    std::stable_sort(list.begin(), list.end(), [](const Sighting& a, const Sighting& b) {
      return std::pair(!plain(a), a.words) < std::pair(!plain(b), b.words);
    });
    std::printf("\n%s: %zu\n", std::string(repair.name).c_str(), list.size());
    for (std::size_t k = 0; k < list.size() && k < shown; ++k)
      std::printf("  %s\n      %s\n", list[k].sentence.c_str(), list[k].change.c_str());
  }
  return 0;
}
