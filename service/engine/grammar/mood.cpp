// Mood: which clauses are in the subjunctive (虚拟语气). Three kinds are read from the verb group and
// what the clause hangs from:
//  - unreal conditions and comparisons: "If I were you", "If she had known", "Had I known", "Were it
//    not for", "Should you need", "as if he had seen a ghost", with the would/could/might clause they
//    go with; and would/could/might + have + participle, the unreal past ("would never have entered");
//  - wishes and "it is time": "I wish I were taller", "It is high time we left";
//  - the base form (or should) after words of demand, suggestion and importance: "suggested that he
//    skip", "It is essential that every citizen obey", "the suggestion that the vote be postponed".
#include "engine/grammar/reader.hpp"

namespace parsolet::engine::grammar {
namespace {

bool demand_word(const std::string& lemma) {
  return one_of(lemma, {"suggest", "insist", "demand", "recommend", "require", "propose", "order", "request", "urge",
                        "command", "advise", "ask", "move", "decree", "stipulate", "suggestion", "proposal",
                        "recommendation", "requirement", "insistence", "essential", "important",
                        "necessary", "vital", "crucial", "imperative", "urgent", "desirable", "advisable",
                        "mandatory", "compulsory", "preferable"});
}

// Verbs whose past is spelt as their base form: only for these can a base spelling be a past.
bool past_is_base(const std::string& lemma) {
  return one_of(lemma, {"cut", "put", "let", "set", "hit", "hurt", "cost", "shut", "spread", "split", "quit", "bet",
                        "burst", "cast", "read", "beat", "broadcast", "forecast", "upset", "bid", "rid", "thrust",
                        "fit", "shed", "slit", "spit", "knit", "wed", "come", "run", "become", "overcome"});
}

bool past_modal(const std::string& form) { return one_of(form, {"would", "could", "might", "'d"}); }

}  // namespace

int Reader::verb_subject(const ClauseInfo& c) const {
  for (int m : c.members)
    if (int s = child(m, {"nsubj", "nsubj:pass", "expl"}); s >= 0) return s;
  return -1;
}

// would/could/might + have + past participle: what did not happen ("would have taken").
bool Reader::unreal_past(const ClauseInfo& c) const {
  const auto& v = c.verb_words;
  for (std::size_t i = 0; i + 2 < v.size(); ++i)
    if (past_modal(form(v[i])) && lemma(v[i + 1]) == "have" && xpos(v[i + 2]) == "VBN")
      return true;
  return false;
}

// A condition or comparison that is not real: "were" (with any subject), the past perfect, or a past
// modal in an if-, as-if- or inverted clause; a plain past only with a would/could clause beside it.
bool Reader::unreal_condition(const ClauseInfo& c) const {
  if (c.type != "adverbial" || c.verb_words.empty()) return false;
  const int first = c.verb_words.front();
  const std::string& f = form(first);
  if (c.connector.empty() && c.inverted) return one_of(f, {"had", "were", "should"});
  const bool manner = one_of(c.connector, {"as if", "as though"});
  if (!manner && !one_of(c.connector, {"if", "even if", "if only", "only if"})) return false;
  if (f == "were" || (f == "had" && c.perfect) || one_of(f, {"could", "would"})) return true;
  if (xpos(first) != "VBD" || c.modal) return false;
  if (manner) return true;  // "as if he owned the place"
  if (c.parent < 0) return false;
  const auto& pv = clauses_[c.parent].verb_words;
  return !pv.empty() && one_of(form(pv.front()), {"would", "could", "'d"});
}

// The base form, or "should", in a that-clause after a word of demand or importance.
bool Reader::mandative(const ClauseInfo& c) const {
  if (c.type != "noun" || c.verb_words.empty() || c.anchor < 0) return false;
  if (!c.connector.empty() && c.connector != "that") return false;
  if (!demand_word(lemma(c.anchor)) && !demand_word(form(c.anchor))) return false;
  const int first = c.verb_words.front();
  if (form(first) == "should") return true;
  if (form(first) != lemma(first) && form(first) != "be") return false;
  if (xpos(first) == "VB" || form(first) == "be") return true;
  // the tagger can call the base form a past after "suggested that he …" ("skip" is no past)
  if (xpos(first) == "VBD" && !past_is_base(lemma(first))) return true;
  // "that he skip": a present form after a third-person singular subject can only be the base form
  const int subject = verb_subject(c);
  return xpos(first) == "VBP" && subject >= 0 &&
         (one_of(xpos(subject), {"NN", "NNP"}) || one_of(form(subject), {"he", "she", "it", "this", "that"}));
}

void Reader::find_moods() {
  for (auto& c : clauses_) {
    if (c.verb_words.empty()) continue;
    if (unreal_past(c) || mandative(c)) c.subjunctive = true;
    if (unreal_condition(c)) {
      c.subjunctive = true;
      // the clause the condition belongs to says what would follow from it
      if (c.parent >= 0 && !clauses_[c.parent].verb_words.empty() &&
          past_modal(form(clauses_[c.parent].verb_words.front())))
        clauses_[c.parent].subjunctive = true;
    }
    // "I wish I were …", "would rather you didn't", "It is (high) time we left": a past form says
    // what is not so
    if (c.type == "noun" || c.type == "adjective") {
      const int first = c.verb_words.front();
      const bool past = xpos(first) == "VBD" || one_of(form(first), {"were", "could", "would", "had"});
      const bool wish = c.anchor >= 0 && (lemma(c.anchor) == "wish" || form(c.anchor) == "rather");
      bool time = c.anchor >= 0 && lemma(c.anchor) == "time" && c.parent >= 0 && clauses_[c.parent].copular;
      if (past && (wish || time)) c.subjunctive = true;
    }
  }
}

}  // namespace parsolet::engine::grammar
