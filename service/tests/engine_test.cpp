/*
 * Runs whole texts through the shared engine and checks the grammar it reports: segment roles,
 * clause types, constructions, sentence patterns, argument heads, tenses and the caution on
 * doubtful readings. Most cases are rows of a table, and one parameterized test per table analyses
 * the row and compares the answer with it. Smaller tests call the sentence splitter, the segment
 * check and the JSON writer directly. The last one compares answers from several threads with
 * answers given one at a time, which holds only if analyses on one engine do not disturb each
 * other.
 */
#include "engine/engine.hpp"
#include "shared_engine.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace parsolet::engine {
namespace {

// One sentence with the reading expected of it. Clause types and constructions must match in full,
// while pieces lists just the segments worth checking; others in the sentence may go unnamed.
struct SentenceCase {
  const char* name;
  std::string sentence;
  // The text must equal the segment exactly, with the punctuation attached to it, as in "for ten
  // hours." with its full stop.
  std::vector<std::pair<std::string, std::string>> pieces;  // segment text -> role (or MOD kind)
  std::vector<std::string> clause_types;                     // in order
  // In any order, but complete: an extra or repeated construction fails the row too.
  std::vector<std::string> constructions;
  // The pattern of the first clause in the result, which is a main clause in these tables.
  std::string main_pattern;
};

void PrintTo(const SentenceCase& c, std::ostream* out) { *out << c.sentence; }

class SentenceStructure : public testing::TestWithParam<SentenceCase> {};

// tolower is undefined for negative values, hence the unsigned char. Only ASCII letters need
// folding here; the point is to compare a quoted word with the sentence whatever its capitals.
std::string lower_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The words a text quotes in 「…」.
std::vector<std::string> quoted_words(const std::string& text) {
  std::vector<std::string> out;
  // Each round looks for the next opening mark and stops when there is none, or when one is left
  // without its closing mark.
  for (std::size_t at = 0; (at = text.find("「", at)) != std::string::npos;) {
    std::size_t end = text.find("」", at);
    if (end == std::string::npos) break;
    // The opening mark takes three bytes in UTF-8. For "「go」", at is 0 and end is 5, so the word
    // is the two bytes from position 3.
    out.push_back(text.substr(at + 3, end - at - 3));
    // The search goes on from the closing mark, which cannot match the opening one, so it needs no
    // skipping.
    at = end;
  }
  return out;
}

// Joins the modifier kind to the role so that one string in a row can tell an adverbial, "MOD:状语",
// from an attributive, "MOD:定语".
std::string role_of(const Segment& segment) { return segment.role == "MOD" ? "MOD:" + segment.mod_type : segment.role; }

// Compares one analysis with its row from the smallest unit up: segments, clauses, constructions,
// then the pattern. The kind is asserted first, because a word or phrase has no segments to
// compare. The last step checks that the generated texts do not quote words foreign to the
// sentence.
TEST_P(SentenceStructure, RolesClausesAndConstructions) {
  const SentenceCase& c = GetParam();
  Analysis analysis = shared_engine().analyze(c.sentence);
  const AnalysisResult& result = analysis.result;
  ASSERT_EQ(result.kind, "sentence");
  EXPECT_TRUE(analysis.aligned) << (analysis.problems.empty() ? "" : analysis.problems.front());
  for (const auto& piece : c.pieces) {
    const std::string& text = piece.first;  // a plain reference: clang cannot capture structured bindings
    const std::string& role = piece.second;
    // Takes the first segment with this text, so a row cannot name a later segment that repeats an
    // earlier one.
    auto found = std::find_if(result.segments.begin(), result.segments.end(),
                              [&](const Segment& segment) { return segment.text == text; });
    // Fatal, because the next check dereferences found. The message prints the real segments to
    // show where the cut fell instead.
    ASSERT_NE(found, result.segments.end()) << "no segment \"" << text << "\" in " << to_json(result)["segments"].dump();
    EXPECT_EQ(role_of(*found), role) << text;
  }
  std::vector<std::string> types;
  for (const auto& clause : result.clauses) types.push_back(clause.clause_type);
  EXPECT_EQ(types, c.clause_types);
  for (const auto& clause : result.clauses) {
    // A subordinate clause must name the clause it hangs on. Main clauses are exempt, including
    // the second of two coordinated ones.
    EXPECT_TRUE(clause.clause_type == "main" || !clause.parent_id.empty()) << clause.id;
  }
  std::vector<std::string> constructions, expected = c.constructions;
  for (const auto& construction : result.special_constructions) constructions.push_back(construction.type);
  // Both lists are sorted and compared whole, so order is ignored but the number of times a
  // construction occurs is not.
  std::sort(constructions.begin(), constructions.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(constructions, expected);
  // Fatal, because front on an empty list is undefined.
  ASSERT_FALSE(result.clauses.empty());
  EXPECT_EQ(result.clauses.front().pattern, c.main_pattern);
  EXPECT_FALSE(result.notes.empty());
  // The texts quote only words the sentence has.
  std::string sentence = lower_case(c.sentence);
  // The notes plus the function and verb type of each clause. A quoted word passes when it occurs
  // anywhere in the lower-cased sentence, even inside a longer word.
  std::vector<std::string> texts = {result.notes};
  for (const auto& clause : result.clauses) texts.insert(texts.end(), {clause.function, clause.verb_type});
  for (const auto& text : texts)
    for (const auto& quoted : quoted_words(text))
      EXPECT_NE(sentence.find(lower_case(quoted)), std::string::npos) << "「" << quoted << "」 in " << text;
}

// Grouped by construction family; each row is a plain sentence a learner meets.
SentenceCase row(const char* name, std::string sentence, std::vector<std::pair<std::string, std::string>> pieces,
                 std::vector<std::string> clause_types, std::vector<std::string> constructions, std::string pattern) {
  // The values fill the fields by position, so the parameters must keep the order in which
  // SentenceCase declares them.
  return {name, std::move(sentence), std::move(pieces), std::move(clause_types), std::move(constructions),
          std::move(pattern)};
}

// Adverbials do not count in the pattern: "slept for ten hours" stays SV. Two objects are IO and
// DO and give SVOO, whereas an object with its complement is O and OC and gives SVOC; "gave me a
// book" and "made him happy" are the contrast. An object clause also counts, so "told us that the
// train had left" is SVOO with only "us" marked as an object segment, and its "had left" puts
// perfect on the whole sentence.
INSTANTIATE_TEST_SUITE_P(
    Patterns, SentenceStructure,
    testing::Values(
        row("intransitive", "The children slept for ten hours.",
            {{"The children", "S"}, {"slept", "V"}, {"for ten hours.", "MOD:状语"}}, {"main"}, {}, "SV"),
        row("transitive", "The cook tasted the soup.", {{"The cook", "S"}, {"tasted", "V"}, {"the soup.", "O"}}, {"main"},
            {}, "SVO"),
        row("linking_verb_with_adjective", "The soldiers looked exhausted after the march.",
            {{"The soldiers", "S"}, {"looked", "V"}, {"exhausted", "C"}, {"after the march.", "MOD:状语"}}, {"main"}, {},
            "SVC"),
        row("adjective_keeps_its_gerund_complement", "She grew tired of waiting.",
            {{"She", "S"}, {"grew", "V"}, {"tired of waiting.", "C"}}, {"main"}, {}, "SVC"),
        row("become_with_noun", "My sister became a doctor.", {{"My sister", "S"}, {"became", "V"}, {"a doctor.", "C"}},
            {"main"}, {}, "SVC"),
        row("two_objects", "The old man gave me a book yesterday.",
            {{"The old man", "S"}, {"gave", "V"}, {"me", "IO"}, {"a book", "DO"}, {"yesterday.", "MOD:状语"}}, {"main"}, {},
            "SVOO"),
        row("adjective_object_complement", "They made him happy.", {{"him", "O"}, {"happy.", "OC"}}, {"main"}, {},
            "SVOC"),
        row("bare_infinitive_after_let", "His boss let him leave early.",
            {{"His boss", "S"}, {"let", "V"}, {"him", "O"}, {"leave early.", "OC"}}, {"main"}, {}, "SVOC"),
        row("bare_infinitive_after_see", "I saw him cross the road.",
            {{"I", "S"}, {"saw", "V"}, {"him", "O"}, {"cross the road.", "OC"}}, {"main"}, {}, "SVOC"),
        row("participle_after_a_pronoun_object", "We watched her dancing on the stage.",
            {{"watched", "V"}, {"her", "O"}, {"dancing on the stage.", "OC"}}, {"main"}, {}, "SVOC"),
        row("noun_object_complement", "The club chose him president.",
            {{"The club", "S"}, {"chose", "V"}, {"him", "O"}, {"president.", "OC"}}, {"main"}, {}, "SVOC"),
        row("measure_as_direct_object", "The new road will save us twenty minutes.",
            {{"will save", "V"}, {"us", "IO"}, {"twenty minutes.", "DO"}}, {"main"}, {"modal"}, "SVOO"),
        row("that_clause_after_the_person_told", "She told us that the train had left.",
            {{"told", "V"}, {"us", "IO"}, {"that", "CONN"}, {"the train", "S"}}, {"main", "noun"},
            {"noun_clause_obj", "perfect"}, "SVOO"),
        row("question_with_how_and_an_adjective", "How old is your grandmother?",
            {{"How old", "C"}, {"is", "V"}, {"your grandmother?", "S"}}, {"main"}, {"question"}, "SVC"),
        row("exclamation_with_how", "How tall your brother is!", {{"How tall", "C"}, {"your brother", "S"}, {"is!", "V"}},
            {"main"}, {}, "SVC"),
        row("exclamation_with_what", "What a lovely garden you have!",
            {{"What a lovely garden", "O"}, {"you", "S"}, {"have!", "V"}}, {"main"}, {}, "SVO"),
        row("two_bare_objects_in_their_order", "She never told him her secret.",
            {{"told", "V"}, {"him", "IO"}, {"her secret.", "DO"}}, {"main"}, {}, "SVOO")),
    [](const testing::TestParamInfo<SentenceCase>& info) { return std::string(info.param.name); });

// Auxiliaries, particles and "not" belong to the V segment, as in "could not lift" and "gave up".
// Another adverb splits it: "has already left" gives two V segments with a modifier between them.
// "is going to visit" counts as modal and not as progressive. A passive drops to SV, unless
// something is retained after the verb: "was offered a glass of wine" is SVO and "was elected
// chairman" is SVC.
INSTANTIATE_TEST_SUITE_P(
    VerbGroups, SentenceStructure,
    testing::Values(
        row("progressive", "The water is boiling.", {{"The water", "S"}, {"is boiling.", "V"}}, {"main"},
            {"progressive"}, "SV"),
        row("passive", "The window was broken by the boy.",
            {{"The window", "S"}, {"was broken", "V"}, {"by the boy.", "MOD:状语"}}, {"main"}, {"passive"}, "SV"),
        row("passive_with_retained_complement", "He was elected chairman of the committee.",
            {{"He", "S"}, {"was elected", "V"}, {"chairman", "C"}, {"of the committee.", "MOD:定语"}}, {"main"},
            {"passive"}, "SVC"),
        row("be_going_to_is_a_semi_modal", "He is going to visit his grandparents next week.",
            {{"He", "S"}, {"is going to visit", "V"}, {"his grandparents", "O"}, {"next week.", "MOD:状语"}}, {"main"},
            {"modal"}, "SVO"),
        row("passive_with_get", "Our car got damaged in the storm.",
            {{"Our car", "S"}, {"got damaged", "V"}, {"in the storm.", "MOD:状语"}}, {"main"}, {"passive"}, "SV"),
        row("passive_with_retained_object", "Every guest was offered a glass of wine.",
            {{"Every guest", "S"}, {"was offered", "V"}, {"a glass of wine.", "O"}}, {"main"}, {"passive"}, "SVO"),
        row("passive_progressive", "The window was being cleaned.", {{"The window", "S"}, {"was being cleaned.", "V"}},
            {"main"}, {"passive", "progressive"}, "SV"),
        row("phrasal_verb_with_gerund_object", "She gave up eating meat two years ago.",
            {{"She", "S"}, {"gave up", "V"}, {"eating meat", "O"}, {"two years ago.", "MOD:状语"}}, {"main"}, {}, "SVO"),
        row("perfect_split_by_an_adverb", "The train has already left.",
            {{"The train", "S"}, {"has", "V"}, {"already", "MOD:状语"}, {"left.", "V"}}, {"main"}, {"perfect"}, "SV"),
        row("negated_modal", "He could not lift the box.", {{"He", "S"}, {"could not lift", "V"}, {"the box.", "O"}},
            {"main"}, {"modal"}, "SVO")),
    [](const testing::TestParamInfo<SentenceCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Clauses, SentenceStructure,
    testing::Values(
        row("whether_clause_as_object", "I wonder whether the shop is still open.",
            {{"I", "S"}, {"wonder", "V"}, {"whether", "CONN"}, {"the shop", "S"}, {"open.", "C"}}, {"main", "noun"},
            {"noun_clause_obj"}, "SVO"),
        row("relative_clause_with_whose", "She is the girl whose bike was stolen.",
            {{"She", "S"}, {"the girl", "C"}, {"whose bike", "S"}, {"was stolen.", "V"}}, {"main", "adjective"},
            {"passive", "relative_restrictive"}, "SVC"),
        row("relative_pronoun_as_object", "The book that I read was good.",
            {{"The book", "S"}, {"that", "O"}, {"I", "S"}, {"read", "V"}, {"good.", "C"}}, {"main", "adjective"},
            {"relative_restrictive"}, "SVC"),
        row("coordinated_clauses", "The cook tasted the soup and added a pinch of salt.",
            {{"the soup", "O"}, {"and", "CONN"}, {"added", "V"}, {"a pinch of salt.", "O"}}, {"main", "main"},
            {"coordination"}, "SVO"),
        row("subject_clause_with_what", "What surprised me most was his calm.",
            {{"What", "S"}, {"surprised", "V"}, {"me", "O"}, {"most", "MOD:状语"}, {"was", "V"}, {"his calm.", "C"}},
            {"main", "noun"}, {"noun_clause_subj"}, "SVC"),
        row("appositive_clause_and_concession", "The idea that he might fail worried her, although she never said so.",
            {{"The idea", "S"}, {"that", "CONN"}, {"worried", "V"}, {"her,", "O"}, {"although", "CONN"}},
            {"main", "noun", "adverbial"}, {"modal", "noun_clause_appos", "adverbial_clause"}, "SVO"),
        row("appositive_clause_after_news", "The news that the factory would close shocked the town.",
            {{"The news", "S"}, {"that", "CONN"}, {"would close", "V"}, {"shocked", "V"}, {"the town.", "O"}},
            {"main", "noun"}, {"modal", "noun_clause_appos"}, "SVO"),
        row("subject_clause_with_whether", "Whether we hold the workshop online will depend on what the staff prefer.",
            {{"Whether", "CONN"}, {"we", "S"}, {"the workshop", "O"}, {"will depend", "V"}}, {"main", "noun", "noun"},
            {"modal", "noun_clause_subj", "noun_clause_obj"}, "SVO"),
        row("subordinator_of_two_words", "Now that the rain has stopped, we can go out.",
            {{"Now that", "CONN"}, {"the rain", "S"}, {"we", "S"}, {"can go", "V"}}, {"main", "adverbial"},
            {"perfect", "modal", "adverbial_clause"}, "SV"),
        row("reason_clause", "We stayed at home because it rained.",
            {{"We", "S"}, {"stayed", "V"}, {"because", "CONN"}, {"it", "S"}, {"rained.", "V"}}, {"main", "adverbial"},
            {"adverbial_clause"}, "SV")),
    [](const testing::TestParamInfo<SentenceCase>& info) { return std::string(info.param.name); });

// In "There are two books", "There" has the role OTHER and the noun after the verb is the subject,
// which gives SV. "It" is the subject segment in both the extraposed and the cleft sentence, and
// the clause type differs: noun for the first, adjective for the second. The cleft row lists no
// relative_restrictive, so its clause must not be reported as a relative one as well.
INSTANTIATE_TEST_SUITE_P(
    SpecialConstructions, SentenceStructure,
    testing::Values(
        row("there_be", "There are two books on the desk.",
            {{"There", "OTHER"}, {"are", "V"}, {"two books", "S"}, {"on the desk.", "MOD:状语"}}, {"main"}, {"there_be"},
            "SV"),
        row("imperative", "Please open the window.", {{"Please", "MOD:状语"}, {"open", "V"}, {"the window.", "O"}},
            {"main"}, {"imperative"}, "SVO"),
        row("extraposed_clause", "It is important that we finish on time.",
            {{"It", "S"}, {"important", "C"}, {"that", "CONN"}, {"we", "S"}}, {"main", "noun"},
            {"extraposition", "noun_clause_subj"}, "SVC"),
        row("cleft", "It was John who broke the vase.", {{"It", "S"}, {"John", "C"}, {"who", "S"}, {"the vase.", "O"}},
            {"main", "adjective"}, {"cleft"}, "SVC"),
        row("inversion", "Never have I seen such a mess.", {{"Never", "MOD:状语"}, {"I", "S"}, {"such a mess.", "O"}},
            {"main"}, {"inversion", "perfect"}, "SVO"),
        row("question", "Did you see the film?", {{"you", "S"}, {"the film?", "O"}}, {"main"}, {"question"}, "SVO"),
        row("comparative", "She is taller than her brother.", {{"She", "S"}, {"taller than her brother.", "C"}},
            {"main"}, {"comparative"}, "SVC")),
    [](const testing::TestParamInfo<SentenceCase>& info) { return std::string(info.param.name); });

// The text as a user might select it, with stray spaces or punctuation, and the kind it must be
// given.
struct KindCase {
  std::string text;
  std::string kind;
};

class Kind : public testing::TestWithParam<KindCase> {};

// The kind decides which half of the result is filled: a word or phrase carries lexical data and
// no segments.
TEST_P(Kind, WordPhraseOrSentence) {
  Analysis analysis = shared_engine().analyze(GetParam().text);
  EXPECT_EQ(analysis.result.kind, GetParam().kind) << GetParam().text;
  if (analysis.result.kind != "sentence") {
    ASSERT_TRUE(analysis.result.lexical.has_value());
    EXPECT_TRUE(analysis.result.segments.empty());
  }
}

// Length and a full stop do not decide the kind. "Go home." is a sentence with two words, while
// "Cool breeze." ends in a full stop and stays a phrase, as does "looking forward to the weekend",
// whose verb form is not finite. The spaces and comma around " well-known, " leave it a word.
// These rows have no name function, so GoogleTest numbers them and a row put in the middle
// renumbers those after it.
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
  // Arguments of all clauses in one list, so a role may occur more than once.
  std::vector<std::pair<std::string, std::string>> arguments;  // role -> head text; clauses left out
};

void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.sentence; }

class ArgumentHeads : public testing::TestWithParam<ArgumentCase> {};

// The heads come from the detail that analyze fills on request, not from the segments, which hold
// whole phrases.
TEST_P(ArgumentHeads, RolesAndHeadWords) {
  const ArgumentCase& c = GetParam();
  AnalysisDetail detail;
  // The returned analysis is dropped; only the detail matters here.
  shared_engine().analyze(c.sentence, &detail);
  std::vector<std::pair<std::string, std::string>> found;
  // begin and end are offsets into detail.text, so the head is cut from that string and not from
  // the sentence passed in. Arguments flagged as clause connectors are skipped to match what the
  // rows list.
  for (const auto& argument : detail.arguments)
    if (!argument.clause_connector) found.emplace_back(argument.role, detail.text.substr(argument.begin, argument.end - argument.begin));
  // In any order: the measure compares sets.
  std::vector<std::pair<std::string, std::string>> expected = c.arguments;
  // Sorting both sides makes the comparison independent of order while still counting repeats,
  // such as two subjects.
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected) << c.sentence;
}

