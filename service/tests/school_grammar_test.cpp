// The school-grammar layer on small hand-written trees (UD English EWT
// conventions): the parts each sentence is cut into, its clauses and their
// patterns, and the constructions it is tagged with.
#include "engine/grammar/school_grammar.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace parsolet::engine {
namespace {

// Rows "id form lemma upos xpos head relation", one word a line, after a first
// line holding the sentence. Byte ranges are found by searching the forms in order.
DependencyTree tree_from(const std::string& rows) {
  // A case's raw string opens with the sentence right after the parenthesis, so the first line
  // read here is the text. A line break before the sentence would leave the text empty and make
  // every form search below fail.
  std::istringstream in(rows);
  DependencyTree tree;
  std::getline(in, tree.text);
  std::string line;
  // Byte offset just past the last word placed. The rows must therefore come in sentence order.
  std::size_t cursor = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, form, lemma, upos, xpos, relation;
    std::size_t head = 0;
    // A blank or short row, or one whose head is not a number, is skipped without a failure. The
    // id is read but not stored: a head number can only mean a position in the word list, counted
    // from 1 with 0 for the root, so the rows must be numbered 1, 2, 3 without gaps.
    if (!(fields >> id >> form >> lemma >> upos >> xpos >> head >> relation)) continue;
    // The fields are given in the struct's order, which puts the lemma after both tags while the
    // rows have it before them. They are all strings, so a swap would compile unnoticed. The head
    // probability is not given and keeps its default.
    TreeWord w{form, 0, 0, upos, xpos, lemma, head, relation};
    // Searching from the cursor gives a repeated form its own place: in "Oh , the the cat !" the
    // first "the" is found at byte 5 and the second, searched from 8, at 9. A search from the
    // start would put both at 5.
    w.begin = tree.text.find(form, cursor);
    // The ASSERT macros return without a value and so cannot be used in a function that returns a
    // tree. After a miss the loop goes on with a meaningless range, but the test is already marked
    // as failed and the message names the form.
    EXPECT_NE(w.begin, std::string::npos) << form << " not in " << tree.text;
    w.end = w.begin + form.size();
    cursor = w.end;
    tree.words.push_back(w);
  }
  return tree;
}

// Writes the parts in their order as "text/role" with " | " between them, so one string comparison
// checks the cuts, the roles and the order together. The text is printed as it stands, with its
// punctuation: the last part of "The water is boiling." reads "is boiling./V". No parts give an
// empty string.
std::string segments_of(const AnalysisResult& r) {
  std::string out;
  for (const auto& s : r.segments) out += (out.empty() ? "" : " | ") + s.text + "/" + s.role;
  return out;
}

std::string clauses_of(const AnalysisResult& r) {
  std::string out;
  for (const auto& c : r.clauses)
    out += (out.empty() ? "" : " ") + c.clause_type + ":" + c.pattern + (c.connector.empty() ? "" : "[" + c.connector + "]");
  return out;
}

// A set drops order and repeats, so a construction found twice in a sentence counts once and the
// expected tags of a case can be listed in any order.
std::set<std::string> constructions_of(const AnalysisResult& r) {
  std::set<std::string> out;
  for (const auto& k : r.special_constructions) out.insert(k.type);
  return out;
}

// One row of a test's table. The four pointers are to string literals, and check uses each of them
// without a test for null, so a case must fill them all; an expectation that does not matter
// cannot be left out here as it can in ArgumentCase.
struct Case {
  const char* name;
  const char* tree;
  // Expected parts in the form segments_of writes, spaces and bars included.
  const char* segments;
  const char* clauses;
  // The complete set of tags: a construction the layer adds beyond these fails the case just as a
  // missing one does.
  std::set<std::string> constructions;
};

// Builds the case's tree, runs the grammar layer on it once and compares the three readings as
// text. The expectations do not stop at the first failure, so a wrong cut is reported together
// with the clause pattern or tag that went wrong with it.
void check(const Case& c) {
  // The cases of a table fail at the same lines of this function, so the case name has to be added
  // to each failure message to tell them apart.
  SCOPED_TRACE(c.name);
  auto g = describe_sentence(tree_from(c.tree));
  EXPECT_EQ(segments_of(g.result), c.segments);
  EXPECT_EQ(clauses_of(g.result), c.clauses);
  EXPECT_EQ(constructions_of(g.result), c.constructions);
  // Putting the parts back together with single spaces must give the sentence again. This holds
  // because the cuts are expected at spaces, with punctuation kept on the word before it, as in
  // "her,/O | although/CONN". A lost, doubled or reordered word shows up here.
  std::string joined;
  for (const auto& s : g.result.segments) joined += s.text + " ";
  joined.pop_back();
  EXPECT_EQ(joined, g.result.segments.empty() ? "" : tree_from(c.tree).text);
}

