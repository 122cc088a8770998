// A linkage read as a tree of heads and dependents, with the relation that
// ties each word to its head. The structure mapper and the linkage ranking
// both work on it.
#pragma once

#include "engine/link_parser.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace parsolet::engine {

enum class Relation {
  none,
  subject,
  object,
  complement,
  object_complement,
  verb_chain,       // auxiliary to the next verb, "not", a particle
  clause_head,      // connector (or verb) to the verb of the clause it introduces
  relative_clause,  // noun to the verb of its relative clause
  relative_pronoun, // noun to the pronoun that starts its relative clause
  post_modifier,    // noun to a following modifier
  appositive,
  adverbial,
  coordinated,      // conjunction to each conjunct
  inside,           // determiners, adjectives, prepositional objects: part of the head's phrase
};

struct TreeWord {
  std::string text;       // as written in the sentence
  std::string lower;
  std::string subscript;
  std::size_t begin = 0;  // byte range in the parsed text
  std::size_t end = 0;
  bool punctuation = false;
  bool unlinked = false;
  int parent = -1;
  Relation relation = Relation::none;
  std::string label;      // the link that ties the word to its parent
  std::vector<int> children;
};

struct LinkageTree {
  std::vector<TreeWord> words;   // the walls are left out
  std::vector<ParsedLink> links; // re-indexed onto `words`; wall links dropped
  int main_verb = -1;            // the wall's verb, raised to the top of its verb chain
  bool has_wall_verb = false;

  bool is_verb(int word) const;
  bool has_link(int left, int right, std::string_view prefix) const;
};

LinkageTree build_tree(std::string_view text, const Linkage& linkage);

// Upper-case head of a link label: "Ss*s" -> "S", "MVp" -> "MV".
std::string_view link_type(std::string_view label);
bool is_be_form(std::string_view lower);
bool is_have_form(std::string_view lower);
bool is_do_form(std::string_view lower);

}  // namespace parsolet::engine
