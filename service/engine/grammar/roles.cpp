// Roles: each dependent of a clause's predicate painted as one sentence part (subject, object,
// complement, modifier, connector …), and the words of a phrase painted with its part.
#include "engine/grammar/reader.hpp"

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace parsolet::engine::grammar {

void Reader::paint_phrase(int w, int unit, int clause, bool split) {
  if (unit_of_[w] >= 0 && unit_of_[w] != unit) return;  // already read as a part of its own
  paint(w, unit);
  bool quantity = split && quantity_head(w);
  for (int d : kids_[w]) {
    if (punct(d)) continue;
    if (starts_clause(d)) {
      std::string r = rel(d);
      if (r == "acl:relcl" || r == "advcl:relcl") {
        if (is_free_relative(form(w)) && nominal(w)) {
          // "what he said": the pronoun heads the UD phrase but belongs inside the clause.
          open_clause(d, clause, w, "noun", "obj", w);
        } else {
          open_clause(d, clause, w, "adjective", "", -1);
        }
      } else if (base(d) == "acl" || (base(d) == "ccomp" && nominal(w))) {
        open_clause(d, clause, w, "noun", "appos");
      } else if ((base(d) == "ccomp" || base(d) == "csubj") && upos(w) == "ADJ" && it_subject(clause)) {
        // "It remains unclear who will pay": the clause is the real subject
        int sub = open_clause(d, clause, w, "noun", "subj");
        if (clauses_[sub].type == "noun") {
          clauses_[sub].extraposed = true;
          extraposition_ = true;
        }
      } else if (base(d) == "ccomp") {
        open_clause(d, clause, w, "noun", "obj");
      } else if (base(d) == "csubj") {
        open_clause(d, clause, w, "noun", "subj");
      } else if (base(d) == "advcl") {
        open_clause(d, clause, w, "adverbial", "");
      } else {
        // a clause coordinated with a word of this phrase: joined to the phrase's clause
        ClauseInfo sub;
        sub.pred = d;
        sub.type = clauses_[clause].type;
        sub.kind = clauses_[clause].kind;
        sub.parent = sub.type == "main" ? -1 : clauses_[clause].parent;
        sub.anchor = clauses_[clause].anchor;
        sub.relation = rel(d);
        sub.coordinated = true;
        sub.conj_of = clause;
        clauses_.push_back(sub);
        build_clause(static_cast<int>(clauses_.size()) - 1);
      }
      continue;
    }
    if (split && nominal(w) && d > w) {
      if (base(d) == "appos") {
        int u = new_unit("MOD", "同位语", clause, d);
        paint_phrase(d, u, clause, false);
        continue;
      }
      if (base(d) == "nmod" || base(d) == "acl" || (base(d) == "obl" && !case_word(d).empty())) {
        if (quantity && base(d) == "nmod" && of_phrase(d)) {
          paint_phrase(d, unit, clause, true);
          continue;
        }
        int u = new_unit("MOD", "定语", clause, d);
        paint_phrase(d, u, clause, false);
        continue;
      }
    }
    paint_phrase(d, unit, clause, false);
  }
}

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

void Reader::argument(int c, int d, const std::string& role) {
  if (is_free_relative(form(d)) && nominal(d)) {
    int relcl = child(d, {"acl:relcl"});
    if (relcl >= 0) {
      std::string kind = role == "S" ? "subj" : role == "C" ? "comp" : "obj";
      clauses_[c].slots.insert(role == "DO" ? "O" : role);
      // measured by the pronoun, which heads the free relative as a noun phrase
      arguments_.push_back({tree_.words[d].begin, tree_.words[d].end, role, false, rel(d)});
      // the clause is painted from its verb; the pronoun goes with it
      open_clause(relcl, c, d, "noun", kind, d);
      return;
    }
  }
  int u = new_unit(role, "", c, d);
  paint_phrase(d, u, c, nominal(d));
  clauses_[c].slots.insert(role);
  arguments_.push_back({tree_.words[d].begin, tree_.words[d].end, role, false, rel(d)});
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

// "…, so the villagers were cut off": "so" alone after a comma is a coordinator (the result), not the
// subordinator of a purpose clause ("so that", or "so" with no comma: "Speak up so we can hear").
bool Reader::so_coordinated(int d) const {
  const int mark = child(d, {"mark"});
  return mark >= 0 && form(mark) == "so" && mark > 0 && form(mark - 1) == "," && mark + 1 < n_ &&
         form(mark + 1) != "that" && mark == first_real_word(d);
}

// Each dependent d of member m of clause ci is read by the family of its relation.
void Reader::clause_dependent(int ci, int m, int d) {
  const std::string r = rel(d), b = base(d);
  if (b == "nsubj" || b == "csubj" || b == "expl") return subject_dependent(ci, m, d);
  if (r == "obj" || r == "iobj") return object_dependent(ci, m, d);
  if (b == "xcomp") return open_complement_dependent(ci, m, d);
  if (b == "ccomp") return clausal_complement_dependent(ci, m, d);
  if ((b == "advcl" || b == "parataxis") && absolute_phrase(d)) {
    // "The work done, …", "…, her face covered with mud": a noun with a predicate of its own that
    // is not finite is one adverbial, never a clause
    if (absolute_ < 0) absolute_ = d;
    modifier_part(ci, d, "状语");
    return;
  }
  if (b == "advcl") return adverbial_clause_dependent(ci, m, d);
  if (b == "obl" || b == "nmod") return oblique_dependent(ci, m, d);
  if (b == "advmod") return adverb_dependent(ci, m, d);
  if (b == "mark" || b == "cc") return marker_dependent(ci, d);
  if (b == "conj" || b == "parataxis") return conjunct_dependent(ci, d);
  other_dependent(ci, m, d);
}

// nsubj, csubj, expl: the subject, a subject clause, or a formal "there" or "it".
void Reader::subject_dependent(int ci, int m, int d) {
  const std::string r = rel(d), b = base(d);
  if (b == "nsubj") {
    argument(ci, d, "S");
    return;
  }
  if (b == "csubj") {
    if (starts_clause(d)) {
      int sub = open_clause(d, ci, m, "noun", "subj");
      if (clauses_[sub].type != "noun") return;
      clauses_[ci].slots.insert("S");
      arguments_.push_back({tree_.words[d].begin, tree_.words[d].end, "S", true, r});
      bool it = false;
      for (int k : kids_[m])
        if ((base(k) == "expl" || base(k) == "nsubj") && lemma(k) == "it") it = true;
      if (it) {
        clauses_[sub].extraposed = true;
        extraposition_ = true;
      }
    } else {
      // "find it hard to get up early": after an object "it" the postponed infinitive is an object again
      bool object_it = false;
      for (int k : kids_[m])
        if (base(k) == "expl" && lemma(k) == "it" && k > m && has_child(m, {"nsubj"})) object_it = true;
      argument(ci, d, object_it ? "O" : "S");
      if (has_own_verb(d)) arguments_.back().clause_connector = true;
      if (d > m) extraposition_ = true;
    }
    return;
  }
  if (b == "expl") {
    if (lemma(d) == "there") {
      int u = new_unit("OTHER", "", ci, d);
      paint(d, u);
      return;
    }
    bool object = has_child(m, {"nsubj"}) && d > m;
    argument(ci, d, object ? "O" : "S");
    if (object) clauses_[ci].has_object_word = true;
    return;
  }
}

// obj, iobj: the object, direct or indirect, and an object complement read as a modifier.
void Reader::object_dependent(int ci, int m, int d) {
  const std::string r = rel(d);
  if (r == "obj") {
    bool io = has_child(m, {"iobj"});
    // "told reporters that …": a person object before an object clause is the indirect object
    bool clause_after = false;
    for (int k : kids_[m])
      if (k > d && starts_clause(k) &&
          (base(k) == "ccomp" || (base(k) == "advcl" && has_child(k, {"mark"}) &&
                                  form(child(k, {"mark"})) == "whether")))
        clause_after = true;
    bool dative = false;
    for (int k : kids_[m])
      if (base(k) == "obl" && k > d && one_of(case_word(k), {"to", "for"}) && dative_verb(lemma(m), case_word(k)) &&
          !is_time_noun(lemma(k)) && !clauses_[ci].passive) {
          dative = true;
        }
    // "watched the children playing", "had my hair cut": a participle or bare verb read as the
    // object's modifier is its complement after a complex-transitive verb
    if (participle_complement_verb(lemma(m)) && !has_child(m, {"xcomp", "ccomp"}))
      for (int k : kids_[d])
        if (base(k) == "acl" && rel(k) != "acl:relcl" && k > d && upos(k) == "VERB" &&
            one_of(xpos(k), {"VBG", "VBN", "VB"}) && !has_to_mark(k) && !starts_clause(k)) {
          int u = new_unit("OC", "", ci, k);
          paint_complement(k, u, ci);
          clauses_[ci].slots.insert("OC");
          arguments_.push_back({tree_.words[k].begin, tree_.words[k].end, "OC", false, rel(k)});
          break;
        }
    if (clause_after && !io && nominal(d) && upos(d) != "NUM" && !clauses_[ci].passive &&
        listed(kDoubleObjectVerbs, lemma(m)))
      argument(ci, d, "IO");
    else
      argument(ci, d, io || dative ? "DO" : "O");
    return;
  }
  if (r == "iobj") {
    argument(ci, d, "IO");
    return;
  }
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

// advcl: an adverbial clause, a noun clause after a preposition, or a clause joined by a lone "so".
void Reader::adverbial_clause_dependent(int ci, int m, int d) {
  const std::string r = rel(d), b = base(d);
  if (b == "advcl" && starts_clause(d) && so_coordinated(d)) {
    ClauseInfo sub;
    sub.pred = d;
    sub.type = clauses_[ci].type == "main" ? "main" : clauses_[ci].type;
    sub.parent = sub.type == "main" ? -1 : clauses_[ci].parent;
    sub.kind = clauses_[ci].kind;
    sub.anchor = clauses_[ci].anchor;
    sub.relation = rel(d);
    sub.coordinated = true;
    sub.conj_of = ci;
    clauses_.push_back(sub);
    build_clause(static_cast<int>(clauses_.size()) - 1);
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

// mark, cc: the subordinator or the coordinator.
void Reader::marker_dependent(int ci, int d) {
  const std::string b = base(d);
  if (b == "mark") {
    std::vector<int> words;
    std::string text = subordinator_at(d, words);
    if (form(d) == "to" && words.size() == 1) {
      int u = new_unit("MOD", "状语", ci, d);
      paint(d, u);
      return;
    }
    connector_part(ci, d, words, text);
    return;
  }
  if (b == "cc") {
    int u = new_unit("CONN", "", ci, d);
    paint_phrase(d, u, ci, false);
    if (clauses_[ci].coordinated && clauses_[ci].connector.empty()) {
      clauses_[ci].connector = form(d);
      clauses_[ci].connector_words = {d};
    }
    return;
  }
}

// conj, parataxis: a coordinated clause, a relative clause after a comma, or a parenthesis.
void Reader::conjunct_dependent(int ci, int d) {
  const std::string b = base(d);
  if ((b == "conj" || b == "parataxis") && starts_clause(d) && !has_child(d, {"cc"}) &&
      relative_start(first_real_word(d)) >= 0) {
    // ", over which any ship …", ", who …": a relative clause after a comma, read as coordinated
    open_clause(d, ci, relative_start(first_real_word(d)), "adjective", "");
    return;
  }
  if (b == "conj") {
    if (starts_clause(d) || has_child(d, {"cop", "nsubj", "nsubj:pass", "aux"}) || verbal(d)) {
      ClauseInfo& here = clauses_[ci];
      int parent = here.type == "main" ? -1 : here.parent;
      std::string type = here.type, kind = here.kind;
      // "…, before the fire broke out, but none of them could …": after a comma, a clause with its
      // own subject joined by but/so/yet to a trailing adverbial clause goes on the sentence itself
      const int cc = child(d, {"cc"});
      if (type == "adverbial" && cc >= 0 && one_of(form(cc), {"but", "so", "yet"}) && cc > 0 && form(cc - 1) == "," &&
          has_child(d, {"nsubj", "nsubj:pass", "expl"}) && here.parent >= 0 && here.pred > clauses_[here.parent].pred) {
        int top = here.parent;
        while (clauses_[top].parent >= 0) top = clauses_[top].parent;
        if (clauses_[top].type == "main") {
          parent = -1;
          type = "main";
          kind = "";
          ci = top;
        }
      }
      int anchor = here.anchor;
      ClauseInfo sub;
      sub.pred = d;
      sub.parent = parent;
      sub.anchor = anchor;
      sub.type = type;
      sub.kind = kind;
      sub.relation = rel(d);
      sub.coordinated = true;
      sub.conj_of = ci;
      clauses_.push_back(sub);
      build_clause(static_cast<int>(clauses_.size()) - 1);
      return;
    }
    // a noun coordinated with the verb by mistake joins the part before it ("the menu and a jug")
    int prev = span_begin(d) - 1;
    while (prev >= 0 && punct(prev)) --prev;
    if (nominal(d) && prev >= 0 && unit_of_[prev] >= 0 && units_[unit_of_[prev]].role != "V") {
      paint_phrase(d, unit_of_[prev], ci, false);
      return;
    }
    modifier_part(ci, d, "状语");
    return;
  }
  if (b == "parataxis") {
    if (starts_clause(d)) {
      ClauseInfo sub;
      sub.pred = d;
      sub.parent = clauses_[ci].type == "main" ? -1 : clauses_[ci].parent;
      sub.type = clauses_[ci].type == "main" ? "main" : clauses_[ci].type;
      sub.kind = clauses_[ci].kind;
      sub.anchor = clauses_[ci].anchor;
      sub.relation = rel(d);
      sub.coordinated = true;
      sub.semicolon = true;
      clauses_.push_back(sub);
      build_clause(static_cast<int>(clauses_.size()) - 1);
      return;
    }
    modifier_part(ci, d, "插入语");
    return;
  }
}

// Every other relation: relative and noun-modifying clauses, comments, appositions, fixed parts.
void Reader::other_dependent(int ci, int m, int d) {
  const std::string r = rel(d), b = base(d);
  if (r == "acl:relcl" || r == "advcl:relcl") {
    open_clause(d, ci, m, "adjective", "nonrestrictive");
    return;
  }
  if (b == "acl") {
    if (starts_clause(d)) open_clause(d, ci, m, "noun", "appos");
    else modifier_part(ci, d, "定语");
    return;
  }
  if (b == "discourse") {
    modifier_part(ci, d, form(d) == "please" ? "状语" : "插入语");
    return;
  }
  if (b == "vocative") {
    modifier_part(ci, d, "插入语");
    return;
  }
  if (b == "appos") {
    modifier_part(ci, d, "同位语");
    return;
  }
  if (b == "fixed" || b == "flat" || b == "goeswith" || b == "compound") {
    int u = unit_of_[m] >= 0 ? unit_of_[m] : new_unit("MOD", "状语", ci, d);
    paint_phrase(d, u, ci, false);
    return;
  }
  modifier_part(ci, d, "状语");
}

// A dependent d of clause ci painted as a modifier of the given type.
int Reader::modifier_part(int ci, int d, const char* type) {
  int u = new_unit("MOD", type, ci, d);
  paint_phrase(d, u, ci, false);
  return u;
}

// The words of a subordinator or relative word painted as the connector of clause ci.
void Reader::connector_part(int ci, int d, std::vector<int> words, const std::string& text) {
  int u = new_unit("CONN", "", ci, d);
  for (int w : words) {
    if (unit_of_[w] >= 0) continue;
    paint(w, u);
  }
  // the connector's own dependents (fixed parts) go with it
  for (int w : words)
    for (int k : kids_[w])
      if (!punct(k)) paint_phrase(k, u, ci, false);
  if (clauses_[ci].connector.empty()) {
    clauses_[ci].connector = text;
    clauses_[ci].connector_words = words;
  }
}


}  // namespace parsolet::engine::grammar