// Verb groups: auxiliaries, particles and "not" join the verb; semi-modals too.
TEST(SchoolGrammar, VerbGroups) {
  // In "used to live" the parser's root is "used" and "live" its complement, yet one verb part and
  // the tag "modal" are expected. "We bought" has no object in its tree but counts as SVO, because
  // the relative clause's gap stands for "the house". In the inverted sentence the subject stands
  // between "had" and "seen", which makes two V parts and still a single V in the pattern.
  const Case cases[] = {
      {"progressive", R"(The water is boiling.
1 The the DET DT 2 det
2 water water NOUN NN 4 nsubj
3 is be AUX VBZ 4 aux
4 boiling boil VERB VBG 0 root
5 . . PUNCT . 4 punct)",
       "The water/S | is boiling./V", "main:SV", {"progressive"}},
      {"passive progressive", R"(The window was being cleaned.
1 The the DET DT 2 det
2 window window NOUN NN 5 nsubj:pass
3 was be AUX VBD 5 aux
4 being be AUX VBG 5 aux:pass
5 cleaned clean VERB VBN 0 root
6 . . PUNCT . 5 punct)",
       "The window/S | was being cleaned./V", "main:SV", {"passive", "progressive"}},
      {"phrasal verb with a gerund object", R"(She gave up eating meat two years ago.
1 She she PRON PRP 2 nsubj
2 gave give VERB VBD 0 root
3 up up ADP RP 2 compound:prt
4 eating eat VERB VBG 2 xcomp
5 meat meat NOUN NN 4 obj
6 two two NUM CD 7 nummod
7 years year NOUN NNS 8 obl:npmod
8 ago ago ADV RB 2 advmod
9 . . PUNCT . 2 punct)",
       "She/S | gave up/V | eating meat/O | two years ago./MOD", "main:SVO", {}},
      {"semi-modal and a zero relative", R"(We used to live in the house we bought.
1 We we PRON PRP 2 nsubj
2 used use VERB VBD 0 root
3 to to PART TO 4 mark
4 live live VERB VB 2 xcomp
5 in in ADP IN 7 case
6 the the DET DT 7 det
7 house house NOUN NN 4 obl
8 we we PRON PRP 9 nsubj
9 bought buy VERB VBD 7 acl:relcl
10 . . PUNCT . 2 punct)",
       "We/S | used to live/V | in the house/MOD | we/S | bought./V", "main:SV adjective:SVO",
       {"modal", "relative_restrictive"}},
      {"inversion splits the verb group", R"(Never had the professor seen such a student.
1 Never never ADV RB 5 advmod
2 had have AUX VBD 5 aux
3 the the DET DT 4 det
4 professor professor NOUN NN 5 nsubj
5 seen see VERB VBN 0 root
6 such such DET PDT 8 det:predet
7 a a DET DT 8 det
8 student student NOUN NN 5 obj
9 . . PUNCT . 5 punct)",
       "Never/MOD | had/V | the professor/S | seen/V | such a student./O", "main:SVO", {"inversion", "perfect"}},
  };
  // A failing case does not end the loop, so one run reports on the whole table.
  for (const auto& c : cases) check(c);
}

