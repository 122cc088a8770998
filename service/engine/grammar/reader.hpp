// The school-grammar layer's reader: what every stage of the reading shares. The parser gives a
// Universal Dependencies tree; school grammar wants a flat row of sentence parts per clause. The
// reading goes clause by clause: every finite verb group heads a clause, and each dependent of its
// predicate becomes one part (subject, verb group, object, complement, adverbial …) named from its
// UD relation, the verb's valency classes counted on the treebank (verb_frames.inc) and a few
// closed word classes. Words are painted with the part they belong to; consecutive words with the
// same part make one segment. The stages, in the order they run, are listed in reader.cpp.
#pragma once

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

namespace parsolet::engine::grammar {

#include "engine/grammar/verb_frames.inc"

template <std::size_t N>
inline bool listed(const char* const (&list)[N], const std::string& word) {
  for (const char* item : list)
    if (word == item) return true;
  return false;
}

inline bool one_of(const std::string& word, std::initializer_list<std::string_view> items) {
  for (auto item : items)
    if (word == item) return true;
  return false;
}

inline std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

inline std::string base_relation(const std::string& relation) {
  auto colon = relation.find(':');
  return colon == std::string::npos ? relation : relation.substr(0, colon);
}

// Closed classes.
inline bool is_relative_pronoun(const std::string& w) {
  return one_of(w, {"who", "whom", "whose", "which", "that", "what", "whoever", "whomever", "whatever", "whichever"});
}
inline bool is_wh_adverb(const std::string& w) {
  return one_of(w, {"when", "where", "why", "how", "whenever", "wherever", "however", "whereby"});
}
inline bool is_free_relative(const std::string& w) {
  return one_of(w, {"what", "whatever", "whoever", "whomever", "whichever"});
}
inline bool is_degree_word(const std::string& w) {
  return one_of(w, {"very", "so", "too", "quite", "rather", "extremely", "really", "pretty", "fairly", "more", "most",
                    "less", "least", "as", "how", "however", "much", "a", "little", "bit", "even", "far", "incredibly",
                    "highly", "terribly", "completely", "totally", "absolutely", "almost", "nearly", "slightly",
                    "somewhat", "particularly", "especially", "this", "that", "enough", "exactly", "just", "noticeably"});
}
inline bool is_time_noun(const std::string& w) {
  return one_of(w, {"second", "minute", "hour", "day", "week", "month", "year", "decade", "century", "morning",
                    "afternoon", "evening", "night", "monday", "tuesday", "wednesday", "thursday", "friday",
                    "saturday", "sunday", "weekend", "moment", "while", "spring", "summer", "autumn", "fall",
                    "winter", "today", "tonight", "tomorrow", "yesterday", "time", "period", "term", "dawn",
                    "noon", "midnight"});
}
// Nouns that measure or count what their of-phrase names ("a lot of", "a group of").
inline bool is_quantity_noun(const std::string& w) {
  return one_of(w, {"lot", "lots", "number", "group", "pinch", "couple", "bit", "piece", "pair", "half", "quarter",
                    "third", "majority", "minority", "percent", "dozen", "dozens", "hundred", "hundreds", "thousand",
                    "thousands", "million", "millions", "billion", "billions", "kind", "sort", "type", "cup", "glass",
                    "bottle", "jug", "pot", "slice", "amount", "plenty", "series", "variety", "range", "handful",
                    "bunch", "crowd", "team", "crew", "flock", "herd", "swarm", "set", "lump", "loaf", "bowl", "box", "bag", "sheet", "deal", "rest", "part",
                    "most", "all", "some", "none", "each", "one", "both"});
}
// Nouns that take a that-clause saying what they are (同位语从句): the ones the treebank shows with
// one, and the grammar books' usual list.
inline bool is_content_noun(const std::string& w) {
  return listed(kContentClauseNouns, w) ||
         one_of(w, {"idea", "thought", "hope", "possibility", "chance", "hypothesis", "theory", "notion",
                    "suggestion", "promise", "rumour", "rumor", "truth", "view", "opinion", "doubt", "fear", "belief",
                    "fact", "news", "evidence", "information", "conclusion", "assumption", "realisation",
                    "realization", "certainty", "likelihood", "proposal", "claim", "message", "word"});
}

// Comma-set-off linking and comment phrases.
inline bool is_comment_phrase(const std::string& w) {
  return one_of(w, {"however", "in fact", "for example", "for instance", "of course", "in addition", "moreover",
                    "furthermore", "indeed", "after all", "in other words", "on the other hand", "nevertheless",
                    "besides", "by the way", "in my opinion", "in short", "in general", "as a result", "therefore",
                    "meanwhile", "instead", "above all", "to be honest", "frankly", "actually", "anyway",
                    "on the contrary", "in conclusion", "first of all", "luckily", "unfortunately", "fortunately",
                    "surprisingly", "obviously", "personally"});
}
inline const char* const kSubordinators[] = {
    "as long as", "as soon as", "as far as", "by the time", "in order that", "so that", "such that", "even though",
    "even if", "as if", "as though", "now that", "provided that", "providing that", "given that", "in case",
    "except that", "only if", "once", "because", "although", "though", "unless", "whereas", "while", "whilst",
    "since", "until", "till", "before", "after", "when", "whenever", "where", "wherever", "if", "whether", "that",
    "than", "as", "lest", "so", "like", "because of"};
// Verbs whose "to" or "for" phrase after the object names the receiver, which the textbooks read as
// the indirect object ("gave the book to her", "cooked dinner for the family"): the ones the treebank
// shows with two objects, and the textbooks' lists.
inline bool dative_verb(const std::string& lemma, const std::string& preposition) {
  if (listed(kDoubleObjectVerbs, lemma)) return true;
  if (preposition == "to")
    return one_of(lemma, {"give", "pass", "send", "show", "bring", "lend", "hand", "offer", "sell", "teach", "tell",
                          "write", "pay", "promise", "read", "throw", "post", "mail", "owe", "award", "return",
                          "feed", "grant", "deliver", "kick", "email"});
  return preposition == "for" &&
         one_of(lemma, {"buy", "cook", "make", "get", "find", "book", "build", "order", "save", "leave", "choose",
                        "sing", "draw", "fetch", "prepare", "bake", "pour", "reserve", "knit", "paint"});
}
// Verbs of perceiving, keeping and finding, whose object can take a participle as its complement
// ("heard someone calling", "found the door locked"), beside the treebank's complex-transitive ones.
inline bool participle_complement_verb(const std::string& lemma) {
  return listed(kComplexTransitiveVerbs, lemma) ||
         one_of(lemma, {"hear", "see", "watch", "notice", "feel", "observe", "smell", "find", "catch", "keep", "leave",
                        "spot", "imagine", "discover"});
}
// Verbs that textbooks read with their preposition as one transitive unit.
inline bool is_prepositional_verb(const std::string& lemma, const std::string& preposition) {
  return (preposition == "on" && one_of(lemma, {"depend", "rely", "count"})) ||
         (preposition == "with" && one_of(lemma, {"deal", "cope"})) ||
         (preposition == "after" && lemma == "look") || (preposition == "of" && lemma == "consist");
}
inline const char* const kModals[] = {"can", "could", "may", "might", "must", "shall", "should", "will", "would",
                               "'ll", "'d", "ca", "wo", "ought", "need", "dare"};

// When the reading is likely wrong (Reader::weak_tree): below this belief (head or relation) on one
// word that decides a core role, or at this much doubt (the sum of -log belief) over the core words
// or over the whole sentence.
constexpr double kWeakTree = 0.25;
constexpr double kCoreDoubt = 2.0;
constexpr double kSentenceDoubt = 3.0;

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
  bool subjunctive = false;      // 虚拟语气: unreal, or the base form after words of demand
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
  // ---- the repairs of the parser's tree (repairs.cpp, absolutes.cpp, inversions.cpp), which
  // normalise_relations() runs in the table's order
 public:
  // One repair: the member that makes it, under the name the tests use, with sentences whose parse
  // shows the mistake it puts right.
  struct Repair {
    std::string_view name;
    void (Reader::*apply)();
    std::vector<std::string_view> examples;
  };
  // Every repair, in the order they run.
  static const std::vector<Repair>& repairs();

