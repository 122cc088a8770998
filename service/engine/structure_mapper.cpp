#include "engine/structure_mapper.hpp"

#include <algorithm>
#include <cctype>
#include <array>
#include <map>
#include <set>

namespace parsolet::engine {
namespace {

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

constexpr std::array<std::string_view, 11> modals = {"can", "could", "may", "might", "must", "should",
                                                     "would", "will", "shall", "ought", "'ll"};
constexpr std::array<std::string_view, 6> free_relatives = {"what", "whatever", "whoever", "whichever",
                                                            "whomever", "whatsoever"};
constexpr std::array<std::string_view, 5> question_words = {"what", "who", "which", "whom", "whose"};
constexpr std::array<std::string_view, 24> naming_verbs = {
    "call", "calls", "called", "calling", "name", "names", "named", "naming", "dub", "dubs", "dubbed", "dubbing",
    "nickname", "nicknamed", "elect", "elects", "elected", "electing", "consider", "considers", "considered",
    "considering", "term", "termed"};
constexpr std::array<std::string_view, 24> telling_verbs = {
    "tell", "tells", "told", "telling", "ask", "asks", "asked", "asking", "show", "shows", "showed", "shown",
    "teach", "teaches", "taught", "promise", "promises", "promised", "write", "writes", "wrote", "bet", "bets", "betting"};
// Verbs whose one object is the person told or asked: "tell me about it", "notify the sender", "ask them".
constexpr std::array<std::string_view, 24> informing_verbs = {
    "tell", "tells", "told", "telling", "notify", "notifies", "notified", "notifying", "inform", "informs", "informed",
    "informing", "remind", "reminds", "reminded", "reminding", "advise", "advises", "advised", "advising", "teach",
    "teaches", "taught", "teaching"};
// Verbs whose one object is the person only when it names one: "ask him", "email them" ("ask a question").
constexpr std::array<std::string_view, 12> addressing_verbs = {"ask", "asks", "asked", "asking", "email", "emails",
                                                                "emailed", "emailing", "write", "writes", "wrote", "writing"};
// Participles that work as prepositions: "questions regarding the contract", "ten cities, including Paris".
constexpr std::array<std::string_view, 7> participle_prepositions = {
    "regarding", "concerning", "including", "barring", "excluding", "pending", "respecting"};
// What is told rather than whom: "tell the truth".
constexpr std::array<std::string_view, 9> told_things = {"truth", "story", "stories", "lie", "lies", "joke", "jokes",
                                                          "difference", "time"};
constexpr std::array<std::string_view, 6> personal_objects = {"me", "you", "him", "her", "us", "them"};
constexpr std::array<std::string_view, 11> linking_verbs = {"seem", "become", "remain", "stay", "appear", "look",
                                                            "feel", "sound", "taste", "smell", "prove"};

struct AdverbialKind {
  std::string_view connector;
  std::string_view name;
};
constexpr std::array<AdverbialKind, 22> adverbial_kinds = {{
    {"because", "原因状语从句"},   {"since", "原因状语从句"},   {"as", "原因状语从句"},
    {"if", "条件状语从句"},        {"unless", "条件状语从句"},  {"provided", "条件状语从句"},
    {"when", "时间状语从句"},      {"while", "时间状语从句"},   {"before", "时间状语从句"},
    {"after", "时间状语从句"},     {"until", "时间状语从句"},   {"till", "时间状语从句"},
    {"whenever", "时间状语从句"},  {"once", "时间状语从句"},    {"although", "让步状语从句"},
    {"though", "让步状语从句"},    {"whereas", "对比状语从句"}, {"so", "结果或目的状语从句"},
    {"than", "比较状语从句"},      {"where", "地点状语从句"},   {"wherever", "地点状语从句"},
    {"lest", "目的状语从句"},
}};

struct ClauseInfo {
  int head = -1;
  int connector = -1;
  int parent = -1;        // index into the clause list
  int attached_to = -1;   // the word of the parent clause it hangs from
  std::vector<int> verb_group;
  bool verbal = true;     // false for a fragment without a verb
  std::string id;
  std::string type;
  std::string function;
};

class Mapper {
 public:
  Mapper(std::string_view text, const LinkageTree& tree, int& next_clause)
      : text_(text), tree_(tree), next_clause_(next_clause), clause_of_(tree.words.size(), -1) {}

  MappedPiece run() {
    find_clauses();
    assign_words_to_clauses();
    for (auto& clause : clauses_) collect_verb_group(clause);
    assign_roles();
    MappedPiece piece;
    build_segments(piece);
    describe_clauses(piece);
    find_constructions(piece);
    piece.has_finite_verb = has_finite_verb();
    for (const auto& clause : clauses_)
      for (int a : arguments(clause)) {
        std::string role = argument_role(clause, a);
        if (role.empty() || role == "V" || word(a).punctuation) continue;
        // Infinitives, clauses, gerund clauses ("Acquiring talent gives …") and the empty "it"/"there"
        // of "it is hard to …" are not noun arguments.
        bool connector = word(a).label.starts_with("TO") || word(a).label.starts_with("SF") || gerund_clause(a) || std::any_of(clauses_.begin(), clauses_.end(), [&](const ClauseInfo& c) {
          return (c.connector == a && c.id != clause.id) || c.head == a;
        });
        int head = quantity_head(first_conjunct(a));
        piece.arguments.push_back({name_begin(head), word(head).end, role, connector, word(a).label});
      }
    // "what" is the object inside its own clause: "what you think", "What did you see".
    for (const auto& link : tree_.links) {
      int w = static_cast<int>(link.left), v = static_cast<int>(link.right);
      if (!one_of(free_relatives, word(w).lower) || !link_type(link.label).starts_with("B")) continue;
      bool has_object = std::any_of(word(v).children.begin(), word(v).children.end(), [&](int child) {
        return word(child).relation == Relation::object || word(child).relation == Relation::complement;
      });
      bool already = std::any_of(piece.arguments.begin(), piece.arguments.end(),
                                 [&](const ArgumentWord& a) { return a.begin == word(w).begin && !a.clause_connector; });
      // A "what" clause that is the subject or follows a preposition ("pay for what you get") stands
      // there as a whole; only one in an object's place is an object.
      bool outer_subject = word(w).relation == Relation::subject;
      bool after_preposition = std::any_of(tree_.links.begin(), tree_.links.end(), [&](const ParsedLink& other) {
        return static_cast<int>(other.right) == w && link_type(other.label) == "J";
      });
      if (!has_object && !already && !outer_subject && !after_preposition && tree_.is_verb(v) && !is_be_form(word(v).lower))
        piece.arguments.push_back({word(w).begin, word(w).end, "O", false, link.label});
    }
    // Objects of infinitives and participles ("to replace the judges", "killing four"), and the
    // object two such verbs share ("rush out and rescue people" hangs it from the "and").
    std::set<int> in_groups;
    for (const auto& clause : clauses_) in_groups.insert(clause.verb_group.begin(), clause.verb_group.end());
    for (int v = 0; v < size(); ++v) {
      bool verbs_joined = word(v).subscript == "j-v";
      if (in_groups.count(v) || !(tree_.is_verb(v) || word(v).subscript.starts_with("g") || verbs_joined)) continue;
      if (is_be_form(word(v).lower) || one_of(participle_prepositions, word(v).lower)) continue;
      std::vector<int> objects;
      for (int child : word(v).children)
        if (word(child).relation == Relation::object && !word(child).label.starts_with("TO") && !predicative(word(child)) &&
            !word(child).label.starts_with("TH") && !word(child).punctuation)
          objects.push_back(child);
      bool naming = naming_complement(v, objects);
      for (std::size_t o = 0; o < objects.size(); ++o) {
        // "to send you a note": the first of two objects is the indirect one; "to call him a hero": the second completes it.
        std::string role = objects.size() < 2 ? (naming ? "OC" : addressed_person(v, objects[o]) ? "IO" : "O")
                           : o == 0 ? (naming ? "O" : "IO") : naming ? "OC" : "DO";
        int head = quantity_head(first_conjunct(objects[o]));
        piece.arguments.push_back({name_begin(head), word(head).end, role, gerund_clause(objects[o]), word(objects[o]).label});
      }
    }
    return piece;
  }

