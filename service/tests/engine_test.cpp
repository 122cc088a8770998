#include "engine/engine.hpp"
#include "engine/structure_mapper.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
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
                     {{"It", "OTHER"}, {"important", "C"}, {"that", "CONN"}, {"we", "S"}}, {"main", "noun"}, {"extraposition"}, "SVC"},
        SentenceCase{"empty_it_before_infinitive", "It is hard to say.", {{"It", "OTHER"}, {"is", "V"}, {"hard", "C"}},
                     {"main"}, {"extraposition"}, "SVC"},
        SentenceCase{"empty_it_of_seem", "It seems like the rain has stopped.",
                     {{"It", "OTHER"}, {"seems", "V"}, {"the rain", "S"}}, {"main", "adverbial"}, {}, "SV"},
        SentenceCase{"which_after_a_comma_is_the_subject", "She is always busy, which is a good sign.",
                     {{"which", "S"}, {"a good sign", "C"}}, {"main", "main"}, {}, "SVC"},
        SentenceCase{"thinking_verb_takes_a_clause", "I don't think it matters.",
                     {{"I", "S"}, {"don't think", "V"}, {"it", "S"}, {"matters", "V"}}, {"main", "noun"}, {}, "SV"},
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
                     {"main", "noun"}, {}, "SVC"},
        SentenceCase{"verb_of_saying_after_comma", "The meeting was cancelled, she said.", {{"she", "S"}, {"said", "V"}},
                     {"main", "main"}, {}, "SVC"},
        SentenceCase{"relative_pronoun_as_object", "The book that I read was good.",
                     {{"The book", "S"}, {"that", "O"}, {"I", "S"}, {"read", "V"}, {"good", "C"}}, {"main", "adjective"}, {},
                     "SVC"},
        SentenceCase{"there_be_through_auxiliary", "There will be a storm tomorrow.",
                     {{"There", "OTHER"}, {"will be", "V"}, {"a storm", "S"}}, {"main"}, {"there_be"}, "SV"},
        SentenceCase{"question_word_completes_be", "What is the dress code?", {{"What", "C"}, {"the dress code", "S"}},
                     {"main"}, {"question"}, "SVC"},
        SentenceCase{"question_word_determines_object", "What foods do you eat?",
                     {{"What foods", "O"}, {"you", "S"}, {"eat", "V"}}, {"main"}, {"question"}, "SVO"},
        SentenceCase{"naming_verb", "They call him a hero.", {{"him", "O"}, {"a hero", "OC"}}, {"main"}, {}, "SVOC"},
        SentenceCase{"telling_verb_before_clause", "She told me that he left.", {{"me", "IO"}, {"that", "CONN"}},
                     {"main", "noun"}, {}, "SVOO"},
        SentenceCase{"person_told_is_the_indirect_object", "Our teacher told us about the trip.",
                     {{"Our teacher", "S"}, {"us", "IO"}, {"about the trip", "MOD:状语"}}, {"main"}, {}, "SVO"},
        SentenceCase{"verb_of_saying_without_a_quotation_keeps_its_subject",
                     "The storm threatened oil installations in the Gulf of Guinea where most of the rigs are based.",
                     {{"The storm", "S"}, {"threatened", "V"}, {"oil installations", "O"}}, {"main", "adverbial"}, {}, "SVO"},
        SentenceCase{"bare_adverb_is_no_object", "Last night we drove home.",
                     {{"we", "S"}, {"drove", "V"}, {"home", "MOD:状语"}}, {"main"}, {}, "SV"},
        SentenceCase{"contracted_verbs_head_their_clauses", "We're late, but they'll wait.",
                     {{"We", "S"}, {"'re", "V"}, {"late", "C"}, {"they", "S"}, {"'ll wait", "V"}}, {"main", "main"}, {},
                     "SVC"},
        SentenceCase{"noun_after_become_completes_the_subject", "My sister became a doctor.",
                     {{"My sister", "S"}, {"became", "V"}, {"a doctor", "C"}}, {"main"}, {}, "SVC"},
        SentenceCase{"pronoun_after_and_starts_a_clause", "We saw the show and we loved every minute.",
                     {{"We", "S"}, {"the show", "O"}, {"we", "S"}, {"loved", "V"}, {"every minute", "O"}},
                     {"main", "main"}, {}, "SVO"},
        SentenceCase{"lone_time_adverbial_not_object", "She phoned every day from Paris.",
                     {{"She", "S"}, {"phoned", "V"}, {"every day from Paris", "MOD:状语"}}, {"main"}, {}, "SV"},
        SentenceCase{"time_as_the_object_of_spend", "We spent last week in Rome.",
                     {{"We", "S"}, {"spent", "V"}, {"last week", "O"}}, {"main"}, {}, "SVO"},
        SentenceCase{"time_adverbial_not_object", "Google will make an announcement this year.",
                     {{"an announcement", "O"}, {"this year", "MOD:状语"}}, {"main"}, {}, "SVO"},
        SentenceCase{"prepositional_particle", "I booked through a travel agent.",
                     {{"booked", "V"}, {"through a travel agent", "MOD:状语"}}, {"main"}, {}, "SV"},
        SentenceCase{"polite_please", "Please help.", {{"Please", "MOD:状语"}, {"help", "V"}}, {"main"}, {"imperative"}, "V"},
        SentenceCase{"as_read_as_a_conjunction", "As you know, we left early.", {{"As", "CONN"}, {"you", "S"}, {"we", "S"}},
                     {"main", "adverbial"}, {}, "SV"}),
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
                                         KindCase{"looking forward to the weekend", "phrase"},
                                         // A colon is not the verb "is"; a noun phrase is not pushed into a verb reading.
                                         KindCase{"Analyst Team Participants:", "phrase"}, KindCase{"Cool breeze.", "phrase"},
                                         KindCase{"Your average crappy chain.", "phrase"}));

