// The constructions learners study, read by the whole engine (parser and grammar layer) on
// sentences of its own: the subjunctive and what is not, absolutes, inversions and clefts — the
// construction named or not, the clause types, and for the subjunctive the verb described without
// a tense.
#include "engine/engine.hpp"
#include "shared_engine.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace parsolet::engine {
namespace {

struct Case {
  const char* sentence;
  const char* construction;  // the construction that must be named
  bool named;                // or must not be
  std::vector<std::string> clause_types;  // in the result's order; empty: not checked
};

std::set<std::string> constructions_of(const AnalysisResult& r) {
  std::set<std::string> out;
  for (const auto& k : r.special_constructions) out.insert(k.type);
  return out;
}

TEST(Constructions, NamedWhereTheyAreAndNowhereElse) {
  const Case cases[] = {
      {"If I were rich, I would buy a boat.", "subjunctive", true, {"main", "adverbial"}},
      {"If it rains, we will stay inside.", "subjunctive", false, {"main", "adverbial"}},
      {"She talks as if she knew the answer.", "subjunctive", true, {"main", "adverbial"}},
      {"He looked as if he might cry.", "subjunctive", false, {}},
      {"The doctor recommended that she rest for a week.", "subjunctive", true, {"main", "noun"}},
      {"He insisted that he had paid the bill.", "subjunctive", false, {}},
      {"I wish I had more time.", "subjunctive", true, {}},
      {"Had they left earlier, they would have caught the train.", "subjunctive", true, {"main", "adverbial"}},
      {"The work done, we went home.", "absolute", true, {"main"}},
      {"With the deadline approaching, the team worked late.", "absolute", true, {"main"}},
      {"She came to the party with a friend from school.", "absolute", false, {}},
      {"Never have I heard such a strange story.", "inversion", true, {"main"}},
      {"Here comes the teacher.", "inversion", true, {"main"}},
      {"I have never heard such a strange story.", "inversion", false, {}},
      {"It was in Paris that they first met.", "cleft", true, {"main", "adjective"}},
      {"It was not until the rain stopped that we left the house.", "cleft", true, {"main", "adverbial", "adjective"}},
      {"It is high time that we went home.", "cleft", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    const AnalysisResult result = shared_engine().analyze(c.sentence).result;
    EXPECT_EQ(constructions_of(result).count(c.construction) > 0, c.named) << c.construction;
    if (!c.clause_types.empty()) {
      std::vector<std::string> types;
      for (const auto& clause : result.clauses) types.push_back(clause.clause_type);
      EXPECT_EQ(types, c.clause_types);
    }
    if (std::string(c.construction) == "subjunctive" && c.named) {
      bool described = false;
      for (const auto& clause : result.clauses) described = described || clause.verb_type.find("虚拟语气") != std::string::npos;
      EXPECT_TRUE(described);
    }
  }
}

// The parts of the turned-round clauses are the plain clause's: the subject after its verb is the
// subject, the fronted adjective the complement, the absolute one adverbial.
TEST(Constructions, InvertedAndAbsolutePartsKeepTheirRoles) {
  struct Parts {
    const char* sentence;
    std::vector<std::string> roles;  // "text/role" of each segment, in order
  };
  const Parts cases[] = {
      {"Here comes the teacher.", {"Here/MOD", "comes/V", "the teacher./S"}},
      {"Never have I heard such a strange story.", {"Never/MOD", "have/V", "I/S", "heard/V", "such a strange story./O"}},
      {"So heavy was the rain that the match was cancelled.",
       {"So heavy/C", "was/V", "the rain/S", "that/CONN", "the match/S", "was cancelled./V"}},
      {"The work done, we went home.", {"The work done,/MOD", "we/S", "went/V", "home./MOD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    std::vector<std::string> roles;
    for (const auto& s : shared_engine().analyze(c.sentence).result.segments) roles.push_back(s.text + "/" + s.role);
    EXPECT_EQ(roles, c.roles);
  }
}

}  // namespace
}  // namespace parsolet::engine
