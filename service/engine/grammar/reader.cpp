// The reading of one sentence, stage by stage: the tree's repairs (repairs.cpp, run by the
// constructor), the clauses from the roots down with the roles of their parts (clauses.cpp,
// clause_types.cpp, roles.cpp, complements.cpp, adverbials.cpp), the segments, clause ids and
// patterns (here), the constructions (constructions.cpp) and the notes (notes.cpp); and the signs
// that the reading is unsure.
#include "engine/grammar/reader.hpp"

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace parsolet::engine::grammar {

// Signs that the reading is wrong somewhere that matters: words left outside the tree, a verb in
// the sentence but a noun at its root, two subjects on one word, a finite clause left without its
// subject, or the parser's doubt — little belief in one core attachment, or much doubt summed over
// the core words or over the whole sentence. The sums were chosen on the development sentences: the
// line falls on about half of the sentences read wrongly and on one in sixteen of those read right.
bool Reader::weak_tree() const {
  if (odd_) return true;
  bool has_verb = false;
  for (int i = 0; i < n_; ++i)
    if (upos(i) == "VERB" || xpos(i).rfind("VB", 0) == 0) has_verb = true;
  for (int i = 0; i < n_; ++i) {
    if (head_[i] < 0 && !punct(i) && has_verb && !verbal(i) && !has_child(i, {"cop"})) return true;
    int subjects = 0;
    for (int k : kids_[i])
      if (rel(k) == "nsubj" || rel(k) == "nsubj:pass") ++subjects;
    if (subjects > 1) return true;
  }
  for (const auto& c : clauses_)
    if (!c.id.empty() && !c.has_subject && !c.imperative && !c.coordinated && c.type != "adjective" && c.fronted < 0)
      return true;
  return weakest_core() < kWeakTree || doubt(core_words()) >= kCoreDoubt || doubt(all_words()) >= kSentenceDoubt;
}

// The parser's doubt about words: the sum of -log of its belief in each word's head or relation,
// whichever is the smaller.
double Reader::doubt(const std::vector<int>& words) const {
  double sum = 0;
  for (int w : words) {
    const double belief = std::min<double>(tree_.words[w].head_probability, tree_.words[w].relation_probability);
    sum -= std::log(std::max(belief, 1e-6));
  }
  return sum;
}

// The words that decide the reading: clause predicates and the heads of core parts.
std::vector<int> Reader::core_words() const {
  std::set<int> core;
  for (const auto& c : clauses_) {
    if (c.pred >= 0) core.insert(c.pred);
    core.insert(c.members.begin(), c.members.end());
  }
  for (const auto& u : units_)
    if (one_of(u.role, {"S", "O", "IO", "DO", "C", "OC"}) && u.head >= 0) core.insert(u.head);
  return {core.begin(), core.end()};
}

std::vector<int> Reader::all_words() const {
  std::vector<int> words(n_);
  for (int i = 0; i < n_; ++i) words[i] = i;
  return words;
}

double Reader::weakest_core() const {
  double weakest = 1.0;
  auto look = [&](int w) {
    if (w < 0 || w >= n_) return;
    weakest = std::min<double>(weakest, std::min(tree_.words[w].head_probability, tree_.words[w].relation_probability));
  };
  for (const auto& c : clauses_) {
    look(c.pred);
    for (int w : c.members) look(w);
  }
  for (const auto& u : units_)
    if (one_of(u.role, {"S", "O", "IO", "DO", "C", "OC"})) look(u.head);
  return weakest;
}

// The stages after the repairs, in the order they run.
SchoolGrammar Reader::read() {
  SchoolGrammar out;
  out.result.kind = "sentence";
  if (n_ == 0) return out;
  main_clauses();
  leftover_words();
  attach_punctuation();
  comment_phrases();
  const std::vector<int> order = clause_ids();
  const bool question = ends_in_question_mark();
  clause_patterns();
  imperatives(question);
  find_moods();
  AnalysisResult& result = out.result;
  segments(result);
  output_clauses(order, out);
  finite_verb_anywhere(out);
  question_ = question;
  constructions(result);
  result.notes = notes(result);
  out.uncertain = weak_tree();
  inner_arguments();
  out.arguments = arguments_;
  return out;
}

void Reader::main_clauses() {
  // main clauses from the roots
  std::vector<int> roots;
  for (int i = 0; i < n_; ++i)
    if (head_[i] < 0 && !punct(i)) roots.push_back(i);
  if (roots.size() != 1) odd_ = true;
  for (std::size_t r = 0; r < roots.size(); ++r) {
    ClauseInfo c;
    c.pred = roots[r];
    c.type = "main";
    c.relation = "root";
    c.coordinated = r > 0;
    c.semicolon = r > 0;
    clauses_.push_back(c);
    build_clause(static_cast<int>(clauses_.size()) - 1);
  }
}

void Reader::leftover_words() {
  // words left over (odd attachments) go with the word before them, or after
  for (int i = 0; i < n_; ++i)
    if (unit_of_[i] < 0 && !punct(i)) {
      odd_ = true;
      int j = i - 1;
      while (j >= 0 && (unit_of_[j] < 0 || punct(j))) --j;
      if (j >= 0) unit_of_[i] = unit_of_[j];
    }
  for (int i = n_ - 1; i >= 0; --i)
    if (unit_of_[i] < 0 && !punct(i)) {
      int j = i + 1;
      while (j < n_ && unit_of_[j] < 0) ++j;
      unit_of_[i] = j < n_ ? unit_of_[j] : new_unit("MOD", "状语", 0, i);
    }
}

void Reader::attach_punctuation() {
  // punctuation: with the word before it; opening marks at the start go with the next word
  for (int i = 0; i < n_; ++i)
    if (punct(i)) {
      int j = i - 1;
      while (j >= 0 && punct(j)) --j;
      if (j >= 0) unit_of_[i] = unit_of_[j];
    }
  for (int i = n_ - 1; i >= 0; --i)
    if (unit_of_[i] < 0) unit_of_[i] = i + 1 < n_ ? unit_of_[i + 1] : (units_.empty() ? new_unit("MOD", "状语", 0, i) : 0);
}

void Reader::comment_phrases() {
  // comment phrases set off by commas are parenthetical
  for (int u = 0; u < static_cast<int>(units_.size()); ++u) {
    if (units_[u].role != "MOD" || units_[u].mod_type != "状语") continue;
    int from = -1, to = -1;
    for (int i = 0; i < n_; ++i)
      if (unit_of_[i] == u && !punct(i)) {
        if (from < 0) from = i;
        to = i;
      }
    if (from < 0) continue;
    std::string words;
    for (int i = from; i <= to; ++i) words += (i > from ? " " : "") + form(i);
    bool commas = (to + 1 < n_ && form(to + 1) == ",") || (from > 0 && form(from - 1) == ",");
    if (commas && is_comment_phrase(words)) units_[u].mod_type = "插入语";
  }
}

std::vector<int> Reader::clause_ids() {
  // clause ids: the first main clause is c1, the rest by their first segment
  for (int i = 0; i < n_; ++i) {
    int c = units_[unit_of_[i]].clause;
    if (c >= 0 && c < static_cast<int>(clauses_.size()) && !punct(i))
      clauses_[c].first_word = std::min(clauses_[c].first_word, i);
  }
  std::vector<int> order;
  for (int c = 0; c < static_cast<int>(clauses_.size()); ++c)
    if (clauses_[c].first_word != INT_MAX) order.push_back(c);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    bool first_a = a == 0, first_b = b == 0;
    if (first_a != first_b) return first_a;
    return clauses_[a].first_word < clauses_[b].first_word;
  });
  for (std::size_t k = 0; k < order.size(); ++k) clauses_[order[k]].id = "c" + std::to_string(k + 1);
  return order;
}

