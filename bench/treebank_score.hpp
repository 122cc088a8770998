// Reading a UD treebank and scoring the engine's subjects and objects
// against its nsubj/obj relations; shared by the benchmark and the
// regression floor in service/tests.
//
// The treebank's subjects are its nsubj words with every subtype (nsubj:pass,
// and nsubj:outer, the subject of "The problem is that ..."), and its objects
// its obj words. Where the school grammar the engine teaches names a word the
// treebank does not, the school grammar's reading is the gold:
//  - a formal "it" (the treebank's expletive: "It is true that ...", "How much
//    does it cost to ...") is a subject, or an object after the verb that takes
//    it ("find it hard to ..."). The expletive "there" stays no subject; the
//    noun after "be" is.
//  - an indirect object with no second object beside it ("trust them", "ask
//    the agent", "asked me to send ...") is the verb's object.
#pragma once

#include "engine/engine.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace parsolet::treebank {

struct GoldWord {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string form;
  std::string upos;
  std::string relation;
  std::size_t head = 0;  // the treebank's head: 1-based word number, 0 for the root
};

struct GoldSentence {
  std::string text;
  std::vector<GoldWord> words;
};

inline std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

inline std::vector<GoldSentence> read_treebank(const std::string& path) {
  std::vector<GoldSentence> sentences;
  std::ifstream in(path);
  std::string line;
  GoldSentence current;
  std::size_t cursor = 0;
  std::size_t range_end = 0;      // last word id covered by a multi-word token
  GoldWord range_span;
  auto finish = [&] {
    if (!current.text.empty()) sentences.push_back(std::move(current));
    current = GoldSentence();
    cursor = 0;
    range_end = 0;
  };
  while (std::getline(in, line)) {
    if (line.empty()) { finish(); continue; }
    if (line.starts_with("# text = ")) { current.text = line.substr(9); continue; }
    if (line.starts_with("#")) continue;
    auto fields = split_tabs(line);
    if (fields.size() < 8) continue;
    const std::string& id = fields[0];
    if (id.find('.') != std::string::npos) continue;  // empty nodes
    auto place = [&](const std::string& form) {
      std::size_t at = current.text.find(form, cursor);
      GoldWord word;
      if (at == std::string::npos) { word.begin = word.end = cursor; }
      else { word.begin = at; word.end = at + form.size(); cursor = word.end; }
      return word;
    };
    std::size_t dash = id.find('-');
    if (dash != std::string::npos) {
      range_end = std::stoul(id.substr(dash + 1));
      range_span = place(fields[1]);
      continue;
    }
    std::size_t number = std::stoul(id);
    GoldWord word = number <= range_end ? range_span : place(fields[1]);
    word.form = fields[1];
    word.upos = fields[3];
    word.relation = fields[7];
    word.head = fields[6] == "_" ? 0 : std::stoul(fields[6]);
    current.words.push_back(word);
  }
  finish();
  return sentences;
}

enum class GoldRole { none, subject, object };

// What the `i`-th word of `gold` is in the school grammar's terms (see the top of this file).
inline GoldRole gold_role(const GoldSentence& gold, std::size_t i) {
  const GoldWord& word = gold.words[i];
  const std::string& r = word.relation;
  if (r == "nsubj" || r.starts_with("nsubj:")) return GoldRole::subject;
  if (r == "obj") return GoldRole::object;
  if (r == "iobj") {
    // The treebank's indirect object is the school grammar's only when a
    // second object follows it (a noun phrase or a clause: "gave me the book",
    // "told me that ..."); alone ("trust them", "notify the sender") or before
    // an infinitive ("asked me to send ...") it is the object.
    for (const GoldWord& other : gold.words)
      if (other.head == word.head && (other.relation == "obj" || other.relation == "ccomp")) return GoldRole::none;
    return GoldRole::object;
  }
  if (r == "expl" && (word.form == "it" || word.form == "It")) {
    const bool after_its_verb = word.head > 0 && word.head - 1 < i && gold.words[word.head - 1].upos == "VERB";
    return after_its_verb ? GoldRole::object : GoldRole::subject;
  }
  return GoldRole::none;
}

struct Score {
  std::size_t gold = 0, predicted = 0, correct = 0;
  double precision() const { return predicted ? double(correct) / double(predicted) : 0; }
  double recall() const { return gold ? double(correct) / double(gold) : 0; }
  double f1() const { return precision() + recall() > 0 ? 2 * precision() * recall() / (precision() + recall()) : 0; }
  void print(const char* name) const {
    double p = precision(), r = recall(), f = f1();
    std::printf("  %-8s P %.3f  R %.3f  F1 %.3f   (gold %zu, predicted %zu, correct %zu)\n", name, p, r, f, gold, predicted,
                correct);
  }
};

// The treebank word that an argument's head word stands for: of the treebank
// words it overlaps ("cocker spaniel" written "cockerspaniel", a name of two
// words), the one the treebank makes the head of the others; none: -1.
inline int overlapped_head(const GoldSentence& gold, std::size_t begin, std::size_t end) {
  std::vector<std::size_t> covered;
  for (std::size_t i = 0; i < gold.words.size(); ++i)
    if (gold.words[i].begin < end && begin < gold.words[i].end) covered.push_back(i);
  if (covered.empty()) return -1;
  for (std::size_t i : covered) {
    std::size_t head = gold.words[i].head;
    bool inside = head > 0 && std::find(covered.begin(), covered.end(), head - 1) != covered.end();
    if (!inside) return static_cast<int>(i);
  }
  return static_cast<int>(covered.front());
}

// Adds one sentence to `out`; true when ours and the gold differ (printed with `show`).
inline bool score(const GoldSentence& gold, const parsolet::engine::AnalysisDetail& detail, bool want_subject, Score& out,
                  bool show = false) {
  // The analysed text is the trimmed sentence; the treebank's text has no outer spaces.
  std::set<std::size_t> gold_words, predicted_words;
  for (std::size_t i = 0; i < gold.words.size(); ++i)
    if (gold_role(gold, i) == (want_subject ? GoldRole::subject : GoldRole::object)) gold_words.insert(i);
  for (const auto& argument : detail.arguments) {
    if (argument.clause_connector) continue;
    bool subject = argument.role == "S";
    bool object = argument.role == "O" || argument.role == "DO";
    if (want_subject ? !subject : !object) continue;
    int head = overlapped_head(gold, argument.begin, argument.end);
    if (head >= 0) predicted_words.insert(static_cast<std::size_t>(head));
  }
  if (show && gold_words != predicted_words) {
    auto words = [&](const std::set<std::size_t>& set) {
      std::string out;
      for (auto w : set) out += " " + gold.text.substr(gold.words[w].begin, gold.words[w].end - gold.words[w].begin);
      return out;
    };
    std::printf("%s | %s\n  gold:%s\n  ours:%s\n", want_subject ? "subject" : "object", gold.text.c_str(),
                words(gold_words).c_str(), words(predicted_words).c_str());
  }
  out.gold += gold_words.size();
  out.predicted += predicted_words.size();
  for (auto w : predicted_words) out.correct += gold_words.count(w);
  return gold_words != predicted_words;
}

}  // namespace parsolet::treebank
