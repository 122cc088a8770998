// Complements: the open and clausal complements of a clause, and the predicative word with the
// parts that stay inside it and those that belong to the clause.
#include "engine/grammar/reader.hpp"

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace parsolet::engine::grammar {

std::string Reader::xcomp_role(int c, int m, int x) const {
  const ClauseInfo& cl = clauses_[c];
  if (cl.has_object_word) return "OC";
  if (cl.passive || lemma(m) == "be") return "C";
  // "than you thought possible": the compared object is gapped, the complement is the object's
  if ((cl.connector == "than" || cl.connector == "as") && !listed(kLinkingVerbs, lemma(m))) return "OC";
  bool to = has_to_mark(x);
  bool verb = (upos(x) == "VERB" || xpos(x) == "VBG" || xpos(x) == "VB") && !has_child(x, {"cop"});
  if (!verb) {
    if (!to) return "C";
    return listed(kLinkingToInfinitiveVerbs, lemma(m)) || listed(kLinkingVerbs, lemma(m)) ? "C" : "O";
  }
  if (to && listed(kLinkingToInfinitiveVerbs, lemma(m))) return "C";
  // "remained to ask questions", "went to the library to return some books": after a verb that does
  // not take an infinitive complement, a to-infinitive gives the purpose
  if (to && !listed(kCatenativeVerbs, lemma(m))) return "MOD";
  if (xpos(x) == "VBN" && listed(kLinkingVerbs, lemma(m))) return "C";
  return "O";
}

// For a predicative word: is dependent d a part of the clause rather than of the complement?
bool Reader::clause_level_of_predicate(int c, int p, int d) const {
  const std::string b = base(d), r = rel(d);
  if (clauses_[c].excluded.count(d)) return true;
  if (upos(p) == "VERB" || upos(p) == "AUX") {
    // "The aim was to find out whether …": the infinitive is one unsplit complement
    int cop = child(p, {"cop"});
    if (one_of(b, {"nsubj", "csubj", "expl", "cop", "punct", "parataxis", "discourse", "vocative"})) return true;
    if ((b == "aux" || b == "advmod" || b == "cc" || b == "obl") && cop >= 0 && d < cop) return true;
    if (b == "conj") return starts_clause(d) || has_child(d, {"nsubj", "nsubj:pass"});
    return false;
  }
  if (b == "advcl" && upos(p) == "ADJ" && d > p && gerund_of_adjective(d)) return false;
  if (one_of(b, {"nsubj", "csubj", "expl", "aux", "cop", "mark", "punct", "parataxis", "advcl", "discourse",
                 "vocative", "ccomp", "dislocated", "reparandum"}))
    return true;
  if (b == "mark" && form(d) == "to") return false;
  if (b == "conj") return starts_clause(d) || has_child(d, {"cop", "nsubj", "nsubj:pass", "aux"}) || verbal(d);
  if (b == "cc") {
    // The coordinator of this clause comes before the clause; one inside the complement joins its parts.
    for (int k : kids_[p])
      if (base(k) == "conj" && k > d && !(starts_clause(k) || has_child(k, {"cop", "nsubj", "nsubj:pass", "aux"})))
        return false;
    return d < p;
  }
  if (r == "obl:tmod" || r == "nmod:tmod" || r == "obl:unmarked" || r == "advcl:relcl") return true;
  if (r == "obl:npmod" || r == "nmod:npmod") return d > p;
  if (b == "advmod") {
    if (one_of(form(d), {"not", "n't", "nt", "never"})) return true;
    if (is_wh_adverb(form(d)) && form(d) != "how" && form(d) != "however") return true;
    if (d < p && is_degree_word(form(d))) return false;
    if (d < p) {
      // before the complement: inside it only when nothing but pre-modifiers separates them
      int cop = child(p, {"cop"});
      return !(cop >= 0 && d > cop && is_degree_word(form(d)));
    }
    return !(upos(p) == "ADJ" && is_degree_word(form(d)) && d == p + 1);
  }
  if (b == "obl") {
    if (one_of(upos(p), {"ADJ", "ADV"}) || xpos(p) == "JJR") {
      if (d < p) return true;
      std::string prep = case_word(d);
      if (prep == "than") return false;
      if (is_time_noun(lemma(d))) return true;
      return !one_of(prep, {"of", "about", "with", "for", "to", "at", "from", "in", "as", "than", "on"}) ||
             (prep == "on" && is_time_noun(lemma(d)));
    }
    return true;
  }
  return false;
}

void Reader::paint_predicate(int p, int unit, int clause) {
  paint(p, unit);
  bool quantity = quantity_head(p);
  // a prepositional phrase as complement ("on the other side of the campus") stays whole
  bool phrase = !case_word(p).empty();
  for (int d : kids_[p]) {
    if (punct(d) || v_words_.count(d)) continue;
    if (clause_level_of_predicate(clause, p, d)) continue;
    if (upos(p) == "ADJ" && d > p && has_to_mark(d) && one_of(base(d), {"xcomp", "advcl", "ccomp"}) &&
        it_subject(clause)) {
      // "It is easy to blame …": the postponed infinitive is the real subject
      int u = new_unit("S", "", clause, d);
      paint_phrase(d, u, clause, false);
      extraposition_ = true;
      continue;
    }
    if (starts_clause(d) && !nominal(p)) {
      std::string kind = base(d) == "csubj" ? "subj" : "obj";
      if (base(d) == "advcl") open_clause(d, clause, p, "adverbial", "");
      else if (rel(d) == "acl:relcl") open_clause(d, clause, p, "adjective", "");
      else open_clause(d, clause, p, "noun", kind);
      continue;
    }
    if (starts_clause(d)) {
      if (rel(d) == "acl:relcl") {
        open_clause(d, clause, p, "adjective", clauses_[clause].cleft_frame ? "cleft" : "");
      } else {
        open_clause(d, clause, p, "noun", "appos");
      }
      continue;
    }
    if (nominal(p) && d > p && (base(d) == "nmod" || base(d) == "acl") && !phrase) {
      if (quantity && base(d) == "nmod" && of_phrase(d)) {
        paint_phrase(d, unit, clause, true);
        continue;
      }
      int u = new_unit("MOD", "定语", clause, d);
      paint_phrase(d, u, clause, false);
      continue;
    }
    if (nominal(p) && d > p && base(d) == "appos") {
      int u = new_unit("MOD", "同位语", clause, d);
      paint_phrase(d, u, clause, false);
      continue;
    }
    paint_phrase(d, unit, clause, false);
  }
}

// An adjective or participle complement keeps its own complements ("angry about the noise") and
// leaves time, place and agent phrases to the clause ("remained closed for two weeks"); any other
// complement is one part.
// "tired of waiting", "good at swimming": a gerund after a preposition is the adjective's own
// complement, however the parser hung the preposition.
bool Reader::gerund_of_adjective(int k) const {
  if (xpos(k) != "VBG" || has_child(k, {"nsubj"})) return false;
  for (int g : kids_[k])
    if (base(g) == "mark" || base(g) == "case")
      return g < k && one_of(form(g), {"of", "about", "at", "in", "for", "with"});
  return false;
}

void Reader::paint_complement(int d, int u, int ci) {
  if (!(upos(d) == "ADJ" || (xpos(d) == "VBN" && !has_child(d, {"obj", "xcomp", "ccomp"})))) {
    // a non-finite complement stays whole, except a time expression at its end, which dates the
    // clause's own verb ("gave up smoking last year", "eating meat two years ago")
    if (upos(d) == "VERB")
      for (int k : kids_[d]) {
        bool time = rel(k) == "obl:tmod" || rel(k) == "nmod:tmod" ||
                    ((rel(k) == "obl:unmarked" || rel(k) == "obl:npmod") && is_time_noun(lemma(k))) ||
                    (base(k) == "advmod" && form(k) == "ago");
        if (k > d && time && span_end(k) == span_end(d)) {
          int mu = new_unit("MOD", "状语", ci, k);
          paint_phrase(k, mu, ci, false);
        }
      }
    paint_phrase(d, u, ci, nominal(d));
    return;
  }
  paint(d, u);
  for (int k : kids_[d]) {
    if (punct(k)) continue;
    std::string prep = case_word(k);
    bool adverbial = k > d &&
                     ((base(k) == "obl" && (is_time_noun(lemma(k)) ||
                                            !one_of(prep, {"of", "about", "with", "to", "from", "in", "than", "as",
                                                           "at", "for", "on"}) ||
                                            (prep == "at" && is_time_noun(lemma(k))))) ||
                      rel(k) == "obl:tmod" || rel(k) == "nmod:tmod" || rel(k) == "obl:agent" ||
                      (base(k) == "advmod" && !is_degree_word(form(k))) ||
                      (base(k) == "advcl" && !gerund_of_adjective(k)));
    if (adverbial && !starts_clause(k)) {
      int mu = new_unit("MOD", "状语", ci, k);
      paint_phrase(k, mu, ci, false);
    }
  }
  paint_phrase(d, u, ci, false);
}

// xcomp: an open complement, an object complement, or a to-infinitive of purpose.
void Reader::open_complement_dependent(int ci, int m, int d) {
  const std::string r = rel(d), b = base(d);
  if (b == "xcomp" && child(d, {"nsubj"}) >= 0 && child(d, {"nsubj"}) < d && !clauses_[ci].has_object_word) {
    // "noticed the thief leave the shop" with the thief as the infinitive's subject
    int subject = child(d, {"nsubj"});
    int u = new_unit("O", "", ci, subject);
    paint_phrase(subject, u, ci, true);
    int u2 = new_unit("OC", "", ci, d);
    paint_phrase(d, u2, ci, false);
    clauses_[ci].slots.insert("O");
    clauses_[ci].slots.insert("OC");
    return;
  }
  if (b == "xcomp") {
    std::string role = xcomp_role(ci, m, d);
    // "find it hard to believe …": a second, postponed infinitive after a formal "it" and its complement
    if (has_to_mark(d)) {
      bool earlier_complement = false, formal_it = false;
      for (int k : kids_[m]) {
        if (k < d && rel(k) == "xcomp" && !has_to_mark(k)) earlier_complement = true;
        if (lemma(k) == "it" && (rel(k) == "obj" || base(k) == "expl" || base(k) == "nsubj")) formal_it = true;
      }
      if (earlier_complement && formal_it) {
        bool object = child(m, {"obj"}) >= 0 || (child(m, {"expl"}) >= 0 && child(m, {"expl"}) > m);
        int u = new_unit(object ? "O" : "S", "", ci, d);
        paint_phrase(d, u, ci, false);
        extraposition_ = true;
        return;
      }
    }
    if (role == "MOD") {
      modifier_part(ci, d, "状语");
      return;
    }
    int u = new_unit(role, "", ci, d);
    // "find it hard to get up": the postponed infinitive or clause is split off
    int postponed = -1;
    if (role == "OC" || role == "C")
      for (int k : kids_[d])
        if (k > d && (base(k) == "csubj" || base(k) == "ccomp" || (base(k) == "advcl" && has_to_mark(k)) ||
                      (base(k) == "xcomp" && has_to_mark(k)))) {
          int it = -1;
          for (int s : kids_[m])
            if ((base(s) == "expl" || rel(s) == "obj" || base(s) == "nsubj") && lemma(s) == "it") it = s;
          if (it >= 0) postponed = k;
        }
    if (postponed >= 0) {
      paint(d, u);
      for (int k : kids_[d])
        if (k != postponed && !punct(k)) paint_phrase(k, u, ci, false);
      std::string again = role == "OC" ? "O" : "S";
      extraposition_ = true;
      if (starts_clause(postponed)) {
        int sub = open_clause(postponed, ci, m, "noun", again == "O" ? "obj" : "subj");
        clauses_[sub].extraposed = true;
      } else {
        int u2 = new_unit(again, "", ci, postponed);
        paint_phrase(postponed, u2, ci, false);
      }
    } else {
      paint_complement(d, u, ci);
    }
    clauses_[ci].slots.insert(role);
    // a verb phrase in the slot ("want to use it") is a clausal argument, not a noun one
    arguments_.push_back({tree_.words[d].begin, tree_.words[d].end, role, has_own_verb(d), r});
    return;
  }
}

// ccomp: a noun clause as object, subject or complement, or a non-finite clause with its subject.
void Reader::clausal_complement_dependent(int ci, int m, int d) {
  const std::string r = rel(d), b = base(d);
  if (b == "ccomp") {
    if (starts_clause(d)) {
      std::string kind = "obj", slot = "O";
      int subject = child(m, {"nsubj", "nsubj:pass", "expl"});
      bool it_subject = subject >= 0 && lemma(subject) == "it" && subject < m;
      if (it_subject && (clauses_[ci].passive || clauses_[ci].copular || upos(m) == "ADJ" ||
                         clauses_[ci].slots.count("C") || has_child(m, {"xcomp"}))) {
        kind = "subj";
        slot = "S";
      } else if (lemma(m) == "be" && !clauses_[ci].copular && !has_child(m, {"obj"})) {
        kind = "comp";
        slot = "C";
      } else if (clauses_[ci].copular) {
        kind = "obj";
        slot = "";
      }
      int sub = open_clause(d, ci, m, "noun", kind);
      if (clauses_[sub].type != "noun") return;  // read as a relative or adverbial clause after all
      if (!slot.empty()) clauses_[ci].slots.insert(slot);
      arguments_.push_back({tree_.words[d].begin, tree_.words[d].end, slot.empty() ? "O" : slot, true, r});
      if (kind == "subj") {
        clauses_[sub].extraposed = true;
        extraposition_ = true;
      }
      return;
    }
    // non-finite: "saw him cross the road" read as a clause with a subject
    int subject = child(d, {"nsubj"});
    if (subject >= 0 && subject < d) {
      int u = new_unit("O", "", ci, subject);
      paint_phrase(subject, u, ci, true);
      int u2 = new_unit("OC", "", ci, d);
      paint_phrase(d, u2, ci, false);
      clauses_[ci].slots.insert("O");
      clauses_[ci].slots.insert("OC");
      return;
    }
    argument(ci, d, "O");
    if (has_own_verb(d)) arguments_.back().clause_connector = true;
    return;
  }
}

}  // namespace parsolet::engine::grammar