// The head words the measurements compare with a treebank: a whole name, the first
// of coordinated objects, a relative pronoun that stands for the object.
struct ArgumentCase {
  const char* name;
  std::string sentence;
  std::vector<std::pair<std::string, std::string>> arguments;  // role -> head text, in order; clauses left out
};

class ArgumentHeads : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentHeads, RolesAndHeadWords) {
  const ArgumentCase& c = GetParam();
  AnalysisDetail detail;
  shared_engine().analyze(c.sentence, &detail);
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& argument : detail.arguments)
    if (!argument.clause_connector) found.emplace_back(argument.role, detail.text.substr(argument.begin, argument.end - argument.begin));
  EXPECT_EQ(found, c.arguments) << c.sentence;
}

INSTANTIATE_TEST_SUITE_P(
    OwnSentences, ArgumentHeads,
    testing::Values(
        ArgumentCase{"name_of_several_words", "Guerrillas threatened to assassinate Prime Minister Iyad Allawi.",
                     {{"S", "Guerrillas"}, {"O", "Iyad Allawi"}}},
        ArgumentCase{"first_of_coordinated_objects", "I would like to see the quotes and a description.",
                     {{"S", "I"}, {"O", "quotes"}}},
        ArgumentCase{"one_object_for_each_verb", "Please let me know the date.", {{"O", "me"}, {"O", "date"}}},
        ArgumentCase{"relative_pronoun_object", "The man whom I saw left.", {{"S", "man"}, {"O", "whom"}, {"S", "I"}}},
        ArgumentCase{"participle_of_naming_verb", "I have a cat named Felix.", {{"S", "I"}, {"O", "cat"}, {"OC", "Felix"}}},
        ArgumentCase{"time_of_day_is_no_object", "Posted by Ann Lee to The Blog at 3/9/2005 11:16:00 PM", {}},
        ArgumentCase{"not_is_no_object", "I would recommend not using this company.", {{"S", "I"}, {"O", "company"}}},
        ArgumentCase{"heading_before_colon", "Slope: 0.12 (0.03)", {}},
        ArgumentCase{"what_clause_after_a_preposition_is_no_object", "You pay for what you get.",
                     {{"S", "You"}, {"S", "you"}}},
        ArgumentCase{"what_clause_in_the_object_place", "I know what you want.", {{"S", "I"}, {"S", "you"}, {"O", "what"}}},
        ArgumentCase{"gerund_clause_is_no_noun_subject", "Reading old letters makes me happy.",
                     {{"O", "me"}, {"OC", "happy"}, {"O", "letters"}}},
        ArgumentCase{"bare_gerund_object_is_a_clause", "We enjoyed swimming in the lake.", {{"S", "We"}}},
        ArgumentCase{"gerund_with_an_adjective_is_a_noun", "She has noticeable scarring.", {{"S", "She"}, {"O", "scarring"}}},
        ArgumentCase{"word_before_of_heads_the_subject", "We met the guests, many of whom had travelled far.",
                     {{"S", "We"}, {"O", "guests"}, {"S", "many"}, {"C", "far"}}},
        ArgumentCase{"thanks_takes_no_object", "Thanks again Maria.", {}},
        ArgumentCase{"participle_as_a_preposition_has_no_object", "We have a few questions regarding the new contract.",
                     {{"S", "We"}, {"O", "questions"}}},
        ArgumentCase{"empty_it_of_an_adjective_with_an_infinitive", "With no map it is hard to say.", {{"C", "hard"}}},
        ArgumentCase{"quantity_heads_its_phrase", "Some of the guests brought a bunch of flowers.",
                     {{"S", "Some"}, {"O", "bunch"}}},
        ArgumentCase{"adjective_before_a_bare_noun_is_no_command", "Fresh bread.", {}},
        ArgumentCase{"heading_in_capitals_is_no_command", "Revised Price List", {}},
        ArgumentCase{"command_with_a_determiner_keeps_its_object", "Open the window.", {{"O", "window"}}},
        ArgumentCase{"pronoun_before_all_heads_the_object", "We washed the cups and had them all dried by noon.",
                     {{"S", "We"}, {"O", "cups"}, {"O", "them"}, {"OC", "dried"}}},
        ArgumentCase{"adverb_with_a_phrase_after_it_is_no_object", "We could get a lift home with Tom.",
                     {{"S", "We"}, {"O", "lift"}}}),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

// A linkage of "Smith and I wish luck ." by hand: words and links as "left label right".
Linkage hand_linkage(const std::string& text, const std::vector<std::string>& subscripts,
                     const std::vector<std::tuple<std::size_t, std::string, std::size_t>>& links) {
  Linkage linkage;
  linkage.words.push_back({"", 0, 0, true, false});
  std::size_t at = 0;
  for (const auto& subscript : subscripts) {
    std::size_t begin = text.find_first_not_of(' ', at);
    std::size_t end = std::min(text.find(' ', begin), text.size());
    linkage.words.push_back({subscript, begin, end, false, false});
    at = end;
  }
  for (const auto& [left, label, right] : links) linkage.links.push_back({left, right, label});
  return linkage;
}

TEST(LinkagePenalty, SubjectPronounReadInsideANounPhraseIsMarkedDown) {
  const std::string text = "Smith and I wish luck";
  Linkage subject = hand_linkage(text, {"", "j-n", "p", "v", "n"},
                                 {{0, "Wd", 2}, {1, "SJls", 2}, {2, "SJrp", 3}, {2, "Sp", 4}, {4, "Os", 5}});
  // "Smith and I" as a noun modifier of "wish", a noun.
  Linkage noun_phrase = hand_linkage(text, {"", "j-n", "p", "n", "n"},
                                     {{0, "Wa", 4}, {1, "SJls", 2}, {2, "SJrp", 3}, {2, "AN", 4}, {4, "AN", 5}});
  EXPECT_GT(linkage_penalty(text, noun_phrase), linkage_penalty(text, subject));
  const std::string compared = "She is taller than I";
  Linkage than = hand_linkage(compared, {"", "v", "a-c", "", "p"},
                              {{0, "Wd", 1}, {1, "Ss", 2}, {2, "Pa", 3}, {3, "MVt", 4}, {4, "J", 5}});
  EXPECT_EQ(linkage_penalty(compared, than), 0);
}

TEST(LinkagePenalty, SecondObjectAcrossACommaIsMarkedDown) {
  const std::string text = "We paid the bill , now that the bank had money";
  std::vector<std::string> subscripts = {"p", "v-d", "", "n", "", "", "", "", "n", "v-d", "n"};
  Linkage across = hand_linkage(text, subscripts, {{1, "Sp", 2}, {3, "D", 4}, {2, "Os", 4}, {2, "Osn", 9}, {8, "D", 9}});
  Linkage clause = hand_linkage(text, subscripts,
                                {{1, "Sp", 2}, {3, "D", 4}, {2, "Os", 4}, {8, "D", 9}, {9, "Ss", 10}, {10, "Ou", 11}});
  EXPECT_GT(linkage_penalty(text, across), linkage_penalty(text, clause));
  const std::string two_objects = "We gave the bank money";
  Linkage given = hand_linkage(two_objects, {"p", "v-d", "", "n", "n"}, {{1, "Sp", 2}, {3, "D", 4}, {2, "Os", 4}, {2, "Osn", 5}});
  EXPECT_EQ(linkage_penalty(two_objects, given), 0);
}

TEST(MapLinkage, NegatedAuxiliaryWithoutAPartOfSpeechHeadsItsClause) {
  // "don't" comes without a part of speech; here the wall does not point at it.
  const std::string text = "I don't know";
  Linkage linkage = hand_linkage(text, {"p", "", "v"}, {{1, "Sp*i", 2}, {2, "I*d", 3}});
  int next_clause = 1;
  MappedPiece piece = map_linkage(text, linkage, next_clause);
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& argument : piece.arguments) found.emplace_back(argument.role, text.substr(argument.begin, argument.end - argument.begin));
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{{"S", "I"}}));
  ASSERT_FALSE(piece.clauses.empty());
  EXPECT_EQ(piece.clauses.front().main_verb, "don't know");
}