// Complements: linking verbs, object complements, passives keeping a complement.
TEST(SchoolGrammar, Complements) {
  // The same relation, xcomp, leads to different roles here. After a linking verb it is C ("looked
  // exhausted"); with an object before it, it is OC ("chose him president"); in the passive the
  // object has become the subject, so "to resign" is C and the pattern SVC. In "saw him cross the
  // road" the parser makes "him" the subject of "cross", but the expected role is O of "saw".
  const Case cases[] = {
      {"linking verb", R"(The soldiers looked exhausted after the march.
1 The the DET DT 2 det
2 soldiers soldier NOUN NNS 3 nsubj
3 looked look VERB VBD 0 root
4 exhausted exhausted ADJ JJ 3 xcomp
5 after after ADP IN 7 case
6 the the DET DT 7 det
7 march march NOUN NN 3 obl
8 . . PUNCT . 3 punct)",
       "The soldiers/S | looked/V | exhausted/C | after the march./MOD", "main:SVC", {}},
      {"noun object complement", R"(The club chose him president.
1 The the DET DT 2 det
2 club club NOUN NN 3 nsubj
3 chose choose VERB VBD 0 root
4 him he PRON PRP 3 obj
5 president president NOUN NN 3 xcomp
6 . . PUNCT . 3 punct)",
       "The club/S | chose/V | him/O | president./OC", "main:SVOC", {}},
      {"bare infinitive object complement", R"(His boss let him leave early.
1 His he PRON PRP$ 2 nmod:poss
2 boss boss NOUN NN 3 nsubj
3 let let VERB VBD 0 root
4 him he PRON PRP 3 obj
5 leave leave VERB VB 3 xcomp
6 early early ADV RB 5 advmod
7 . . PUNCT . 3 punct)",
       "His boss/S | let/V | him/O | leave early./OC", "main:SVOC", {}},
      {"perception verb read with a clausal complement", R"(I saw him cross the road.
1 I I PRON PRP 2 nsubj
2 saw see VERB VBD 0 root
3 him he PRON PRP 4 nsubj
4 cross cross VERB VB 2 ccomp
5 the the DET DT 6 det
6 road road NOUN NN 4 obj
7 . . PUNCT . 2 punct)",
       "I/S | saw/V | him/O | cross the road./OC", "main:SVOC", {}},
      {"passive keeps its complement", R"(They were forced to resign.
1 They they PRON PRP 3 nsubj:pass
2 were be AUX VBD 3 aux:pass
3 forced force VERB VBN 0 root
4 to to PART TO 5 mark
5 resign resign VERB VB 3 xcomp
6 . . PUNCT . 3 punct)",
       "They/S | were forced/V | to resign./C", "main:SVC", {"passive"}},
      {"an adjective the parser took for an object", R"(You look tired today.
1 You you PRON PRP 2 nsubj
2 look look VERB VBP 0 root
3 tired tired ADJ JJ 2 obj
4 today today NOUN NN 2 obl:tmod
5 . . PUNCT . 2 punct)",
       "You/S | look/V | tired/C | today./MOD", "main:SVC", {}},
      {"imperative with an adjective complement", R"(Please keep the door closed.
1 Please please INTJ UH 2 discourse
2 keep keep VERB VB 0 root
3 the the DET DT 4 det
4 door door NOUN NN 2 obj
5 closed closed ADJ JJ 2 xcomp
6 . . PUNCT . 2 punct)",
       "Please/MOD | keep/V | the door/O | closed./OC", "main:SVOC", {"imperative"}},
  };
  for (const auto& c : cases) check(c);
}

// Two objects: iobj, and a to-phrase after a double-object verb only.
TEST(SchoolGrammar, Objects) {
  // The first two trees attach the to-phrase in the same way, as obl, so the verb decides:
  // "showed" gives DO, IO and SVOO, while "explained" gives O, MOD and SVO. A clause can fill the
  // second object's place: "told me that ..." is SVOO with only "me" marked IO. "Read it aloud"
  // has no S part of its own but is SVO through the subject it shares with "opened".
  const Case cases[] = {
      {"to-dative of a double-object verb", R"(She showed her paintings to the class.
1 She she PRON PRP 2 nsubj
2 showed show VERB VBD 0 root
3 her she PRON PRP$ 4 nmod:poss
4 paintings painting NOUN NNS 2 obj
5 to to ADP IN 7 case
6 the the DET DT 7 det
7 class class NOUN NN 2 obl
8 . . PUNCT . 2 punct)",
       "She/S | showed/V | her paintings/DO | to the class./IO", "main:SVOO", {}},
      {"to-phrase after an ordinary verb", R"(The teacher explained the rule to us.
1 The the DET DT 2 det
2 teacher teacher NOUN NN 3 nsubj
3 explained explain VERB VBD 0 root
4 the the DET DT 5 det
5 rule rule NOUN NN 3 obj
6 to to ADP IN 7 case
7 us we PRON PRP 3 obl
8 . . PUNCT . 3 punct)",
       "The teacher/S | explained/V | the rule/O | to us./MOD", "main:SVO", {}},
      {"indirect object and an object clause", R"(She told me that the shop would close early.
1 She she PRON PRP 2 nsubj
2 told tell VERB VBD 0 root
3 me I PRON PRP 2 iobj
4 that that SCONJ IN 8 mark
5 the the DET DT 6 det
6 shop shop NOUN NN 8 nsubj
7 would will AUX MD 8 aux
8 close close VERB VB 2 ccomp
9 early early ADV RB 8 advmod
10 . . PUNCT . 2 punct)",
       "She/S | told/V | me/IO | that/CONN | the shop/S | would close/V | early./MOD", "main:SVOO noun:SV[that]",
       {"modal", "noun_clause_obj"}},
      {"two objects: the first is the indirect one", R"(We wish you a safe journey.
1 We we PRON PRP 2 nsubj
2 wish wish VERB VBP 0 root
3 you you PRON PRP 2 obj
4 a a DET DT 6 det
5 safe safe ADJ JJ 6 amod
6 journey journey NOUN NN 2 obj
7 . . PUNCT . 2 punct)",
       "We/S | wish/V | you/IO | a safe journey./DO", "main:SVOO", {}},
      {"coordinated predicate shares the subject", R"(She opened the letter and read it aloud.
1 She she PRON PRP 2 nsubj
2 opened open VERB VBD 0 root
3 the the DET DT 4 det
4 letter letter NOUN NN 2 obj
5 and and CCONJ CC 6 cc
6 read read VERB VBD 2 conj
7 it it PRON PRP 6 obj
8 aloud aloud ADV RB 6 advmod
9 . . PUNCT . 2 punct)",
       "She/S | opened/V | the letter/O | and/CONN | read/V | it/O | aloud./MOD", "main:SVO main:SVO[and]",
       {"coordination"}},
  };
  for (const auto& c : cases) check(c);
}

