// Clauses: which words head a finite clause, and each clause read from its predicate down: its
// verb group, the facts its roles depend on, its complement and its other dependents.
#include "engine/grammar/reader.hpp"

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace parsolet::engine::grammar {

bool Reader::is_finite(int i) const {
  if (has_to_mark(i)) return false;
  std::vector<int> auxes;
  for (int k : kids_[i])
    if ((base(k) == "aux" || base(k) == "cop") && k < i) auxes.push_back(k);
  if (!auxes.empty()) {
    int first = *std::min_element(auxes.begin(), auxes.end());
    if (finite_form(first)) return true;
    if (form(first) == "to") return false;
    if (xpos(first) == "VB" || lemma(first) == "do")
      return one_of(base(i), {"root", "parataxis", "conj"}) || has_child(i, {"nsubj", "nsubj:pass"});
    return false;
  }
  if (finite_form(i)) {
    // A past form with no subject hanging from a noun is a participle the tagger misread.
    if (base(i) == "acl" && rel(i) != "acl:relcl" && !has_child(i, {"nsubj", "nsubj:pass"})) return false;
    return true;
  }
  if (xpos(i) == "VB" && !has_child(i, {"nsubj", "nsubj:pass"}))
    return one_of(base(i), {"root", "parataxis"}) || (base(i) == "conj" && head_[i] >= 0 && is_finite(head_[i]));
  if (xpos(i) == "VB") {
    for (int k : kids_[i])
      if (base(k) == "mark" && one_of(form(k), {"that", "if", "whether", "lest", "unless"})) return true;
  }
  return false;
}

bool Reader::starts_clause(int i) const {
  const std::string r = rel(i);
  if (r == "acl:relcl" || r == "advcl:relcl") return true;
  if (one_of(base(i), {"ccomp", "csubj", "advcl", "acl", "parataxis"})) {
    if (base(i) == "parataxis" && parenthetical_clause(i)) return false;
    if (base(i) == "ccomp" && !is_finite(i)) return false;
    return is_finite(i);
  }
  if (base(i) == "conj") return is_finite(i) && (has_child(i, {"nsubj", "nsubj:pass", "expl"}) || verbal(i));
  return false;
}

// A clause read from its predicate down: its verb group, the facts its roles depend on, its
// complement and then every other dependent.
void Reader::build_clause(int ci) {
  if (outer_subject_clause(ci)) return;
  verb_group(ci);
  clause_facts(ci);
  fronted_free_relative(ci);
  const bool verbless = clause_complement(ci);
  clause_dependents(ci, verbless);
  finish_clause(ci);
}

bool Reader::outer_subject_clause(int ci) {
  // "The problem is that …", "To address it is to risk …": the treebank makes the clause the
  // predicate, with the copula and an outer subject; school grammar reads S + V + a clause as C.
  int p = clauses_[ci].pred;
  int outer = child(p, {"nsubj:outer", "csubj:outer"});
  int cop = child(p, {"cop"});
  for (int k : kids_[p])
    if (base(k) == "cop" && (cop < 0 || k < cop)) cop = k;
  // "The aim was to find out …" with "was" read as an auxiliary of the infinitive: it is the copula
  if (cop < 0 && outer >= 0 && has_to_mark(p))
    for (int k : kids_[p])
      if (base(k) == "aux" && lemma(k) == "be" && k < p && cop < 0) cop = k;
  if (outer < 0 && cop >= 0 && upos(p) != "ADJ" && !nominal(p)) {
    // the same reading when the parser gave the outer subject a plain nsubj: "X is that …"
    bool subordinator_after_cop = false;
    for (int k : kids_[p])
      if (k > cop && k < p && (base(k) == "mark" && one_of(form(k), {"that", "whether", "if"})))
        subordinator_after_cop = true;
    if (subordinator_after_cop)
      for (int k : kids_[p])
        if ((base(k) == "nsubj" || base(k) == "csubj") && k < cop && outer < 0) outer = k;
  }
  if (outer >= 0 && cop >= 0 && !clauses_[ci].inner) {
    std::vector<int> vwords = {cop};
    for (int k : kids_[p])
      if ((base(k) == "aux" && k < cop) || (one_of(form(k), {"not", "n't", "nt"}) && k == cop + 1)) vwords.push_back(k);
    std::sort(vwords.begin(), vwords.end());
    int vunit = new_unit("V", "", ci, cop);
    for (int w : vwords) {
      paint(w, vunit);
      v_words_.insert(w);
    }
    clauses_[ci].verb_words = vwords;
    clauses_[ci].members = {p};
    clauses_[ci].copular = true;
    clauses_[ci].has_subject = true;
    std::set<int> taken(vwords.begin(), vwords.end());
    taken.insert(outer);
    if (base(outer) == "csubj" && starts_clause(outer)) {
      clauses_[ci].slots.insert("S");
      open_clause(outer, ci, p, "noun", "subj");
    } else {
      argument(ci, outer, "S");
    }
    for (int k : kids_[p]) {
      if (taken.count(k) || punct(k)) continue;
      if (k < cop || base(k) == "conj" || base(k) == "parataxis" || (base(k) == "cc" && k < cop)) {
        taken.insert(k);
        clause_dependent(ci, p, k);
      }
    }
    clauses_[ci].slots.insert("C");
    arguments_.push_back({tree_.words[p].begin, tree_.words[p].end, "C", true, rel(p)});
    if (has_to_mark(p)) {
      // "The aim was to find out whether …": an infinitive is no clause but one complement, with
      // any clause inside it split off
      int u = new_unit("C", "", ci, p);
      paint_phrase(p, u, ci, false);
      finish_clause(ci);
      return true;
    }
    ClauseInfo inner;
    inner.pred = p;
    inner.parent = ci;
    inner.anchor = cop;
    inner.type = "noun";
    inner.kind = "comp";
    inner.relation = rel(p);
    inner.inner = true;
    inner.excluded = taken;
    clauses_.push_back(inner);
    build_clause(static_cast<int>(clauses_.size()) - 1);
    finish_clause(ci);
    return true;
  }
  return false;
}

void Reader::merge_semi_modals(int ci, std::vector<int>& vwords) {
  // Members: the predicate, and semi-modals merged into the verb group ("used to live", "had to put off").
  std::vector<int> members = {clauses_[ci].pred};
  int pred = clauses_[ci].pred;
  for (int guard = 0; guard < 4; ++guard) {
    int x = -1;
    for (int k : kids_[pred])
      if (rel(k) == "xcomp" && verbal(k) && has_to_mark(k) && k > pred && !excluded_dependent(ci, k)) x = k;
    if (x < 0) break;
    const std::string& l = lemma(pred);
    bool semi = (l == "use" && form(pred) == "used") || (l == "have" && upos(pred) != "AUX" && !has_child(pred, {"obj"})) ||
                l == "ought" || (form(pred) == "going" && has_child(pred, {"aux", "cop"}));
    if (!semi || x - pred > 3) break;
    for (int k : kids_[x])
      if (base(k) == "mark" && form(k) == "to") vwords.push_back(k);
    vwords.push_back(pred);
    pred = x;
    members.push_back(x);
    clauses_[ci].modal = true;
    if (clauses_[ci].modal_word.empty()) clauses_[ci].modal_word = form(pred) == "going" ? "be going to" : form(members[0]) + " to";
  }
  {
    ClauseInfo& c = clauses_[ci];
    c.members = members;
    c.pred = pred;
    c.copular = false;
    for (int k : kids_[pred])
      if (base(k) == "cop" && !excluded_dependent(ci, k)) c.copular = true;
  }
}

void Reader::verb_group(int ci) {
  std::vector<int> vwords;
  merge_semi_modals(ci, vwords);
  const std::vector<int> members = clauses_[ci].members;
  const int pred = clauses_[ci].pred;
  ClauseInfo& c0 = clauses_[ci];
  if (!c0.copular && (verbal(pred) || upos(pred) == "VERB")) vwords.push_back(pred);
  else if (!c0.copular && c0.relation == "root" && xpos(pred).rfind("VB", 0) == 0) vwords.push_back(pred);
  for (int m : members)
    for (int k : kids_[m]) {
      if (excluded_dependent(ci, k)) continue;
      std::string b = base(k);
      if (b == "aux" || b == "cop" || rel(k) == "compound:prt") {
        vwords.push_back(k);
        if (rel(k) == "compound:prt")
          for (int g : kids_[k]) vwords.push_back(g);
      }
      // passive: a passive auxiliary, or a passive subject with a form of be or get before a participle
      if (rel(k) == "aux:pass") clauses_[ci].passive = true;
      if ((rel(k) == "nsubj:pass" || rel(k) == "csubj:pass") && (xpos(m) == "VBN" || upos(m) != "VERB"))
        for (int a : kids_[m])
          if ((base(a) == "aux" || base(a) == "cop") && one_of(lemma(a), {"be", "get"})) clauses_[ci].passive = true;
      if (b == "advmod" && form(k) == "better" && k > 0 && lemma(k - 1) == "have") {
        vwords.push_back(k);
        clauses_[ci].modal = true;
        clauses_[ci].modal_word = "had better";
      }
      // "ought to": the infinitive marker joins the group
      if (b == "mark" && form(k) == "to" && k > 0 && lemma(k - 1) == "ought") vwords.push_back(k);
      // a stranded preposition of a prepositional verb ("the river they depended on")
      if (upos(k) == "ADP" && kids_[k].empty() && k == m + 1 && is_prepositional_verb(lemma(m), form(k)))
        vwords.push_back(k);
      if ((b == "obl" || b == "obj") && is_prepositional_verb(lemma(m), case_word(k))) {
        for (int g : kids_[k])
          if (base(g) == "case" && g == m + 1) vwords.push_back(g);
      }
    }
  std::sort(vwords.begin(), vwords.end());
  // "not" right after the verb group's words joins it
  for (int m : members)
    for (int k : kids_[m])
      if ((base(k) == "advmod" || rel(k) == "aux") && one_of(form(k), {"not", "n't", "nt"}) && k > 0 &&
          std::find(vwords.begin(), vwords.end(), k - 1) != vwords.end())
        vwords.push_back(k);
  std::sort(vwords.begin(), vwords.end());
  vwords.erase(std::unique(vwords.begin(), vwords.end()), vwords.end());
  int vunit = -1;
  if (!vwords.empty()) vunit = new_unit("V", "", ci, pred);
  for (int w : vwords) {
    paint(w, vunit);
    v_words_.insert(w);
  }
  clauses_[ci].verb_words = vwords;
}

// Facts the roles depend on.
void Reader::clause_facts(int ci) {
  const std::vector<int> members = clauses_[ci].members;
  const int pred = clauses_[ci].pred;
  const std::vector<int> vwords = clauses_[ci].verb_words;
  ClauseInfo& c = clauses_[ci];
  for (int m : members)
    for (int k : kids_[m]) {
      if (excluded_dependent(ci, k)) continue;
      if (base(k) == "nsubj" || base(k) == "csubj") c.has_subject = true;
      if (base(k) == "expl") {
        if (lemma(k) == "there") c.there = true;
        c.has_subject = true;
      }
      if (rel(k) == "obj" || rel(k) == "iobj") c.has_object_word = true;
      if (base(k) == "expl" && lemma(k) == "it" && k > m && has_child(m, {"nsubj"})) c.has_object_word = true;
    }
  int subject = child(pred, {"nsubj", "nsubj:pass", "expl"});
  for (int m : members)
    if (subject < 0) subject = child(m, {"nsubj", "nsubj:pass", "expl"});
  int first_v = vwords.empty() ? -1 : vwords.front();
  if (subject >= 0 && first_v >= 0 && first_v < subject && !c.there) c.inverted = true;
  if (cleft_focus_.count(pred)) c.cleft_frame = true;
  // "It is (high) time that we left" says when, it is no cleft
  if (c.copular && subject >= 0 && lemma(subject) == "it" && (nominal(pred) || !case_word(pred).empty()) &&
      lemma(pred) != "time") {
    for (int k : kids_[pred])
      if (k > pred && (rel(k) == "acl:relcl" || base(k) == "ccomp" || base(k) == "advcl" || base(k) == "acl") &&
          starts_clause(k)) {
        int first = first_real_word(k);
        if (one_of(form(first), {"who", "that", "which", "whom"})) c.cleft_frame = true;
      }
  }
}

// The fronted free relative: "what" is S, O or C of this clause.
void Reader::fronted_free_relative(int ci) {
  const std::vector<int> members = clauses_[ci].members;
  const int pred = clauses_[ci].pred;
  if (clauses_[ci].fronted >= 0) {
    int w = clauses_[ci].fronted;
    ClauseInfo& c = clauses_[ci];
    std::string role;
    if (!c.has_subject) {
      role = "S";
      c.has_subject = true;
    } else if (c.copular || (lemma(pred) == "be" && !has_child(pred, {"obj"}))) {
      role = "C";
    } else {
      role = "O";
      c.has_object_word = true;
    }
    int u = new_unit(role, "", ci, w);
    paint(w, u);
    for (int k : kids_[w])
      if (k != clauses_[ci].pred && k != members.front() && !punct(k) && k < w) paint_phrase(k, u, ci, false);
    clauses_[ci].slots.insert(role);
    clauses_[ci].connector = form(w);
    clauses_[ci].connector_words = {w};
  }
}

// The predicate read as the clause's complement; true when it has neither verb nor copula.
bool Reader::clause_complement(int ci) {
  const int pred = clauses_[ci].pred;
  // The complement of a copular clause.
  if (clauses_[ci].copular) {
    if (is_free_relative(form(pred)) && nominal(pred) && has_child(pred, {"acl:relcl"})) {
      int relcl = child(pred, {"acl:relcl"});
      clauses_[ci].slots.insert("C");
      arguments_.push_back({tree_.words[relcl].begin, tree_.words[relcl].end, "C", true, rel(pred)});
      open_clause(relcl, ci, pred, "noun", "comp", pred);
    } else {
      int u = new_unit("C", "", ci, pred);
      paint_predicate(pred, u, ci);
      clauses_[ci].slots.insert("C");
      arguments_.push_back({tree_.words[pred].begin, tree_.words[pred].end, "C", false, rel(pred)});
    }
  }

  // A predicate with neither verb nor copula (a verbless fragment, or a tree that lost its verb):
  // the word and its own modifiers make one part, a complement when something is said of a subject.
  bool verbless = !clauses_[ci].copular && clauses_[ci].verb_words.empty() && unit_of_[pred] < 0;
  if (verbless) {
    int u = new_unit(has_child(pred, {"nsubj", "nsubj:pass"}) ? "C" : "OTHER", "", ci, pred);
    paint_predicate(pred, u, ci);
    if (units_[u].role == "C") clauses_[ci].slots.insert("C");
  }
  return verbless;
}

// Every other dependent of the members.
void Reader::clause_dependents(int ci, bool verbless) {
  const std::vector<int> members = clauses_[ci].members;
  const int pred = clauses_[ci].pred;
  for (int m : members)
    for (int d : kids_[m]) {
      if (excluded_dependent(ci, d)) continue;
      if (std::find(members.begin(), members.end(), d) != members.end()) continue;
      if (v_words_.count(d) || punct(d) || d == clauses_[ci].fronted) continue;
      if ((clauses_[ci].copular || verbless) && m == pred && !clause_level_of_predicate(ci, pred, d)) continue;
      clause_dependent(ci, m, d);
    }
  // words the parser hung from an auxiliary or copula belong to the clause as well
  for (int w : clauses_[ci].verb_words) {
    if (std::find(members.begin(), members.end(), w) != members.end()) continue;
    std::vector<int> stray = kids_[w];
    for (int d : stray) {
      if (v_words_.count(d) || punct(d) || unit_of_[d] >= 0 || excluded_dependent(ci, d)) continue;
      clause_dependent(ci, pred, d);
    }
  }
}

}  // namespace parsolet::engine::grammar
