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
      // "…, before the shop opened, but nobody was waiting …": after a comma, a clause with its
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
      coordinate_clause(ci, d, true);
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

// A clause on predicate d coordinated with clause ci: of its type and under its parent, joined by a
// coordinator (its connector read from the cc or mark) or, with `semicolon`, by ";" or a comma alone.
void Reader::coordinate_clause(int ci, int d, bool semicolon) {
  ClauseInfo sub;
  sub.pred = d;
  sub.type = clauses_[ci].type;
  sub.parent = sub.type == "main" ? -1 : clauses_[ci].parent;
  sub.kind = clauses_[ci].kind;
  sub.anchor = clauses_[ci].anchor;
  sub.relation = rel(d);
  sub.coordinated = true;
  sub.semicolon = semicolon;
  if (!semicolon) sub.conj_of = ci;
  clauses_.push_back(sub);
  build_clause(static_cast<int>(clauses_.size()) - 1);
}

}  // namespace parsolet::engine::grammar