INSTANTIATE_TEST_SUITE_P(
    OwnSentences, ArgumentHeads,
    testing::Values(
        ArgumentCase{"first_of_coordinated_objects", "I would like to see the quotes and a description.",
                     {{"S", "I"}, {"O", "quotes"}}},
        ArgumentCase{"relative_pronoun_object", "The man whom I met was kind.",
                     {{"S", "man"}, {"O", "whom"}, {"S", "I"}, {"C", "kind"}}},
        ArgumentCase{"quantity_heads_its_phrase", "Some of the guests brought a bunch of flowers.",
                     {{"S", "Some"}, {"O", "bunch"}}},
        ArgumentCase{"passive_subject", "The letters were sent yesterday.", {{"S", "letters"}}},
        ArgumentCase{"heading_without_a_verb", "Revised Price List", {}}),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

// The main clause's tense, also where the tagger read a past form as a present one: an inflected
// past ("worried"), or a verb whose past is its base form after a singular subject ("let", "put").
TEST(VerbType, NamesTheTenseTheVerbFormShows) {
  struct Case {
    const char* sentence;
    const char* tense;
  };
  // "let" after "His boss" must be past, since the present would be "lets". "cut" after "They"
  // could be either, and the row expects the present; "puts" shows the present by its ending.
  for (const Case& c : {Case{"His boss let him leave early.", "一般过去时"}, Case{"She put the book on the shelf.", "一般过去时"},
                        Case{"The idea that he might fail worried her.", "一般过去时"},
                        Case{"They cut the grass every week.", "一般现在时"}, Case{"She puts the cups away.", "一般现在时"},
                        Case{"The children slept for ten hours.", "一般过去时"},
                        Case{"The train will leave soon.", "一般将来时"}}) {
    Analysis analysis = shared_engine().analyze(c.sentence);
    ASSERT_FALSE(analysis.result.clauses.empty()) << c.sentence;
    // Searched for and not compared, because verb_type may say more than the tense.
    EXPECT_NE(analysis.result.clauses.front().verb_type.find(c.tense), std::string::npos)
        << c.sentence << ": " << analysis.result.clauses.front().verb_type;
  }
}

// The sentence has 37 words and the limit given is 30. The comma before "and" follows word 21,
// nearer the middle than the semicolon after word 13, yet the cut goes to the semicolon because it
// is the stronger boundary. That leaves pieces of 13 and 24 words, and neither is cut again.
TEST(SplitAtClauseBoundaries, CutsLongSentencesAtTheStrongestBoundaryNearTheMiddle) {
  std::string sentence =
      "The committee met on Monday morning to discuss the budget for next year; the members argued for hours about "
      "the costs, and in the end they agreed to postpone the decision until the next meeting in March.";
  auto pieces = split_at_clause_boundaries(sentence, 30);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_TRUE(pieces[0].ends_with("next year;"));
  EXPECT_TRUE(pieces[1].starts_with("the members"));
  // Five words are below the limit, so the comma before "and" is no reason to cut.
  EXPECT_EQ(split_at_clause_boundaries("A short one, and done.", 20).size(), 1u);
}

// Fifty words with several clause boundaries. Whether or not the engine cuts the sentence on the
// way, the segments put together must give it back with no word lost or doubled.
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
  // The fields after the text are role, clause and members left empty; the checks below turn on
  // the text alone.
  std::vector<Segment> segments = {{"It", "S", "c1", "", "", ""}, {"rains", "V", "c1", "", "", ""}};
  EXPECT_TRUE(segments_reproduce("It rains", segments, problems));
  EXPECT_FALSE(segments_reproduce("It rained.", segments, problems));
  // Exactly one problem after two calls shows that the successful call added none.
  ASSERT_EQ(problems.size(), 1u);
  // Emptied so that front is the message of the next call.
  problems.clear();
  // The segments run out before the full stop, and the message must name the character left over.
  EXPECT_FALSE(segments_reproduce("It rains.", segments, problems));
  EXPECT_NE(problems.front().find("."), std::string::npos);
}