// Noun, relative and adverbial clauses.
TEST(SchoolGrammar, Clauses) {
  // The main clause is listed first even when the sentence opens with another: "What surprised me
  // most was his calm." expects "main:SVC noun:SVO[what]", with the connector in lower case. A
  // relative word such as "whose" is a connector in the clause list, but its part keeps its role
  // as S; a plain "that" or "although" is a CONN part. In "than the models had predicted" the
  // object is missing from the tree and still counted, hence SVO.
  const Case cases[] = {
      {"object clause with whether", R"(I wonder whether the shop is still open.
1 I I PRON PRP 2 nsubj
2 wonder wonder VERB VBP 0 root
3 whether whether SCONJ IN 8 mark
4 the the DET DT 5 det
5 shop shop NOUN NN 8 nsubj
6 is be AUX VBZ 8 cop
7 still still ADV RB 8 advmod
8 open open ADJ JJ 2 ccomp
9 . . PUNCT . 2 punct)",
       "I/S | wonder/V | whether/CONN | the shop/S | is/V | still/MOD | open./C", "main:SVO noun:SVC[whether]",
       {"noun_clause_obj"}},
      {"zero that", R"(I think she is right.
1 I I PRON PRP 2 nsubj
2 think think VERB VBP 0 root
3 she she PRON PRP 5 nsubj
4 is be AUX VBZ 5 cop
5 right right ADJ JJ 2 ccomp
6 . . PUNCT . 2 punct)",
       "I/S | think/V | she/S | is/V | right./C", "main:SVO noun:SVC", {"noun_clause_obj"}},
      {"free relative as subject", R"(What surprised me most was his calm.
1 What what PRON WP 7 nsubj
2 surprised surprise VERB VBD 1 acl:relcl
3 me I PRON PRP 2 obj
4 most most ADV RBS 2 advmod
5 was be AUX VBD 7 cop
6 his he PRON PRP$ 7 nmod:poss
7 calm calm NOUN NN 0 root
8 . . PUNCT . 7 punct)",
       "What/S | surprised/V | me/O | most/MOD | was/V | his calm./C", "main:SVC noun:SVO[what]",
       {"noun_clause_subj"}},
      {"relative clause with whose", R"(She is the girl whose bike was stolen.
1 She she PRON PRP 4 nsubj
2 is be AUX VBZ 4 cop
3 the the DET DT 4 det
4 girl girl NOUN NN 0 root
5 whose whose PRON WP$ 6 nmod:poss
6 bike bike NOUN NN 8 nsubj:pass
7 was be AUX VBD 8 aux:pass
8 stolen steal VERB VBN 4 acl:relcl
9 . . PUNCT . 4 punct)",
       "She/S | is/V | the girl/C | whose bike/S | was stolen./V", "main:SVC adjective:SV[whose]",
       {"passive", "relative_restrictive"}},
      {"relative clause the parser hung from the verb", R"(The woman whose dog found the boy has been invited.
1 The the DET DT 2 det
2 woman woman NOUN NN 10 nsubj:pass
3 whose whose PRON WP$ 4 nmod:poss
4 dog dog NOUN NN 5 nsubj
5 found find VERB VBD 10 advcl
6 the the DET DT 7 det
7 boy boy NOUN NN 5 obj
8 has have AUX VBZ 10 aux
9 been be AUX VBN 10 aux:pass
10 invited invite VERB VBN 0 root
11 . . PUNCT . 10 punct)",
       "The woman/S | whose dog/S | found/V | the boy/O | has been invited./V", "main:SV adjective:SVO[whose]",
       {"passive", "perfect", "relative_restrictive"}},
      {"appositive clause and a concessive clause", R"(The idea that he might fail worried her, although she never said so.
1 The the DET DT 2 det
2 idea idea NOUN NN 7 nsubj
3 that that SCONJ IN 6 mark
4 he he PRON PRP 6 nsubj
5 might might AUX MD 6 aux
6 fail fail VERB VB 2 acl
7 worried worry VERB VBD 0 root
8 her she PRON PRP 7 obj
9 , , PUNCT , 13 punct
10 although although SCONJ IN 13 mark
11 she she PRON PRP 13 nsubj
12 never never ADV RB 13 advmod
13 said say VERB VBD 7 advcl
14 so so ADV RB 13 advmod
15 . . PUNCT . 7 punct)",
       "The idea/S | that/CONN | he/S | might fail/V | worried/V | her,/O | although/CONN | she/S | never/MOD | "
       "said/V | so./MOD",
       "main:SVO noun:SV[that] adverbial:SV[although]", {"modal", "noun_clause_appos", "adverbial_clause"}},
      {"so ... that is a result clause whatever its relation", R"(The fog was so thick that we could barely see the lights.
1 The the DET DT 2 det
2 fog fog NOUN NN 5 nsubj
3 was be AUX VBD 5 cop
4 so so ADV RB 5 advmod
5 thick thick ADJ JJ 0 root
6 that that SCONJ IN 10 mark
7 we we PRON PRP 10 nsubj
8 could could AUX MD 10 aux
9 barely barely ADV RB 10 advmod
10 see see VERB VB 5 ccomp
11 the the DET DT 12 det
12 lights light NOUN NNS 10 obj
13 . . PUNCT . 5 punct)",
       "The fog/S | was/V | so thick/C | that/CONN | we/S | could/V | barely/MOD | see/V | the lights./O",
       "main:SVC adverbial:SVO[that]", {"modal", "adverbial_clause"}},
      {"a clause as the complement of an outer subject", R"(The problem is that nobody listens.
1 The the DET DT 2 det
2 problem problem NOUN NN 6 nsubj:outer
3 is be AUX VBZ 6 cop
4 that that SCONJ IN 6 mark
5 nobody nobody PRON NN 6 nsubj
6 listens listen VERB VBZ 0 root
7 . . PUNCT . 6 punct)",
       "The problem/S | is/V | that/CONN | nobody/S | listens./V", "main:SVC noun:SV[that]", {"noun_clause_comp"}},
      {"comparative clause keeps its gapped object", R"(The glacier is melting faster than the models had predicted.
1 The the DET DT 2 det
2 glacier glacier NOUN NN 4 nsubj
3 is be AUX VBZ 4 aux
4 melting melt VERB VBG 0 root
5 faster fast ADV RBR 4 advmod
6 than than SCONJ IN 10 mark
7 the the DET DT 8 det
8 models model NOUN NNS 10 nsubj
9 had have AUX VBD 10 aux
10 predicted predict VERB VBN 5 advcl
11 . . PUNCT . 4 punct)",
       "The glacier/S | is melting/V | faster/MOD | than/CONN | the models/S | had predicted./V",
       "main:SV adverbial:SVO[than]", {"progressive", "perfect", "comparative", "adverbial_clause"}},
  };
  for (const auto& c : cases) check(c);
}

