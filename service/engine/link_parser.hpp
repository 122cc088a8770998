// The Link Grammar parser, in process: one dictionary for the life of the
// engine, a parse that never writes to stdout, candidate linkages as plain data.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace parsolet::engine {

struct ParsedWord {
  std::string subscript;   // "v-d" for "gave.v-d"; empty when the dictionary gave none
  std::size_t begin = 0;   // byte range in the parsed text; begin == end for the walls
  std::size_t end = 0;
  bool wall = false;
  bool unlinked = false;   // left out by a parse with null links
};

struct ParsedLink {
  std::size_t left = 0;
  std::size_t right = 0;
  std::string label;
};

struct Linkage {
  std::vector<ParsedWord> words;   // index 0 is the left wall
  std::vector<ParsedLink> links;
  std::size_t rank = 0;            // the parser's own order
  double disjunct_cost = 0;
  bool first_word_adjective = false;  // the dictionary can read the first word as an adjective ("Cool", "Best")
};

struct ParseOutcome {
  std::vector<Linkage> candidates;  // best first, in the parser's order
  std::size_t linkages_found = 0;   // complete linkages without null links
  std::size_t null_count = 0;       // words left out by the linkages in `candidates`
  bool timed_out = false;
};

struct ParserLimits {
  int linkage_limit = 1000;
  int seconds_per_pass = 1;
  std::size_t max_candidates = 24;
};

class LinkParser {
 public:
  // Opens the English dictionary; null with a reason in `error` when it cannot.
  static std::unique_ptr<LinkParser> open(std::string& error, ParserLimits limits = {});
  ~LinkParser();
  LinkParser(const LinkParser&) = delete;
  LinkParser& operator=(const LinkParser&) = delete;

  // Complete linkages when there are any; otherwise the fewest null links.
  // A first pass that runs out of time gives up (`timed_out`) without a second.
  ParseOutcome parse(std::string_view text);

 private:
  LinkParser(void* dictionary, ParserLimits limits) : dictionary_(dictionary), limits_(limits) {}
  void* dictionary_;
  ParserLimits limits_;
  std::mutex mutex_;  // one parse at a time: the dictionary's caches are shared
};

}  // namespace parsolet::engine