// Fixes the JSON member names and types for a sentence. Optional members are left out when they
// have no value, so a reader tests whether they are present and not whether they are null.
TEST(AnalysisJson, SentenceCarriesTheMembersThePanelReads) {
  Analysis analysis = shared_engine().analyze("The cat sat on the mat.");
  nlohmann::json answer = to_json(analysis);
  // get throws unless the member is a boolean, so an answer without it fails here.
  ASSERT_TRUE(answer["aligned"].get<bool>());
  const auto& result = answer["result"];
  EXPECT_EQ(result["kind"], "sentence");
  ASSERT_TRUE(result["segments"].is_array());
  for (const auto& segment : result["segments"]) {
    EXPECT_TRUE(segment["text"].is_string());
    EXPECT_TRUE(segment["clause_id"].is_string());
    // mod_type is required of modifiers only; for other roles this test says nothing about it.
    if (segment["role"] == "MOD") {
      EXPECT_TRUE(segment["mod_type"].is_string());
    }
  }
  ASSERT_EQ(result["clauses"].size(), 1u);
  EXPECT_EQ(result["clauses"][0]["clause_type"], "main");
  EXPECT_FALSE(result.contains("translation"));
  // A reading the grammar is sure of has no caution; one it doubts shows its line.
  EXPECT_FALSE(result.contains("caution")) << result.dump();
  // Set by hand to test the writer alone, without a sentence that makes the grammar doubt.
  analysis.result.caution = "这句结构较复杂，分析可能有误，请对照原句核对。";
  EXPECT_EQ(to_json(analysis)["result"]["caution"], *analysis.result.caution);
}

