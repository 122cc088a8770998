// Adverbials: adverbial clauses, prepositional phrases and adverbs hung from a clause's predicate, and
// the relative or time clauses a prepositional phrase can open.
#include "engine/grammar/reader.hpp"

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace parsolet::engine::grammar {

// "…, so the road was closed": "so" alone after a comma is a coordinator (the result), not the
// subordinator of a purpose clause ("so that", or "so" with no comma: "Speak up so we can hear").
bool Reader::so_coordinated(int d) const {
  const int mark = child(d, {"mark"});
  return mark >= 0 && form(mark) == "so" && mark > 0 && form(mark - 1) == "," && mark + 1 < n_ &&
         form(mark + 1) != "that" && mark == first_real_word(d);
}

// advcl: an adverbial clause, a noun clause after a preposition, or a clause joined by a lone "so".
void Reader::adverbial_clause_dependent(int ci, int m, int d) {
  const std::string r = rel(d), b = base(d);
  if (b == "advcl" && starts_clause(d) && so_coordinated(d)) {
    coordinate_clause(ci, d, false);
    return;
  }
  if (b == "advcl") {
    if (starts_clause(d)) {
      // "depends on whether …", "on how …": a clause after a preposition is a noun clause
      bool after_preposition = false;
      for (int k : kids_[d])
        if (base(k) == "case" && k < d) after_preposition = true;
      int first = first_real_word(d);
      bool wh = one_of(form(first), {"whether", "what", "how", "who", "which"}) ||
                (first > 0 && upos(first) == "ADP");
      int sub = open_clause(d, ci, m, after_preposition || (wh && form(first) == "whether") ? "noun" : "adverbial",
                            after_preposition || (wh && form(first) == "whether") ? "obj" : "");
      // "It was not until … that …": the until-clause is the focus, the complement of "was"
      if (auto focus = cleft_focus_.find(m); focus != cleft_focus_.end() && focus->second == d)
        clauses_[ci].slots.insert("C");
      if (clauses_[sub].type == "noun") {
        clauses_[ci].slots.insert(clauses_[sub].kind == "subj" ? "S" : "O");
        arguments_.push_back({tree_.words[d].begin, tree_.words[d].end, clauses_[sub].kind == "subj" ? "S" : "O",
                              true, r});
      }
      return;
    }
    modifier_part(ci, d, "状语");
    return;
  }
}

// obl, nmod: a prepositional phrase as adverbial, object, indirect object or complement, or the
// noun phrase that opens a relative or time clause.
void Reader::oblique_dependent(int ci, int m, int d) {
  const std::string b = base(d);
  const bool subordinate = clauses_[ci].type != "main";
  if (b == "obl" || b == "nmod") {
    std::string prep = case_word(d);
    // free relative after a preposition ("depend on what …")
    if (is_free_relative(form(d)) && nominal(d) && has_child(d, {"acl:relcl"})) {
      int relcl = child(d, {"acl:relcl"});
      std::string slot = is_prepositional_verb(lemma(m), prep) ? "O" : "";
      for (int k : kids_[d])
        if (base(k) == "case" && !v_words_.count(k)) {
          int u = new_unit(slot.empty() ? "CONN" : "V", "", ci, k);
          paint(k, u);
        }
      if (!slot.empty()) clauses_[ci].slots.insert(slot);
      open_clause(relcl, ci, m, "noun", "obj", d);
      return;
    }
    // "by the time she found …": the noun phrase is the subordinator of a time clause
    if (lemma(d) == "time" || lemma(d) == "moment" || lemma(d) == "minute") {
      int relcl = child(d, {"acl:relcl"});
      if (relcl >= 0 && relcl > d && (prep == "by" || has_child(d, {"det"}))) {
        std::vector<int> words;
        for (int k = span_begin(d); k <= d; ++k) words.push_back(k);
        int sub = open_clause(relcl, ci, m, "adverbial", "");
        int u = new_unit("CONN", "", sub, d);
        for (int w : words) paint(w, u);
        clauses_[sub].connector = lower(text_of(words.front(), words.back()));
        clauses_[sub].connector_words = words;
        return;
      }
    }
    // relative "in which", "with whom"
    if (subordinate && one_of(form(d), {"which", "whom", "whose", "what"}) && !prep.empty()) {
      std::vector<int> words;
      for (int k = span_begin(d); k <= d; ++k) words.push_back(k);
      int u = new_unit("CONN", "", ci, d);
      for (int w : words) paint(w, u);
      for (int k : kids_[d]) paint_phrase(k, u, ci, false);
      if (clauses_[ci].connector.empty()) {
        clauses_[ci].connector = lower(text_of(words.front(), words.back()));
        clauses_[ci].connector_words = words;
      }
      return;
    }
    if (b == "obl" && prep == "like" && listed(kLinkingVerbs, lemma(m)) && !clauses_[ci].has_object_word) {
      argument(ci, d, "C");
      return;
    }
    if (b == "obl" && is_prepositional_verb(lemma(m), prep) && !clauses_[ci].passive &&
        std::find(clauses_[ci].verb_words.begin(), clauses_[ci].verb_words.end(), span_begin(d)) !=
            clauses_[ci].verb_words.end()) {
      argument(ci, d, "O");
      return;
    }
    if (b == "obl" && one_of(prep, {"to", "for"}) && dative_verb(lemma(m), prep) &&
        has_child(m, {"obj"}) && !has_child(m, {"iobj"}) && !clauses_[ci].passive && !is_time_noun(lemma(d)) &&
        child(m, {"obj"}) < d) {
      argument(ci, d, "IO");
      return;
    }
    modifier_part(ci, d, "状语");
    return;
  }
}

// advmod: an adverbial, a negation, or the wh-word that connects the clause.
void Reader::adverb_dependent(int ci, int m, int d) {
  const std::string b = base(d);
  const bool subordinate = clauses_[ci].type != "main";
  const ClauseInfo& c = clauses_[ci];
  if (b == "advmod") {
    // "Not until …", "Only when …": the fronted word belongs to the clause the subordinate clause modifies
    if (subordinate && one_of(form(d), {"not", "only", "even", "just", "long", "shortly", "soon", "right"}) &&
        kids_[d].empty() && c.parent >= 0) {
      int mk = child(m, {"mark"});
      if (mk >= 0 && mk == d + 1 && one_of(form(d), {"not", "only"})) {
        int u = new_unit("MOD", "状语", c.parent, d);
        paint(d, u);
        return;
      }
    }
    if (one_of(form(d), {"not", "n't", "nt"}) && kids_[d].empty()) {
      modifier_part(ci, d, "状语");
      return;
    }
    if (subordinate && is_wh_adverb(form(d)) && kids_[d].empty() && first_real_word(clauses_[ci].pred) >= d) {
      connector_part(ci, d, {d}, form(d));
      return;
    }
    if (subordinate && kids_[d].size() >= 1 && form(span_begin(d)) == "however" &&
        span_begin(d) <= first_real_word(clauses_[ci].pred)) {
      clauses_[ci].connector = "however";
      clauses_[ci].connector_words = {span_begin(d)};
    }
    // "as long as": the mark's companions
    if (form(d) == "as" || form(d) == "long" || form(d) == "even" || form(d) == "so" || form(d) == "now") {
      int mk = child(m, {"mark"});
      if (mk >= 0 && mk > d && mk - d <= 2) return;  // picked up with the mark
    }
    modifier_part(ci, d, "状语");
    return;
  }
}

}  // namespace parsolet::engine::grammar