 private:
  const TreeWord& word(int i) const { return tree_.words[static_cast<std::size_t>(i)]; }
  int size() const { return static_cast<int>(tree_.words.size()); }

  // A coordinated argument ("John and Mary", "photos, links and maps") is headed by its first conjunct.
  int first_conjunct(int argument) const {
    int head = argument;
    for (int steps = 0; steps < 8; ++steps) {
      int first = -1;
      for (int child : word(head).children)
        if (word(child).relation == Relation::coordinated && (first < 0 || child < first)) first = child;
      if (first < 0 || first > head + 64) break;
      head = first;
    }
    return head;
  }

  // "a bunch of citizens", "some of the traders", "a lot of attention": the parser hangs the
  // noun from the verb and reads the quantity as its determiner; the quantity heads the phrase.
  int quantity_head(int noun) const {
    // "had them all fixed", "see you all": the pronoun heads the phrase its "all" closes.
    if (word(noun).lower == "all" || word(noun).lower == "both")
      for (const auto& link : tree_.links) {
        int pronoun = static_cast<int>(link.left);
        if (static_cast<int>(link.right) == noun && link.label.starts_with("_") && one_of(personal_objects, word(pronoun).lower))
          return pronoun;
      }
    for (const auto& link : tree_.links) {
      int quantity = static_cast<int>(link.left);
      if (static_cast<int>(link.right) != noun || link_type(link.label) != "D" || quantity >= noun) continue;
      bool of_after = std::any_of(tree_.links.begin(), tree_.links.end(), [&](const ParsedLink& other) {
        return static_cast<int>(other.left) == quantity && link_type(other.label) == "OF";
      });
      if (of_after) return quantity;
    }
    // "many of whom had", "one-quarter of the operations are": the subject link reaches the noun
    // after "of"; the word before "of" heads the phrase.
    for (const auto& link : tree_.links) {
      int of = static_cast<int>(link.left);
      if (static_cast<int>(link.right) != noun || link_type(link.label) != "J" || word(of).lower != "of") continue;
      for (const auto& before : tree_.links) {
        std::string_view type = link_type(before.label);
        int head = static_cast<int>(before.left);
        if (static_cast<int>(before.right) == of && head < of && (type == "M" || type == "OF")) return head;
      }
    }
    return noun;
  }

  // A gerund with an object or complement of its own is a clause: "acquiring talent", "being late".
  bool gerund_clause(int w) const {
    if (!word(w).subscript.starts_with("g")) return false;
    // Also one bare after a verb, "enjoyed working", "stop going" ("noticeable scarring" is a noun).
    if (word(w).relation == Relation::object)
      return std::none_of(word(w).children.begin(), word(w).children.end(),
                          [&](int child) { return word(child).relation == Relation::inside; });
    return std::any_of(word(w).children.begin(), word(w).children.end(), [&](int child) {
      Relation r = word(child).relation;
      return r == Relation::object || r == Relation::complement || r == Relation::verb_chain;
    });
  }

  // A name of several words ("Brian Ryner", "Prime Minister Iyad Allawi") starts at its first word.
  std::size_t name_begin(int head) const {
    int first = head;
    for (int steps = 0; steps < 8; ++steps) {
      int before = -1;
      for (int child : word(first).children)
        if (child < first && word(child).label.starts_with("G") && link_type(word(child).label) == "G") before = child;
      if (before < 0) break;
      first = before;
    }
    return word(first).begin;
  }

  bool in_group(const ClauseInfo& clause, int w) const {
    return std::find(clause.verb_group.begin(), clause.verb_group.end(), w) != clause.verb_group.end();
  }

  int add_clause(int head, std::string type) {
    ClauseInfo clause;
    clause.head = head;
    clause.type = std::move(type);
    clause.id = "c" + std::to_string(next_clause_++);
    clauses_.push_back(std::move(clause));
    return static_cast<int>(clauses_.size()) - 1;
  }