// The caution comes with a sentence whose reading the grammar doubts and with nothing else: not
// with a sentence it is sure of, nor with a word or a phrase, even one it doubts ("the the the").
TEST(Analyze, CautionComesOnlyWithASentenceTheGrammarDoubts) {
  // Written out in full, so a change to the wording of the caution must be made here as well.
  const std::string caution = "这句结构较复杂，分析可能有误，请对照原句核对。";
  struct Case {
    std::string text;
    std::string kind;
    bool cautioned;
  };
  const std::vector<Case> cases = {
      {"The man who hunts ducks out on weekends.", "sentence", true},
      {"Thsi sentense has sevral mispelled wrods an no verbb qwzx.", "sentence", true},
      {"The cat sat on the mat.", "sentence", false},
      {"the the the", "phrase", false},
      {"apple", "word", false},
  };
  for (const auto& c : cases) {
    AnalysisResult result = shared_engine().analyze(c.text).result;
    EXPECT_EQ(result.kind, c.kind) << c.text;
    // value_or turns a missing caution into an empty string, which lets one comparison cover both
    // kinds of row.
    EXPECT_EQ(result.caution.value_or(""), c.cautioned ? caution : "") << c.text;
  }
}

// The misspelled sentence is one that the grammar doubts, so the quiet is tested on a hard reading
// and not only on an easy one.
TEST(Analyze, ParserWritesNothingToStandardOutputOrError) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Analysis analysis = shared_engine().analyze("Thsi sentense has sevral mispelled wrods an no verbb qwzx.");
  // Both captures are ended before the first check, since a failure message printed during a
  // capture would be swallowed by it.
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_TRUE(analysis.aligned);
}