// The id of clause c, or of the nearest clause above it that has one.
std::string Reader::clause_id(int c) const {
  while (c >= 0 && c < static_cast<int>(clauses_.size()) && clauses_[c].id.empty()) c = clauses_[c].parent;
  return c >= 0 && c < static_cast<int>(clauses_.size()) ? clauses_[c].id : std::string("c1");
}

bool Reader::ends_in_question_mark() const {
  std::size_t e = tree_.text.find_last_not_of(" \t\r\n\"'”’)");
  return e != std::string::npos && tree_.text[e] == '?';
}

void Reader::clause_patterns() {
  // gapped elements and the pattern
  for (auto& c : clauses_) {
    bool has_rel_word = false;
    for (int u = 0; u < static_cast<int>(units_.size()); ++u)
      if (units_[u].clause == &c - &clauses_[0] && (units_[u].role == "S" || units_[u].role == "O") &&
          units_[u].head >= 0 && is_relative_pronoun(form(units_[u].head)))
        has_rel_word = true;
    if (!c.slots.count("S") && c.has_subject) c.slots.insert("S");
    bool nothing_after = !c.slots.count("O") && !c.slots.count("DO") && !c.slots.count("C") &&
                         !c.slots.count("IO") && !c.slots.count("OC");
    int m = c.pred;
    if (c.type == "adjective" && c.kind != "cleft" && !has_rel_word && nothing_after && !c.copular &&
        !c.passive && (c.connector.empty() || c.connector == "that") &&
        (c.slots.count("S") || c.has_subject)) {
      int last = span_end(m);
      bool stranded = upos(last) == "ADP" || rel(last) == "compound:prt";
      if (stranded || listed(kTransitiveVerbs, lemma(m)) || c.slots.count("OC")) c.slots.insert("O");
    }
    if (c.type == "adverbial" && (c.connector == "than" || c.connector == "as") && nothing_after) {
      if (lemma(m) == "be" || c.verb_words.empty() || lemma(c.verb_words.back()) == "be") c.slots.insert("C");
      else c.slots.insert("O");  // "than I had expected", "than the hall could hold", "than they did"
    }
    if (c.type == "adverbial" && c.connector == "than" && c.slots.count("OC") && !c.slots.count("O"))
      c.slots.insert("O");
    std::string pattern;
    if (c.slots.count("IO") || (c.slots.count("DO") && c.slots.count("O"))) pattern = "SVOO";
    else if ((c.slots.count("O") || c.slots.count("DO")) && c.slots.count("OC")) pattern = "SVOC";
    else if (c.slots.count("O") || c.slots.count("DO")) pattern = "SVO";
    else if (c.slots.count("C")) pattern = "SVC";
    else pattern = "SV";
    c.pattern = c.verb_words.empty() ? "" : pattern;  // a verbless fragment has no clause pattern
  }
}