  void find_clauses() {
    std::vector<int> mains;
    if (tree_.main_verb >= 0) mains.push_back(tree_.main_verb);
    for (int i = 0; i < size(); ++i)
      if (word(i).parent < 0 && i != tree_.main_verb && !word(i).punctuation && tree_.is_verb(i) && !word(i).unlinked)
        mains.push_back(i);
    bool fragment = false;
    if (mains.empty()) {
      for (int i = 0; i < size(); ++i)
        if (word(i).parent < 0 && !word(i).punctuation) { mains.push_back(i); fragment = true; break; }
    }
    std::sort(mains.begin(), mains.end());
    for (int head : mains) clauses_[static_cast<std::size_t>(add_clause(head, "main"))].verbal = !fragment;
    for (int i = 0; i < size(); ++i) {
      const TreeWord& w = word(i);
      if (w.relation == Relation::clause_head) {
        int index = add_clause(i, "");
        int parent = w.parent;
        if (!tree_.is_verb(parent)) clauses_[static_cast<std::size_t>(index)].connector = parent;
      } else if (w.relation == Relation::relative_clause) {
        int index = add_clause(i, "");
        int noun = w.parent;
        if (one_of(free_relatives, word(noun).lower)) {
          clauses_[static_cast<std::size_t>(index)].connector = noun;
        } else {
          for (const auto& link : tree_.links)
            if (static_cast<int>(link.left) == noun && link_type(link.label) == "R" && static_cast<int>(link.right) <= i)
              clauses_[static_cast<std::size_t>(index)].connector = static_cast<int>(link.right);
        }
      }
    }
  }

  void assign_words_to_clauses() {
    std::map<int, int> clause_by_head;
    for (std::size_t c = 0; c < clauses_.size(); ++c) clause_by_head[clauses_[c].head] = static_cast<int>(c);
    for (int i = 0; i < size(); ++i) {
      int at = i;
      for (int steps = 0; at >= 0 && steps <= size(); ++steps) {
        auto found = clause_by_head.find(at);
        if (found != clause_by_head.end()) { clause_of_[i] = found->second; break; }
        at = word(at).parent;
      }
    }
    // A connector belongs to the clause it introduces.
    for (std::size_t c = 0; c < clauses_.size(); ++c) {
      ClauseInfo& clause = clauses_[c];
      if (clause.type == "main") continue;
      int head_parent = word(clause.head).parent;
      clause.attached_to = clause.connector >= 0 && clause.connector == head_parent ? word(clause.connector).parent : head_parent;
      if (clause.connector >= 0) clause_of_[clause.connector] = static_cast<int>(c);
      if (clause.attached_to >= 0) clause.parent = clause_of_[clause.attached_to];
      else if (head_parent >= 0) clause.parent = clause_of_[head_parent];
      if (clause.parent < 0 || clause.parent == static_cast<int>(c)) clause.parent = 0;  // never a loose subordinate clause
    }
    // Words the tree could not place follow the word before them.
    int last = clauses_.empty() ? -1 : 0;
    for (int i = 0; i < size(); ++i) {
      if (clause_of_[i] < 0) clause_of_[i] = last;
      last = clause_of_[i];
    }
  }

  void collect_verb_group(ClauseInfo& clause) {
    std::vector<int> pending = {clause.head};
    if (!clause.verbal) {
      clause.verb_group.clear();
      return;
    }
    while (!pending.empty()) {
      int at = pending.back();
      pending.pop_back();
      clause.verb_group.push_back(at);
      bool conjunction = !tree_.is_verb(at);
      for (int child : word(at).children) {
        const TreeWord& c = word(child);
        if (c.relation == Relation::verb_chain || (conjunction && c.relation == Relation::coordinated && tree_.is_verb(child)))
          pending.push_back(child);
      }
    }
    std::sort(clause.verb_group.begin(), clause.verb_group.end());
  }

  // "what" in "tell me what you think": the word stands for a whole clause.
  bool opens_free_relative(int w) const {
    if (!one_of(free_relatives, word(w).lower)) return false;
    return std::any_of(tree_.links.begin(), tree_.links.end(), [&](const ParsedLink& link) {
      return static_cast<int>(link.left) == w && link_type(link.label).starts_with("B");
    });
  }

  // "Ost": a noun after "be" or a linking verb ("became a doctor") completes the subject.
  // So is the noun after "become" or "remain": "became a member", "remains a mystery".
  bool predicative(const TreeWord& w) const {
    static constexpr std::array<std::string_view, 8> becoming = {"become", "becomes", "became", "becoming",
                                                                 "remain", "remains", "remained", "remaining"};
    if (link_type(w.label) != "O") return false;
    return (w.label.size() >= 3 && w.label[2] == 't') || (w.parent >= 0 && one_of(becoming, word(w.parent).lower));
  }

  static bool introductory(const TreeWord& w) { return w.lower == "there" || (w.lower == "here" && w.label.starts_with("SF")); }

  // "There will be a wave", "Here is the page": the introductory word hangs from any verb of the group.
  bool existential(const ClauseInfo& clause) const {
    for (int v : clause.verb_group)
      for (int child : word(v).children)
        if (word(child).relation == Relation::subject && introductory(word(child))) return true;
    return false;
  }

  bool has_inverted_subject(const ClauseInfo& clause) const {
    for (int v : clause.verb_group)
      for (int child : word(v).children)
        if (word(child).relation == Relation::subject && !introductory(word(child))) return true;
    return false;
  }

  // "What is the dress code?": the question word before "be" is its complement, the noun after it the subject.
  bool question_word_complement(const ClauseInfo& clause, int verb) const {
    if (!is_be_form(word(verb).lower)) return false;
    bool question_word = false, noun_after = false;
    for (int v : clause.verb_group)
      for (int child : word(v).children) {
        const TreeWord& c = word(child);
        // After a comma outside a question "which" starts a relative clause on what went before:
        // ", which is a good sign"; "also, what's the deal?" still asks.
        bool after_comma = child > 0 && word(child - 1).lower == "," && !question();
        if (c.relation == Relation::subject && child < verb && one_of(question_words, c.lower) && !after_comma)
          question_word = true;
        if (c.relation == Relation::object && child > verb && link_type(c.label) == "O") noun_after = true;
      }
    return question_word && noun_after;
  }

  // The empty "it" that holds the subject's place for a clause or an infinitive later on: the
  // parser's own expletive reading ("It is clear that …", "It seems that …"), an adjective
  // with an infinitive or clause of its own ("it is hard to say"), "it seems like …".
  bool expletive_it(const ClauseInfo& clause, int w) const {
    const TreeWord& it = word(w);
    if (it.lower != "it" || it.relation != Relation::subject) return false;
    if (link_type(it.label).starts_with("SF")) return true;
    for (int v : clause.verb_group) {
      static constexpr std::array<std::string_view, 8> seeming = {"seem", "seems", "seemed", "seeming",
                                                                  "appear", "appears", "appeared", "appearing"};
      for (int child : word(v).children) {
        const TreeWord& c = word(child);
        if (one_of(seeming, word(v).lower) && link_type(c.label) == "LI") return true;
        if (!c.label.starts_with("Pa")) continue;
        // By the link itself: "hard to say" may also hang "to say" from "hard" as a clause.
        for (const auto& link : tree_.links) {
          const std::string& label = link.label;
          if (static_cast<int>(link.left) == child &&
              (label.starts_with("TOi") || label.starts_with("TOt") || label.starts_with("THi")))
            return true;
        }
      }
    }
    return false;
  }