// there-be, extraposition, clefts and questions.
TEST(SchoolGrammar, SpecialConstructions) {
  // Patterns do not follow word order: in "There is a small black cat" the subject comes after the
  // verb and the pattern is SV, with "There" as OTHER. An extraposed infinitive adds a second S
  // part but no clause, so the list holds just "main:SVC", whereas an extraposed that-clause is
  // listed as a noun clause. The cleft's clause is of type adjective, yet the tags must not
  // include relative_restrictive.
  const Case cases[] = {
      {"there be", R"(There is a small black cat under the table.
1 There there PRON EX 2 expl
2 is be VERB VBZ 0 root
3 a a DET DT 6 det
4 small small ADJ JJ 6 amod
5 black black ADJ JJ 6 amod
6 cat cat NOUN NN 2 nsubj
7 under under ADP IN 9 case
8 the the DET DT 9 det
9 table table NOUN NN 2 obl
10 . . PUNCT . 2 punct)",
       "There/OTHER | is/V | a small black cat/S | under the table./MOD", "main:SV", {"there_be"}},
      {"extraposed subject clause", R"(It is remarkable that octopuses can change colour.
1 It it PRON PRP 3 expl
2 is be AUX VBZ 3 cop
3 remarkable remarkable ADJ JJ 0 root
4 that that SCONJ IN 7 mark
5 octopuses octopus NOUN NNS 7 nsubj
6 can can AUX MD 7 aux
7 change change VERB VB 3 csubj
8 colour colour NOUN NN 7 obj
9 . . PUNCT . 3 punct)",
       "It/S | is/V | remarkable/C | that/CONN | octopuses/S | can change/V | colour./O", "main:SVC noun:SVO[that]",
       {"extraposition", "modal", "noun_clause_subj"}},
      {"extraposed infinitive", R"(It is easy to blame young people.
1 It it PRON PRP 3 expl
2 is be AUX VBZ 3 cop
3 easy easy ADJ JJ 0 root
4 to to PART TO 5 mark
5 blame blame VERB VB 3 xcomp
6 young young ADJ JJ 7 amod
7 people people NOUN NNS 5 obj
8 . . PUNCT . 3 punct)",
       "It/S | is/V | easy/C | to blame young people./S", "main:SVC", {"extraposition"}},
      {"extraposed wh-clause after a linking verb", R"(It remains unclear who will pay.
1 It it PRON PRP 2 nsubj
2 remains remain VERB VBZ 0 root
3 unclear unclear ADJ JJ 2 xcomp
4 who who PRON WP 6 nsubj
5 will will AUX MD 6 aux
6 pay pay VERB VB 3 ccomp
7 . . PUNCT . 2 punct)",
       "It/S | remains/V | unclear/C | who/S | will pay./V", "main:SVC noun:SV[who]",
       {"extraposition", "modal", "noun_clause_subj"}},
      {"cleft", R"(It was a fisherman who spotted the whale.
1 It it PRON PRP 4 nsubj
2 was be AUX VBD 4 cop
3 a a DET DT 4 det
4 fisherman fisherman NOUN NN 0 root
5 who who PRON WP 6 nsubj
6 spotted spot VERB VBD 4 acl:relcl
7 the the DET DT 8 det
8 whale whale NOUN NN 6 obj
9 . . PUNCT . 4 punct)",
       "It/S | was/V | a fisherman/C | who/S | spotted/V | the whale./O", "main:SVC adjective:SVO[who]", {"cleft"}},
      {"wh-question", R"(Why was the match cancelled?
1 Why why ADV WRB 5 advmod
2 was be AUX VBD 5 aux:pass
3 the the DET DT 4 det
4 match match NOUN NN 5 nsubj:pass
5 cancelled cancel VERB VBN 0 root
6 ? ? PUNCT . 5 punct)",
       "Why/MOD | was/V | the match/S | cancelled?/V", "main:SV", {"question", "passive"}},
  };
  for (const auto& c : cases) check(c);
}

