// Maps one linkage onto segments, clauses and special constructions.
#pragma once

#include "engine/analysis.hpp"
#include "engine/linkage_tree.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace parsolet::engine {

// A core argument of a clause's verb group: byte range of its head word in
// the parsed piece (of the whole name, for a name of several words), and its
// role (S, O, IO, DO, C, OC).
struct ArgumentWord {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string role;
  bool clause_connector = false;  // the argument is a whole clause ("that he left")
  std::string link;               // the link label that ties it to its verb
};

struct MappedPiece {
  std::vector<ArgumentWord> arguments;
  std::vector<Segment> segments;
  std::vector<Clause> clauses;
  std::vector<Construction> constructions;
  std::vector<std::string> notes;
  bool has_finite_verb = false;
};

// `text` is the piece that was parsed; clause ids continue from `next_clause`.
MappedPiece map_linkage(std::string_view text, const Linkage& linkage, int& next_clause);

// Our own judgement of a linkage: 0 is clean; each reading we know the
// parser gets wrong adds to it.
int linkage_penalty(std::string_view text, const Linkage& linkage);

}  // namespace parsolet::engine