  // A that-clause, a clause without "that" or a "what" clause after `after`, as the verb's object.
  bool has_clause_object(int verb, int after) const {
    return std::any_of(word(verb).children.begin(), word(verb).children.end(), [&](int child) {
      const TreeWord& c = word(child);
      if (child <= after) return false;
      if (c.relation == Relation::clause_head) return true;
      return c.relation == Relation::object && (c.label.starts_with("TH") || opens_free_relative(child));
    });
  }

  // "They call him a hero", "what they call proof", "is called a test": the naming noun completes the object.
  bool naming_complement(int verb, const std::vector<int>& objects) const {
    if (!one_of(naming_verbs, word(verb).lower)) return false;
    // "is called X", and the participle after a noun: "a cat named Felix".
    bool passive = (word(verb).relation == Relation::verb_chain && word(verb).label.starts_with("Pv")) ||
                   (word(verb).relation == Relation::post_modifier && word(verb).label.starts_with("Mv"));
    bool object_before = std::any_of(tree_.links.begin(), tree_.links.end(), [&](const ParsedLink& link) {
      return static_cast<int>(link.right) == verb && link_type(link.label) == "B";
    });
    return objects.size() >= 2 || passive || object_before;
  }

  // The one object of a verb of telling or asking is the person addressed, the indirect object.
  bool addressed_person(int verb, int object) const {
    const TreeWord& o = word(object);
    if (one_of(informing_verbs, word(verb).lower)) return !one_of(told_things, o.lower);
    if (!one_of(addressing_verbs, word(verb).lower)) return false;
    bool name = object > 0 && std::isupper(static_cast<unsigned char>(o.text.front()));
    return one_of(personal_objects, o.lower) || name;
  }

  std::vector<int> nominal_objects(std::vector<int> objects) const {
    std::erase_if(objects, [&](int o) {
      return word(o).label.starts_with("TO") || word(o).label.starts_with("TH") || opens_free_relative(o);
    });
    return objects;
  }

  // The role of an argument that hangs directly from the verb group.
  std::string argument_role(const ClauseInfo& clause, int argument) const {
    const TreeWord& a = word(argument);
    int verb = a.parent;
    auto siblings_with = [&](Relation relation) {
      std::vector<int> found;
      for (int v : clause.verb_group)
        for (int child : word(v).children)
          if (word(child).relation == relation) found.push_back(child);
      std::sort(found.begin(), found.end());
      return found;
    };
    bool there = existential(clause);
    switch (a.relation) {
      case Relation::subject:
        if (there && introductory(a)) return "";
        if (expletive_it(clause, argument)) return "";
        return question_word_complement(clause, verb) ? "C" : "S";
      case Relation::object: {
        if (a.lower == "not") return "";  // "recommend not using it": a negation, whatever the reading
        if (there && !has_inverted_subject(clause)) return "S";  // "There is a cat": the cat is the real subject
        if (question_word_complement(clause, verb)) return "S";
        if (is_be_form(word(verb).lower) || predicative(a)) return "C";
        auto objects = nominal_objects(siblings_with(Relation::object));
        // Two objects of one verb; "let me know the date" has one for "let" and one for "know".
        std::erase_if(objects, [&](int o) { return word(o).parent != verb; });
        if (!a.label.starts_with("TO") && naming_complement(verb, objects))
          return objects.size() >= 2 && argument != objects.back() ? "O" : "OC";
        // "want to go": the infinitive is the object; "asked him to go": it completes the object.
        if (a.label.starts_with("TO")) return objects.empty() ? "O" : "OC";
        if (objects.size() >= 2) return argument == objects.front() ? "IO" : "DO";
        // "told me that he left", "tell me what it is": the clause is the direct object.
        if (objects.size() == 1 && one_of(telling_verbs, word(verb).lower) && has_clause_object(verb, argument)) return "IO";
        if (objects.size() == 1 && addressed_person(verb, argument)) return "IO";
        return "O";
      }
      case Relation::complement: {
        if (!nominal_objects(siblings_with(Relation::object)).empty() && !is_be_form(word(verb).lower)) return "OC";
        return "C";
      }
      case Relation::object_complement: return "OC";
      case Relation::verb_chain: return "V";
      default: return "";
    }
  }

  void assign_roles() {
    roles_.assign(tree_.words.size(), {});
    for (int i = 0; i < size(); ++i) {
      Role& role = roles_[static_cast<std::size_t>(i)];
      const TreeWord& w = word(i);
      int c = clause_of_[i];
      if (w.punctuation || c < 0) { role.role = "OTHER"; continue; }
      const ClauseInfo& clause = clauses_[static_cast<std::size_t>(c)];
      if (i == clause.connector) {
        // A relative pronoun may also be the clause's subject or object ("who lives", "what he said" keeps CONN).
        bool argument_inside = w.parent >= 0 && clause_of_[w.parent] == c &&
                               (w.relation == Relation::subject || w.relation == Relation::object);
        if (!argument_inside) { role.role = "CONN"; continue; }
      }
      // Of the verb group only a conjunction joining its verbs connects; "don't", "can't" are verbs.
      if (in_group(clause, i)) { role.role = w.subscript.starts_with("j") ? "CONN" : "V"; continue; }
      int at = i;
      int modifier = -1;
      while (word(at).parent >= 0 && !in_group(clause, word(at).parent) && clause_of_[word(at).parent] == c) {
        Relation r = word(at).relation;
        if (r == Relation::post_modifier || r == Relation::appositive || r == Relation::adverbial) modifier = at;
        at = word(at).parent;
      }
      bool argument = word(at).parent >= 0 && in_group(clause, word(at).parent);
      if (word(at).relation == Relation::adverbial && argument) modifier = at;
      if (modifier >= 0) {
        const TreeWord& m = word(modifier);
        role.role = "MOD";
        role.mod_type = m.relation == Relation::post_modifier ? "定语" : m.relation == Relation::appositive ? "同位语" : "状语";
        if (m.parent >= 0) role.modifies = word(m.parent).text;
        continue;
      }
      if (!argument && w.parent < 0 && w.children.empty() && (w.subscript == "e" || w.subscript == "i") &&
          !clause.verb_group.empty()) {
        // An adverb the parser left hanging from the wall: "Never have I ...".
        role.role = "MOD";
        role.mod_type = "状语";
        role.modifies = word(clause.verb_group.back()).text;
        continue;
      }
      if (argument && at == i && w.relation == Relation::subject && (w.label.starts_with("SF") || w.label.starts_with("PF"))) {
        if (w.lower == "there") {
          role = {"OTHER", "", "", "引导词 there，不是真正的主语；真正的主语在 be 动词之后"};
          continue;
        }
      }
      if (argument && at == i && expletive_it(clause, i)) {
        role = {"OTHER", "", "", "形式主语 it，只占主语的位置；真正的主语是后面的不定式或从句"};
        continue;
      }
      std::string core = argument ? argument_role(clause, at) : "";
      if (core.empty() && w.relation == Relation::coordinated && !w.children.empty()) core = "CONN";
      // "said that there was …" with "that" read as a pronoun: it still opens what follows.
      if (core.empty() && argument && at == i && w.relation == Relation::inside && w.lower == "that") core = "CONN";
      role.role = core.empty() ? "OTHER" : core;
    }
    // A conjunction between two conjuncts of one role joins them: "John and Mary" is one subject.
    for (int i = 0; i < size(); ++i) {
      const TreeWord& w = word(i);
      bool heads_conjuncts = std::any_of(w.children.begin(), w.children.end(),
                                         [&](int child) { return word(child).relation == Relation::coordinated; });
      if (!heads_conjuncts || w.punctuation) continue;
      if (roles_[static_cast<std::size_t>(i)].role == "V" || roles_[static_cast<std::size_t>(i)].role == "OTHER")
        roles_[static_cast<std::size_t>(i)] = {"CONN", "", "", ""};
    }
  }