 private:
  void wh_copula_is_auxiliary();
  void stray_determiner_to_noun();
  void adjective_subject_is_predicate();
  void inverted_conditional_not_main();
  void adjectival_participle_is_passive();
  void gerund_after_transitive_is_object();
  void object_and_complement_not_two_objects();
  void what_exclamation_is_the_clause();
  void sentence_verb_inside_noun_clause();
  void clause_on_root_noun_is_sentence();
  void particle_not_preposition();
  void time_expression_not_object();
  void time_on_argument_to_clause();
  void copula_on_verb_is_auxiliary();
  void adjective_or_noun_object_is_complement();
  void fronted_wh_subject_is_object();
  void get_is_passive_auxiliary();
  void that_after_object_is_subordinator();
  void that_clause_on_object_to_verb();
  void numbered_noun_is_direct_object();
  void amount_after_about_is_object();
  void attributive_adjective_with_copula_is_predicate();
  void subordinate_root_not_main();
  void multiword_subordinator_joined();
  void passive_retained_complement();
  void later_noun_phrase_is_direct_object();
  void formal_it_ing_is_adjective();
  void passive_retained_object();
  void that_is_relative_object();
  void opening_clause_is_subject();
  void there_be_place_is_adverbial();
  void that_after_content_noun_is_subordinator();
  void degree_adverb_to_subject_clause();
  void two_objects_in_order();
  void second_object_indirect_or_complement();
  void bare_noun_after_verb_is_object();
  void name_after_object_is_complement();
  void in_order_that_subordinator();
  void recipient_phrase_to_verb();
  void catenative_or_object_complement();
  void lone_indirect_object_is_object();
  void object_complement_after_complex_transitive();
  void ing_after_object_modifies_object();
  void participle_after_pronoun_is_complement();
  void absolutes_apart();
  bool verb_stem_of_ing(const std::string& word) const;
  void inverted_auxiliary();
  bool fronted_negative(int a) const;
  void inverted_subject();
  void inverted_complement();
  void cleft_to_focus();
  void not_until_cleft();
  void concession_first();
  void name_then_title_is_complement();
  void normalise_relations();
  // Word w sits in no clause of its own that leaves out word `other` (a subject clause, say).
  bool shares_clause(int w, int other) const {
    for (int steps = 0; w >= 0 && steps <= n_; w = head_[w], ++steps)
      if (one_of(base(w), {"csubj", "ccomp", "advcl", "acl", "parataxis"}) && !head_chain_reaches(other, w))
        return false;
    return true;
  }
  bool head_chain_reaches(int w, int ancestor) const {
    for (int steps = 0; w >= 0 && steps <= n_; w = head_[w], ++steps)
      if (w == ancestor) return true;
    return false;
  }
  bool participle_form(int v) const;
  bool absolute_phrase(int d) const;
  bool with_absolute(int d) const;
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
  bool outer_subject_clause(int c);
  void merge_semi_modals(int c, std::vector<int>& vwords);
  void verb_group(int c);
  void clause_facts(int c);
  void fronted_free_relative(int c);
  bool clause_complement(int c);
  void clause_dependents(int c, bool verbless);
  bool excluded_dependent(int c, int k) const { return clauses_[c].excluded.count(k) > 0; }
  void retype_by_subordinator(int pred, int parent, int fronted, int& anchor, std::string& type,
                              std::string& kind) const;
  bool so_or_such_before(int pred, int first, const std::string& mark) const;
  void subject_dependent(int c, int m, int d);
  void object_dependent(int c, int m, int d);
  void open_complement_dependent(int c, int m, int d);
  void clausal_complement_dependent(int c, int m, int d);
  void adverbial_clause_dependent(int c, int m, int d);
  void oblique_dependent(int c, int m, int d);
  void adverb_dependent(int c, int m, int d);
  void marker_dependent(int c, int d);
  void conjunct_dependent(int c, int d);
  void other_dependent(int c, int m, int d);
  int modifier_part(int c, int d, const char* type);
  void connector_part(int c, int d, std::vector<int> words, const std::string& text);
  bool so_coordinated(int d) const;
  void coordinate_clause(int ci, int d, bool semicolon);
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
  void find_moods();
  bool unreal_condition(const ClauseInfo& c) const;
  bool mandative(const ClauseInfo& c) const;
  bool unreal_past(const ClauseInfo& c) const;
  int verb_subject(const ClauseInfo& c) const;
  void constructions(AnalysisResult& result);
  using AddConstruction = std::function<void(const std::string&, const std::string&, const std::string&)>;
  std::string verbs_of(const ClauseInfo& c) const;
  void sentence_constructions(const AddConstruction& add) const;
  void form_constructions(const AddConstruction& add) const;
  void clause_kind_constructions(const AddConstruction& add) const;
  void phrase_constructions(const AddConstruction& add) const;
  void main_clauses();
  void leftover_words();
  void attach_punctuation();
  void comment_phrases();
  std::vector<int> clause_ids();
  std::string clause_id(int c) const;
  bool ends_in_question_mark() const;
  void clause_patterns();
  void imperatives(bool question);
  void segments(AnalysisResult& result);
  void output_clauses(const std::vector<int>& order, SchoolGrammar& out);
  void finite_verb_anywhere(SchoolGrammar& out);
  void inner_arguments();
  std::string notes(const AnalysisResult& result) const;
  double weakest_core() const;
  double doubt(const std::vector<int>& words) const;
  std::vector<int> core_words() const;
  std::vector<int> all_words() const;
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
  int absolute_ = -1;                // the head of the first absolute construction read
  std::map<int, int> cleft_focus_;  // "It was not until …": the root "be" and its focus clause
};

}  // namespace parsolet::engine::grammar
