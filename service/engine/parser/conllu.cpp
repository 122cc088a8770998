/*
 * Gathers tab-separated word lines into a current sentence, which a blank line or the end of input
 * closes and stores.
 */
#include "engine/parser/conllu.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace parsolet::engine {

std::vector<ConlluSentence> read_conllu(const std::string& path, std::size_t limit) {
  std::vector<ConlluSentence> sentences;
  ConlluSentence current;
  auto finish = [&] {
    if (!current.words.empty() && sentences.size() < limit) sentences.push_back(std::move(current));
    // Moving leaves the contents unspecified, and a block without words may still hold text, so
    // start afresh.
    current = ConlluSentence{};
  };
  std::ifstream in(path);
  for (std::string line; std::getline(in, line) && sentences.size() < limit;) {
    if (line.empty()) {
      finish();
      continue;
    }
    if (line.starts_with("# text = ")) current.text = line.substr(9);
    if (line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    // Index 7 needs eight fields; keeping ids such as 3-4 or 5.1 would shift the positions that
    // heads count.
    if (fields.size() < 8 || fields[0].find_first_of("-.") != std::string::npos) continue;
    current.words.push_back({fields[1], fields[3], fields[7], std::strtoul(fields[6].c_str(), nullptr, 10)});
  }
  // Stores a last sentence that no blank line follows.
  finish();
  return sentences;
}

}  // namespace parsolet::engine
