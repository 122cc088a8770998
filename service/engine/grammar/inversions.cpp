// Inversion: the verb (or its auxiliary) before the subject after something fronted. The parser,
// which saw few of these, reads the subject as an object ("Here comes the bus"), the auxiliary as the
// main verb with the subject its object and the main verb its complement ("Never had the driver
// seen …"), or the fronted complement as the subject ("So loud was the music that …"). These
// repairs give the tree the shape of the plain clause, with the subject after its verb.
#include "engine/grammar/reader.hpp"

namespace parsolet::engine::grammar {
namespace {

// Words that, in a fronted adverbial, turn the clause around: negative and limiting words ("No
// sooner", "Under no circumstances", "Only then", "Little did …").
bool negative_opener(const std::string& w) {
  return one_of(w, {"never", "hardly", "scarcely", "barely", "seldom", "rarely", "little", "nowhere", "only",
                    "not", "nor", "neither", "no"});
}

// Words that come first in an inverted clause: auxiliaries, modals and forms of be, have and do.
bool operator_word(const std::string& form) {
  return one_of(form, {"had", "has", "have", "did", "does", "do", "was", "were", "is", "are", "am", "should", "could",
                       "would", "will", "can", "may", "might", "must", "shall"});
}

}  // namespace

// Everything before word a, from the sentence's first word, is one adverbial hung from a (no subject,
// no other clause), and it holds a negative or limiting word: "Never", "Only after the inspection",
// "Under no circumstances".
bool Reader::fronted_negative(int a) const {
  int first = 0;
  while (first < a && punct(first)) ++first;
  if (first >= a) return false;
  bool negative = false;
  for (int k = first; k < a; ++k) {
    if (punct(k)) continue;
    int top = k;
    while (top >= 0 && head_[top] != a) top = head_[top];
    if (top < 0 || !one_of(base(top), {"advmod", "obl", "advcl", "cc"})) return false;
    negative = negative || negative_opener(form(k));
  }
  return negative;
}

// "Never have I heard such a story", "Hardly had we sat down when …", "Only
// then did I understand …": an auxiliary read as the main verb, right after a fronted negative or
// limiting adverbial, with a noun phrase after it and a verb after that which depends on it.
void Reader::inverted_auxiliary() {
  for (int a = 1; a < n_; ++a) {
    if (!operator_word(form(a)) || !verbal(a) || (head_[a] >= 0 && one_of(base(a), {"aux", "aux:pass", "cop"})))
      continue;
    if (!fronted_negative(a)) continue;
    int noun = -1;
    for (int k : kids_[a])
      if (k > a && nominal(k) && one_of(base(k), {"obj", "nsubj", "iobj", "expl"}) && first_real_word(k) == a + 1) noun = k;
    if (noun < 0 || (has_child(a, {"nsubj"}) && child(a, {"nsubj"}) != noun)) continue;
    int verb = -1;
    for (int k : kids_[a])
      if (k > noun && upos(k) == "VERB" && one_of(xpos(k), {"VB", "VBN", "VBG"}) &&
          one_of(base(k), {"xcomp", "ccomp", "conj", "advcl", "parataxis", "dep"}) && !has_child(k, {"nsubj", "mark"}))
        verb = k;
    for (int k : kids_[noun])
      if (verb < 0 && k > noun && upos(k) == "VERB" && one_of(xpos(k), {"VB", "VBN", "VBG"}) && base(k) == "acl")
        verb = k;
    if (verb < 0) continue;
    const bool passive = lemma(a) == "be" && xpos(verb) == "VBN";
    move(verb, head_[a], rel_[a]);
    for (int k : std::vector<int>(kids_[a]))
      if (k != noun) move(k, verb, rel_[k]);
    move(noun, verb, passive ? "nsubj:pass" : "nsubj");
    upos_[a] = "AUX";
    move(a, verb, passive ? "aux:pass" : "aux");
  }
}

// "Here comes the bus", "Across the field walked an old farmer", "Down came the rain": a verb
// with no subject, after a fronted place or direction adverbial, whose "object" is the subject.
void Reader::inverted_subject() {
  for (int v = 1; v < n_; ++v) {
    // (a root -ed form with no auxiliary is the past, whatever the tagger said)
    const bool finite = one_of(xpos(v), {"VBZ", "VBD", "VBP"}) || (xpos(v) == "VBN" && head_[v] < 0 && !has_child(v, {"aux"}));
    if (upos(v) != "VERB" || !finite ||
        has_child(v, {"nsubj", "nsubj:pass", "expl", "csubj", "iobj", "xcomp", "ccomp"}))
      continue;
    const int o = child(v, {"obj"});
    // a personal pronoun does not come after the verb ("Here it comes"; "As always, thank you")
    if (o < 0 || o < v || !nominal(o) || upos(o) == "PRON" || (v > 0 && punct(v - 1))) continue;
    int first = 0;
    while (first < n_ && punct(first)) ++first;
    bool fronted = false;
    for (int k : kids_[v])
      if (k < v && span_begin(k) <= first &&
          ((base(k) == "advmod" && one_of(form(k), {"here", "there", "down", "up", "out", "in", "away", "off", "back",
                                                     "on", "round", "over", "along"})) ||
           (base(k) == "obl" && !case_word(k).empty())))
        fronted = true;
    if (fronted) rel_[o] = "nsubj";
  }
}

// "So loud was the music that …", "So tired was the driver that …": the fronted
// adjective is the complement, the noun after "be" the subject, and the that-clause says what
// followed, hung from the complement.
void Reader::inverted_complement() {
  for (int r = 0; r < n_; ++r) {
    if (!nominal(r) || upos(r) == "PRON") continue;
    const int cop = child(r, {"cop"});
    if (cop < 0 || cop > r) continue;
    int a = -1;
    for (int k : kids_[r])
      if (k < cop && (upos(k) == "ADJ" || one_of(xpos(k), {"JJ", "RB", "VBG"})) && k > 0 && form(k - 1) == "so")
        a = k;
    if (a < 0) continue;
    const int so = a - 1;
    move(a, head_[r], rel_[r]);
    upos_[a] = "ADJ";
    xpos_[a] = "JJ";
    move(so, a, "advmod");
    move(cop, a, "cop");
    for (int k : std::vector<int>(kids_[r]))
      if (k > r && one_of(base(k), {"acl", "ccomp", "advcl", "punct", "parataxis", "conj", "cc"})) {
        if (base(k) == "acl" || base(k) == "ccomp") {
          const int first = first_real_word(k);
          if (form(first) == "that" && rel(first) != "mark") retag(first, "mark", "SCONJ", "IN");
          move(k, a, "advcl");
        } else {
          move(k, a, rel_[k]);
        }
      }
    move(r, a, "nsubj");
  }
}

// Clefts. "It was the noise of the traffic that kept me awake", "It was a crew of divers who …":
// the that/who part of a cleft belongs to the whole focus, though the parser hangs it from the last
// noun in it; hung from the focus's head, the reading of clauses names it a cleft.
void Reader::cleft_to_focus() {
  for (int p = 0; p < n_; ++p) {
    const int cop = child(p, {"cop"});
    const int it = child(p, {"nsubj", "expl"});
    // (a perfect "it has been three weeks" is no cleft)
    if (cop < 0 || it < 0 || lemma(it) != "it" || it > cop || cop > p || !(nominal(p) || !case_word(p).empty()) ||
        has_child(p, {"aux"}))
      continue;
    bool own = false;  // the focus has its that/who part already
    for (int k : kids_[p])
      own = own || (k > p && rel(k) == "acl:relcl" && one_of(form(first_real_word(k)), {"who", "that", "which", "whom"}));
    if (own) continue;
    std::vector<int> words;
    collect(p, words);
    std::sort(words.begin(), words.end());
    for (int w : words) {
      if (w == p) continue;
      int clause = -1;
      for (int k : kids_[w])
        if (k > w && one_of(rel(k), {"acl:relcl", "acl"}) && one_of(form(first_real_word(k)), {"who", "that", "which", "whom"}))
          clause = k;
      if (clause < 0) continue;
      // the clause must follow the focus: nothing of the focus after its first word; no comma or dash
      // between them (then it says more about the last noun: "…, who has a PhD"), no verb on the way
      // from that noun up to the focus ("to find anyone who knew"), and no superlative in the focus
      // ("one of the best choices that I made" is a relative clause)
      const int first = first_real_word(clause);
      int commas = 0;  // a comma before the clause only closes an aside ("my uncle, a fisherman …, who")
      for (int k = p + 1; k < first; ++k) commas += form(k) == "," ? 1 : 0;
      bool follows = first > 0 && (!punct(first - 1) || (form(first - 1) == "," && commas % 2 == 0));
      // the noun it hangs from sits in the focus by of-phrases and compounds only ("the smell of burning
      // toast"), not by apposition or coordination ("his artery - the one that …")
      const bool after_aside = first > 0 && form(first - 1) == ",";
      for (int up = w; up != p && up >= 0 && follows; up = head_[up])
        follows = !verbal(up) && (one_of(base(up), {"nmod", "compound", "flat"}) || (after_aside && base(up) == "appos"));
      follows = follows && form(first) != "which";
      for (int x : words) follows = follows && !(x < first && xpos(x) == "JJS");
      for (int x : words) {
        if (x <= first || head_chain_reaches(x, clause) || punct(x)) continue;
        int top = x;  // the dependent of p that x belongs to: a coordinated clause is no part of the focus
        while (top != p && head_[top] != p) top = head_[top];
        // (p itself after the clause's first word: the clause opens inside the focus)
        if (top == p || !one_of(base(top), {"conj", "cc", "parataxis", "advcl", "punct"})) follows = false;
      }
      if (follows) move(clause, p, "acl:relcl");
      break;
    }
  }
}

// "It was not until the rain stopped that we left …": "be" heads the clause, the
// until-clause is its complement (the focus) and the that-part, hung from inside the until-clause,
// is the cleft's remainder.
void Reader::not_until_cleft() {
  for (int r = 0; r < n_; ++r) {
    if (lemma(r) != "be" || has_child(r, {"cop"}) || !verbal(r)) continue;
    const int it = child(r, {"expl", "nsubj"});
    if (it < 0 || lemma(it) != "it" || it > r) continue;
    for (int u : kids_[r]) {
      const int mark = child(u, {"mark"});
      if (u < r || mark < 0 || !one_of(form(mark), {"until", "till"}) || mark == 0 || form(mark - 1) != "not") continue;
      std::vector<int> words;
      collect(u, words);
      std::sort(words.begin(), words.end());
      int rest = -1;
      for (int w : words)
        if (w != u && rest < 0 && one_of(base(w), {"advcl", "ccomp", "acl", "acl:relcl", "parataxis", "conj"}) &&
            form(first_real_word(w)) == "that")
          rest = w;
      if (rest < 0) continue;
      move(u, r, "advcl");
      move(rest, r, "acl:relcl");
      cleft_focus_[r] = u;
      break;
    }
  }
}

// "However hard he worked, he could not finish …": a root clause opened by "however" and an
// adjective or adverb is the concession; the clause after the comma is the sentence.
void Reader::concession_first() {
  for (int r = 0; r < n_; ++r) {
    if (head_[r] >= 0) continue;
    const int first = first_real_word(r);
    if (form(first) != "however" || first + 1 >= n_ || !one_of(upos(first + 1), {"ADJ", "ADV"})) continue;
    reroot_after_comma(r, [&](int c) {
      return one_of(base(c), {"ccomp", "parataxis", "conj", "advcl"}) && has_child(c, {"nsubj", "nsubj:pass", "expl"});
    });
  }
}

}  // namespace parsolet::engine::grammar
