#include "engine/engine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace parsolet::engine {
namespace {

Engine& shared_engine() {
  static std::unique_ptr<Engine> engine = [] {
    std::string error;
    auto opened = Engine::open(error);
    if (!opened) ADD_FAILURE() << error;
    return opened;
  }();
  return *engine;
}

struct SentenceCase {
  const char* name;
  std::string sentence;
  std::vector<std::pair<std::string, std::string>> pieces;  // segment text -> role (or MOD kind)
  std::vector<std::string> clause_types;                     // in order
  std::vector<std::string> constructions;
  std::string main_pattern;
};

class SentenceStructure : public testing::TestWithParam<SentenceCase> {};

std::string role_of(const Segment& segment) { return segment.role == "MOD" ? "MOD:" + segment.mod_type : segment.role; }

TEST_P(SentenceStructure, RolesClausesAndConstructions) {
  const SentenceCase& c = GetParam();
  Analysis analysis = shared_engine().analyze(c.sentence);
  const AnalysisResult& result = analysis.result;
  ASSERT_EQ(result.kind, "sentence");
  EXPECT_TRUE(analysis.aligned) << (analysis.problems.empty() ? "" : analysis.problems.front());
  for (const auto& [text, role] : c.pieces) {
    auto found = std::find_if(result.segments.begin(), result.segments.end(),
                              [&](const Segment& segment) { return segment.text == text; });
    ASSERT_NE(found, result.segments.end()) << "no segment \"" << text << "\" in " << to_json(result)["segments"].dump();
    EXPECT_EQ(role_of(*found), role) << text;
  }
  std::vector<std::string> types;
  for (const auto& clause : result.clauses) types.push_back(clause.clause_type);
  EXPECT_EQ(types, c.clause_types);
  for (const auto& clause : result.clauses) {
    EXPECT_TRUE(clause.clause_type == "main" || !clause.parent_id.empty()) << clause.id;
  }
  std::vector<std::string> constructions;
  for (const auto& construction : result.special_constructions) constructions.push_back(construction.type);
  EXPECT_EQ(constructions, c.constructions);
  ASSERT_FALSE(result.clauses.empty());
  EXPECT_EQ(result.clauses.front().pattern, c.main_pattern);
  EXPECT_FALSE(result.notes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    OwnSentences, SentenceStructure,
    testing::Values(
        SentenceCase{"relative_clause_and_two_objects",
                     "The old man who lives next door gave me a book yesterday.",
                     {{"The old man", "S"}, {"who", "S"}, {"gave", "V"}, {"me", "IO"}, {"a book", "DO"}, {"yesterday", "MOD:状语"}},
                     {"main", "adjective"}, {}, "SVOO"},
        SentenceCase{"progressive_reranked", "He will have been working for hours.",
                     {{"He", "S"}, {"will have been working", "V"}, {"for hours", "MOD:状语"}}, {"main"}, {}, "SV"},
        SentenceCase{"noun_and_adverbial_clauses", "I think that he left because it rained.",
                     {{"I", "S"}, {"think", "V"}, {"that", "CONN"}, {"because", "CONN"}, {"rained", "V"}},
                     {"main", "noun", "adverbial"}, {}, "SVO"},
        SentenceCase{"there_be", "There is a cat on the mat.", {{"a cat", "S"}, {"is", "V"}, {"on the mat", "MOD:状语"}},
                     {"main"}, {"there_be"}, "SV"},
        SentenceCase{"there_be_with_relative_why", "There are many reasons why people travel.",
                     {{"There", "OTHER"}, {"many reasons", "S"}, {"why", "CONN"}, {"travel", "V"}},
                     {"main", "adjective"}, {"there_be"}, "SV"},
        SentenceCase{"passive", "The window was broken by the boy.",
                     {{"The window", "S"}, {"was broken", "V"}, {"by the boy", "MOD:状语"}}, {"main"}, {"passive"}, "SV"},
        SentenceCase{"imperative", "Close the door.", {{"Close", "V"}, {"the door", "O"}}, {"main"}, {"imperative"}, "VO"},
        SentenceCase{"yes_no_question", "Did you see the film?", {{"you", "S"}, {"the film", "O"}}, {"main"}, {"question"}, "SVO"},
        SentenceCase{"inversion", "Never have I seen such a mess.",
                     {{"Never", "MOD:状语"}, {"I", "S"}, {"such a mess", "O"}}, {"main"}, {"inversion"}, "SVO"},
        SentenceCase{"cleft", "It was John who broke the vase.", {{"John", "C"}, {"who", "S"}, {"the vase", "O"}},
                     {"main", "adjective"}, {"cleft"}, "SVC"},
        SentenceCase{"extraposition", "It is important that we finish on time.",
                     {{"important", "C"}, {"that", "CONN"}, {"we", "S"}}, {"main", "noun"}, {"extraposition"}, "SVC"},
        SentenceCase{"comparative", "She is taller than her brother.", {{"She", "S"}, {"taller", "C"}}, {"main"},
                     {"comparative"}, "SVC"},
        SentenceCase{"object_complement", "They made him happy.", {{"him", "O"}, {"happy", "OC"}}, {"main"}, {}, "SVOC"},
        SentenceCase{"appositive", "My brother, a doctor, lives in Paris.",
                     {{"My brother", "S"}, {"a doctor", "MOD:同位语"}, {"lives", "V"}}, {"main"}, {}, "SV"},
        SentenceCase{"negation_reranked", "He does not like apples.", {{"does not like", "V"}, {"apples", "O"}}, {"main"},
                     {}, "SVO"},
        SentenceCase{"participle_attribute", "The man standing there is my father.",
                     {{"The man", "S"}, {"standing there", "MOD:定语"}, {"my father", "C"}}, {"main"}, {}, "SVC"},
        SentenceCase{"subject_clause", "What he said is true.", {{"What", "CONN"}, {"he", "S"}, {"true", "C"}},
                     {"main", "noun"}, {}, "SVC"}),
    [](const testing::TestParamInfo<SentenceCase>& info) { return std::string(info.param.name); });

struct KindCase {
  std::string text;
  std::string kind;
};

class Kind : public testing::TestWithParam<KindCase> {};

TEST_P(Kind, WordPhraseOrSentence) {
  Analysis analysis = shared_engine().analyze(GetParam().text);
  EXPECT_EQ(analysis.result.kind, GetParam().kind) << GetParam().text;
  if (analysis.result.kind != "sentence") {
    ASSERT_TRUE(analysis.result.lexical.has_value());
    EXPECT_TRUE(analysis.result.segments.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Rule, Kind,
                         testing::Values(KindCase{"apple", "word"}, KindCase{" well-known, ", "word"},
                                         KindCase{"in the morning", "phrase"},
                                         KindCase{"a very long and winding road", "phrase"},
                                         KindCase{"Go home.", "sentence"}, KindCase{"It rains.", "sentence"},
                                         KindCase{"looking forward to the weekend", "phrase"}));

TEST(SplitAtClauseBoundaries, CutsLongSentencesAtTheStrongestBoundaryNearTheMiddle) {
  std::string sentence =
      "The committee met on Monday morning to discuss the budget for next year; the members argued for hours about "
      "the costs, and in the end they agreed to postpone the decision until the next meeting in March.";
  auto pieces = split_at_clause_boundaries(sentence, 30);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_TRUE(pieces[0].ends_with("next year;"));
  EXPECT_TRUE(pieces[1].starts_with("the members"));
  EXPECT_EQ(split_at_clause_boundaries("A short one, and done.", 20).size(), 1u);
}

TEST(LongSentence, PiecesStillReproduceTheSentence) {
  std::string sentence =
      "The committee met on Monday morning to discuss the budget for next year; the members argued for hours about "
      "the costs, and in the end they agreed to postpone the decision until the next meeting in March, which "
      "annoyed several of the department heads who had hoped for an answer.";
  Analysis analysis = shared_engine().analyze(sentence);
  EXPECT_TRUE(analysis.aligned) << (analysis.problems.empty() ? "" : analysis.problems.front());
  EXPECT_GE(analysis.result.clauses.size(), 2u);
}

TEST(SegmentsReproduce, ReportsWhyNot) {
  std::vector<std::string> problems;
  std::vector<Segment> segments = {{"It", "S", "c1", "", "", ""}, {"rains", "V", "c1", "", "", ""}};
  EXPECT_TRUE(segments_reproduce("It rains", segments, problems));
  EXPECT_FALSE(segments_reproduce("It rained.", segments, problems));
  ASSERT_EQ(problems.size(), 1u);
  problems.clear();
  EXPECT_FALSE(segments_reproduce("It rains.", segments, problems));
  EXPECT_NE(problems.front().find("."), std::string::npos);
}

TEST(AnalysisJson, SentenceCarriesTheMembersThePanelReads) {
  nlohmann::json answer = to_json(shared_engine().analyze("The cat sat on the mat."));
  ASSERT_TRUE(answer["aligned"].get<bool>());
  const auto& result = answer["result"];
  EXPECT_EQ(result["kind"], "sentence");
  ASSERT_TRUE(result["segments"].is_array());
  for (const auto& segment : result["segments"]) {
    EXPECT_TRUE(segment["text"].is_string());
    EXPECT_TRUE(segment["clause_id"].is_string());
    if (segment["role"] == "MOD") {
      EXPECT_TRUE(segment["mod_type"].is_string());
    }
  }
  ASSERT_EQ(result["clauses"].size(), 1u);
  EXPECT_EQ(result["clauses"][0]["clause_type"], "main");
  EXPECT_FALSE(result.contains("translation"));
}

TEST(Analyze, ParserWritesNothingToStandardOutputOrError) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Analysis analysis = shared_engine().analyze("Thsi sentense has sevral mispelled wrods an no verbb qwzx.");
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_TRUE(analysis.aligned);
}

TEST(Analyze, EmptyTextSaysWhy) {
  Analysis analysis = shared_engine().analyze("   ");
  EXPECT_FALSE(analysis.aligned);
  EXPECT_FALSE(analysis.problems.empty());
}

}  // namespace
}  // namespace parsolet::engine