// Readings UD rules out, as a parser may give them, are read as the sentence means.
TEST(SchoolGrammar, ParserSlips) {
  const Case cases[] = {
      {"a participle tagged as an adjective after be", R"(The bike was stolen.
1 The the DET DT 2 det
2 bike bike NOUN NN 4 nsubj
3 was be AUX VBD 4 cop
4 stolen stolen ADJ JJ 0 root
5 . . PUNCT . 4 punct)",
       "The bike/S | was stolen./V", "main:SV", {"passive"}},
      {"a gerund object hung as an adverbial", R"(She gave up eating meat.
1 She she PRON PRP 2 nsubj
2 gave give VERB VBD 0 root
3 up up ADP RP 2 compound:prt
4 eating eat VERB VBG 2 advcl
5 meat meat NOUN NN 4 obj
6 . . PUNCT . 2 punct)",
       "She/S | gave up/V | eating meat./O", "main:SVO", {}},
      {"object and complement read as two objects", R"(The club chose him president.
1 The the DET DT 2 det
2 club club NOUN NN 3 nsubj
3 chose choose VERB VBD 0 root
4 him he PRON PRP 3 iobj
5 president president NOUN NN 3 obj
6 . . PUNCT . 3 punct)",
       "The club/S | chose/V | him/O | president./OC", "main:SVOC", {}},
      {"an inverted conditional taken for the main clause", R"(Had I known, I would have stayed.
1 Had have AUX VBD 3 aux
2 I I PRON PRP 3 nsubj
3 known know VERB VBN 0 root
4 , , PUNCT , 8 punct
5 I I PRON PRP 8 nsubj
6 would would AUX MD 8 aux
7 have have AUX VB 8 aux
8 stayed stay VERB VBN 3 ccomp
9 . . PUNCT . 3 punct)",
       "Had/V | I/S | known,/V | I/S | would have stayed./V", "main:SV adverbial:SV",
       {"inversion", "perfect", "modal", "adverbial_clause", "subjunctive"}},
      {"a time expression the parser hung inside the gerund", R"(He gave up smoking last year.
1 He he PRON PRP 2 nsubj
2 gave give VERB VBD 0 root
3 up up ADP RP 2 compound:prt
4 smoking smoke VERB VBG 2 xcomp
5 last last ADJ JJ 6 amod
6 year year NOUN NN 4 obl:tmod
7 . . PUNCT . 2 punct)",
       "He/S | gave up/V | smoking/O | last year./MOD", "main:SVO", {}},
  };
  for (const auto& c : cases) check(c);
}