void Reader::imperatives(bool question) {
  for (auto& c : clauses_) {
    // imperatives: a main clause with no subject whose verb group starts with a base form
    // (a lone verb, or a lower-case verb phrase with no final stop, is a dictionary entry, not a command)
    bool sentence_like = n_ > 1 && (starts_upper() ||
                                    punct(n_ - 1));
    if (c.type == "main" && !c.has_subject && !question && !c.verb_words.empty() && sentence_like) {
      int first = c.verb_words.front();
      bool base_form = xpos(first) == "VB" || (lemma(first) == "do" && xpos(first) == "VBP");
      bool shared_subject = c.coordinated && !c.semicolon;
      if (shared_subject) {
        // "… and wait here" after an imperative is one too; after a statement it shares the subject
        base_form = base_form && c.conj_of >= 0 && clauses_[c.conj_of].imperative;
      }
      if (base_form) c.imperative = true;
    }
  }
}

void Reader::segments(AnalysisResult& result) {
  // segments
  std::vector<int> starts;
  std::size_t covered = 0;
  for (int i = 0; i < n_; ++i)
    if (i == 0 || unit_of_[i] != unit_of_[i - 1]) starts.push_back(i);
  for (std::size_t s = 0; s < starts.size(); ++s) {
    int from = starts[s];
    // byte ranges are trusted only as far as they stay inside the text and in order
    std::size_t begin = s == 0 ? 0 : std::min(tree_.words[from].begin, tree_.text.size());
    begin = std::max(begin, covered);
    std::size_t end = s + 1 < starts.size() ? tree_.words[starts[s + 1]].begin : tree_.text.size();
    end = std::min(std::max(end, begin), tree_.text.size());
    covered = end;
    std::string text = tree_.text.substr(begin, end - begin);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    std::size_t lead = text.find_first_not_of(" \t\r\n");
    text = lead == std::string::npos ? std::string() : text.substr(lead);
    const Unit& u = units_[unit_of_[from]];
    Segment seg;
    seg.text = text;
    seg.role = u.role;
    seg.clause_id = clause_id(u.clause);
    if (u.role == "MOD") {
      seg.mod_type = u.mod_type.empty() ? "状语" : u.mod_type;
      if (u.head >= 0 && head_[u.head] >= 0) seg.modifies = word_text(head_[u.head]);
    }
    seg.note = u.note;
    if (!text.empty()) result.segments.push_back(seg);
  }
}