// Text made only of spaces is not refused with an exception: the caller gets an ordinary Analysis
// that is not aligned and gives its reason in problems.
TEST(Analyze, EmptyTextSaysWhy) {
  Analysis analysis = shared_engine().analyze("   ");
  EXPECT_FALSE(analysis.aligned);
  EXPECT_FALSE(analysis.problems.empty());
}

}  // namespace
}  // namespace parsolet::engine

namespace parsolet::engine {
namespace {

// The service analyses on several threads with one engine: analyses side by side must answer
// exactly what the same analyses answer one at a time.
TEST(Analyze, OneEngineOnManyThreadsAnswersAsOnOne) {
  // No more than ten texts fit here, because the threads mark an answer with the index of its text
  // and the check reads a single digit back.
  const std::vector<std::string> texts = {
      "The committee, which had met several times before the vote, decided that the proposal was sound.",
      "She gave him a book that he had wanted for years.",
      "It is important to read the instructions carefully.",
      "look forward to",
      "apple",
      "There are many reasons why people move to the city.",
      "Having finished his homework, the boy went out to play football with his friends.",
      "If I were you, I would not sign the contract until the lawyer has read it.",
  };
  const Engine& engine = shared_engine();
  std::vector<std::string> alone;
  // The answers to compare with are made before any thread starts, as the JSON text, so a
  // difference in any written member shows.
  for (const auto& text : texts) alone.push_back(to_json(engine.analyze(text)).dump());
  // Sized in advance and not resized while the threads run. Each thread appends only to its own
  // inner vector, so no lock is needed.
  std::vector<std::vector<std::string>> together(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < together.size(); ++t) {
    // t is captured by value because the loop goes on changing it; the rest is shared by reference
    // and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
          // With eight texts the threads start at 0, 3, 6 and 1. At the same step they are on
          // different texts, which makes it likelier that unlike analyses overlap.
          std::size_t k = (i + t * 3) % texts.size();  // each thread in another order
          together[t].push_back(std::to_string(k) + to_json(engine.analyze(texts[k])).dump());
        }
      }
    });
  }
  // The answers are read only after every thread has ended, and the checks run on the main thread.
  for (auto& thread : threads) thread.join();
  for (const auto& answers : together) {
    // Three rounds of eight texts make 24 answers from each thread.
    ASSERT_EQ(answers.size(), texts.size() * 3);
    for (const auto& answer : answers) {
      // The first character is the index and the rest is the JSON, to be compared with the answer
      // given alone.
      std::size_t k = std::stoul(answer.substr(0, 1));
      EXPECT_EQ(answer.substr(1), alone[k]) << texts[k];
    }
  }
}

}  // namespace
}  // namespace parsolet::engine