// The subjects and objects handed to measurement: every verb's, also inside a
// phrase the panel keeps whole; a verb phrase in a slot is a clausal argument ("*").
struct ArgumentCase {
  const char* name;
  const char* tree;
  // Null when the case is about the arguments alone; the parts are then not compared.
  const char* segments;
  // Expected arguments in the form arguments_of writes: the head word and its role, so the part "A
  // bomb/S" appears here as "bomb/S".
  const char* arguments;
};

// Cuts each argument out of the sentence by its byte range, so the tree must be the one the
// arguments were computed from. They are written in the order given, and a set clause_connector
// shows as a star after the role.
std::string arguments_of(const DependencyTree& tree, const std::vector<CoreArgument>& arguments) {
  std::string out;
  for (const auto& a : arguments)
    out += (out.empty() ? "" : " ") + tree.text.substr(a.begin, a.end - a.begin) + "/" + a.role +
           (a.clause_connector ? "*" : "");
  return out;
}

// "Killing several people" stays one MOD part, yet its object is listed. A verb in an object's
// place is listed itself and then its own object: "losing/O* chunk/O"; "base", inside the
// of-phrase, is not. With "be" the complement stands for the phrase, as in "ready/O*". The pronoun
// of a free relative is a plain object without a star and appears once, although it is also what
// "means" refers to.
TEST(SchoolGrammar, ArgumentsForMeasurement) {
  const ArgumentCase cases[] = {
      {"object inside an infinitive of purpose", R"(They met to replace retiring judges.
1 They they PRON PRP 2 nsubj
2 met meet VERB VBD 0 root
3 to to PART TO 4 mark
4 replace replace VERB VB 2 advcl
5 retiring retire VERB VBG 6 amod
6 judges judge NOUN NNS 4 obj
7 . . PUNCT . 2 punct)",
       "They/S | met/V | to replace retiring judges./MOD", "They/S judges/O"},
      {"object inside a participle phrase", R"(A bomb exploded, killing several people.
1 A a DET DT 2 det
2 bomb bomb NOUN NN 3 nsubj
3 exploded explode VERB VBD 0 root
4 , , PUNCT , 5 punct
5 killing kill VERB VBG 3 advcl
6 several several ADJ JJ 7 amod
7 people people NOUN NNS 5 obj
8 . . PUNCT . 3 punct)",
       "A bomb/S | exploded,/V | killing several people./MOD", "bomb/S people/O"},
      {"infinitive as object", R"(Many users want to use the service.
1 Many many ADJ JJ 2 amod
2 users user NOUN NNS 3 nsubj
3 want want VERB VBP 0 root
4 to to PART TO 5 mark
5 use use VERB VB 3 xcomp
6 the the DET DT 7 det
7 service service NOUN NN 5 obj
8 . . PUNCT . 3 punct)",
       "Many users/S | want/V | to use the service./O", "users/S use/O* service/O"},
      {"gerund as object", R"(The firm risks losing a chunk of its base.
1 The the DET DT 2 det
2 firm firm NOUN NN 3 nsubj
3 risks risk VERB VBZ 0 root
4 losing lose VERB VBG 3 xcomp
5 a a DET DT 6 det
6 chunk chunk NOUN NN 4 obj
7 of of ADP IN 9 case
8 its its PRON PRP$ 9 nmod:poss
9 base base NOUN NN 6 nmod
10 . . PUNCT . 3 punct)",
       "The firm/S | risks/V | losing a chunk of its base./O", "firm/S losing/O* chunk/O"},
      {"infinitive of be with its complement as object", R"(They want to be ready.
1 They they PRON PRP 2 nsubj
2 want want VERB VBP 0 root
3 to to PART TO 5 mark
4 be be AUX VB 5 cop
5 ready ready ADJ JJ 2 xcomp
6 . . PUNCT . 2 punct)",
       nullptr, "They/S ready/O*"},
      {"free relative measured by its pronoun", R"(I know what she means.
1 I I PRON PRP 2 nsubj
2 know know VERB VBP 0 root
3 what what PRON WP 2 obj
4 she she PRON PRP 5 nsubj
5 means mean VERB VBZ 3 acl:relcl
6 . . PUNCT . 2 punct)",
       nullptr, "I/S what/O she/S"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree is kept in a variable because its text is needed again after the description, to
    // cut out the arguments.
    DependencyTree tree = tree_from(c.tree);
    auto g = describe_sentence(tree);
    if (c.segments) {
      EXPECT_EQ(segments_of(g.result), c.segments);
    }
    EXPECT_EQ(arguments_of(tree, g.arguments), c.arguments);
  }
}

