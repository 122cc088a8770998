// The school-grammar reading of a sentence: the parser's labelled dependency
// tree turned into what the panel shows — segments with their roles, clauses
// with their types and patterns, special constructions and a short note.
#pragma once

#include "engine/analysis.hpp"
#include "engine/parser/dependency_tree.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace parsolet::engine {

// One core argument of a clause, for measurement against the treebank.
struct CoreArgument {
  std::size_t begin = 0, end = 0;  // byte range of the argument's head word in tree.text
  std::string role;                // S O IO DO C OC
  bool clause_connector = false;   // the argument is a whole clause
  std::string relation;            // the UD relation it came from
};

struct SchoolGrammar {
  AnalysisResult result;  // kind "sentence", segments, clauses, special_constructions, notes
  std::vector<CoreArgument> arguments;
  bool has_finite_verb = false;
  bool uncertain = false;  // the reading is likely wrong somewhere that matters: the panel says so
};

// Reads one sentence's tree. Never throws on odd trees: the segments always
// reproduce tree.text, and a weak tree is marked `uncertain`.
SchoolGrammar describe_sentence(const DependencyTree& tree);

}  // namespace parsolet::engine