  void build_segments(MappedPiece& piece) {
    std::size_t covered = 0;
    auto add = [&](std::size_t begin, std::size_t end, const Role& role, int clause) {
      while (begin < end && is_space(text_[begin])) ++begin;
      while (end > begin && is_space(text_[end - 1])) --end;
      if (begin >= end) return;
      std::string id = clause >= 0 ? clauses_[static_cast<std::size_t>(clause)].id : std::string();
      if (!piece.segments.empty()) {
        Segment& last = piece.segments.back();
        bool joinable = last.role == role.role && last.clause_id == id && last.mod_type == role.mod_type &&
                        last.modifies == role.modifies && last.note == role.note && last_end_ <= begin;
        if (joinable && (role.role != "OTHER" || punctuation_run(last_begin_, end))) {
          last.text = std::string(text_.substr(last_begin_, end - last_begin_));
          last_end_ = end;
          return;
        }
      }
      Segment segment;
      segment.text = std::string(text_.substr(begin, end - begin));
      segment.role = role.role;
      segment.clause_id = id;
      segment.mod_type = role.mod_type;
      segment.modifies = role.modifies;
      segment.note = role.note;
      piece.segments.push_back(std::move(segment));
      last_begin_ = begin;
      last_end_ = end;
    };
    for (int i = 0; i < size(); ++i) {
      const TreeWord& w = word(i);
      if (w.begin < covered) continue;  // the parser split a word into overlapping parts
      if (w.begin > covered) {
        std::string_view gap = text_.substr(covered, w.begin - covered);
        bool blank = std::all_of(gap.begin(), gap.end(), [](char ch) { return is_space(ch); });
        if (!blank) add(covered, w.begin, {"OTHER", "", "", ""}, clause_of_[i]);
      }
      add(w.begin, w.end, roles_[static_cast<std::size_t>(i)], clause_of_[i]);
      covered = w.end;
    }
    if (covered < text_.size()) add(covered, text_.size(), {"OTHER", "", "", ""}, size() > 0 ? clause_of_[size() - 1] : -1);
    // A modifier fenced off by commas on both sides is parenthetical.
    for (std::size_t i = 1; i + 1 < piece.segments.size(); ++i) {
      Segment& segment = piece.segments[i];
      if (segment.role == "MOD" && segment.mod_type == "状语" && piece.segments[i - 1].text.ends_with(",") &&
          piece.segments[i + 1].text.starts_with(","))
        segment.mod_type = "插入语";
    }
    for (auto& segment : piece.segments)
      if (segment.clause_id.empty() && !clauses_.empty()) segment.clause_id = clauses_.front().id;
  }

  bool punctuation_run(std::size_t begin, std::size_t end) const {
    for (std::size_t i = begin; i < end; ++i) {
      unsigned char c = static_cast<unsigned char>(text_[i]);
      if (std::isalnum(c)) return false;
    }
    return true;
  }

  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  std::string verb_group_text(const ClauseInfo& clause) const {
    std::string out;
    for (int v : clause.verb_group) {
      if (word(v).subscript.starts_with("j")) continue;
      if (!out.empty()) out += ' ';
      out += word(v).text;
    }
    return out;
  }

