// The school-grammar layer. The parser gives a Universal Dependencies tree;
// school grammar wants a flat row of sentence parts per clause. The reading
// goes clause by clause: every finite verb group heads a clause, and each
// dependent of its predicate becomes one part (subject, verb group, object,
// complement, adverbial …) named from its UD relation, the verb's valency
// classes counted on the treebank (verb_frames.inc) and a few closed word
// classes. Words are painted with the part they belong to; consecutive words
// with the same part make one segment.
#include "engine/grammar/school_grammar.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace parsolet::engine {
namespace {

#include "engine/grammar/verb_frames.inc"

template <std::size_t N>
bool listed(const char* const (&list)[N], const std::string& word) {
  for (const char* item : list)
    if (word == item) return true;
  return false;
}

bool one_of(const std::string& word, std::initializer_list<std::string_view> items) {
  for (auto item : items)
    if (word == item) return true;
  return false;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string base_relation(const std::string& relation) {
  auto colon = relation.find(':');
  return colon == std::string::npos ? relation : relation.substr(0, colon);
}

// Closed classes.
bool is_relative_pronoun(const std::string& w) {
  return one_of(w, {"who", "whom", "whose", "which", "that", "what", "whoever", "whomever", "whatever", "whichever"});
}
bool is_wh_adverb(const std::string& w) {
  return one_of(w, {"when", "where", "why", "how", "whenever", "wherever", "however", "whereby"});
}
bool is_free_relative(const std::string& w) {
  return one_of(w, {"what", "whatever", "whoever", "whomever", "whichever"});
}
bool is_degree_word(const std::string& w) {
  return one_of(w, {"very", "so", "too", "quite", "rather", "extremely", "really", "pretty", "fairly", "more", "most",
                    "less", "least", "as", "how", "however", "much", "a", "little", "bit", "even", "far", "incredibly",
                    "highly", "terribly", "completely", "totally", "absolutely", "almost", "nearly", "slightly",
                    "somewhat", "particularly", "especially", "this", "that", "enough", "exactly", "just", "noticeably"});
}
bool is_time_noun(const std::string& w) {
  return one_of(w, {"second", "minute", "hour", "day", "week", "month", "year", "decade", "century", "morning",
                    "afternoon", "evening", "night", "monday", "tuesday", "wednesday", "thursday", "friday",
                    "saturday", "sunday", "weekend", "moment", "while", "spring", "summer", "autumn", "fall",
                    "winter", "today", "tonight", "tomorrow", "yesterday", "time", "period", "term", "dawn",
                    "noon", "midnight"});
}
// Nouns that measure or count what their of-phrase names ("a lot of", "a group of").
bool is_quantity_noun(const std::string& w) {
  return one_of(w, {"lot", "lots", "number", "group", "pinch", "couple", "bit", "piece", "pair", "half", "quarter",
                    "third", "majority", "minority", "percent", "dozen", "dozens", "hundred", "hundreds", "thousand",
                    "thousands", "million", "millions", "billion", "billions", "kind", "sort", "type", "cup", "glass",
                    "bottle", "jug", "pot", "slice", "amount", "plenty", "series", "variety", "range", "handful",
                    "bunch", "crowd", "set", "lump", "loaf", "bowl", "box", "bag", "sheet", "deal", "rest", "part",
                    "most", "all", "some", "none", "each", "one", "both"});
}
// Nouns that take a that-clause saying what they are (同位语从句): the ones the treebank shows with
// one, and the grammar books' usual list.
bool is_content_noun(const std::string& w) {
  return listed(kContentClauseNouns, w) ||
         one_of(w, {"idea", "thought", "hope", "possibility", "chance", "hypothesis", "theory", "notion",
                    "suggestion", "promise", "rumour", "rumor", "truth", "view", "opinion", "doubt", "fear", "belief",
                    "fact", "news", "evidence", "information", "conclusion", "assumption", "realisation",
                    "realization", "certainty", "likelihood", "proposal", "claim", "message", "word"});
}

// Comma-set-off linking and comment phrases.
bool is_comment_phrase(const std::string& w) {
  return one_of(w, {"however", "in fact", "for example", "for instance", "of course", "in addition", "moreover",
                    "furthermore", "indeed", "after all", "in other words", "on the other hand", "nevertheless",
                    "besides", "by the way", "in my opinion", "in short", "in general", "as a result", "therefore",
                    "meanwhile", "instead", "above all", "to be honest", "frankly", "actually", "anyway",
                    "on the contrary", "in conclusion", "first of all", "luckily", "unfortunately", "fortunately",
                    "surprisingly", "obviously", "personally"});
}
const char* const kSubordinators[] = {
    "as long as", "as soon as", "as far as", "by the time", "in order that", "so that", "such that", "even though",
    "even if", "as if", "as though", "now that", "provided that", "providing that", "given that", "in case",
    "except that", "only if", "once", "because", "although", "though", "unless", "whereas", "while", "whilst",
    "since", "until", "till", "before", "after", "when", "whenever", "where", "wherever", "if", "whether", "that",
    "than", "as", "lest", "so", "like", "because of"};
// Verbs that textbooks read with their preposition as one transitive unit.
bool is_prepositional_verb(const std::string& lemma, const std::string& preposition) {
  return (preposition == "on" && one_of(lemma, {"depend", "rely", "count"})) ||
         (preposition == "with" && one_of(lemma, {"deal", "cope"})) ||
         (preposition == "after" && lemma == "look") || (preposition == "of" && lemma == "consist");
}
const char* const kModals[] = {"can", "could", "may", "might", "must", "shall", "should", "will", "would",
                               "'ll", "'d", "ca", "wo", "ought", "need", "dare"};

// Below this belief (head or relation) on a word that decides a core role, the note warns that the
// reading may be incomplete. Chosen on the development sentences with the learned parser: together
// with the attachment checks in Reader::weak_tree it fires on about one sentence in ten, and most of
// those have a core role wrong.
constexpr double kWeakTree = 0.25;

struct Unit {
  std::string role;      // S V O IO DO C OC MOD CONN OTHER
  std::string mod_type;  // for MOD
  int clause = -1;
  int head = -1;          // the word the part is named after
  std::string note;
};

struct ClauseInfo {
  int pred = -1;                 // the word the clause's dependents hang from (verb or predicative)
  std::vector<int> members;      // pred and the semi-modal heads merged into its verb group
  std::string type;              // main noun adjective adverbial
  std::string kind;              // noun: subj obj comp appos; adjective: restrictive nonrestrictive cleft
  int parent = -1;
  int anchor = -1;               // the antecedent, or the word governing a noun clause
  int fronted = -1;              // a free relative ("what") that belongs inside the clause
  std::string relation;          // the UD relation that made it a clause
  std::string connector;
  std::vector<int> connector_words;
  bool finite = true, copular = false, passive = false, perfect = false, progressive = false, modal = false;
  bool inverted = false, imperative = false, coordinated = false, semicolon = false, extraposed = false;
  bool cleft_frame = false, there = false, has_subject = false, has_object_word = false;
  int conj_of = -1;              // the clause a coordinated clause is joined to
  bool inner = false;            // the clause of "The problem is that …" under its outer subject and copula
  std::set<int> excluded;        // dependents of the predicate that belong to the outer clause
  std::string modal_word;
  std::vector<int> verb_words;
  std::set<std::string> slots;
  std::string pattern;
  std::string id;
  int first_word = INT_MAX;
};

class Reader {
 public:
  explicit Reader(const DependencyTree& tree) : tree_(tree), n_(static_cast<int>(tree.words.size())) {
    kids_.assign(n_, {});
    head_.assign(n_, -1);
    for (int i = 0; i < n_; ++i) {
      int h = static_cast<int>(tree.words[i].head) - 1;
      if (h >= 0 && h < n_ && h != i) {
        head_[i] = h;
        kids_[h].push_back(i);
      }
    }
    // Break cycles: a word whose head chain does not reach a root is made a root.
    for (int i = 0; i < n_; ++i) {
      int steps = 0;
      for (int h = head_[i]; h >= 0 && steps <= n_; h = head_[h]) ++steps;
      if (steps > n_) {
        int h = head_[i];
        kids_[h].erase(std::remove(kids_[h].begin(), kids_[h].end(), i), kids_[h].end());
        head_[i] = -1;
      }
    }
    unit_of_.assign(n_, -1);
    for (int i = 0; i < n_; ++i) rel_.push_back(tree.words[i].relation);
    for (int i = 0; i < n_; ++i) upos_.push_back(tree.words[i].upos);
    for (int i = 0; i < n_; ++i) xpos_.push_back(tree.words[i].xpos);
    for (int i = 0; i < n_; ++i) lemma_.push_back(make_lemma(i));
    for (int i = 0; i < n_; ++i) form_.push_back(lower(tree.words[i].form));
    normalise_relations();
  }

  SchoolGrammar read();

 private:
  // ---- the tree
  const std::string& rel(int i) const { return rel_[i]; }
  std::string base(int i) const { return base_relation(rel(i)); }
  const std::string& upos(int i) const { return upos_[i]; }
  const std::string& xpos(int i) const { return xpos_[i]; }
  const std::string& lemma(int i) const { return lemma_[i]; }
  const std::string& form(int i) const { return form_[i]; }
  bool punct(int i) const { return upos(i) == "PUNCT" || base(i) == "punct"; }
  std::string make_lemma(int i) const {
    std::string l = lower(tree_.words[i].lemma);
    std::string f = lower(tree_.words[i].form);
    if (!l.empty() && l != "_" && !(l == f && one_of(tree_.words[i].xpos, {"VBD", "VBN", "VBG", "VBZ"})))
      return l;
    if (l == f) {
      // an inflected verb the lemma table did not know: try the regular stems against the verb classes
      auto known = [](const std::string& v) {
        return listed(kTransitiveVerbs, v) || listed(kLinkingVerbs, v) || listed(kDoubleObjectVerbs, v) ||
               listed(kComplexTransitiveVerbs, v);
      };
      std::vector<std::string> stems;
      auto strip = [&](const std::string& suffix) {
        if (f.size() > suffix.size() + 1 && f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0) {
          std::string stem = f.substr(0, f.size() - suffix.size());
          stems.push_back(stem);
          stems.push_back(stem + "e");
          if (stem.size() > 2 && stem.back() == stem[stem.size() - 2]) stems.push_back(stem.substr(0, stem.size() - 1));
          if (stem.back() == 'i') stems.push_back(stem.substr(0, stem.size() - 1) + "y");
        }
      };
      strip("ing");
      strip("ed");
      strip("es");
      strip("s");
      for (const auto& stem : stems)
        if (known(stem)) return stem;
      if (!l.empty() && l != "_") return l;
    }
    if (one_of(f, {"is", "are", "was", "were", "am", "been", "being", "'s", "'re", "'m", "be"})) return "be";
    if (one_of(f, {"has", "had", "have", "having", "'ve"})) return "have";
    if (one_of(f, {"does", "did", "done", "do"})) return "do";
    if (f == "n't") return "not";
    return f;
  }
  int child(int i, std::initializer_list<std::string_view> relations) const {
    for (int k : kids_[i])
      for (auto r : relations)
        if (rel(k) == r) return k;
    return -1;
  }
  bool has_child(int i, std::initializer_list<std::string_view> relations) const { return child(i, relations) >= 0; }
  int span_begin(int i) const {
    int b = i;
    for (int k : kids_[i]) b = std::min(b, span_begin(k));
    return b;
  }
  int span_end(int i) const {
    int e = i;
    for (int k : kids_[i]) e = std::max(e, span_end(k));
    return e;
  }
  int first_real_word(int i) const {  // leftmost word of the subtree that is not punctuation
    std::vector<int> words;
    collect(i, words);
    std::sort(words.begin(), words.end());
    for (int w : words)
      if (!punct(w)) return w;
    return i;
  }
  void collect(int i, std::vector<int>& out) const {
    out.push_back(i);
    for (int k : kids_[i]) collect(k, out);
  }
  bool nominal(int i) const { return one_of(upos(i), {"NOUN", "PROPN", "PRON", "NUM"}); }
  bool verbal(int i) const { return upos(i) == "VERB" || upos(i) == "AUX"; }
  // a verb phrase or clause, though headed by its complement ("to be fine", "how hard it is")
  bool has_own_verb(int i) const {
    return verbal(i) || has_child(i, {"cop", "aux", "aux:pass", "nsubj", "nsubj:pass"});
  }
  // A noun phrase that says when: "yesterday", "this morning", "last year", "two years ago".
  bool dated(int i) const {
    if (one_of(form(i), {"today", "tonight", "tomorrow", "yesterday"})) return true;
    if (!is_time_noun(lemma(i)) && !is_time_noun(form(i))) return false;
    if (i + 1 < n_ && form(i + 1) == "ago") return true;
    for (int k : kids_[i])
      if (one_of(form(k), {"this", "last", "next", "every", "each", "that", "all", "ago", "yesterday", "tomorrow"}))
        return true;
    return false;
  }
  bool has_to_mark(int i) const {
    for (int k : kids_[i])
      if ((base(k) == "mark" || base(k) == "aux") && form(k) == "to") return true;
    return false;
  }
  bool finite_form(int i) const { return one_of(xpos(i), {"VBD", "VBZ", "VBP", "MD"}); }
  bool is_finite(int i) const;
  int relative_start(int first) const;
  bool it_subject(int clause) const {
    for (int m : clauses_[clause].members)
      for (int k : kids_[m])
        if ((base(k) == "expl" || base(k) == "nsubj") && lemma(k) == "it" && k < m) return true;
    return false;
  }
  void normalise_relations();
  void move(int w, int to, const std::string& relation);
  void retag(int w, const char* relation, const char* upos, const char* xpos) {
    rel_[w] = relation;
    upos_[w] = upos;
    xpos_[w] = xpos;
  }
  // When `to` takes over from `from` as the head of its phrase, the punctuation, adverbial clauses
  // and obliques hung from `from` after word `after` go with it.
  void hand_on_trailing(int from, int to, int after) {
    for (int k : std::vector<int>(kids_[from]))
      if (k > after && one_of(base(k), {"punct", "advcl", "parataxis", "obl"})) move(k, to, rel_[k]);
  }
  // The first dependent of the root r that follows it after a comma and `fits` becomes the root,
  // and r its adverbial clause (with the punctuation after the new root).
  template <typename Fits>
  void reroot_after_comma(int r, Fits fits) {
    for (int c : std::vector<int>(kids_[r])) {
      if (c < r || !fits(c)) continue;
      int comma = first_real_word(c) - 1;
      if (comma <= r || form(comma) != ",") continue;
      move(c, -1, "root");
      move(r, c, "advcl");
      for (int k : std::vector<int>(kids_[r]))
        if (k > c && rel_[k] == "punct") move(k, c, rel_[k]);
      return;
    }
  }
  bool starts_clause(int i) const;
  bool quantity_head(int i) const {
    if (one_of(upos(i), {"PRON", "NUM", "DET", "ADJ", "ADV"})) return true;
    if (!is_quantity_noun(lemma(i))) return false;
    if (lemma(i) == "number" || lemma(i) == "rest" || lemma(i) == "part") {
      int d = child(i, {"det"});
      return d >= 0 && (form(d) == "a" || form(d) == "an") && lemma(i) == "number";
    }
    return true;
  }
  bool of_phrase(int i) const {
    for (int k : kids_[i])
      if (base(k) == "case" && form(k) == "of") return true;
    return false;
  }
  std::string case_word(int i) const {
    for (int k : kids_[i])
      if (base(k) == "case" && k < i) return form(k);
    return "";
  }
  std::string text_of(int from, int to) const {  // words from..to inclusive
    if (from > to) return "";
    std::size_t b = std::min(tree_.words[from].begin, tree_.text.size());
    std::size_t e = std::min(std::max(tree_.words[to].end, b), tree_.text.size());
    return tree_.text.substr(b, e - b);
  }
  bool starts_upper() const {
    std::size_t b = tree_.words.empty() ? 0 : tree_.words[0].begin;
    return b < tree_.text.size() && std::isupper(static_cast<unsigned char>(tree_.text[b]));
  }
  std::string word_text(int i) const { return tree_.words[i].form; }

  // ---- building
  int new_unit(const std::string& role, const std::string& mod_type, int clause, int head) {
    units_.push_back({role, mod_type, clause, head, ""});
    return static_cast<int>(units_.size()) - 1;
  }
  void paint(int w, int unit) {
    if (w >= 0 && w < n_ && unit_of_[w] < 0) unit_of_[w] = unit;
  }
  void paint_phrase(int w, int unit, int clause, bool split);
  void paint_predicate(int p, int unit, int clause);
  int open_clause(int pred, int parent, int anchor, const std::string& type, const std::string& kind,
                  int fronted = -1);
  void build_clause(int c);
  void clause_dependent(int c, int m, int d);
  void paint_complement(int d, int u, int ci);
  bool gerund_of_adjective(int k) const;
  void argument(int c, int d, const std::string& role);
  std::string xcomp_role(int c, int m, int x) const;
  bool clause_level_of_predicate(int c, int p, int d) const;
  bool parenthetical_clause(int d) const;
  std::string subordinator_at(int mark, std::vector<int>& words) const;
  void finish_clause(int c);
  std::string verb_type(const ClauseInfo& c) const;
  bool past_without_tag(const ClauseInfo& c, int verb) const;
  bool present_without_tag(const ClauseInfo& c, int verb) const;
  std::string function_of(const ClauseInfo& c) const;
  std::string adverbial_kind(const std::string& connector) const;
  void constructions(AnalysisResult& result);
  void inner_arguments();
  std::string notes(const AnalysisResult& result) const;
  double weakest_core() const;
  bool weak_tree() const;

  const DependencyTree& tree_;
  int n_;
  std::vector<std::vector<int>> kids_;
  std::vector<int> head_;
  std::vector<std::string> lemma_, form_, rel_, upos_, xpos_;
  std::vector<int> unit_of_;
  std::vector<Unit> units_;
  std::vector<ClauseInfo> clauses_;
  std::vector<int> word_clause_;  // for V words: their clause
  std::set<int> v_words_;
  std::vector<CoreArgument> arguments_;
  bool odd_ = false;
  bool extraposition_ = false, cleft_ = false, question_ = false;
};

// Readings a verb's valency makes impossible are put right before anything else: an adjective is
// never an object ("look tired" read as look + obj), and after a verb that takes noun complements
// far more often than objects ("became a writer") a noun is its complement.
void Reader::move(int w, int to, const std::string& relation) {
  if (head_[w] >= 0) kids_[head_[w]].erase(std::find(kids_[head_[w]].begin(), kids_[head_[w]].end(), w));
  head_[w] = to;
  rel_[w] = relation;
  if (to >= 0) {
    kids_[to].push_back(w);
    std::sort(kids_[to].begin(), kids_[to].end());
  }
}

void Reader::normalise_relations() {
  // "Why was the match cancelled?", "What are you reading?": a form of be hung from the fronted
  // wh-word as its copula is the auxiliary of the verb the wh-word belongs to (and so is its subject).
  for (int i = 0; i < n_; ++i) {
    if (rel_[i] != "cop" || head_[i] < 0) continue;
    int h = head_[i];
    if (!one_of(xpos(h), {"WRB", "WP", "WDT"}) || head_[h] < 0 || !verbal(head_[h])) continue;
    int v = head_[h];
    bool participle = xpos(v) == "VBN" && one_of(lemma(i), {"be", "get"});
    move(i, v, participle ? "aux:pass" : "aux");
    for (int k : std::vector<int>(kids_[h]))
      if (base(k) == "nsubj") move(k, v, participle ? "nsubj:pass" : "nsubj");
  }
  // A determiner hung from an adjective or verb belongs to the noun that follows it.
  for (int i = 0; i < n_; ++i) {
    if (rel_[i] != "det" || head_[i] < 0 || nominal(head_[i]) || !kids_[i].empty()) continue;
    for (int k = i + 1; k < n_ && k <= i + 3 && k < head_[i]; ++k)
      if (nominal(k) && upos(k) != "PRON") {
        if (!has_child(k, {"det"})) move(i, k, "det");
        break;
      }
  }
  // "How old is your grandmother?": an adjective is never the subject of a noun; it is the predicate.
  for (int r = 0; r < n_; ++r) {
    int c = child(r, {"cop"});
    int a = child(r, {"nsubj"});
    if (c < 0 || a < 0 || !nominal(r) || upos(a) != "ADJ" || a > c || has_child(a, {"det"})) continue;
    int h = head_[r];
    std::string relation = rel_[r];
    move(a, h, relation);
    move(r, a, "nsubj");
    move(c, a, "cop");
    for (int k : std::vector<int>(kids_[r]))
      if (k < a && one_of(base(k), {"advmod", "punct"})) move(k, a, rel_[k]);
    hand_on_trailing(r, a, r);
  }
  // "Had I known …, I would have …", "Should you need …, please ask …": an inverted conditional the
  // parser took for the main clause, with the real main clause hung from it after the comma.
  for (int r = 0; r < n_; ++r) {
    if (head_[r] >= 0) continue;
    int first = 0;
    while (first < n_ && punct(first)) ++first;
    if (first >= n_ || head_[first] != r || rel_[first] != "aux" || !one_of(form(first), {"had", "should", "were"}))
      continue;
    int subject = child(r, {"nsubj", "nsubj:pass"});
    if (subject < 0 || subject < first) continue;
    reroot_after_comma(r, [&](int c) { return one_of(base(c), {"ccomp", "parataxis", "conj", "advcl"}) && verbal(c); });
  }
  // A participle the tagger called an adjective after a form of "be" ("was stolen"): a passive.
  for (int i = 0; i < n_; ++i) {
    if (rel_[i] != "cop" || head_[i] < 0) continue;
    int h = head_[i];
    if (lemma(i) != "be" || !(upos(h) == "ADJ" || xpos(h).rfind("JJ", 0) == 0) || !listed(kParticipleForms, form(h)))
      continue;
    if (has_child(h, {"nsubj:outer", "advmod"}) && child(h, {"advmod"}) < h && child(h, {"advmod"}) > i) continue;
    upos_[h] = "VERB";
    xpos_[h] = "VBN";
    rel_[i] = "aux:pass";
  }
  // A gerund right after a transitive verb with no object is its object ("gave up eating meat").
  for (int i = 0; i < n_; ++i) {
    if (rel_[i] != "advcl" || head_[i] < 0 || xpos(i) != "VBG" || has_child(i, {"mark", "nsubj"})) continue;
    int h = head_[i];
    int before = i - 1;
    while (before > h && rel_[before] == "compound:prt") --before;
    if (before == h && !has_child(h, {"obj", "xcomp", "ccomp"}) && listed(kTransitiveVerbs, lemma(h)))
      rel_[i] = "xcomp";
  }
  // An indirect object and a bare noun after a verb that takes no two objects: object and
  // complement ("chose him president").
  for (int h = 0; h < n_; ++h) {
    int io = child(h, {"iobj"}), o = child(h, {"obj"});
    if (io < 0 || o < io || listed(kDoubleObjectVerbs, lemma(h)) || !nominal(o) || upos(o) == "PRON") continue;
    if (has_child(o, {"det", "nmod:poss", "nummod", "amod"})) continue;
    rel_[io] = "obj";
    rel_[o] = "xcomp";
  }
  // "What a lovely garden you have!": an exclamation opened by "what" + noun phrase, which the
  // parser takes for a noun with a relative clause; the clause is the sentence and the noun phrase
  // its fronted object (or, after "be", its complement).
  for (int r = 0; r < n_; ++r) {
    if (head_[r] >= 0 || !nominal(r) || upos(r) == "PRON") continue;
    int first = first_real_word(r);
    if (first >= r || lower(form(first)) != "what" || head_[first] != r) continue;
    for (int v : std::vector<int>(kids_[r])) {
      if (rel_[v] != "acl:relcl" || v < r || !has_child(v, {"nsubj"}) || has_child(v, {"obj", "xcomp", "ccomp"}) ||
          span_begin(v) != r + 1)
        continue;
      move(v, -1, "root");
      move(r, v, lemma(v) == "be" || has_child(v, {"cop"}) ? "xcomp" : "obj");
      hand_on_trailing(r, v, v);
      break;
    }
  }
  // "The news that the factory would close shocked the town": a root noun with a finite clause of
  // its own, inside which the parser hung the sentence's own verb (a finite or -ed form with an
  // object and no subject, right after that clause); that verb is the sentence's, the noun its subject.
  for (int r = 0; r < n_; ++r) {
    if (head_[r] >= 0 || !nominal(r) || upos(r) == "PRON" || has_child(r, {"cop"})) continue;
    bool rerooted = false;
    for (int v : std::vector<int>(kids_[r])) {
      if (rerooted || !one_of(rel_[v], {"acl", "acl:relcl"}) || v < r || !has_child(v, {"nsubj", "nsubj:pass"}))
        continue;
      for (int w : std::vector<int>(kids_[v])) {
        if (w < v || !one_of(base(w), {"xcomp", "ccomp", "advcl", "conj", "parataxis"}) || upos(w) != "VERB" ||
            span_begin(w) != w || has_child(w, {"nsubj", "nsubj:pass", "mark", "cc", "aux", "aux:pass"}) ||
            !has_child(w, {"obj"}) || (w > 0 && punct(w - 1)))
          continue;
        const bool finite = one_of(xpos(w), {"VBD", "VBZ", "VBP"});
        const bool past_like = one_of(xpos(w), {"VB", "VBN"}) && form(w).size() > 3 && form(w).ends_with("ed");
        if (!finite && !past_like) continue;
        if (past_like) xpos_[w] = "VBD";
        move(w, -1, "root");
        move(r, w, "nsubj");
        hand_on_trailing(r, w, w);
        rerooted = true;
        break;
      }
    }
  }
  // A root noun whose "relative clause" has no subject and no relative word ("The girl … plays the
  // violin"), or a root time expression with a clause hung from it ("Last night I sent …"): the
  // clause is the sentence, the noun its subject or its time adverbial.
  for (int r = 0; r < n_; ++r) {
    if (head_[r] >= 0 || !nominal(r) || has_child(r, {"cop"})) continue;
    bool time = is_time_noun(lemma(r)) && (has_child(r, {"amod", "det"}) || one_of(form(r), {"today", "tonight"}));
    for (int v : std::vector<int>(kids_[r])) {
      if (!(rel_[v] == "acl:relcl" || rel_[v] == "acl") || upos(v) != "VERB" || v < r) continue;
      bool subject = has_child(v, {"nsubj", "nsubj:pass", "expl"});
      int first = first_real_word(v);
      bool relative_word = is_relative_pronoun(form(first)) || is_wh_adverb(form(first)) || upos(first) == "ADP";
      bool finite = finite_form(v) || has_child(v, {"aux", "aux:pass"});
      if (!finite || !((time && subject) || (!time && !subject && !relative_word))) continue;
      move(v, -1, "root");
      move(r, v, time ? "obl:tmod" : "nsubj");
      // the punctuation and later words hung from the noun go with the verb
      for (int k : std::vector<int>(kids_[r]))
        if (k > v && (rel_[k] == "punct" || rel_[k] == "conj" || rel_[k] == "parataxis")) move(k, v, rel_[k]);
      break;
    }
  }
  // A particle the parser read as the preposition of the next noun ("put off the picnic",
  // "switched off his torch") belongs to the verb; the noun is its object.
  for (int i = 0; i < n_; ++i) {
    if (rel_[i] != "obl" || head_[i] < 0 || !verbal(head_[i])) continue;
    for (int k : kids_[i])
      if (rel_[k] == "case" && xpos(k) == "RP" && k == head_[i] + 1 && !has_child(head_[i], {"obj"})) {
        rel_[k] = "compound:prt";
        int h = head_[i];
        head_[k] = h;
        kids_[i].erase(std::find(kids_[i].begin(), kids_[i].end(), k));
        kids_[h].push_back(k);
        std::sort(kids_[h].begin(), kids_[h].end());
        rel_[i] = "obj";
        break;
      }
  }
  // A time expression is never an object, nor a second subject: "left the house this morning",
  // "built two years ago", "Last year the school appointed …".
  for (int i = 0; i < n_; ++i) {
    if (head_[i] < 0) continue;
    bool second_subject = false;
    if (rel_[i] == "nsubj")
      for (int k : kids_[head_[i]])
        if (k != i && rel_[k] == "nsubj") second_subject = true;
    if (rel_[i] != "obj" && !second_subject) continue;
    if (dated(i) || form(i) == "times" || (lemma(i) == "time" && has_child(i, {"nummod"}))) rel_[i] = "obl:tmod";
  }
  // "gave me a book yesterday": a time expression hung from the object or subject as a bare
  // modifier tells when the clause happens.
  for (int i = 0; i < n_; ++i) {
    if (!one_of(rel_[i], {"nmod:unmarked", "nmod:tmod", "nmod:npmod"}) || head_[i] < 0) continue;
    int o = head_[i];
    if (!one_of(base(o), {"obj", "iobj", "nsubj"}) || head_[o] < 0 || !verbal(head_[o]) || span_end(o) != span_end(i))
      continue;
    if (dated(i)) move(i, head_[o], "obl:tmod");
  }
  // A copula hangs from a nominal or adjectival predicate; on a verb's -ing or -ed form (and no outer
  // subject) the form of "be" is an auxiliary of the progressive or the passive.
  for (int i = 0; i < n_; ++i) {
    if (rel_[i] != "cop" || head_[i] < 0) continue;
    int h = head_[i];
    if (upos(h) != "VERB" || has_child(h, {"nsubj:outer", "csubj:outer"}) || has_to_mark(h)) continue;
    if (form(h).size() > 3 && form(h).compare(form(h).size() - 3, 3, "ing") == 0) rel_[i] = "aux";
    else if (xpos(h) == "VBN") rel_[i] = "aux:pass";
  }
  for (int i = 0; i < n_; ++i) {
    if (rel_[i] != "obj" || head_[i] < 0) continue;
    int h = head_[i];
    if (!verbal(h)) continue;
    bool passive = false, other = false;
    for (int k : kids_[h]) {
      if (rel_[k] == "aux:pass" || rel_[k] == "nsubj:pass") passive = true;
      if (k != i && (rel_[k] == "obj" || rel_[k] == "xcomp" || rel_[k] == "iobj")) other = true;
    }
    bool adjective = (upos(i) == "ADJ" || xpos(i).rfind("JJ", 0) == 0 || listed(kAdjectiveForms, form(i))) &&
                     !has_child(i, {"det", "nmod:poss", "nummod"}) && !has_child(i, {"case"});
    bool than_after = false;
    for (int k : kids_[h])
      if (k > i && rel_[k] == "advcl" && has_child(k, {"mark"}) && form(child(k, {"mark"})) == "than")
        than_after = true;
    for (int k : kids_[i])
      if (rel_[k] == "advcl" || form(k) == "than") than_after = true;
    if ((xpos(i) == "JJR" || xpos(i) == "RBR" || than_after) && !listed(kLinkingVerbs, lemma(h)) && !other &&
        (upos(i) == "ADJ" || upos(i) == "ADV" || xpos(i).rfind("JJ", 0) == 0 || xpos(i).rfind("RB", 0) == 0)) {
      rel_[i] = "advmod";  // "is melting faster (than …)": a comparative adverbial
      continue;
    }
    bool noun_complement = listed(kNounLinkingVerbs, lemma(h)) && !passive && !other && nominal(i);
    bool takes_complement = listed(kLinkingVerbs, lemma(h)) || listed(kComplexTransitiveVerbs, lemma(h)) ||
                            listed(kNounLinkingVerbs, lemma(h));
    if ((adjective && (takes_complement || other)) || noun_complement) rel_[i] = "xcomp";
  }
  // Two subjects on one verb, one a wh-word in front: the wh-word is the object ("What did they give")
  for (int h = 0; h < n_; ++h) {
    std::vector<int> subjects;
    for (int k : kids_[h])
      if (base(k) == "nsubj") subjects.push_back(k);
    if (subjects.size() == 2 && one_of(form(subjects[0]), {"what", "who", "whom", "which"}) &&
        subjects[0] < h)
      rel_[subjects[0]] = "obj";
  }
  // "got stolen": get before a past participle is a passive auxiliary, whether the parser hung it
  // from the participle or made the participle its complement (then "get" has no subject and no
  // object of its own between them).
  for (int i = 0; i < n_; ++i)
    if (rel_[i] == "aux" && lemma(i) == "get" && head_[i] >= 0 && xpos(head_[i]) == "VBN") rel_[i] = "aux:pass";
  for (int g = 0; g < n_; ++g) {
    if (lemma(g) != "get" || has_child(g, {"obj", "iobj"})) continue;
    int p = child(g, {"xcomp"});
    if (p < 0 || p != g + 1 || xpos(p) != "VBN" || has_child(p, {"nsubj", "nsubj:pass", "mark"})) continue;
    move(p, head_[g], rel_[g]);
    for (int k : std::vector<int>(kids_[g]))
      if (k != p) move(k, p, base(k) == "nsubj" ? "nsubj:pass" : rel_[k]);
    upos_[g] = "AUX";
    move(g, p, "aux:pass");
  }
  // "remind the interns that they must wear their badges": a clause-opening "that" the parser made
  // the object of a verb that has an object already is no relative pronoun but the subordinator.
  for (int t = 0; t < n_; ++t) {
    if (rel_[t] != "obj" || form(t) != "that" || head_[t] < 0) continue;
    int v = head_[t];
    if (t != span_begin(v) || !one_of(rel_[v], {"acl", "acl:relcl"}) || !has_child(v, {"nsubj", "nsubj:pass"}))
      continue;
    bool other_object = false;
    for (int k : kids_[v]) other_object = other_object || (k != t && base(k) == "obj");
    if (!other_object) continue;
    retag(t, "mark", "SCONJ", "IN");
    rel_[v] = "acl";
  }
  // "told reporters that the water had turned brown": a that-clause hung from the object of a verb
  // that takes two objects belongs to the verb, unless the noun is one that takes a that-clause of
  // its own ("gave us the news that …").
  for (int i = 0; i < n_; ++i) {
    if (!one_of(rel_[i], {"acl", "acl:relcl"}) || head_[i] < 0 || !verbal(i)) continue;
    int o = head_[i], m = child(i, {"mark"});
    if (m < 0 || form(m) != "that" || m != span_begin(i) || !one_of(rel_[o], {"obj", "iobj"}) || head_[o] < 0)
      continue;
    int h = head_[o];
    if (!listed(kDoubleObjectVerbs, lemma(h)) || is_content_noun(lemma(o)) || has_child(h, {"ccomp"}))
      continue;
    move(i, h, "ccomp");
    if (rel_[o] == "obj" && !has_child(h, {"iobj"})) rel_[o] = "iobj";
  }
  // "will save you twenty minutes", "took the probe seven years (to reach …)": after a double-object
  // verb and its object, a bare noun phrase with a number, hung as an oblique, is the direct object.
  for (int i = 0; i < n_; ++i) {
    if (!one_of(rel_[i], {"obl", "obl:unmarked", "obl:npmod", "obl:tmod"}) || head_[i] < 0 || !nominal(i)) continue;
    int h = head_[i];
    if (!listed(kDoubleObjectVerbs, lemma(h)) || has_child(i, {"case"}) || !has_child(i, {"nummod"}) ||
        lemma(i) == "time")
      continue;
    bool relative_time = i + 1 < n_ && one_of(form(i + 1), {"ago", "later", "earlier", "before", "after"});
    for (int k : kids_[i])
      if (one_of(form(k), {"ago", "later", "earlier", "every", "each", "last", "next"})) relative_time = true;
    int o = child(h, {"obj"}), io = child(h, {"iobj"});
    if (relative_time || (o >= 0) == (io >= 0) || std::max(o, io) > i || std::max(o, io) < h) continue;
    if (o >= 0) rel_[o] = "iobj";
    rel_[i] = "obj";
  }
  // "support about a quarter of all species", "employs over 300 people": right after a transitive
  // verb with no object, an amount read as the object of "about", "around" or "over" is the object,
  // the preposition an adverb of degree.
  for (int i = 0; i < n_; ++i) {
    if (rel_[i] != "obl" || head_[i] < 0 || !nominal(i)) continue;
    int h = head_[i], p = span_begin(i);
    if (p != h + 1 || rel_[p] != "case" || head_[p] != i || !one_of(form(p), {"about", "around", "over"}) ||
        !listed(kTransitiveVerbs, lemma(h)) || has_child(h, {"obj", "ccomp", "xcomp"}))
      continue;
    if (!(upos(i) == "NUM" || has_child(i, {"nummod"}) || is_quantity_noun(lemma(i)))) continue;
    rel_[i] = "obj";
    rel_[p] = "advmod";
  }
  // "How old is your grandmother?": a copula hung from an adjective the parser made attributive to
  // the noun after it; the adjective is the predicate and the noun its subject.
  for (int c = 0; c < n_; ++c) {
    if (rel_[c] != "cop" || head_[c] < 0) continue;
    int a = head_[c];
    if (rel_[a] != "amod" || upos(a) != "ADJ" || head_[a] < 0 || c < a) continue;
    int r = head_[a];
    if (!nominal(r) || r < c) continue;
    move(a, head_[r], rel_[r]);
    move(r, a, "nsubj");
    hand_on_trailing(r, a, r);
  }
  // "Now that most people carry a camera, almost every event is recorded": a root clause opened by
  // a subordinator is no main clause; the clause after the comma, hung from it as a conjunct, is.
  for (int r = 0; r < n_; ++r) {
    if (head_[r] >= 0) continue;
    int m = child(r, {"mark"});
    if (m < 0 || m > r || form(m) == "to") continue;
    reroot_after_comma(r, [&](int c) {
      return one_of(base(c), {"conj", "parataxis"}) && !has_child(c, {"cc", "mark"}) &&
             has_child(c, {"nsubj", "nsubj:pass", "expl"});
    });
  }
  // "Now that the rain has stopped, …", "provided that …": the first words of a subordinator of
  // several words belong to the clause it opens, though the parser may hang them elsewhere, even
  // with the clause hung from them.
  for (int m = 0; m < n_; ++m) {
    if (rel_[m] != "mark" || head_[m] < 0) continue;
    std::vector<int> words;
    subordinator_at(m, words);
    const int v = head_[m];
    for (int w : words) {
      if (w >= m || head_[w] == v || w == v) continue;
      if (head_[v] == w) move(v, head_[w], "advcl");
      for (int k : std::vector<int>(kids_[w])) move(k, v, rel_[k]);
      move(w, v, "mark");
    }
  }
  // "He was elected chairman", "the baby was named Rose": after a passive verb that takes no two
  // objects, a bare noun left behind is the retained complement, not an object.
  for (int o = 0; o < n_; ++o) {
    if (rel_[o] != "obj" || head_[o] < 0 || !one_of(upos(o), {"NOUN", "PROPN"})) continue;
    int v = head_[o];
    if (!has_child(v, {"aux:pass", "nsubj:pass"}) || listed(kDoubleObjectVerbs, lemma(v)) ||
        has_child(o, {"det", "nmod:poss", "nummod", "amod"}) || (upos(o) == "NOUN" && xpos(o) == "NNS"))
      continue;
    rel_[o] = "xcomp";
  }
  // "gave every student in our class a small notebook": after a verb that takes two objects and
  // has its object, a later noun phrase with a determiner that the parser hung as a bare adverbial
  // (and that says no time or amount) is the direct object, and the first object the indirect one.
  for (int v = 0; v < n_; ++v) {
    int o = child(v, {"obj"});
    if (o < 0 || o < v || has_child(v, {"iobj"}) || !listed(kDoubleObjectVerbs, lemma(v))) continue;
    for (int k : kids_[v]) {
      if (k < o || rel_[k] != "obl:unmarked" || !one_of(upos(k), {"NOUN", "PROPN"}) || dated(k) ||
          is_time_noun(lemma(k)) || is_quantity_noun(lemma(k)) || !has_child(k, {"det", "nmod:poss"}))
        continue;
      rel_[o] = "iobj";
      rel_[k] = "obj";
      break;
    }
  }
  // "Although it is tempting to think …": a formal "it" has no progressive; the -ing form after
  // "it is" is an adjective, the predicate ("be" its copula).
  for (int g = 0; g < n_; ++g) {
    if (xpos(g) != "VBG" || !has_child(g, {"expl"}) || !has_child(g, {"xcomp", "ccomp", "csubj"})) continue;
    int be = child(g, {"aux"});
    if (be < 0 || lemma(be) != "be" || be > g) continue;
    upos_[g] = "ADJ";
    xpos_[g] = "JJ";
    rel_[be] = "cop";
  }
  // "Each visitor was given a map": after a passive verb that takes two objects (and does not
  // take an object and its complement), a noun phrase the parser read as a complement is the
  // retained object.
  for (int o = 0; o < n_; ++o) {
    if (rel_[o] != "xcomp" || head_[o] < 0 || !one_of(upos(o), {"NOUN", "PROPN"}) || has_child(o, {"cop", "mark"}))
      continue;
    int v = head_[o];
    if (!has_child(v, {"aux:pass", "nsubj:pass"}) || !listed(kDoubleObjectVerbs, lemma(v)) ||
        listed(kComplexTransitiveVerbs, lemma(v)) || has_child(v, {"obj"}) || !has_child(o, {"det", "nmod:poss", "nummod"}))
      continue;
    rel_[o] = "obj";
  }
  // "How kind you are!": an adjective is never an object; one the parser hung as the object of
  // "be" is the predicate, and "be" its copula.
  for (int b = 0; b < n_; ++b) {
    if (lemma(b) != "be" || kids_[b].empty()) continue;
    int a = child(b, {"obj"});
    if (a < 0 || upos(a) != "ADJ" || has_child(a, {"det"})) continue;
    move(a, head_[b], rel_[b]);
    for (int k : std::vector<int>(kids_[b]))
      if (k != a) move(k, a, rel_[k]);
    move(b, a, "cop");
  }
  // "a question that nobody could answer": a "that" the parser made the subordinator of a clause
  // whose transitive verb lacks its object is the relative pronoun, that object (after nouns that
  // take a content clause the reading stays open: "the fact that he left").
  for (int t = 0; t < n_; ++t) {
    if (rel_[t] != "mark" || form(t) != "that" || head_[t] < 0) continue;
    int v = head_[t];
    if (!one_of(rel_[v], {"acl:relcl", "acl"}) || head_[v] < 0 || !nominal(head_[v]) || t != span_begin(v) ||
        is_content_noun(lemma(head_[v])) || !listed(kTransitiveVerbs, lemma(v)) ||
        has_child(v, {"obj", "ccomp", "xcomp", "nsubj:pass"}) || !has_child(v, {"nsubj"}))
      continue;
    retag(t, "obj", "PRON", "WDT");
    rel_[v] = "acl:relcl";
  }
  // "Whether we hold the workshop online will depend on …", "Why she had kept the letter … was a
  // question …": a clause opening the sentence with "whether", "that" or a wh-word, hung as an
  // adverbial from a predicate that has no subject, with no comma between them, is its subject.
  for (int a = 0; a < n_; ++a) {
    if (rel_[a] != "advcl" || head_[a] < 0) continue;
    int p = head_[a];
    if (has_child(p, {"nsubj", "nsubj:pass", "csubj", "csubj:pass", "expl"}) || span_end(a) >= p) continue;
    int first = first_real_word(a), opening = 0;
    while (opening < n_ && punct(opening)) ++opening;
    if (first != opening || !one_of(form(first), {"whether", "that", "what", "whatever", "whoever", "who", "why", "how",
                                                   "where", "when"}))
      continue;
    bool comma = false;
    for (int k = span_end(a) + 1; k < p; ++k)
      if (punct(k)) comma = true;
    if (!comma) rel_[a] = "csubj";
  }
  // "There is a cat under the table": a place phrase after the notional subject of there-be says
  // where the thing is, an adverbial of the clause, though the parser hangs it from the noun.
  for (int v = 0; v < n_; ++v) {
    int there = child(v, {"expl"}), subject = child(v, {"nsubj"});
    if (there < 0 || form(there) != "there" || subject < 0 || subject < v) continue;
    for (int k : std::vector<int>(kids_[subject]))
      if (k > subject && rel_[k] == "nmod" &&
          one_of(case_word(k), {"in", "on", "at", "under", "behind", "near", "above", "below", "beside", "inside",
                                "outside", "across", "around", "over", "between", "along", "beneath", "within"}))
        move(k, v, "obl");
  }
  // "The idea that he might fail": after a noun that takes a content clause, a "that" the parser read
  // as the relative object of a clause whose verb seldom takes an object (or that the tagger itself
  // called a subordinator), and which has a subject of its own, is the subordinator of a clause that
  // says what the noun is (an appositive clause).
  for (int t = 0; t < n_; ++t) {
    if (rel_[t] != "obj" || form(t) != "that" || head_[t] < 0) continue;
    int v = head_[t];
    if (rel_[v] != "acl:relcl" || t != span_begin(v) || (listed(kTransitiveVerbs, lemma(v)) && upos(t) != "SCONJ") ||
        head_[v] < 0 ||
        !is_content_noun(lemma(head_[v])) ||
        !has_child(v, {"nsubj", "nsubj:pass"}) || has_child(v, {"xcomp", "ccomp"}))
      continue;
    retag(t, "mark", "SCONJ", "IN");
    rel_[v] = "acl";
  }
  // "What surprised me most was his calm": a degree adverb hung from the predicate, before its
  // copula and right after a subject clause, belongs to the subject clause's verb.
  for (int x = 0; x < n_; ++x) {
    if (rel_[x] != "advmod" || head_[x] < 0) continue;
    int p = head_[x], c = child(p, {"cop"}), s = child(p, {"nsubj", "csubj"});
    if (c < 0 || x > c || s < 0 || span_end(s) + 1 != x) continue;
    int v = -1;
    if (verbal(s)) v = s;
    for (int k : kids_[s])
      if (one_of(rel_[k], {"acl:relcl", "acl"}) && verbal(k) && span_end(k) + 1 == x) v = k;
    if (v >= 0) move(x, v, "advmod");
  }
  // Two objects on one verb. Two bare noun phrases after it, one of them called indirect, are its
  // indirect and its direct object in that order ("told her his name"): the parser may call both
  // indirect, or put them the wrong way round.
  for (int v = 0; v < n_; ++v) {
    std::vector<int> objects;
    for (int k : kids_[v])
      if (k > v && one_of(rel_[k], {"iobj", "obj"}) && nominal(k) && !has_child(k, {"case"})) objects.push_back(k);
    if (objects.size() != 2 || std::count_if(objects.begin(), objects.end(), [&](int k) { return rel_[k] == "iobj"; }) == 0)
      continue;
    rel_[objects[0]] = "iobj";
    rel_[objects[1]] = "obj";
  }
  // Two objects and no indirect one: the first is the indirect object ("made us sandwiches"), or,
  // after a complex-transitive verb that takes no second object, the second is the object's
  // complement ("call him Professor").
  for (int h = 0; h < n_; ++h) {
    std::vector<int> objects;
    for (int k : kids_[h])
      if (rel_[k] == "obj") objects.push_back(k);
    if (objects.size() != 2 || has_child(h, {"iobj"})) continue;
    if (objects[0] < h && objects[1] > h)  // "What did your parents give you": the fronted one is direct
      rel_[objects[1]] = "iobj";
    else if (!listed(kDoubleObjectVerbs, lemma(h)) && listed(kComplexTransitiveVerbs, lemma(h)))
      rel_[objects[1]] = "xcomp";
    else
      rel_[objects[0]] = "iobj";
  }
  // A bare noun phrase right after a verb that has no object, not naming a time, is its object
  // ("was given a map").
  for (int i = 0; i < n_; ++i) {
    if (rel_[i] != "obl:unmarked" || head_[i] < 0 || !verbal(head_[i]) || !nominal(i)) continue;
    int h = head_[i];
    if (is_time_noun(lemma(i)) || has_child(h, {"obj"}) || span_begin(i) != h + 1) continue;
    rel_[i] = "obj";
  }
  // "noticed the thief leave the shop" read with the thief as the object of "leave": a noun before
  // the open complement is the object of the verb the complement belongs to.
  for (int x = 0; x < n_; ++x) {
    if (rel_[x] != "xcomp" || head_[x] < 0 || has_child(head_[x], {"obj"})) continue;
    int o = child(x, {"obj"});
    if (o >= 0 && o < x && o > head_[x]) move(o, head_[x], "obj");
  }
  // After an object, a bare name hung as an unmarked oblique is the object's complement
  // ("named their daughter Lily").
  for (int i = 0; i < n_; ++i) {
    if (rel_[i] != "obl:unmarked" || head_[i] < 0 || upos(i) != "PROPN") continue;
    int h = head_[i], o = child(h, {"obj"});
    if (o >= 0 && o < i && listed(kComplexTransitiveVerbs, lemma(h)) && !has_child(h, {"xcomp"})) rel_[i] = "xcomp";
  }
  // "in order that": the noun phrase the parser made of "in order" belongs to the subordinator
  for (int i = 0; i + 2 < n_; ++i)
    if (form(i) == "in" && form(i + 1) == "order" && rel_[i + 2] == "mark" && head_[i + 2] >= 0 &&
        one_of(form(i + 2), {"that", "to"}) && kids_[i + 1].size() <= 1) {
      int v = head_[i + 2];
      move(i, v, "mark");
      move(i + 1, v, "mark");
    }
  // "How kind you are!": an adjective hung from "be" as an adverb is its complement
  for (int i = 0; i < n_; ++i)
    if (rel_[i] == "advmod" && head_[i] >= 0 && (upos(i) == "ADJ" || xpos(i) == "JJ") &&
        lemma(head_[i]) == "be" && !has_child(head_[i], {"xcomp", "obj"}) && i < head_[i])
      rel_[i] = "xcomp";
  // "showed her paintings to the whole class": after a double-object verb, a to- or for-phrase the
  // parser hung from the object is the verb's (the recipient).
  for (int i = 0; i < n_; ++i) {
    if (rel_[i] != "nmod" || head_[i] < 0 || !one_of(case_word(i), {"to", "for"}) || !nominal(i)) continue;
    int o = head_[i];
    if (rel_[o] != "obj" || head_[o] < 0 || !listed(kDoubleObjectVerbs, lemma(head_[o])) || is_time_noun(lemma(i)))
      continue;
    if (has_child(head_[o], {"iobj"}) || span_end(i) != span_end(o)) continue;
    move(i, head_[o], "obl");
  }
  // A to-infinitive hung as an oblique is an adverbial clause ("taught her to swim" read as obl);
  // after a catenative verb with no object, one hung as an adverbial is its complement ("will need
  // to bring our own"); a bare or present form hung as a subjectless clause after an object is the
  // object's complement ("makes you believe that …").
  for (int i = 0; i < n_; ++i)
    if (rel_[i] == "obl" && upos(i) == "VERB" && has_to_mark(i)) rel_[i] = "advcl";
  for (int i = 0; i < n_; ++i) {
    if (head_[i] < 0) continue;
    int h = head_[i];
    bool other_mark = false;
    for (int g : kids_[i])
      if (rel_[g] == "mark" && form(g) != "to") other_mark = true;
    if (rel_[i] == "advcl" && has_to_mark(i) && !other_mark && listed(kCatenativeVerbs, lemma(h)) &&
        !has_child(h, {"obj", "xcomp"}) && !has_child(i, {"nsubj"}) && i > h)
      rel_[i] = "xcomp";
    if (rel_[i] == "ccomp" && !other_mark && !has_child(i, {"nsubj", "nsubj:pass", "expl", "aux", "cop"}) &&
        one_of(xpos(i), {"VB", "VBP"}) && has_child(h, {"obj"}) && child(h, {"obj"}) < i &&
        (listed(kComplexTransitiveVerbs, lemma(h)) || listed(kObjectComplementSeenVerbs, lemma(h))))
      rel_[i] = "xcomp";
  }
  // An indirect object with no direct object and no object clause is the object ("asked us to hand
  // in …"); a to-infinitive after it, hung as an adverbial, is then its complement.
  for (int h = 0; h < n_; ++h) {
    int iobject = child(h, {"iobj"});
    if (iobject < 0 || has_child(h, {"obj", "ccomp"})) continue;
    rel_[iobject] = "obj";
    if (listed(kComplexTransitiveVerbs, lemma(h)) || listed(kDoubleObjectVerbs, lemma(h)))
      for (int k : kids_[h])
        if (k > iobject && rel_[k] == "advcl" && has_to_mark(k) && !has_child(k, {"nsubj"})) {
          rel_[k] = "xcomp";
          break;
        }
  }
  // After a complex-transitive verb and its object, a bare adjective or participle the parser hung as
  // a clause ("made everyone very happy", "keep the door closed") is the object's complement; an
  // indirect object and object of such a verb that takes no second object are object and complement
  // ("call him Professor").
  for (int h = 0; h < n_; ++h) {
    bool complex = listed(kComplexTransitiveVerbs, lemma(h));
    if (!complex && !listed(kDoubleObjectVerbs, lemma(h))) continue;
    int object = -1, iobject = -1;
    for (int k : kids_[h]) {
      if (rel_[k] == "obj") object = k;
      if (rel_[k] == "iobj") iobject = k;
    }
    if (complex && iobject >= 0 && object > iobject && !listed(kDoubleObjectVerbs, lemma(h))) {
      rel_[iobject] = "obj";
      rel_[object] = "xcomp";
      continue;
    }
    if (object < 0) continue;
    // "allow herself to cry", "find it hard": an infinitive or adjective hung as an adverbial
    auto subordinator = [&](int k) {
      for (int g : kids_[k])
        if (rel_[g] == "mark" && form(g) != "to") return true;
      return false;
    };
    // a to-infinitive only after verbs that take one with an object ("allow us to use", not "made
    // the decision to close", where it belongs to the noun)
    bool to_complement = listed(kToComplementVerbs, lemma(h)) || (!complex && listed(kDoubleObjectVerbs, lemma(h)));
    for (int k : kids_[h])
      if (k > object && !has_child(k, {"nsubj", "nsubj:pass"}) && !subordinator(k) &&
          ((rel_[k] == "advcl" && has_to_mark(k) && to_complement && !has_child(h, {"xcomp"})) ||
           (rel_[k] == "advmod" && xpos(k).rfind("JJ", 0) == 0 && kids_[k].empty() && k == object + 1))) {
        rel_[k] = "xcomp";
        break;
      }
    if (has_child(h, {"xcomp"}) || !complex) continue;
    for (int k : kids_[h])
      if (k > object && (base(k) == "advcl" || base(k) == "ccomp") &&
          !has_child(k, {"nsubj", "nsubj:pass", "mark", "aux", "aux:pass", "cop"}) &&
          (upos(k) == "ADJ" || xpos(k).rfind("JJ", 0) == 0 || xpos(k) == "VBN" || xpos(k) == "VB" ||
           xpos(k) == "VBG")) {
        rel_[k] = "xcomp";
        break;
      }
  }
  // An -ing participle after the object of a verb that takes no object complement modifies the
  // object ("published a report explaining why …").
  for (int h = 0; h < n_; ++h) {
    if (listed(kComplexTransitiveVerbs, lemma(h)) || listed(kObjectComplementSeenVerbs, lemma(h))) continue;
    int object = -1;
    for (int k : kids_[h])
      if (rel_[k] == "obj") object = k;
    if (object < 0) continue;
    for (int k : std::vector<int>(kids_[h])) {
      bool ing = form(k).size() > 4 && form(k).compare(form(k).size() - 3, 3, "ing") == 0;
      if (k > object && rel_[k] == "xcomp" && upos(k) == "VERB" && ing && !has_to_mark(k)) {
        rel_[k] = "acl";
        head_[k] = object;
        kids_[h].erase(std::find(kids_[h].begin(), kids_[h].end(), k));
        kids_[object].push_back(k);
        std::sort(kids_[object].begin(), kids_[object].end());
      }
    }
  }
  // "heard them singing", "kept us waiting": a personal pronoun takes no participle as a modifier,
  // so one right after a personal pronoun object is the object's complement.
  for (int k = 0; k < n_; ++k) {
    if (rel_[k] != "acl" || head_[k] < 0 || xpos(k) != "VBG" || has_to_mark(k) || has_child(k, {"mark", "nsubj"}))
      continue;
    int o = head_[k];
    if (rel_[o] != "obj" || head_[o] < 0 || !verbal(head_[o]) || span_begin(k) != o + 1 ||
        !one_of(form(o), {"me", "you", "him", "her", "us", "them"}))
      continue;
    move(k, head_[o], "xcomp");
  }
  // "has been teaching": "been" before an -ing form is no passive auxiliary
  for (int i = 0; i < n_; ++i)
    if (rel_[i] == "aux:pass" && head_[i] >= 0 && form(head_[i]).size() > 4 &&
        form(head_[i]).compare(form(head_[i]).size() - 3, 3, "ing") == 0)
      rel_[i] = "aux";
}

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
  if (fronted < 0 && type != "main") {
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
    bool so_such = false;
    if (h >= 0)
      for (int k : kids_[h])
        if (one_of(form(k), {"so", "such"}) && k < pred) so_such = true;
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
    } else if (mark.empty() && one_of(form(first), {"however", "whatever", "whoever", "whichever"}) &&
               type == "adjective") {
      type = "adverbial";
      kind = "";
    } else if (type == "adjective" && h >= 0 && upos(h) == "ADJ" && !nominal(h)) {
      // relative clauses modify nouns; after an adjective the clause is its content ("unclear who …")
      type = "noun";
      kind = parent >= 0 && it_subject(parent) ? "subj" : "obj";
    } else if (mark == "that" && type == "adjective" && fronted < 0) {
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

void Reader::build_clause(int ci) {
  {
    // "The problem is that …", "To address it is to risk …": the treebank makes the clause the
    // predicate, with the copula and an outer subject; school grammar reads S + V + a clause as C.
    int p = clauses_[ci].pred;
    int outer = child(p, {"nsubj:outer", "csubj:outer"});
    int cop = child(p, {"cop"});
    for (int k : kids_[p])
      if (base(k) == "cop" && (cop < 0 || k < cop)) cop = k;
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
      return;
    }
  }
  const std::set<int> excluded = clauses_[ci].excluded;
  auto skip = [&](int k) { return excluded.count(k) > 0; };
  // Members: the predicate, and semi-modals merged into the verb group ("used to live", "had to put off").
  std::vector<int> members = {clauses_[ci].pred};
  std::vector<int> vwords;
  int pred = clauses_[ci].pred;
  for (int guard = 0; guard < 4; ++guard) {
    int x = -1;
    for (int k : kids_[pred])
      if (rel(k) == "xcomp" && verbal(k) && has_to_mark(k) && k > pred && !skip(k)) x = k;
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
      if (base(k) == "cop" && !skip(k)) c.copular = true;
  }
  ClauseInfo& c0 = clauses_[ci];
  if (!c0.copular && (verbal(pred) || upos(pred) == "VERB")) vwords.push_back(pred);
  else if (!c0.copular && c0.relation == "root" && xpos(pred).rfind("VB", 0) == 0) vwords.push_back(pred);
  for (int m : members)
    for (int k : kids_[m]) {
      if (skip(k)) continue;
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

  // Facts the roles depend on.
  {
    ClauseInfo& c = clauses_[ci];
    for (int m : members)
      for (int k : kids_[m]) {
        if (skip(k)) continue;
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
    if (c.copular && subject >= 0 && lemma(subject) == "it" && (nominal(pred) || !case_word(pred).empty())) {
      for (int k : kids_[pred])
        if (k > pred && (rel(k) == "acl:relcl" || base(k) == "ccomp" || base(k) == "advcl" || base(k) == "acl") &&
            starts_clause(k)) {
          int first = first_real_word(k);
          if (one_of(form(first), {"who", "that", "which", "whom"})) c.cleft_frame = true;
        }
    }
  }

  // The fronted free relative: "what" is S, O or C of this clause.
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

  // Every other dependent of the members.
  for (int m : members)
    for (int d : kids_[m]) {
      if (skip(d)) continue;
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
      if (v_words_.count(d) || punct(d) || unit_of_[d] >= 0 || skip(d)) continue;
      clause_dependent(ci, pred, d);
    }
  }
  finish_clause(ci);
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

void Reader::clause_dependent(int ci, int m, int d) {
  const std::string r = rel(d), b = base(d);
  ClauseInfo& c = clauses_[ci];
  auto mod = [&](const char* type) {
    int u = new_unit("MOD", type, ci, d);
    paint_phrase(d, u, ci, false);
    return u;
  };
  auto conn = [&](std::vector<int> words, const std::string& text) {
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
  };
  bool subordinate = c.type != "main";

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
    if (listed(kDoubleObjectVerbs, lemma(m)))
      for (int k : kids_[m])
        if (base(k) == "obl" && k > d && one_of(case_word(k), {"to", "for"}) && !is_time_noun(lemma(k)) &&
            !clauses_[ci].passive) {
          dative = true;
        }
    // "watched the children playing", "had my hair cut": a participle or bare verb read as the
    // object's modifier is its complement after a complex-transitive verb
    if (listed(kComplexTransitiveVerbs, lemma(m)) && !has_child(m, {"xcomp", "ccomp"}))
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
      mod("状语");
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
      if (clauses_[sub].type == "noun") {
        clauses_[ci].slots.insert(clauses_[sub].kind == "subj" ? "S" : "O");
        arguments_.push_back({tree_.words[d].begin, tree_.words[d].end, clauses_[sub].kind == "subj" ? "S" : "O",
                              true, r});
      }
      return;
    }
    mod("状语");
    return;
  }
  if (r == "acl:relcl" || r == "advcl:relcl") {
    open_clause(d, ci, m, "adjective", "nonrestrictive");
    return;
  }
  if (b == "acl") {
    if (starts_clause(d)) open_clause(d, ci, m, "noun", "appos");
    else mod("定语");
    return;
  }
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
    if (b == "obl" && one_of(prep, {"to", "for"}) && listed(kDoubleObjectVerbs, lemma(m)) &&
        has_child(m, {"obj"}) && !has_child(m, {"iobj"}) && !clauses_[ci].passive && !is_time_noun(lemma(d)) &&
        child(m, {"obj"}) < d) {
      argument(ci, d, "IO");
      return;
    }
    mod("状语");
    return;
  }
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
      mod("状语");
      return;
    }
    if (subordinate && is_wh_adverb(form(d)) && kids_[d].empty() && first_real_word(clauses_[ci].pred) >= d) {
      conn({d}, form(d));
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
    mod("状语");
    return;
  }
  if (b == "mark") {
    std::vector<int> words;
    std::string text = subordinator_at(d, words);
    if (form(d) == "to" && words.size() == 1) {
      int u = new_unit("MOD", "状语", ci, d);
      paint(d, u);
      return;
    }
    conn(words, text);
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
  if (b == "conj") {
    if (starts_clause(d) || has_child(d, {"cop", "nsubj", "nsubj:pass", "aux"}) || verbal(d)) {
      ClauseInfo& here = clauses_[ci];
      int parent = here.type == "main" ? -1 : here.parent;
      std::string type = here.type, kind = here.kind;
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
    mod("状语");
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
    mod("插入语");
    return;
  }
  if (b == "discourse") {
    mod(form(d) == "please" ? "状语" : "插入语");
    return;
  }
  if (b == "vocative") {
    mod("插入语");
    return;
  }
  if (b == "appos") {
    mod("同位语");
    return;
  }
  if (b == "fixed" || b == "flat" || b == "goeswith" || b == "compound") {
    int u = unit_of_[m] >= 0 ? unit_of_[m] : new_unit("MOD", "状语", ci, d);
    paint_phrase(d, u, ci, false);
    return;
  }
  mod("状语");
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

std::string Reader::adverbial_kind(const std::string& connector) const {
  static const std::map<std::string, std::string> kinds = {
      {"because", "原因状语从句"},   {"since", "时间或原因状语从句"}, {"as", "方式、原因或时间状语从句"},
      {"now that", "原因状语从句"},  {"if", "条件状语从句"},         {"unless", "条件状语从句"},
      {"provided that", "条件状语从句"}, {"providing that", "条件状语从句"}, {"as long as", "条件状语从句"},
      {"in case", "条件状语从句"},   {"only if", "条件状语从句"},    {"when", "时间状语从句"},
      {"while", "时间或对比状语从句"}, {"before", "时间状语从句"},   {"after", "时间状语从句"},
      {"until", "时间状语从句"},     {"till", "时间状语从句"},       {"whenever", "时间状语从句"},
      {"once", "时间状语从句"},      {"as soon as", "时间状语从句"}, {"by the time", "时间状语从句"},
      {"although", "让步状语从句"},  {"though", "让步状语从句"},     {"even though", "让步状语从句"},
      {"even if", "让步状语从句"},   {"however", "让步状语从句"},    {"whatever", "让步状语从句"},
      {"whoever", "让步状语从句"},   {"whereas", "对比状语从句"},    {"so that", "目的或结果状语从句"},
      {"in order that", "目的状语从句"}, {"lest", "目的状语从句"},   {"that", "结果状语从句"},
      {"than", "比较状语从句"},      {"where", "地点状语从句"},     {"wherever", "地点状语从句"},
      {"as if", "方式状语从句"},     {"as though", "方式状语从句"},  {"like", "方式状语从句"}};
  auto it = kinds.find(connector);
  return it == kinds.end() ? "状语从句" : it->second;
}

std::string Reader::function_of(const ClauseInfo& c) const {
  auto quoted = [&](int w) { return w >= 0 ? "「" + word_text(w) + "」" : std::string("前面的内容"); };
  if (c.type == "main") {
    if (!c.coordinated) return "主句";
    if (c.connector.empty()) return "并列主句，与前一分句用分号或逗号隔开";
    return "并列主句，由「" + c.connector + "」连接";
  }
  const std::string by = c.connector.empty() ? "" : "由「" + c.connector + "」引导，";
  if (c.type == "noun") {
    if (c.kind == "subj") {
      if (c.extraposed) return "主语从句，" + by + "是真正的主语，前面的 it 是形式主语";
      return "主语从句，" + by + "作句子的主语";
    }
    if (c.kind == "comp") return "表语从句，" + by + "说明主语的内容";
    if (c.kind == "appos") return "同位语从句，说明" + quoted(c.anchor) + "的内容";
    if (c.connector.empty()) return "宾语从句，作" + quoted(c.anchor) + "的宾语，省略了 that";
    return "宾语从句，" + by + "作" + quoted(c.anchor) + "的宾语";
  }
  if (c.type == "adjective") {
    if (c.kind == "cleft") return "强调句的后半部分，接在被强调的成分" + quoted(c.anchor) + "之后";
    std::string head = c.kind == "nonrestrictive" ? "定语从句，非限制性，" : "定语从句，";
    if (c.connector.empty()) return head + "修饰" + quoted(c.anchor) + "，省略了关系词";
    return head + "修饰" + quoted(c.anchor);
  }
  if (c.connector.empty() && c.inverted) return "条件状语从句，省略 if 后主谓倒装";
  return adverbial_kind(c.connector) + (c.connector.empty() ? "" : "，由「" + c.connector + "」引导");
}

// A finite verb the tagger left in its base or present form that can only be past: an inflected form
// of another lemma that is no present ("worried", "went"), or a verb whose past is its base form
// after a singular third-person subject ("His boss let him leave": the present would be "lets").
bool Reader::past_without_tag(const ClauseInfo& c, int verb) const {
  if (!one_of(xpos(verb), {"VB", "VBP"}) || c.imperative || !verbal(verb)) return false;
  const std::string& f = form(verb);
  if (f != lemma(verb))
    return !one_of(f, {"am", "are", "is", "'m", "'re", "'s", "has", "have", "'ve", "does", "do"}) &&
           !(f.size() > 1 && f.back() == 's');
  int subject = -1;
  for (int m : c.members)
    if (int s = child(m, {"nsubj", "nsubj:pass"}); s >= 0) subject = s;
  if (subject < 0 || subject > verb) return false;
  return one_of(xpos(subject), {"NN", "NNP"}) || one_of(form(subject), {"he", "she", "it", "this", "that"});
}

// A verb whose past is its base form ("cut", "put") that the tagger read as past, after a subject
// that is not third person singular and with an adverbial of frequency ("every week", "usually"):
// a habit, so the present.
bool Reader::present_without_tag(const ClauseInfo& c, int verb) const {
  if (xpos(verb) != "VBD" || form(verb) != lemma(verb) || !verbal(verb)) return false;
  int subject = child(verb, {"nsubj"});
  if (subject < 0 || subject > verb ||
      !(one_of(xpos(subject), {"NNS", "NNPS"}) || one_of(lower(form(subject)), {"i", "you", "we", "they"})))
    return false;
  for (int m : c.members)
    for (int k : kids_[m]) {
      if (base(k) == "advmod" && one_of(lower(form(k)), {"always", "usually", "often", "sometimes", "normally", "generally",
                                                        "regularly", "seldom", "rarely"}))
        return true;
      if (base(k) == "obl" || base(k) == "obl:unmarked" || base(k) == "obl:tmod")
        for (int d : kids_[k])
          if (one_of(lower(form(d)), {"every", "each"}) && is_time_noun(lemma(k))) return true;
    }
  return false;
}

std::string Reader::verb_type(const ClauseInfo& c) const {
  if (c.verb_words.empty()) return "";
  std::string transitivity;
  bool linking = c.copular || (c.slots.count("C") && !c.passive);
  if (linking) transitivity = "系动词";
  else if (c.slots.count("O") || c.slots.count("DO") || c.slots.count("IO") || c.passive) transitivity = "及物动词";
  else transitivity = "不及物动词";
  if (c.imperative) return transitivity + "，祈使语气";
  int first = c.verb_words.front();
  std::string time;
  const std::string f = form(first);
  if (f == "will" || f == "shall" || f == "'ll" || f == "wo") time = "将来";
  else if (f == "would") time = "过去将来";
  else if ((xpos(first) == "VBD" && !present_without_tag(c, first)) || past_without_tag(c, first)) time = "过去";
  else time = "现在";
  std::string aspect = c.perfect && c.progressive ? "完成进行时" : c.perfect ? "完成时" : c.progressive ? "进行时" : "";
  std::string tense;
  if (c.modal && !(f == "will" || f == "shall" || f == "'ll" || f == "would" || f == "wo")) {
    tense = "情态动词 " + c.modal_word;
    if (!aspect.empty()) tense += " + " + aspect.substr(0, aspect.size() - std::string("时").size()) + "式";
  } else {
    tense = (aspect.empty() ? "一般" + time + "时" : time + aspect);
  }
  if (linking) return transitivity + "，" + tense;
  return transitivity + "，" + tense + "，" + (c.passive ? "被动语态" : "主动语态");
}

// Signs that the parser went wrong where it matters: words left outside the tree, a verb in the
// sentence but a noun at its root, two subjects on one word, or little belief in a core attachment.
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
  return weakest_core() < kWeakTree;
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

SchoolGrammar Reader::read() {
  SchoolGrammar out;
  out.result.kind = "sentence";
  if (n_ == 0) return out;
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
  // punctuation: with the word before it; opening marks at the start go with the next word
  for (int i = 0; i < n_; ++i)
    if (punct(i)) {
      int j = i - 1;
      while (j >= 0 && punct(j)) --j;
      if (j >= 0) unit_of_[i] = unit_of_[j];
    }
  for (int i = n_ - 1; i >= 0; --i)
    if (unit_of_[i] < 0) unit_of_[i] = i + 1 < n_ ? unit_of_[i + 1] : (units_.empty() ? new_unit("MOD", "状语", 0, i) : 0);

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
  auto clause_id = [&](int c) -> std::string {
    while (c >= 0 && c < static_cast<int>(clauses_.size()) && clauses_[c].id.empty()) c = clauses_[c].parent;
    return c >= 0 && c < static_cast<int>(clauses_.size()) ? clauses_[c].id : std::string("c1");
  };

  // gapped elements and the pattern
  bool question = false;
  {
    std::size_t e = tree_.text.find_last_not_of(" \t\r\n\"'”’)");
    question = e != std::string::npos && tree_.text[e] == '?';
  }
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

  // segments
  AnalysisResult& result = out.result;
  {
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
  // a finite form anywhere, or a verb with a subject of its own in a text written as a sentence
  {
    bool sentence_like = n_ > 1 && (starts_upper() ||
                                    punct(n_ - 1));
    for (int i = 0; i < n_; ++i) {
      if (verbal(i) && finite_form(i)) out.has_finite_verb = true;
      if (sentence_like && upos(i) == "VERB" && has_child(i, {"nsubj", "nsubj:pass"})) out.has_finite_verb = true;
    }
  }
  question_ = question;
  constructions(result);
  result.notes = notes(result);
  out.uncertain = weak_tree();
  inner_arguments();
  out.arguments = arguments_;
  return out;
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

void Reader::constructions(AnalysisResult& result) {
  auto& out = result.special_constructions;
  std::set<std::string> seen;
  auto add = [&](const std::string& type, const std::string& text, const std::string& explanation) {
    if (seen.insert(type).second) out.push_back({type, text, explanation});
  };
  auto verbs_of = [&](const ClauseInfo& c) {
    std::string t;
    for (int w : c.verb_words) t += (t.empty() ? "" : " ") + word_text(w);
    return t;
  };
  for (const auto& c : clauses_) {
    if (c.id.empty()) continue;
    if (c.there)
      add("there_be", "there + " + verbs_of(c),
          "there be 句型，表示“某处存在某物”；there 只是引导词，真正的主语在 be 动词之后。");
  }
  for (const auto& c : clauses_) {
    if (c.id.empty() || !c.finite || c.verb_words.empty()) continue;
    if (c.passive) add("passive", verbs_of(c), "被动语态：be（或 get）+ 过去分词，主语是动作的承受者。");
  }
  if (extraposition_)
    add("extraposition", "it", "形式主语（或形式宾语）it：真正的主语或宾语较长，被移到了句末。");
  if (cleft_) add("cleft", "it + be … that/who", "强调句：It is/was + 被强调部分 + that/who + 其余部分。");
  for (const auto& c : clauses_) {
    if (c.id.empty() || question_) continue;
    bool main_inverted = false;
    if (c.type == "main" && c.inverted && !c.verb_words.empty() && c.verb_words.front() > 0) {
      // something fronted (a negative or "only" adverbial, a "so" complement) before the verb
      int k = static_cast<int>(&c - &clauses_[0]);
      for (int i = 0; i < c.verb_words.front(); ++i)
        if (unit_of_[i] >= 0 && units_[unit_of_[i]].clause == k &&
            (units_[unit_of_[i]].role == "MOD" || units_[unit_of_[i]].role == "C") &&
            units_[unit_of_[i]].mod_type != "插入语")
          main_inverted = true;
    }
    bool conditional = c.type == "adverbial" && c.inverted && c.connector.empty();
    if (main_inverted || conditional)
      add("inversion", verbs_of(c),
          conditional ? "省略 if 的虚拟条件句：助动词提到主语之前。"
                      : "倒装：否定词、only 或表语等放在句首时，助动词或 be 动词提到主语之前。");
  }
  for (const auto& c : clauses_)
    if (!c.id.empty() && c.imperative)
      add("imperative", verbs_of(c), "祈使句：省略了主语 you，谓语动词用原形，表示请求、命令或建议。");
  if (question_) add("question", "", "疑问句：句末是问号，助动词或疑问词放在句首。");
  for (int i = 0; i < n_; ++i) {
    auto number = [&](int k) {
      return k < n_ && (upos(k) == "NUM" || xpos(k) == "CD" ||
                        one_of(form(k), {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
                                         "eleven", "twelve", "fifteen", "twenty", "thirty", "forty", "fifty",
                                         "hundred", "thousand", "million", "billion", "half", "dozen", "several"}));
    };
    // "more than a thousand years", "less than one percent": a number, not a comparison
    bool than = form(i) == "than" && !number(i + 1) &&
                !(i + 2 < n_ && one_of(form(i + 1), {"a", "an", "about", "nearly", "almost"}) && number(i + 2));
    if (than && i > 0 && form(i - 1) == "rather") than = false;
    bool as_as = form(i) == "as" && i + 2 < n_ && one_of(upos(i + 1), {"ADJ", "ADV"}) && form(i + 2) == "as" &&
                 form(i + 1) != "well" && form(i + 1) != "long" && form(i + 1) != "soon" && form(i + 1) != "far";
    if (than || as_as) {
      add("comparative", than ? "than" : "as … as", "比较结构：than 或 as … as 引出比较的对象。");
      break;
    }
  }
  for (const auto& c : clauses_) {
    if (c.id.empty() || c.finite == false) continue;
    if (c.perfect) add("perfect", verbs_of(c), "完成时：have/has/had + 过去分词。");
  }
  for (const auto& c : clauses_) {
    if (c.id.empty()) continue;
    if (c.progressive) add("progressive", verbs_of(c), "进行时：be + 现在分词，表示正在进行的动作。");
  }
  for (const auto& c : clauses_) {
    if (c.id.empty()) continue;
    if (c.modal) add("modal", c.modal_word, "情态动词（或半情态动词）表示能力、可能、义务、意愿或将来。");
  }
  for (const auto& c : clauses_) {
    if (c.id.empty() || c.type != "noun") continue;
    static const std::map<std::string, std::string> names = {
        {"subj", "主语从句"}, {"obj", "宾语从句"}, {"comp", "表语从句"}, {"appos", "同位语从句"}};
    auto it = names.find(c.kind);
    if (it != names.end()) add("noun_clause_" + c.kind, c.connector, it->second + "：整个从句相当于一个名词。");
  }
  for (const auto& c : clauses_) {
    if (c.id.empty() || c.type != "adjective" || c.kind == "cleft") continue;
    if (c.kind == "nonrestrictive")
      add("relative_nonrestrictive", c.connector, "非限制性定语从句：用逗号隔开，对先行词作补充说明。");
    else
      add("relative_restrictive", c.connector, "限制性定语从句：紧跟先行词，限定它的范围。");
  }
  for (const auto& c : clauses_)
    if (!c.id.empty() && c.type == "adverbial")
      add("adverbial_clause", c.connector, "状语从句：整个从句在句中作状语。");
  for (int u = 0; u < static_cast<int>(units_.size()); ++u) {
    const Unit& unit = units_[u];
    if (unit.role != "MOD" || unit.head < 0) continue;
    int h = unit.head;
    bool used = false;
    for (int i = 0; i < n_ && !used; ++i) used = unit_of_[i] == u;
    if (!used) continue;
    if (upos(h) == "VERB" && has_to_mark(h))
      add("infinitive_phrase", word_text(h), "不定式短语作状语或定语。");
    else if (upos(h) == "VERB" && one_of(xpos(h), {"VBG", "VBN"}) && case_word(h).empty() &&
             !has_child(h, {"mark", "aux", "aux:pass", "nsubj"}))
      add("participle_phrase", word_text(h), "分词短语作状语或定语。");
    if (unit.mod_type == "同位语") add("appositive", word_text(h), "同位语：对前面的名词作补充说明。");
    if (unit.mod_type == "插入语") add("parenthetical", word_text(h), "插入语：用逗号隔开的评论或衔接成分。");
  }
  for (const auto& c : clauses_)
    if (!c.id.empty() && c.coordinated)
      add("coordination", c.connector.empty() ? ";" : c.connector, "并列句：两个分句由并列连词或分号连接。");
}

std::string Reader::notes(const AnalysisResult& result) const {
  std::string text;
  int mains = 0, subs = 0;
  for (const auto& c : result.clauses) (c.clause_type == "main" ? mains : subs)++;
  if (result.clauses.empty()) return "";
  if (mains + subs == 1) text = "这是一个简单句。";
  else if (subs == 0) text = "这是一个并列句，由 " + std::to_string(mains) + " 个并列的分句构成。";
  else if (mains == 1) text = "这是一个复合句：一个主句，" + std::to_string(subs) + " 个从句。";
  else text = "这是一个并列复合句：" + std::to_string(mains) + " 个并列主句，" + std::to_string(subs) + " 个从句。";
  static const std::map<std::string, std::string> role_names = {
      {"S", "主语"}, {"V", "谓语"}, {"O", "宾语"}, {"IO", "间接宾语"}, {"DO", "直接宾语"},
      {"C", "表语"}, {"OC", "宾语补足语"}};
  for (const auto& c : result.clauses) {
    // the clause's parts in sentence order, a noun clause standing where its first segment stands
    std::vector<std::pair<std::size_t, std::string>> ordered;
    for (std::size_t i = 0; i < result.segments.size(); ++i) {
      const auto& seg = result.segments[i];
      if (seg.clause_id != c.id) continue;
      auto it = role_names.find(seg.role);
      if (it == role_names.end()) continue;
      std::string t = seg.text;
      while (!t.empty() && std::ispunct(static_cast<unsigned char>(t.back())) && t.back() != '\'') t.pop_back();
      ordered.emplace_back(i, it->second + "「" + t + "」");
    }
    static const std::map<std::string, std::string> clause_slots = {
        {"subj", "主语"}, {"obj", "宾语"}, {"comp", "表语"}};
    for (const auto& sub : result.clauses) {
      if (sub.parent_id != c.id || sub.clause_type != "noun") continue;
      for (const auto& info : clauses_)
        if (info.id == sub.id) {
          auto it = clause_slots.find(info.kind);
          if (it == clause_slots.end()) continue;
          std::size_t at = result.segments.size();
          for (std::size_t i = 0; i < result.segments.size() && at == result.segments.size(); ++i)
            if (result.segments[i].clause_id == sub.id) at = i;
          ordered.emplace_back(at, it->second + "（" + (sub.connector.empty() ? "" : "「" + sub.connector + "」引导的") +
                                       "从句）");
        }
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::string parts;
    for (const auto& [at, part] : ordered) parts += (parts.empty() ? "" : " + ") + part;
    std::string tag = c.function.substr(0, c.function.find("，"));
    // Clauses are named as the panel lists them (tag and connector), never by their ids.
    text += tag + (c.connector.empty() ? "" : "（「" + c.connector + "」引导）") + "：" +
            (parts.empty() ? std::string("无明显主干") : parts);
    if (!c.pattern.empty()) text += "，句型 " + c.pattern;
    if (!c.verb_type.empty()) text += "，谓语为" + c.verb_type;
    text += "。";
  }
  if (!result.special_constructions.empty()) {
    static const std::map<std::string, std::string> names = {
        {"there_be", "there be 句型"}, {"passive", "被动语态"}, {"extraposition", "形式主语 it"},
        {"cleft", "强调句"}, {"inversion", "倒装"}, {"imperative", "祈使句"}, {"question", "疑问句"},
        {"comparative", "比较结构"}, {"perfect", "完成时"}, {"progressive", "进行时"}, {"modal", "情态动词"},
        {"noun_clause_subj", "主语从句"}, {"noun_clause_obj", "宾语从句"}, {"noun_clause_comp", "表语从句"},
        {"noun_clause_appos", "同位语从句"}, {"relative_restrictive", "限制性定语从句"},
        {"relative_nonrestrictive", "非限制性定语从句"}, {"adverbial_clause", "状语从句"},
        {"participle_phrase", "分词短语"}, {"infinitive_phrase", "不定式短语"}, {"appositive", "同位语"},
        {"parenthetical", "插入语"}, {"coordination", "并列结构"}};
    std::string list;
    for (const auto& k : result.special_constructions) {
      auto it = names.find(k.type);
      if (it != names.end()) list += (list.empty() ? "" : "、") + it->second;
    }
    if (!list.empty()) text += "句中的语法现象：" + list + "。";
  }
  return text;
}

}  // namespace

SchoolGrammar describe_sentence(const DependencyTree& tree) {
  Reader reader(tree);
  return reader.read();
}

}  // namespace parsolet::engine
