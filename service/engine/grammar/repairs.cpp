// Repairs: readings of the parser that a verb's valency, a closed word class or the shape of the
// sentence makes impossible, put right on the tree before anything is read from it. Each repair is
// a member of its own, listed in the table below in the order they run (with those of absolutes.cpp
// and inversions.cpp last), with the sentences whose parse shows it; tests/repairs_test.cpp checks
// on the real parser that each still fires on them.
#include "engine/grammar/repairs.hpp"

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace parsolet::engine::grammar {

const std::vector<Reader::Repair>& Reader::repairs() {
  static const std::vector<Repair> table = {
      {"wh_copula_is_auxiliary", &Reader::wh_copula_is_auxiliary,
       {"8. Where is the defined term Govt Authority used?"}},
      {"stray_determiner_to_noun", &Reader::stray_determiner_to_noun, {"It was a mistake plain and simple."}},
      {"adjective_subject_is_predicate", &Reader::adjective_subject_is_predicate,
       {"But best is obviously photoshop CS5 or if your on a macbook theres aperture :)",
        "Most important is your health."}},
      {"inverted_conditional_not_main", &Reader::inverted_conditional_not_main,
       {"Had I known about the storm, I would have stayed at home."}},
      {"adjectival_participle_is_passive", &Reader::adjectival_participle_is_passive,
       {"We're formatting one this week, and we'll send it when it's done.", "The deed is done."}},
      {"gerund_after_transitive_is_object", &Reader::gerund_after_transitive_is_object,
       {"He is kind of hate walking with leash, every time I put the leash on, he will try to bite it."}},
      {"object_and_complement_not_two_objects", &Reader::object_and_complement_not_two_objects,
       {"The club chose him president."}},
      {"what_exclamation_is_the_clause", &Reader::what_exclamation_is_the_clause, {"What a lovely garden you have!"}},
      {"sentence_verb_inside_noun_clause", &Reader::sentence_verb_inside_noun_clause,
       {"The news that the mine would shut down shocked the workers."}},
      {"clause_on_root_noun_is_sentence", &Reader::clause_on_root_noun_is_sentence, {"Margaret Rhee- confirmed"}},
      {"particle_not_preposition", &Reader::particle_not_preposition, {"The guard switched off his torch."}},
      {"time_expression_not_object", &Reader::time_expression_not_object,
       {"I really like the MIUI, but a process crashes repeatedly about every 3 seconds."}},
      {"time_on_argument_to_clause", &Reader::time_on_argument_to_clause,
       {"Can we have a meeting this week (maybe Thursday at 3:30) to discuss this?"}},
      {"copula_on_verb_is_auxiliary", &Reader::copula_on_verb_is_auxiliary, {"I'll call you when I'm finished."}},
      {"adjective_or_noun_object_is_complement", &Reader::adjective_or_noun_object_is_complement,
       {"I can't tell you how ominous I found Bush's performance in that interview.", "She became a writer.",
        "The snow is melting faster than usual."}},
      {"fronted_wh_subject_is_object", &Reader::fronted_wh_subject_is_object,
       {"Besides from Pacquiao, what else is The Philipines famous for?"}},
      {"get_is_passive_auxiliary", &Reader::get_is_passive_auxiliary, {"My bag got stolen."}},
      {"that_after_object_is_subordinator", &Reader::that_after_object_is_subordinator,
       {"Remind the children that they must bring their lunch."}},
      {"that_clause_on_object_to_verb", &Reader::that_clause_on_object_to_verb,
       {"The nurse told patients that the clinic had moved downstairs."}},
      {"numbered_noun_is_direct_object", &Reader::numbered_noun_is_direct_object,
       {"When Johnson deployed troops in 1964 he was advised by the military it would take a half-million troops "
        "about ten years to pacify South Vietnam."}},
      {"amount_after_about_is_object", &Reader::amount_after_about_is_object,
       {"The new plant employs about a third of the workers."}},
      {"attributive_adjective_with_copula_is_predicate", &Reader::attributive_adjective_with_copula_is_predicate,
       {"How old is your car?"}},
      {"subordinate_root_not_main", &Reader::subordinate_root_not_main,
       {"(Because apparently my mom is very picky, she says the bird might get sick if it doesn't eat the right "
        "food) IS there any specific food I might find at any pet shop?"}},
      {"multiword_subordinator_joined", &Reader::multiword_subordinator_joined,
       {"Now that the rain has stopped, we can go out.",
        "You can borrow my bike provided that you bring it back tonight."}},
      {"passive_retained_complement", &Reader::passive_retained_complement, {"He was elected chairman."}},
      {"later_noun_phrase_is_direct_object", &Reader::later_noun_phrase_is_direct_object,
       {"The nurse handed every patient in the ward a blanket."}},
      {"formal_it_ing_is_adjective", &Reader::formal_it_ing_is_adjective,
       {"Although it is tempting to think that money brings happiness, it rarely does."}},
      {"passive_retained_object", &Reader::passive_retained_object,
       {"At the gate, each of the visitors was given a printed map of the gardens."}},
      {"that_is_relative_object", &Reader::that_is_relative_object, {"It was a mistake that nobody noticed."}},
      {"opening_clause_is_subject", &Reader::opening_clause_is_subject,
       {"Why he left the party early was a mystery to everyone."}},
      {"there_be_place_is_adverbial", &Reader::there_be_place_is_adverbial, {"There is a cat under the table."}},
      {"that_after_content_noun_is_subordinator", &Reader::that_after_content_noun_is_subordinator,
       {"The idea that he might fail never crossed his mind."}},
      {"degree_adverb_to_subject_clause", &Reader::degree_adverb_to_subject_clause,
       {"What surprised me most was his calm."}},
      {"two_objects_in_order", &Reader::two_objects_in_order, {"The stranger told her his name."}},
      {"second_object_indirect_or_complement", &Reader::second_object_indirect_or_complement,
       {"How much money does the USA give NASA per year?", "We call him Professor."}},
      {"bare_noun_after_verb_is_object", &Reader::bare_noun_after_verb_is_object,
       {"I spent quite a bit because I spoil my little princess."}},
      {"name_after_object_is_complement", &Reader::name_after_object_is_complement,
       {"They named their daughter Lily."}},
      {"in_order_that_subordinator", &Reader::in_order_that_subordinator,
       {"We left early in order to catch the first train."}},
      {"recipient_phrase_to_verb", &Reader::recipient_phrase_to_verb,
       {"I left a voicemail for Sharon Butcher, as well, just to make sure it is handled."}},
      {"catenative_or_object_complement", &Reader::catenative_or_object_complement,
       {"Allow me, for a moment, to depart from my alleged role as a taxi driver and return to science."}},
      {"lone_indirect_object_is_object", &Reader::lone_indirect_object_is_object,
       {"Marly asked me to respond to you."}},
      {"object_complement_after_complex_transitive", &Reader::object_complement_after_complex_transitive,
       {"The team at Bradley Chevron kept my car running for well past its expected death!",
        "Maybe even try to get your mom to hold it a bit."}},
      {"ing_after_object_modifies_object", &Reader::ing_after_object_modifies_object,
       {"Dari and I vented our aggravation by drafting the attached letter to Gibson and Kyle complaining of "
        "Sommer's duplicity, but after tempers cooled, MKM and I decided not to send it to Stan or urge him to send "
        "a written response."}},
      {"participle_after_pronoun_is_complement", &Reader::participle_after_pronoun_is_complement,
       {"We heard them singing."}},
      // absolutes.cpp
      {"absolutes_apart", &Reader::absolutes_apart,
       {"Weather permitting, we will eat in the garden.", "He came in, his eyes full of tears."}},
      // inversions.cpp
      {"inverted_auxiliary", &Reader::inverted_auxiliary,
       {"Seldom had the village seen so much snow.", "Hardly had the train left when the storm began."}},
      {"inverted_subject", &Reader::inverted_subject,
       {"Here comes the bus.", "Across the field walked an old farmer.", "Down came the rain."}},
      {"inverted_complement", &Reader::inverted_complement,
       {"So heavy was the box that nobody could lift it.", "So heavy was the rain that the match was cancelled."}},
      {"cleft_to_focus", &Reader::cleft_to_focus,
       {"It was the noise of the traffic that kept me awake.", "It was the sound of the alarm that woke us."}},
      {"not_until_cleft", &Reader::not_until_cleft,
       {"It was not until the lights went out that we noticed the storm."}},
      {"concession_first", &Reader::concession_first, {"However tired you are, you should finish the report."}},
      {"name_then_title_is_complement", &Reader::name_then_title_is_complement,
       {"The members elected Tom team captain.", "They appointed Mr Brown head teacher."}},
  };
  return table;
}

namespace {

thread_local RepairWatch* current_watch = nullptr;  // the innermost watch on this thread

}  // namespace

RepairWatch::RepairWatch() : outer_(current_watch) { current_watch = this; }
RepairWatch::~RepairWatch() { current_watch = outer_; }

// The repairs in the table's order; under a watch, the tree is compared before and after each.
void Reader::normalise_relations() {
  RepairWatch* watch = current_watch;
  for (const Repair& repair : repairs()) {
    if (!watch) {
      (this->*repair.apply)();
      continue;
    }
    const auto heads = head_;
    const auto relations = rel_, tags = upos_, penn_tags = xpos_;
    (this->*repair.apply)();
    if (heads == head_ && relations == rel_ && tags == upos_ && penn_tags == xpos_) continue;
    watch->fired_.push_back(repair.name);
    auto word = [&](int i) { return i < 0 ? std::string("ROOT") : tree_.words[i].form + "#" + std::to_string(i + 1); };
    std::string change;
    for (int i = 0; i < n_; ++i) {
      if (heads[i] == head_[i] && relations[i] == rel_[i] && tags[i] == upos_[i] && penn_tags[i] == xpos_[i]) continue;
      change += (change.empty() ? "" : ", ") + word(i) + " " + relations[i] + "(" + word(heads[i]) + ") → " +
                rel_[i] + "(" + word(head_[i]) + ")";
      if (tags[i] != upos_[i] || penn_tags[i] != xpos_[i])
        change += " " + tags[i] + "/" + penn_tags[i] + " → " + upos_[i] + "/" + xpos_[i];
    }
    watch->changes_.push_back(std::move(change));
  }
}

// Hangs word w from `to` (or makes it a root, for -1) under `relation`; every word's dependents stay
// in the order of the sentence.
void Reader::move(int w, int to, const std::string& relation) {
  if (head_[w] >= 0) kids_[head_[w]].erase(std::find(kids_[head_[w]].begin(), kids_[head_[w]].end(), w));
  head_[w] = to;
  rel_[w] = relation;
  if (to >= 0) {
    kids_[to].push_back(w);
    std::sort(kids_[to].begin(), kids_[to].end());
  }
}

// "Where is the defined term … used?": a form of be hung from the fronted
// wh-word as its copula is the auxiliary of the verb the wh-word belongs to (and so is its subject).
void Reader::wh_copula_is_auxiliary() {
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
}

// A determiner hung from an adjective or verb belongs to the noun that follows it.
void Reader::stray_determiner_to_noun() {
  for (int i = 0; i < n_; ++i) {
    if (rel_[i] != "det" || head_[i] < 0 || nominal(head_[i]) || !kids_[i].empty()) continue;
    for (int k = i + 1; k < n_ && k <= i + 3 && k < head_[i]; ++k)
      if (nominal(k) && upos(k) != "PRON") {
        if (!has_child(k, {"det"})) move(i, k, "det");
        break;
      }
  }
}

// "Most important is your health": an adjective is never the subject of a noun; it is the predicate.
void Reader::adjective_subject_is_predicate() {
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
}

// "Had I known …, I would have …": an inverted conditional the
// parser took for the main clause, with the real main clause hung from it after the comma.
void Reader::inverted_conditional_not_main() {
  for (int r = 0; r < n_; ++r) {
    if (head_[r] >= 0) continue;
    int first = 0;
    while (first < n_ && punct(first)) ++first;
    // ("Were it not for …": the parser may call "were" the copula)
    if (first >= n_ || head_[first] != r || !one_of(rel_[first], {"aux", "cop"}) ||
        !one_of(form(first), {"had", "should", "were"}))
      continue;
    int subject = child(r, {"nsubj", "nsubj:pass"});
    if (subject < 0 || subject < first) continue;
    reroot_after_comma(r, [&](int c) { return one_of(base(c), {"ccomp", "parataxis", "conj", "advcl"}) && verbal(c); });
  }
}

// A participle the tagger called an adjective after a form of "be" ("was stolen"): a passive.
void Reader::adjectival_participle_is_passive() {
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
}

// A gerund right after a transitive verb with no object is its object ("hate walking with leash").
void Reader::gerund_after_transitive_is_object() {
  for (int i = 0; i < n_; ++i) {
    if (rel_[i] != "advcl" || head_[i] < 0 || xpos(i) != "VBG" || has_child(i, {"mark", "nsubj"})) continue;
    int h = head_[i];
    int before = i - 1;
    while (before > h && rel_[before] == "compound:prt") --before;
    if (before == h && !has_child(h, {"obj", "xcomp", "ccomp"}) && listed(kTransitiveVerbs, lemma(h)))
      rel_[i] = "xcomp";
  }
}

// An indirect object and a bare noun after a verb that takes no two objects: object and
// complement ("chose him president").
void Reader::object_and_complement_not_two_objects() {
  for (int h = 0; h < n_; ++h) {
    int io = child(h, {"iobj"}), o = child(h, {"obj"});
    if (io < 0 || o < io || listed(kDoubleObjectVerbs, lemma(h)) || !nominal(o) || upos(o) == "PRON") continue;
    if (has_child(o, {"det", "nmod:poss", "nummod", "amod"})) continue;
    rel_[io] = "obj";
    rel_[o] = "xcomp";
  }
}

// "What a lovely garden you have!": an exclamation opened by "what" + noun phrase, which the
// parser takes for a noun with a relative clause; the clause is the sentence and the noun phrase
// its fronted object (or, after "be", its complement).
void Reader::what_exclamation_is_the_clause() {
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
}

// "The news that the mine would shut down shocked the workers": a root noun with a finite clause of
// its own, inside which the parser hung the sentence's own verb (a finite or -ed form with an
// object and no subject, right after that clause); that verb is the sentence's, the noun its subject.
void Reader::sentence_verb_inside_noun_clause() {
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
}

// A root noun whose "relative clause" has no subject and no relative word ("The girl … plays the
// violin"), or a root time expression with a clause hung from it ("Last night I sent …"): the
// clause is the sentence, the noun its subject or its time adverbial.
void Reader::clause_on_root_noun_is_sentence() {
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
}

// A particle the parser read as the preposition of the next noun ("switched off his torch") belongs
// to the verb; the noun is its object.
void Reader::particle_not_preposition() {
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
}

// A time expression is never an object, nor a second subject: "crashes … every 3 seconds".
void Reader::time_expression_not_object() {
  for (int i = 0; i < n_; ++i) {
    if (head_[i] < 0) continue;
    bool second_subject = false;
    if (rel_[i] == "nsubj")
      for (int k : kids_[head_[i]])
        if (k != i && rel_[k] == "nsubj") second_subject = true;
    if (rel_[i] != "obj" && !second_subject) continue;
    if (dated(i) || form(i) == "times" || (lemma(i) == "time" && has_child(i, {"nummod"}))) rel_[i] = "obl:tmod";
  }
}

// "have a meeting this week": a time expression hung from the object or subject as a bare
// modifier tells when the clause happens.
void Reader::time_on_argument_to_clause() {
  for (int i = 0; i < n_; ++i) {
    if (!one_of(rel_[i], {"nmod:unmarked", "nmod:tmod", "nmod:npmod"}) || head_[i] < 0) continue;
    int o = head_[i];
    if (!one_of(base(o), {"obj", "iobj", "nsubj"}) || head_[o] < 0 || !verbal(head_[o]) || span_end(o) != span_end(i))
      continue;
    if (dated(i)) move(i, head_[o], "obl:tmod");
  }
}

// A copula hangs from a nominal or adjectival predicate; on a verb's -ing or -ed form (and no outer
// subject) the form of "be" is an auxiliary of the progressive or the passive.
void Reader::copula_on_verb_is_auxiliary() {
  for (int i = 0; i < n_; ++i) {
    if (rel_[i] != "cop" || head_[i] < 0) continue;
    int h = head_[i];
    if (upos(h) != "VERB" || has_child(h, {"nsubj:outer", "csubj:outer"}) || has_to_mark(h)) continue;
    if (form(h).size() > 3 && form(h).compare(form(h).size() - 3, 3, "ing") == 0) rel_[i] = "aux";
    else if (xpos(h) == "VBN") rel_[i] = "aux:pass";
  }
}

// Readings a verb's valency makes impossible are put right before anything else: an adjective is
// never an object ("how ominous I found …" read as found + obj), and after a verb that takes noun
// complements far more often than objects ("became a writer") a noun is its complement.
void Reader::adjective_or_noun_object_is_complement() {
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
}

// Two subjects on one verb, one a wh-word in front: the wh-word is the object ("what else is The
// Philipines famous for")
void Reader::fronted_wh_subject_is_object() {
  for (int h = 0; h < n_; ++h) {
    std::vector<int> subjects;
    // (an outer subject is no second subject: "What I know is that …")
    for (int k : kids_[h])
      if (base(k) == "nsubj" && rel_[k] != "nsubj:outer") subjects.push_back(k);
    if (subjects.size() == 2 && one_of(form(subjects[0]), {"what", "who", "whom", "which"}) &&
        subjects[0] < h)
      rel_[subjects[0]] = "obj";
  }
}

// "got stolen": get before a past participle is a passive auxiliary, whether the parser hung it
// from the participle or made the participle its complement (then "get" has no subject and no
// object of its own between them).
void Reader::get_is_passive_auxiliary() {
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
}

// "Remind the children that they must bring their lunch": a clause-opening "that" the parser made
// the object of a verb that has an object already is no relative pronoun but the subordinator.
void Reader::that_after_object_is_subordinator() {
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
}

// "told patients that the clinic had moved downstairs": a that-clause hung from the object of a verb
// that takes two objects belongs to the verb, unless the noun is one that takes a that-clause of
// its own ("gave us the news that …").
void Reader::that_clause_on_object_to_verb() {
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
}

// "would take a half-million troops about ten years (to pacify …)": after a double-object
// verb and its object, a bare noun phrase with a number, hung as an oblique, is the direct object.
void Reader::numbered_noun_is_direct_object() {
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
}

// "employs about a third of the workers": right after a transitive
// verb with no object, an amount read as the object of "about", "around" or "over" is the object,
// the preposition an adverb of degree.
void Reader::amount_after_about_is_object() {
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
}

// "How old is your car?": a copula hung from an adjective the parser made attributive to
// the noun after it; the adjective is the predicate and the noun its subject.
void Reader::attributive_adjective_with_copula_is_predicate() {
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
}

// "Because apparently my mom is very picky, she says …": a root clause opened by
// a subordinator is no main clause; the clause after the comma, hung from it as a conjunct, is.
void Reader::subordinate_root_not_main() {
  for (int r = 0; r < n_; ++r) {
    if (head_[r] >= 0) continue;
    int m = child(r, {"mark"});
    if (m < 0 || m > r || form(m) == "to") continue;
    reroot_after_comma(r, [&](int c) {
      return one_of(base(c), {"conj", "parataxis"}) && !has_child(c, {"cc", "mark"}) &&
             has_child(c, {"nsubj", "nsubj:pass", "expl"});
    });
  }
}

// "Now that the rain has stopped, …", "provided that …": the first words of a subordinator of
// several words belong to the clause it opens, though the parser may hang them elsewhere, even
// with the clause hung from them.
void Reader::multiword_subordinator_joined() {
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
}

// "He was elected chairman": after a passive verb that takes no two
// objects, a bare noun left behind is the retained complement, not an object.
void Reader::passive_retained_complement() {
  for (int o = 0; o < n_; ++o) {
    if (rel_[o] != "obj" || head_[o] < 0 || !one_of(upos(o), {"NOUN", "PROPN"})) continue;
    int v = head_[o];
    if (!has_child(v, {"aux:pass", "nsubj:pass"}) || listed(kDoubleObjectVerbs, lemma(v)) ||
        has_child(o, {"det", "nmod:poss", "nummod", "amod"}) || (upos(o) == "NOUN" && xpos(o) == "NNS"))
      continue;
    rel_[o] = "xcomp";
  }
}

// "handed every patient in the ward a blanket": after a verb that takes two objects and
// has its object, a later noun phrase with a determiner that the parser hung as a bare adverbial
// (and that says no time or amount) is the direct object, and the first object the indirect one.
void Reader::later_noun_phrase_is_direct_object() {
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
}

// "Although it is tempting to think …": a formal "it" has no progressive; the -ing form after
// "it is" is an adjective, the predicate ("be" its copula).
void Reader::formal_it_ing_is_adjective() {
  for (int g = 0; g < n_; ++g) {
    if (xpos(g) != "VBG" || !has_child(g, {"expl"}) || !has_child(g, {"xcomp", "ccomp", "csubj"})) continue;
    int be = child(g, {"aux"});
    if (be < 0 || lemma(be) != "be" || be > g) continue;
    upos_[g] = "ADJ";
    xpos_[g] = "JJ";
    rel_[be] = "cop";
  }
}

// "each of the visitors was given a printed map": after a passive verb that takes two objects (and
// does not take an object and its complement), a noun phrase the parser read as a complement is the
// retained object.
void Reader::passive_retained_object() {
  for (int o = 0; o < n_; ++o) {
    if (rel_[o] != "xcomp" || head_[o] < 0 || !one_of(upos(o), {"NOUN", "PROPN"}) || has_child(o, {"cop", "mark"}))
      continue;
    int v = head_[o];
    if (!has_child(v, {"aux:pass", "nsubj:pass"}) || !listed(kDoubleObjectVerbs, lemma(v)) ||
        listed(kComplexTransitiveVerbs, lemma(v)) || has_child(v, {"obj"}) || !has_child(o, {"det", "nmod:poss", "nummod"}))
      continue;
    rel_[o] = "obj";
  }
}

// "a mistake that nobody noticed": a "that" the parser made the subordinator of a clause
// whose transitive verb lacks its object is the relative pronoun, that object (after nouns that
// take a content clause the reading stays open: "the fact that he left").
void Reader::that_is_relative_object() {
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
}

// "Why he left the party early was a mystery …": a clause opening the sentence with "whether", "that" or a wh-word, hung as an
// adverbial from a predicate that has no subject, with no comma between them, is its subject.
void Reader::opening_clause_is_subject() {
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
}

// "There is a cat under the table": a place phrase after the notional subject of there-be says
// where the thing is, an adverbial of the clause, though the parser hangs it from the noun.
void Reader::there_be_place_is_adverbial() {
  for (int v = 0; v < n_; ++v) {
    int there = child(v, {"expl"}), subject = child(v, {"nsubj"});
    if (there < 0 || form(there) != "there" || subject < 0 || subject < v) continue;
    for (int k : std::vector<int>(kids_[subject]))
      if (k > subject && rel_[k] == "nmod" &&
          one_of(case_word(k), {"in", "on", "at", "under", "behind", "near", "above", "below", "beside", "inside",
                                "outside", "across", "around", "over", "between", "along", "beneath", "within"}))
        move(k, v, "obl");
  }
}

// "The idea that he might fail": after a noun that takes a content clause, a "that" the parser read
// as the relative object of a clause whose verb seldom takes an object (or that the tagger itself
// called a subordinator), and which has a subject of its own, is the subordinator of a clause that
// says what the noun is (an appositive clause).
void Reader::that_after_content_noun_is_subordinator() {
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
}

// "What surprised me most was his calm": a degree adverb hung from the predicate, before its
// copula and right after a subject clause, belongs to the subject clause's verb.
void Reader::degree_adverb_to_subject_clause() {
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
}

// Two objects on one verb. Two bare noun phrases after it, one of them called indirect, are its
// indirect and its direct object in that order ("told her his name"): the parser may call both
// indirect, or put them the wrong way round.
void Reader::two_objects_in_order() {
  for (int v = 0; v < n_; ++v) {
    std::vector<int> objects;
    for (int k : kids_[v])
      if (k > v && one_of(rel_[k], {"iobj", "obj"}) && nominal(k) && !has_child(k, {"case"})) objects.push_back(k);
    if (objects.size() != 2 || std::count_if(objects.begin(), objects.end(), [&](int k) { return rel_[k] == "iobj"; }) == 0)
      continue;
    rel_[objects[0]] = "iobj";
    rel_[objects[1]] = "obj";
  }
}

// Two objects and no indirect one: the first is the indirect object ("give NASA …"), or,
// after a complex-transitive verb that takes no second object, the second is the object's
// complement ("call him Professor").
void Reader::second_object_indirect_or_complement() {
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
}

// A bare noun phrase right after a verb that has no object, not naming a time, is its object
// ("spent quite a bit").
void Reader::bare_noun_after_verb_is_object() {
  for (int i = 0; i < n_; ++i) {
    if (rel_[i] != "obl:unmarked" || head_[i] < 0 || !verbal(head_[i]) || !nominal(i)) continue;
    int h = head_[i];
    if (is_time_noun(lemma(i)) || has_child(h, {"obj"}) || span_begin(i) != h + 1) continue;
    rel_[i] = "obj";
  }
}

// After an object, a bare name hung as an unmarked oblique is the object's complement
// ("named their daughter Lily").
void Reader::name_after_object_is_complement() {
  for (int i = 0; i < n_; ++i) {
    if (rel_[i] != "obl:unmarked" || head_[i] < 0 || upos(i) != "PROPN") continue;
    int h = head_[i], o = child(h, {"obj"});
    if (o >= 0 && o < i && listed(kComplexTransitiveVerbs, lemma(h)) && !has_child(h, {"xcomp"})) rel_[i] = "xcomp";
  }
}

// "in order to", "in order that": the noun phrase the parser made of "in order" belongs to the subordinator
void Reader::in_order_that_subordinator() {
  for (int i = 0; i + 2 < n_; ++i)
    if (form(i) == "in" && form(i + 1) == "order" && rel_[i + 2] == "mark" && head_[i + 2] >= 0 &&
        one_of(form(i + 2), {"that", "to"}) && kids_[i + 1].size() <= 1) {
      int v = head_[i + 2];
      move(i, v, "mark");
      move(i + 1, v, "mark");
    }
}

// "left a voicemail for Sharon Butcher": after a double-object verb, a to- or for-phrase the
// parser hung from the object is the verb's (the recipient).
void Reader::recipient_phrase_to_verb() {
  for (int i = 0; i < n_; ++i) {
    if (rel_[i] != "nmod" || head_[i] < 0 || !one_of(case_word(i), {"to", "for"}) || !nominal(i)) continue;
    int o = head_[i];
    if (rel_[o] != "obj" || head_[o] < 0 || !dative_verb(lemma(head_[o]), case_word(i)) || is_time_noun(lemma(i)))
      continue;
    if (has_child(head_[o], {"iobj"}) || span_end(i) != span_end(o)) continue;
    move(i, head_[o], "obl");
  }
}

// After a catenative verb with no object, a to-infinitive hung as an adverbial is its complement
// ("Allow me, for a moment, to depart …"); a bare or present form hung as a subjectless clause after an
// object is the object's complement ("saw the dog chase the cat").
void Reader::catenative_or_object_complement() {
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
}

// An indirect object with no direct object and no object clause is the object ("asked me to
// respond …"); a to-infinitive after it, hung as an adverbial, is then its complement.
void Reader::lone_indirect_object_is_object() {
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
}

// After a complex-transitive verb and its object, a bare adjective or participle the parser hung as
// a clause ("kept my car running", "get your mom to hold it") is the object's complement; an
// indirect object and object of such a verb that takes no second object are object and complement
// ("call him Professor").
void Reader::object_complement_after_complex_transitive() {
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
}

// An -ing participle after the object of a verb that takes no object complement modifies the
// object ("drafting the attached letter … complaining of …").
void Reader::ing_after_object_modifies_object() {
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
}

// "heard them singing": a personal pronoun takes no participle as a modifier,
// so one right after a personal pronoun object is the object's complement.
void Reader::participle_after_pronoun_is_complement() {
  for (int k = 0; k < n_; ++k) {
    if (rel_[k] != "acl" || head_[k] < 0 || xpos(k) != "VBG" || has_to_mark(k) || has_child(k, {"mark", "nsubj"}))
      continue;
    int o = head_[k];
    if (rel_[o] != "obj" || head_[o] < 0 || !verbal(head_[o]) || span_begin(k) != o + 1 ||
        !one_of(form(o), {"me", "you", "him", "her", "us", "them"}))
      continue;
    move(k, head_[o], "xcomp");
  }
}

// "elected Tom team captain", "appointed Mr Brown head teacher": after a verb that takes an object
// and its complement, a name run into a bare title is read as one noun phrase whose head is the
// title; the name is the object and the title its complement.
void Reader::name_then_title_is_complement() {
  for (int o = 0; o < n_; ++o) {
    if (rel_[o] != "obj" || head_[o] < 0 || upos(o) != "NOUN" || has_child(o, {"det", "nmod:poss", "amod", "nummod"}))
      continue;
    const int v = head_[o], b = span_begin(o);
    if (b != v + 1 || upos(b) != "PROPN" ||
        !(listed(kComplexTransitiveVerbs, lemma(v)) || one_of(lemma(v), {"elect", "appoint", "name", "crown", "vote"})))
      continue;
    int last = b;
    while (last + 1 < o && upos(last + 1) == "PROPN") ++last;
    bool compounds = last + 1 < o;  // a common noun of the title comes between the name and its head
    for (int k = b; k < o && compounds; ++k) compounds = head_chain_reaches(k, o) && rel_[k] == "compound";
    if (!compounds) continue;
    move(last, v, "obj");
    for (int k = b; k < last; ++k) move(k, last, "compound");
    for (int k = last + 1; k < o; ++k) move(k, o, "compound");
    rel_[o] = "xcomp";
  }
}

}  // namespace parsolet::engine::grammar
