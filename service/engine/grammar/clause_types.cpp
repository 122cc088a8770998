// Clause types: a new clause opened with the type its subordinator gives it, and, once read, its
// tense and aspect, its connector and the kind of a relative clause.
#include "engine/grammar/reader.hpp"

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace parsolet::engine::grammar {

// "I think", "I believe", set off by commas: a comment, not a clause.
bool Reader::parenthetical_clause(int d) const {
  std::vector<int> words;
  collect(d, words);
  int real = 0;
  for (int w : words)
    if (!punct(w)) ++real;
  if (real > 3) return false;
  if (has_child(d, {"obj", "ccomp", "xcomp"})) return false;
  int b = span_begin(d), e = span_end(d);
  bool comma_before = b > 0 && punct(b - 1), comma_after = e + 1 < n_ && punct(e + 1);
  bool inner = b > 0 && e + 1 < n_;
  return (comma_before || comma_after || (punct(b) || punct(e))) && (inner || real <= 3);
}

// The multiword subordinator ending or starting at the mark word, if any.
std::string Reader::subordinator_at(int mark, std::vector<int>& words) const {
  std::string best;
  int best_from = mark, best_to = mark;
  for (const char* item : kSubordinators) {
    std::vector<std::string> parts;
    std::string s = item;
    std::size_t pos = 0;
    while (true) {
      auto space = s.find(' ', pos);
      parts.push_back(s.substr(pos, space == std::string::npos ? std::string::npos : space - pos));
      if (space == std::string::npos) break;
      pos = space + 1;
    }
    int len = static_cast<int>(parts.size());
    for (int start = mark - len + 1; start <= mark; ++start) {
      if (start < 0 || start + len > n_) continue;
      bool match = true;
      for (int j = 0; j < len && match; ++j) match = form(start + j) == parts[j];
      if (match && len > static_cast<int>(best_to - best_from + 1)) {
        best = item;
        best_from = start;
        best_to = start + len - 1;
      }
    }
  }
  if (best.empty()) {
    words = {mark};
    return form(mark);
  }
  words.clear();
  for (int j = best_from; j <= best_to; ++j) words.push_back(j);
  return best;
}

// The noun a clause starting at `first` relates to, when it opens with a relative word right after
// that noun ("the woman whose dog …", "the afternoon on which …", "the house where …"); else -1.
int Reader::relative_start(int first) const {
  int w = first;
  if (upos(w) == "ADP" && w + 1 < n_ && one_of(form(w + 1), {"which", "whom", "whose"})) ++w;
  if (!one_of(form(w), {"who", "whom", "whose", "which", "where", "why"})) return -1;
  int before = first - 1;
  while (before >= 0 && punct(before)) --before;
  if (before < 0 || !(upos(before) == "NOUN" || upos(before) == "PROPN" || (upos(before) == "PRON" &&
                                                                               !one_of(form(before), {"it"}))))
    return -1;
  return before;
}

int Reader::open_clause(int pred, int parent, int anchor, const std::string& type_in, const std::string& kind_in,
                        int fronted) {
  // The subordinator says more about a clause than the relation the parser hung it by.
  std::string type = type_in, kind = kind_in;
  if (fronted < 0 && type != "main") retype_by_subordinator(pred, parent, fronted, anchor, type, kind);
  ClauseInfo c;
  c.pred = pred;
  c.parent = parent;
  c.anchor = anchor;
  c.type = type;
  c.kind = kind;
  c.fronted = fronted;
  c.relation = rel(pred);
  clauses_.push_back(c);
  int id = static_cast<int>(clauses_.size()) - 1;
  build_clause(id);
  if (clauses_[id].type == "noun" && clauses_[id].kind == "subj" && parent >= 0 && it_subject(parent) &&
      pred > clauses_[parent].pred) {
    clauses_[id].extraposed = true;
    extraposition_ = true;
  }
  return id;
}

// The subordinator says what a clause is when the relation the parser hung it by does not.
void Reader::retype_by_subordinator(int pred, int parent, int fronted, int& anchor, std::string& type,
                                    std::string& kind) const {
  std::string mark;
  int mark_word = -1;
  for (int k : kids_[pred])
    if (base(k) == "mark" && k < pred && mark.empty()) {
      mark = form(k);
      mark_word = k;
    }
  // "now that", "provided that", "so that": a subordinator of several words ending in "that"
  // opens an adverbial clause
  std::vector<int> subordinator_words;
  const std::string subordinator = mark_word >= 0 ? subordinator_at(mark_word, subordinator_words) : "";
  const bool adverbial_that = mark == "that" && subordinator.size() > 5 &&
                              subordinator.compare(subordinator.size() - 5, 5, " that") == 0;
  int first = first_real_word(pred);
  int h = head_[pred];
  const bool so_such = so_or_such_before(pred, first, mark);
  // "depend on what the staff prefer", "worried about how it ends": a wh-clause after a
  // preposition is that preposition's object, a noun clause
  const bool after_preposition =
      mark_word >= 0 && mark_word + 1 < n_ &&
      one_of(mark, {"on", "about", "of", "in", "for", "with", "at", "from", "upon", "to", "over"}) &&
      one_of(form(mark_word + 1), {"what", "whatever", "who", "whom", "whoever", "which", "whether", "how", "why",
                                   "where", "when"});
  if (after_preposition) {
    type = "noun";
    kind = "obj";
  } else if (one_of(mark, {"if", "unless"}) && h >= 0 &&
             (span_end(pred) < h || mark == "unless" ||
              !one_of(lemma(h), {"ask", "wonder", "know", "see", "check", "doubt", "decide", "question", "care",
                                 "mind", "tell", "remember", "matter", "determine", "learn", "inquire", "enquire",
                                 "consider", "sure", "unsure", "certain", "uncertain", "clear", "unclear", "find",
                                 "say", "show", "test", "discover", "notice", "guess", "imagine", "forget"}))) {
    // an if-clause before the clause it belongs to is its condition, never its object
    type = "adverbial";
    kind = "";
  } else if (one_of(mark, {"because", "although", "though", "unless", "whereas", "until", "till", "once", "than", "lest",
                    "whilst"}) || adverbial_that ||
      (mark.empty() && one_of(form(first), {"wherever", "whenever"})) ||
      (one_of(mark, {"since", "while", "before", "after", "as"}) && type != "adjective")) {
    type = "adverbial";
    kind = "";
  } else if ((mark == "that" || (mark.empty() && form(first) == "that")) && so_such) {
    // "so thick that …", "such a persuasive speech that …": a clause of result
    type = "adverbial";
    kind = "";
  } else if ((mark.empty() && one_of(form(first), {"however", "whatever", "whoever", "whichever"}) &&
              type == "adjective") ||
             (form(first) == "however" && first + 1 < n_ && one_of(upos(first + 1), {"ADJ", "ADV"}))) {
    // "However hard she tried, …": a clause of concession
    type = "adverbial";
    kind = "";
  } else if (type == "adjective" && h >= 0 && upos(h) == "ADJ" && !nominal(h)) {
    // relative clauses modify nouns; after an adjective the clause is its content ("unclear who …")
    type = "noun";
    kind = parent >= 0 && it_subject(parent) ? "subj" : "obj";
  } else if (mark == "that" && type == "adjective" && fronted < 0 && !(h >= 0 && lemma(h) == "time")) {
    // a relative "that" is a pronoun of the clause; as a subordinator it opens a content clause
    type = "noun";
    kind = "appos";
  } else if (mark == "that" && first == 0 && type != "main") {
    // "That some bacteria can survive … was considered impossible"
    type = "noun";
    kind = "subj";
  } else if (type != "adjective" && mark.empty() && relative_start(first) >= 0) {
    // a relative word right after a noun opens a relative clause, whatever the parser hung it from
    anchor = relative_start(first);
    type = "adjective";
    kind = "";
  } else if (mark == "whether" && type == "adverbial") {
    type = "noun";
    kind = "obj";
  } else if (type == "adverbial" && h >= 0 && nominal(h) && mark.empty() &&
             (one_of(form(first), {"who", "whom", "whose", "which", "where"}) ||
              (upos(first) == "ADP" && first + 1 < n_ && one_of(form(first + 1), {"which", "whom", "whose"})))) {
    type = "adjective";
    kind = "";
  } else if (type == "noun" && kind != "subj" && (mark == "that" || mark.empty()) && h >= 0 &&
             nominal(h) && one_of(form(first), {"who", "whom", "whose", "which"})) {
    type = "adjective";
    kind = "";
  }
}

// "so" or "such" before the that-clause starting at `first`, which makes it a clause of result.
bool Reader::so_or_such_before(int pred, int first, const std::string& mark) const {
  int h = head_[pred];
  bool so_such = false;
  if (h >= 0)
    for (int k : kids_[h])
      if (one_of(form(k), {"so", "such"}) && k < pred) so_such = true;
  // "so clearly that …", "so many people standing outside … that …": "so" before an adjective,
  // adverb or quantity word, or "such", earlier in the clause the that-clause hangs in
  // "Such was the anger over the decision that …": fronted, "such" or "so" reaches the that-clause
  // whatever the parser hung it from
  const int opening = first_real_word(0) == 0 && punct(0) ? 1 : 0;
  if (!so_such && (mark == "that" || form(first) == "that") && opening < first && one_of(form(opening), {"such", "so"}) &&
      opening + 1 < n_ && (lemma(opening + 1) == "be" || one_of(upos(opening + 1), {"ADJ", "ADV"}))) {
    so_such = true;  // the first that-clause after it only
    for (int k = opening + 1; k < first; ++k) so_such = so_such && form(k) != "that";
  }
  if (h >= 0 && !so_such && (mark == "that" || form(first) == "that"))
    for (int k = first - 1; k >= 0 && k >= span_begin(h) - 8 && !so_such; --k)
      if ((shares_clause(k, pred) || k + 2 == first) &&
          ((form(k) == "so" && k + 1 < first &&
            (one_of(upos(k + 1), {"ADJ", "ADV"}) || one_of(form(k + 1), {"many", "much", "few", "little"}))) ||
           form(k) == "such"))
        so_such = !one_of(lemma(h), {"say", "tell", "think", "know", "believe", "feel", "hope", "claim", "report",
                                     "suggest", "show", "realise", "realize", "notice", "admit", "agree", "decide",
                                     "insist", "announce", "argue", "expect", "fear", "hear", "learn", "promise",
                                     "reply", "understand", "warn", "discover", "remember", "forget", "mean"}) &&
                  !is_content_noun(lemma(h));
  return so_such;
}

void Reader::finish_clause(int ci) {
  ClauseInfo& c = clauses_[ci];
  const auto& v = c.verb_words;
  // finiteness, tense and aspect from the verb group
  c.finite = c.relation == "root" || starts_clause(c.members.front()) || rel(c.members.front()) == "acl:relcl";
  for (std::size_t i = 0; i < v.size(); ++i) {
    int w = v[i];
    if (xpos(w) == "MD" || (listed(kModals, form(w)) && upos(w) == "AUX")) {
      c.modal = true;
      if (c.modal_word.empty()) c.modal_word = form(w) == "ca" ? "can" : form(w) == "wo" ? "will" : form(w);
    }
    if (lemma(w) == "have" && base(w) == "aux") {
      for (std::size_t j = i + 1; j < v.size(); ++j)
        if (xpos(v[j]) == "VBN") {
          c.perfect = true;
          break;
        }
    }
    bool ing = xpos(w) == "VBG" || (upos(w) == "VERB" && form(w).size() > 4 &&
                                    form(w).compare(form(w).size() - 3, 3, "ing") == 0);
    // "is going to visit": the semi-modal "be going to", no progressive
    const bool going_to = form(w) == "going" && w + 1 < n_ && form(w + 1) == "to" && i + 1 < v.size();
    if (ing && !going_to) {
      bool be_before = false;
      for (std::size_t j = 0; j < i; ++j)
        if (lemma(v[j]) == "be") be_before = true;
      if (be_before) c.progressive = true;
    }
  }
  // a copular clause: the cop's -ing form ("is being silly") counts as well, predicative -ing does not
  if (c.copular) {
    int cop = child(c.pred, {"cop"});
    if (cop >= 0 && xpos(cop) == "VBG") c.progressive = true;
  }
  if (c.fronted < 0 && c.connector.empty() && c.type == "adjective") {
    // relative word at the front of the clause
    int first = first_real_word(c.pred);
    if (is_relative_pronoun(form(first)) || is_wh_adverb(form(first))) {
      c.connector = form(first);
      c.connector_words = {first};
    }
  }
  if (c.fronted < 0 && c.connector.empty() && c.type == "noun") {
    int first = first_real_word(c.pred);
    if (is_relative_pronoun(form(first)) || is_wh_adverb(form(first))) {
      c.connector = form(first);
      c.connector_words = {first};
    }
  }
  if (c.connector.empty() && c.type == "adverbial") {
    int first = first_real_word(c.pred);
    if (one_of(form(first), {"however", "whatever", "whoever", "wherever", "whenever"})) {
      c.connector = form(first);
      c.connector_words = {first};
    }
  }
  if (c.type == "adjective" && c.kind != "cleft") {
    int first = first_real_word(c.pred);
    if (!c.connector_words.empty()) first = std::min(first, c.connector_words.front());
    bool comma = first > 0 && punct(first - 1) && form(first - 1) == ",";
    c.kind = comma ? "nonrestrictive" : "restrictive";
    if (c.parent >= 0 && clauses_[c.parent].cleft_frame && c.anchor == clauses_[c.parent].pred) c.kind = "cleft";
  }
  if (c.type != "adjective" && c.type != "main" && c.parent >= 0 && clauses_[c.parent].cleft_frame &&
      c.anchor == clauses_[c.parent].pred && c.pred > c.anchor &&
      one_of(form(first_real_word(c.pred)), {"who", "that", "which", "whom"})) {
    c.type = "adjective";
    c.kind = "cleft";
  }
  if (c.kind == "cleft") cleft_ = true;
}

}  // namespace parsolet::engine::grammar