// Readings the parser gives to longer sentences, by hand on short ones, and the arguments they map to.
struct HandReadingCase {
  const char* name;
  std::string text;
  std::vector<std::string> subscripts;
  std::vector<std::tuple<std::size_t, std::string, std::size_t>> links;
  std::vector<std::pair<std::string, std::string>> arguments;
};

class HandReadings : public testing::TestWithParam<HandReadingCase> {};

TEST_P(HandReadings, MapToTheirArguments) {
  const HandReadingCase& c = GetParam();
  Linkage linkage = hand_linkage(c.text, c.subscripts, c.links);
  int next_clause = 1;
  MappedPiece piece = map_linkage(c.text, linkage, next_clause);
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& argument : piece.arguments)
    if (!argument.clause_connector) found.emplace_back(argument.role, c.text.substr(argument.begin, argument.end - argument.begin));
  EXPECT_EQ(found, c.arguments) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    OwnSentences, HandReadings,
    testing::Values(
        // "that" read as the pronoun object of "read", with a subject right after it.
        HandReadingCase{"that_before_a_subject_is_no_object", "I read somewhere that it is safe",
                        {"p", "v-d", "", "j-p", "", "v", "a"},
                        {{0, "WV", 2}, {0, "Wd", 1}, {1, "Sp*i", 2}, {2, "MVp", 3}, {2, "Osn", 4}, {5, "Ss", 6}, {6, "Pa", 7}},
                        {{"S", "I"}, {"S", "it"}, {"C", "safe"}}},
        HandReadingCase{"that_as_a_plain_object_stays", "I read that today", {"p", "v-d", "j-p", ""},
                        {{0, "WV", 2}, {0, "Wd", 1}, {1, "Sp*i", 2}, {2, "Os", 3}, {2, "MVpn", 4}},
                        {{"S", "I"}, {"O", "that"}}},
        // "Superb" as an opener of a command "pasta": a heading, not a verb and its object.
        HandReadingCase{"adjective_opener_of_a_command_makes_a_noun_phrase", "Superb pasta 9 points", {"", "v", "", "n"},
                        {{0, "Wi", 2}, {1, "COa", 2}, {2, "NMn", 3}, {2, "Op", 4}},
                        {}},
        HandReadingCase{"command_with_a_determined_object_keeps_it", "Now send the file", {"", "v", "", "n"},
                        {{0, "Wi", 2}, {1, "COa", 2}, {2, "Os", 4}, {3, "Ds**c", 4}},
                        {{"O", "file"}}}),
    [](const testing::TestParamInfo<HandReadingCase>& info) { return std::string(info.param.name); });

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