void Reader::output_clauses(const std::vector<int>& order, SchoolGrammar& out) {
  AnalysisResult& result = out.result;
  // clauses
  for (int k : order) {
    ClauseInfo& c = clauses_[k];
    Clause out_clause;
    out_clause.id = c.id;
    out_clause.parent_id = c.type == "main" ? "" : clause_id(c.parent);
    out_clause.clause_type = c.type;
    out_clause.connector = c.connector;
    if (c.type == "adverbial" && c.connector.empty() && c.inverted) out_clause.connector = "";
    std::string verbs;
    for (const auto& seg : result.segments)
      if (seg.role == "V" && seg.clause_id == c.id) {
        std::string t;
        for (char ch : seg.text)
          if (!std::ispunct(static_cast<unsigned char>(ch)) || ch == '\'' || ch == '-') t += ch;
        while (!t.empty() && t.back() == ' ') t.pop_back();
        verbs += (verbs.empty() ? "" : " ") + lower(t);
      }
    out_clause.main_verb = verbs;
    out_clause.verb_type = verb_type(c);
    out_clause.function = function_of(c);
    out_clause.pattern = c.pattern;
    result.clauses.push_back(out_clause);
    for (int w : c.verb_words)
      if (c.finite && verbal(w) &&
          (finite_form(w) || c.imperative ||
           (upos(w) == "VERB" && c.has_subject && !one_of(xpos(w), {"VB", "VBG", "VBN"}))))
        out.has_finite_verb = true;
  }
}

void Reader::finite_verb_anywhere(SchoolGrammar& out) {
  // a finite form anywhere, or a verb with a subject of its own in a text written as a sentence
  bool sentence_like = n_ > 1 && (starts_upper() ||
                                  punct(n_ - 1));
  for (int i = 0; i < n_; ++i) {
    if (verbal(i) && finite_form(i)) out.has_finite_verb = true;
    if (sentence_like && upos(i) == "VERB" && has_child(i, {"nsubj", "nsubj:pass"})) out.has_finite_verb = true;
  }
}

// Subjects and objects of verbs inside a phrase kept whole ("to replace retiring
// jurists", "killing several people"): the phrase stays one segment, but its
// verb's own arguments are still arguments.
void Reader::inner_arguments() {
  std::set<int> clause_heads;
  for (const auto& c : clauses_) {
    if (c.pred >= 0) clause_heads.insert(c.pred);
    for (int m : c.members) clause_heads.insert(m);
  }
  std::set<std::size_t> taken;
  for (const auto& a : arguments_) taken.insert(a.begin);
  for (int d = 0; d < n_; ++d) {
    bool subject = rel(d) == "nsubj" || rel(d) == "nsubj:pass", object = rel(d) == "obj";
    if (!subject && !object) continue;
    int h = head_[d];
    if (h < 0 || clause_heads.count(h) || taken.count(tree_.words[d].begin)) continue;
    arguments_.push_back({tree_.words[d].begin, tree_.words[d].end, subject ? "S" : "O", false, rel(d)});
    taken.insert(tree_.words[d].begin);
  }
}

}  // namespace parsolet::engine::grammar

namespace parsolet::engine {

SchoolGrammar describe_sentence(const DependencyTree& tree) {
  grammar::Reader reader(tree);
  return reader.read();
}

}  // namespace parsolet::engine
