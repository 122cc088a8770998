// Absolute constructions (独立主格): a noun phrase with a predicate of its own that is not finite,
// set off from the clause — "Weather permitting,", "The work done,", "…, her face covered with mud",
// "…, his eyes full of tears", "With the exam approaching,". They are read as one adverbial.
#include "engine/grammar/reader.hpp"

namespace parsolet::engine::grammar {

// A verb form that can only be the participle here: -ing or -ed without an auxiliary of its own,
// and for -ed a transitive verb left without its object ("completed", "covered with mud"), however
// the tagger read it.
bool Reader::participle_form(int v) const {
  if (upos(v) != "VERB") return false;
  for (int k : kids_[v])
    if ((base(k) == "aux" || base(k) == "cop") && k < v && form(k) != "having" && form(k) != "being") return false;
  if (xpos(v) == "VBG" || xpos(v) == "VBN") return true;
  // spellings that are only ever participles ("done", "taken"), or a regular -ed form
  const bool participle_only =
      one_of(form(v), {"done", "gone", "seen", "taken", "written", "given", "known", "shown", "broken", "spoken",
                       "chosen", "eaten", "fallen", "driven", "drawn", "grown", "thrown", "flown", "forgotten",
                       "hidden", "stolen", "torn", "worn", "beaten", "frozen", "begun", "sung", "sunk", "swum"});
  return xpos(v) == "VBD" && (participle_only || form(v).ends_with("ed")) &&
         (participle_only || listed(kTransitiveVerbs, lemma(v))) &&
         !has_child(v, {"obj", "iobj", "ccomp", "xcomp", "expl"});
}

// Phrase d, hung from a clause as an adverbial clause or aside: its own subject before it, no
// subordinator, a predicate that is no finite verb, and a comma between it and the clause.
bool Reader::absolute_phrase(int d) const {
  const int subject = child(d, {"nsubj", "nsubj:pass"});
  const int mark = child(d, {"mark"});
  if (subject < 0 || subject > d || head_[d] < 0 || has_child(d, {"expl"}) ||
      (mark >= 0 && !one_of(form(mark), {"with", "without"})))
    return false;
  if (lemma(subject) == "it" || lemma(subject) == "there" || is_relative_pronoun(form(first_real_word(d))))
    return false;
  const bool predicate = participle_form(d) ||
                         ((upos(d) == "ADJ" || upos(d) == "ADV" || !case_word(d).empty()) && !has_child(d, {"cop"}));
  if (!predicate) return false;
  const int begin = first_real_word(d), end = span_end(d), h = head_[d];
  const bool before = end < h && ((end + 1 < n_ && form(end + 1) == ",") || form(end) == ",");
  const bool after = begin > h && begin > 0 && form(begin - 1) == ",";
  return before || after;
}

// "With the exam approaching", "without a word spoken": with + a noun and a predicate after it.
bool Reader::with_absolute(int d) const {
  if (!nominal(d) || !one_of(case_word(d), {"with", "without"})) return false;
  for (int k : kids_[d]) {
    if (k < d) continue;
    if (base(k) == "acl" && rel(k) != "acl:relcl" && one_of(xpos(k), {"VBG", "VBN"}) && !has_to_mark(k)) return true;
    if ((base(k) == "amod" && upos(k) == "ADJ") || (base(k) == "advmod" && one_of(form(k), {"away", "off", "gone", "over"})))
      return true;
  }
  return false;
}

// "The guests having gone, the hosts sat down", "All things considered, the plan has
// …": the parser reads the noun as a second subject of the verb and its participle as the noun's
// modifier. The participle heads the phrase instead, as an adverbial of the verb with the noun its
// subject, so the reading above takes it for an absolute.
// "permitting" -> "permit", "approaching" -> "approach": an -ing spelling whose stem is a verb the
// treebank counts (of any valency class), so a noun such as "evening" or "meeting" is not taken for one.
bool Reader::verb_stem_of_ing(const std::string& word) const {
  if (word.size() < 6 || !word.ends_with("ing")) return false;
  const std::string stem = word.substr(0, word.size() - 3);
  auto verb = [](const std::string& v) {
    return listed(kTransitiveVerbs, v) || listed(kLinkingVerbs, v) || listed(kCatenativeVerbs, v) ||
           one_of(v, {"permit", "approach", "fall", "rise", "come", "go", "wait", "arrive", "run", "shine", "blow",
                      "rain", "snow", "pass", "stand", "sit", "lie", "sleep", "remain", "end", "begin", "close"});
  };
  if (word == "evening" || word == "morning" || word == "meeting" || word == "building" || word == "filing") return false;
  return verb(stem) || verb(stem + "e") ||
         (stem.size() > 2 && stem.back() == stem[stem.size() - 2] && verb(stem.substr(0, stem.size() - 1)));
}

void Reader::absolutes_apart() {
  // "Weather permitting, …": an -ing word before the comma, read as a noun or a subject clause, with
  // the noun before it as its compound, is the participle and that noun its subject.
  for (int p = 0; p < n_; ++p) {
    if (head_[p] < 0 || !one_of(base(p), {"advcl", "csubj", "obl", "nsubj"}) || p > head_[p] ||
        !(form(p).size() > 4 && form(p).ends_with("ing")) || span_end(p) + 1 >= n_)
      continue;
    const int end = span_end(p);
    // a bare "noun + -ing" before the comma, whose -ing word is a verb's: "the Board meeting" or
    // "Since the bankruptcy filing" are noun phrases
    if (!(form(end) == "," || form(end + 1) == ",") || has_child(p, {"case", "det", "nmod:poss", "amod"}) ||
        !verb_stem_of_ing(form(p)))
      continue;
    int noun = -1;
    for (int k : kids_[p])
      if (k < p && one_of(rel(k), {"compound", "nsubj"}) && nominal(k) && !has_child(k, {"det", "case"})) noun = k;
    if (noun < 0) continue;
    retag(p, "advcl", "VERB", "VBG");
    rel_[noun] = "nsubj";
  }
  // "He came in, his eyes full of tears": after a comma, a noun phrase is no object, and the
  // adjective or participle after it, read as its complement, is its predicate.
  for (int v = 0; v < n_; ++v) {
    const int o = child(v, {"obj"}), x = child(v, {"xcomp"});
    if (o < 0 || x < 0 || o < v || x < o) continue;
    const int first = first_real_word(o);
    if (first == 0 || form(first - 1) != "," || !(upos(x) == "ADJ" || participle_form(x))) continue;
    move(x, v, "advcl");
    move(o, x, "nsubj");
  }
  for (int v = 0; v < n_; ++v) {
    std::vector<int> subjects;
    for (int k : kids_[v])
      if (base(k) == "nsubj" && k < v) subjects.push_back(k);
    if (subjects.size() != 2) continue;
    const int noun = subjects[0];
    for (int p : std::vector<int>(kids_[noun])) {
      if (p < noun || !(base(p) == "acl" || base(p) == "amod") || rel(p) == "acl:relcl" || has_to_mark(p)) continue;
      if (!participle_form(p) && upos(p) != "ADJ") continue;
      const int end = span_end(p);
      if (end + 1 >= n_ || !(form(end + 1) == "," || form(end) == ",") || span_end(noun) != end) continue;
      move(p, v, "advcl");
      move(noun, p, xpos(p) == "VBN" ? "nsubj:pass" : "nsubj");
      break;
    }
  }
}

}  // namespace parsolet::engine::grammar