  std::vector<int> arguments(const ClauseInfo& clause) const {
    std::vector<int> out;
    for (int v : clause.verb_group)
      for (int child : word(v).children) out.push_back(child);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string pattern(const ClauseInfo& clause) const {
    if (clause.verb_group.empty()) return "";
    std::string subject, objects, complement;
    for (int a : arguments(clause)) {
      std::string role = argument_role(clause, a);
      if (role == "S" || expletive_it(clause, a)) subject = "S";
      else if (role == "O" || role == "IO" || role == "DO") objects += "O";
      else if (role == "C" || role == "OC") complement = "C";
    }
    return subject + "V" + objects + complement;
  }

  bool imperative(const ClauseInfo& clause) const {
    if (clause.type != "main" || clause.verb_group.empty()) return false;
    for (int a : arguments(clause))
      if (word(a).relation == Relation::subject) return false;
    int first = clause.verb_group.front();
    const std::string& sub = word(first).subscript;
    if (sub != "v" && sub != "v-d" && !sub.starts_with("v")) return false;
    static constexpr std::array<std::string_view, 11> ing_verbs = {"bring", "sing", "ring", "sting", "swing", "cling",
                                                                   "fling", "wring", "spring", "string", "sling"};
    if (word(first).lower.ends_with("ing") && !one_of(ing_verbs, word(first).lower)) return false;  // "looking forward to …"
    if (is_be_form(word(first).lower) && word(first).lower != "be") return false;
    for (int i = 0; i < first; ++i)
      if (!word(i).punctuation && word(i).lower != "please" && word(i).lower != "not" && word(i).lower != "never" &&
          !is_do_form(word(i).lower) && word(i).lower != "don't")
        return false;
    return !question();
  }

  bool question() const {
    std::size_t end = text_.find_last_not_of(" \t\r\n\"'");
    return end != std::string_view::npos && text_[end] == '?';
  }

  std::string verb_type(const ClauseInfo& clause) const {
    if (clause.verb_group.empty()) return "";
    std::vector<int> verbs;
    for (int v : clause.verb_group)
      if (tree_.is_verb(v)) verbs.push_back(v);
    if (verbs.empty()) return "";
    bool perfect = false, progressive = false, passive = false;
    for (int v : verbs) {
      const std::string& label = word(v).label;
      if (word(v).relation != Relation::verb_chain) continue;
      if (label.starts_with("PP")) perfect = true;
      if (label.starts_with("Pg")) progressive = true;
      if (label.starts_with("Pv")) passive = true;
    }
    bool has_object = false, has_complement = false;
    for (int a : arguments(clause)) {
      std::string role = argument_role(clause, a);
      if (role == "O" || role == "IO" || role == "DO" || role == "OC") has_object = true;
      if (role == "C") has_complement = true;
    }
    const TreeWord& lexical = word(verbs.back());
    std::string transitivity = has_complement && (is_be_form(lexical.lower) || linking(lexical.lower)) ? "系动词"
                               : has_object || passive                                                   ? "及物动词"
                                                                                                         : "不及物动词";
    if (imperative(clause)) return transitivity + "，祈使语气";
    const TreeWord& finite = word(verbs.front());
    std::string time;
    std::string modal;
    if (finite.lower == "will" || finite.lower == "shall" || finite.lower == "'ll") time = "将来";
    else if (finite.lower == "would") time = "过去将来";
    else if (one_of(modals, finite.lower)) modal = finite.lower;
    else if (finite.lower == "was" || finite.lower == "were" || finite.lower == "had" || finite.lower == "did" ||
             finite.subscript.find("-d") != std::string::npos)
      time = "过去";
    else if (finite.subscript.find("g") != std::string::npos || finite.lower == "to") return transitivity + "，非谓语形式";
    else time = "现在";
    std::string aspect = perfect && progressive ? "完成进行时" : perfect ? "完成时" : progressive ? "进行时" : "";
    std::string tense;
    if (!modal.empty()) tense = "情态动词 " + modal + (perfect ? " + 完成式" : progressive ? " + 进行式" : "");
    else if (aspect.empty()) tense = "一般" + time + "时";
    else tense = time + aspect;
    return transitivity + "，" + tense + "，" + (passive ? "被动语态" : "主动语态");
  }

  static bool linking(std::string_view lower) {
    for (auto verb : linking_verbs)
      if (lower.starts_with(verb)) return true;
    return false;
  }

  std::string clause_function(const ClauseInfo& clause) const {
    if (clause.type == "main") return clauses_.front().id == clause.id ? "主句" : "并列主句";
    const TreeWord& head = word(clause.head);
    if (head.relation == Relation::relative_clause) {
      const TreeWord& noun = word(head.parent);
      if (one_of(free_relatives, noun.lower)) {
        switch (noun.relation) {
          case Relation::subject: return "主语从句，由「" + noun.text + "」引导，作句子的主语";
          case Relation::object: return "宾语从句，由「" + noun.text + "」引导，作宾语";
          case Relation::complement: return "表语从句，由「" + noun.text + "」引导";
          default: return "名词性从句，由「" + noun.text + "」引导";
        }
      }
      if (is_be_form(noun.lower)) return "强调句的后半部分，接在被强调的成分之后";
      if (clause.connector < 0) return "定语从句，修饰「" + noun.text + "」，省略了关系代词";
      return "定语从句，修饰「" + noun.text + "」";
    }
    if (clause.connector < 0) {
      const TreeWord& verb = word(head.parent);
      return "宾语从句，作「" + verb.text + "」的宾语，省略了 that";
    }
    const TreeWord& connector = word(clause.connector);
    const TreeWord* attached = clause.attached_to >= 0 ? &word(clause.attached_to) : nullptr;
    switch (connector.relation) {
      case Relation::relative_pronoun:
        return "定语从句，修饰「" + (attached ? attached->text : connector.text) + "」";
      case Relation::object:
        if (connector.label.starts_with("THi") || (attached && !tree_.is_verb(clause.attached_to)))
          return "主语从句，真正的主语，句首的 it 是形式主语";
        return "宾语从句，作「" + (attached ? attached->text : std::string()) + "」的宾语";
      case Relation::subject: return "主语从句，作句子的主语";
      case Relation::complement: return "表语从句，说明主语的内容";
      case Relation::appositive: return "同位语从句，说明前面名词的内容";
      case Relation::post_modifier:
        return "定语从句，修饰「" + (attached ? attached->text : connector.text) + "」";
      default: break;
    }
    for (const auto& kind : adverbial_kinds)
      if (kind.connector == connector.lower)
        return std::string(kind.name) + (attached ? "，修饰「" + attached->text + "」" : std::string());
    return std::string("状语从句") + (attached ? "，修饰「" + attached->text + "」" : std::string());
  }

  std::string clause_type(const ClauseInfo& clause, const std::string& function) const {
    if (clause.type == "main") return "main";
    if (function.starts_with("定语") || function.starts_with("强调句")) return "adjective";
    if (function.find("状语") != std::string::npos) return "adverbial";
    return "noun";
  }

  void describe_clauses(MappedPiece& piece) {
    for (const auto& clause : clauses_) {
      Clause out;
      out.id = clause.id;
      if (clause.parent >= 0 && clauses_[static_cast<std::size_t>(clause.parent)].id != clause.id)
        out.parent_id = clauses_[static_cast<std::size_t>(clause.parent)].id;
      out.function = clause_function(clause);
      out.clause_type = clause_type(clause, out.function);
      if (clause.connector >= 0) out.connector = word(clause.connector).text;
      out.main_verb = verb_group_text(clause);
      out.verb_type = verb_type(clause);
      out.pattern = pattern(clause);
      piece.clauses.push_back(std::move(out));
    }
  }

  std::string span_text(int first, int last) const {
    if (first < 0 || last < first) return "";
    return std::string(text_.substr(word(first).begin, word(last).end - word(first).begin));
  }

  // The words of `root` and everything under it, as a span of the sentence.
  std::pair<int, int> subtree_span(int root) const {
    int low = root, high = root;
    std::vector<int> pending = {root};
    while (!pending.empty()) {
      int at = pending.back();
      pending.pop_back();
      low = std::min(low, at);
      high = std::max(high, at);
      for (int child : word(at).children) pending.push_back(child);
    }
    return {low, high};
  }

  void find_constructions(MappedPiece& piece) {
    bool it_subject = false;
    for (const auto& link : tree_.links) {
      std::string_view type = link_type(link.label);
      const TreeWord& left = word(static_cast<int>(link.left));
      // "There is", and through its auxiliaries "There will be", "There have been".
      int be = static_cast<int>(link.right);
      for (int steps = 0; steps < 4 && !is_be_form(word(be).lower); ++steps) {
        int next = -1;
        for (int child : word(be).children)
          if (word(child).relation == Relation::verb_chain && tree_.is_verb(child)) next = child;
        if (next < 0) break;
        be = next;
      }
      if ((type == "SF" || type == "PF") && left.lower == "there" && is_be_form(word(be).lower)) {
        std::string real;  // the real subject after "be"
        for (int child : word(be).children)
          if (word(child).relation == Relation::object || (word(child).relation == Relation::subject && child > be)) {
            auto [low, high] = subtree_span(child);
            real = span_text(low, high);
          }
        piece.constructions.push_back(
            {"there_be", span_text(static_cast<int>(link.left), be),
             "there be 句型，表示“某处存在某物”。there 只是引导词，真正的主语是 be 动词后面的" +
                 (real.empty() ? std::string("名词") : "「" + real + "」") + "，be 动词的单复数与它一致。"});
      }
      if (type == "SF" && left.lower == "it") it_subject = true;
    }
    for (const auto& clause : clauses_) {
      for (int v : clause.verb_group) {
        if (word(v).relation == Relation::verb_chain && word(v).label.starts_with("Pv")) {
          std::string by;
          for (int child : word(v).children)
            if (word(child).lower == "by" && word(child).relation == Relation::adverbial) {
              auto [low, high] = subtree_span(child);
              by = span_text(low, high);
            }
          std::string words = span_text(clause.verb_group.front(), v);
          piece.constructions.push_back(
              {"passive", words,
               "被动语态：be + 过去分词（" + words + "），主语是动作的承受者" +
                   (by.empty() ? std::string("，没有说出动作的执行者。") : "，「" + by + "」引出动作的执行者。")});
          break;
        }
      }
    }
    bool inverted = false;
    std::string inverted_text;
    for (const auto& link : tree_.links) {
      std::string_view type = link_type(link.label);
      bool after_there = link.left > 0 && word(static_cast<int>(link.left) - 1).lower == "there";
      if ((type == "SI" || type == "SFI" || type == "SXI") && !after_there) {
        inverted = true;
        inverted_text = word(static_cast<int>(link.left)).text + " " + word(static_cast<int>(link.right)).text;
        break;
      }
    }
    if (question()) {
      std::string first = tree_.words.empty() ? "" : tree_.words.front().lower;
      static constexpr std::array<std::string_view, 9> wh = {"what", "who", "whom", "whose", "which",
                                                             "where", "when", "why", "how"};
      bool special = one_of(wh, first);
      piece.constructions.push_back(
          {"question", inverted_text.empty() ? std::string(text_) : inverted_text,
           special ? "特殊疑问句：疑问词「" + tree_.words.front().text + "」放在句首，其后通常是助动词或 be 动词在主语之前的语序。"
                   : std::string("一般疑问句：助动词或 be 动词提到主语之前，可用 yes 或 no 回答。")});
    } else if (inverted) {
      piece.constructions.push_back({"inversion", inverted_text,
                                     "倒装：谓语（或其中的助动词）放在了主语之前（" + inverted_text +
                                         "）。否定词或 only 等置于句首时常用这种部分倒装。"});
    }
    if (!clauses_.empty() && imperative(clauses_.front())) {
      const ClauseInfo& main = clauses_.front();
      piece.constructions.push_back({"imperative", word(main.verb_group.front()).text,
                                     "祈使句：省略了主语 you，谓语动词用原形「" + word(main.verb_group.front()).text +
                                         "」，表示请求、命令或建议。"});
    }
    if (it_subject) {
      bool cleft = false;
      for (const auto& clause : clauses_)
        if (word(clause.head).relation == Relation::relative_clause && is_be_form(word(word(clause.head).parent).lower))
          cleft = true;
      if (cleft) {
        piece.constructions.push_back(
            {"cleft", "It " + word(clauses_.front().head).text + " … " +
                          (clauses_.size() > 1 && clauses_[1].connector >= 0 ? word(clauses_[1].connector).text : "that"),
             "强调句：It is/was + 被强调部分 + that/who + 句子其余部分。去掉 it is/was 和 that/who，句子仍然完整。"});
      } else {
        for (const auto& link : tree_.links) {
          if (link.label.starts_with("THi") || link.label.starts_with("TOi") || link.label.starts_with("TOf") ||
              link.label.starts_with("Paf")) {
            piece.constructions.push_back(
                {"extraposition", "it … " + word(static_cast<int>(link.right)).text,
                 "形式主语：it 只占主语的位置，真正的主语是后面的 that 从句或不定式，因为它较长，被移到了句末。"});
            break;
          }
        }
      }
    }
    for (int i = 0; i < size(); ++i) {
      const TreeWord& w = word(i);
      bool comparative = w.subscript.find("-c") != std::string::npos && (w.subscript.starts_with("a") || w.subscript.starts_with("e"));
      if (!comparative && (w.lower == "more" || w.lower == "less")) {
        comparative = i + 1 < size() && word(i + 1).subscript.starts_with("a");
      }
      if (!comparative) continue;
      int end = i;
      for (int j = i + 1; j < size() && j <= i + 6; ++j)
        if (word(j).lower == "than") { end = j; break; }
      std::string words = span_text(i, end == i && (w.lower == "more" || w.lower == "less") ? i + 1 : end);
      piece.constructions.push_back({"comparative", words,
                                     "比较级：「" + words + "」表示两者相比“更……”" +
                                         std::string(end != i ? "，than 引出比较的对象。" : "。")});
      break;
    }
  }

  bool has_finite_verb() const {
    for (const auto& link : tree_.links) {
      std::string_view type = link_type(link.label);
      if (type == "S" || type == "SF" || type == "SX" || type == "SI" || type == "SFI" || type == "SXI" || type == "RS")
        return true;
    }
    return tree_.has_wall_verb || (!clauses_.empty() && imperative(clauses_.front()));
  }

  struct Role {
    std::string role;
    std::string mod_type;
    std::string modifies;
    std::string note;
  };

  std::string_view text_;
  const LinkageTree& tree_;
  int& next_clause_;
  std::vector<ClauseInfo> clauses_;
  std::vector<int> clause_of_;
  std::vector<Role> roles_;
  std::size_t last_begin_ = 0;
  std::size_t last_end_ = 0;
};

}  // namespace

MappedPiece map_linkage(std::string_view text, const Linkage& linkage, int& next_clause) {
  LinkageTree tree = build_tree(text, linkage);
  return Mapper(text, tree, next_clause).run();
}

int linkage_penalty(std::string_view text, const Linkage& linkage) {
  LinkageTree tree = build_tree(text, linkage);
  int penalty = 0;
  for (const auto& link : tree.links) {
    const TreeWord& left = tree.words[link.left];
    const TreeWord& right = tree.words[link.right];
    std::string_view type = link_type(link.label);
    // A progressive read as "be" + a gerund object: "He is reading", "has been working".
    // A bare "-ing" after "be" ("was boring") may well be an adjective; one with its
    // own object or modifier ("been working for hours") is a progressive.
    // The same with the gerund read as an inverted subject: "Bush was obsessing about Iraq".
    if ((type == "O" || type == "SI") && is_be_form(left.lower) && right.subscript.starts_with("g")) {
      bool own_dependents = std::any_of(tree.links.begin(), tree.links.end(), [&](const ParsedLink& other) {
        return other.left == link.right && !tree.words[other.right].punctuation;
      });
      if (own_dependents) penalty += 4;
    }
    // A verb of saying with its subject after it stands after a quotation: "'We left,' said John".
    // Anywhere else the subject after it is its object misread: "The storm threatened oil installations".
    if (type == "SI" && left.subscript.starts_with("q") && (link.left == 0 || !tree.words[link.left - 1].punctuation))
      penalty += 4;
    // "Please help.": a first "please" is the polite word, not the verb.
    if (link.left == 0 && left.lower == "please" && (type == "O" || type == "I")) penalty += 2;
    // "not" taken as an object: "does not like" read with "like" as a preposition.
    if (type == "O" && right.lower == "not") penalty += 4;
    // A verb read as a preposition right after "do not".
    if (right.subscript == "p" && left.lower == "not") penalty += 2;
  }
  // "I", "we", "they", "he" and "she" are subjects. A reading that leaves one outside every
  // subject link ("... at Enron, and I wish you the best" with "Enron and I" joined before a
  // noun "wish") has misread the verb after it. A joined subject ("John and I") stands through
  // its conjunction; "taller than I" compares.
  auto subject_link = [](std::string_view type) { return type.starts_with("S") && type != "SJ"; };
  auto in_subject = [&](std::size_t w) {
    for (int steps = 0; steps < 4; ++steps) {
      std::size_t joined = w;
      for (const auto& link : tree.links) {
        if (link.left != w && link.right != w) continue;
        std::size_t other = link.left == w ? link.right : link.left;
        std::string_view type = link_type(link.label);
        if (subject_link(type)) return true;
        if (tree.words[other].lower == "than" || tree.words[other].lower == "as") return true;
        if (type == "SJ" && link.right == w) joined = link.left;
      }
      if (joined == w) return false;
      w = joined;
    }
    return false;
  };
  static constexpr std::array<std::string_view, 5> nominative = {"i", "we", "they", "he", "she"};
  for (std::size_t w = 0; w < tree.words.size(); ++w)
    if (one_of(nominative, tree.words[w].lower) && !tree.words[w].unlinked && !in_subject(w)) penalty += 3;
  // "They require a lot of attention or they get fussy": a pronoun joined to a common noun that
  // follows a verb of the same stretch (no comma between) starts a new clause; it does not share
  // a subject with the verb's object ("My wife and I went" stays).
  for (const auto& link : tree.links) {
    if (link_type(link.label) != "SJ" || !link.label.starts_with("SJr") || !one_of(nominative, tree.words[link.right].lower))
      continue;
    std::size_t conjunction = link.left;
    for (const auto& left_link : tree.links) {
      if (left_link.right != conjunction || !left_link.label.starts_with("SJl")) continue;
      const TreeWord& noun = tree.words[left_link.left];
      bool common = (noun.subscript.starts_with("n") || noun.subscript.starts_with("s")) &&
                    !std::isupper(static_cast<unsigned char>(noun.text.front()));
      if (!common) continue;
      for (std::size_t before = left_link.left; before-- > 0;) {
        if (tree.words[before].punctuation) break;
        if (tree.is_verb(static_cast<int>(before))) { penalty += 2; break; }
      }
    }
  }
  // Verbs of thinking and saying take a clause, not two objects: "I don't think it matters" is
  // not "think" + "it" + the noun "matters".
  static constexpr std::array<std::string_view, 20> thinking = {
      "think", "thinks", "thought", "believe", "believes", "believed", "hope", "hopes", "hoped", "guess",
      "guessed", "suppose", "supposed", "say", "says", "said", "know", "knew", "assume", "assumed"};
  for (std::size_t v = 0; v < tree.words.size(); ++v) {
    if (!one_of(thinking, tree.words[v].lower)) continue;
    int objects = 0;
    for (const auto& link : tree.links)
      if (link.left == v && link_type(link.label) == "O") ++objects;
    if (objects >= 2) penalty += 3;
  }
  // A second object never reaches past a comma: the noun belongs to the clause after it
  // ("we paid the bill, now that the bank had the money" is not "paid" + "bill" + "bank").
  for (const auto& link : tree.links) {
    std::string_view sub = std::string_view(link.label).substr(link_type(link.label).size());
    if (link_type(link.label) != "O" || sub.size() < 2 || sub[1] != 'n') continue;
    for (std::size_t between = link.left + 1; between < link.right; ++between)
      if (tree.words[between].lower == ",") {
        penalty += 3;
        break;
      }
  }
  // Words the dictionary reads as a misspelling of another ("there" as "their").
  // "as" read as "while" or "that" is one of its senses, not a misspelling.
  for (const auto& word : tree.words)
    if (word.subscript.starts_with("#") && word.lower != "as") penalty += 6;
  return penalty;
}

}  // namespace parsolet::engine