// Whatever the tree, the parts reproduce the sentence and the weak tree is flagged.
TEST(SchoolGrammar, OddTreesStillCoverTheText) {
  // No row has head 0, so this tree has no root: 3 hangs from 5, 5 from 4 and 4 from 3, and the
  // other words hang from these directly or through another. Code that climbs from head to head
  // until it meets the root would never end here.
  DependencyTree tree = tree_from(R"(Oh , the the cat !
1 Oh oh INTJ UH 4 discourse
2 , , PUNCT , 1 punct
3 the the DET DT 5 det
4 the the DET DT 3 det
5 cat cat NOUN NN 4 nsubj
6 ! ! PUNCT . 4 punct)");
  // words 3-5 form a cycle; the reading must survive it
  auto g = describe_sentence(tree);
  std::string joined;
  for (const auto& s : g.result.segments) joined += s.text + " ";
  // The loop adds a space after each part, hence the one at the end. Where the parts are cut is
  // left open; what counts is that each word appears once and in order.
  EXPECT_EQ(joined, "Oh , the the cat ! ");
  EXPECT_TRUE(g.uncertain);
  // None of the words is tagged VERB or AUX.
  EXPECT_FALSE(g.has_finite_verb);

  // The same tree is described twice, first as it is, to show that a sound tree with default
  // probabilities is not flagged. The later flag can then come from the changed probability alone.
  DependencyTree weak = tree_from(R"(The cat sleeps.
1 The the DET DT 2 det
2 cat cat NOUN NN 3 nsubj
3 sleeps sleep VERB VBZ 0 root
4 . . PUNCT . 3 punct)");
  auto sure = describe_sentence(weak);
  EXPECT_FALSE(sure.uncertain);
  EXPECT_TRUE(sure.has_finite_verb);
  // The word list counts from 0, so this is "cat", row 2. One doubtful attachment is enough to
  // flag the whole sentence. The test fixes no threshold, just that 0.2 lies below it.
  weak.words[1].head_probability = 0.2f;
  EXPECT_TRUE(describe_sentence(weak).uncertain);

  // byte ranges past the end of the text: still the whole text, once
  DependencyTree stray = tree_from(R"(Go now.
1 Go go VERB VB 0 root
2 now now ADV RB 1 advmod
3 . . PUNCT . 1 punct)");
  // The text has 7 bytes, so a substr starting at 100 would throw std::out_of_range. The ranges
  // are also empty, so they give no word any text.
  for (auto& w : stray.words) w.begin = w.end = 100;
  std::string all;
  // No space is added between the parts this time, so the space in "Go now." has to come from the
  // parts themselves.
  for (const auto& s : describe_sentence(stray).result.segments) all += s.text;
  EXPECT_EQ(all, "Go now.");
}

}  // namespace
}  // namespace parsolet::engine
