// Constructions: the sentence-level phenomena a learner is shown (there be, passive, inversion,
// cleft, the subjunctive, absolutes, clause kinds …), each with the words that show it.
#include "engine/grammar/reader.hpp"

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace parsolet::engine::grammar {

// Each construction is shown once, with the words of its first instance, in this order.
void Reader::constructions(AnalysisResult& result) {
  auto& out = result.special_constructions;
  // Holds the types already listed. A type goes in once, so a later instance is dropped and the
  // order of the add calls below decides both the order shown and which instance supplies the
  // words.
  std::set<std::string> seen;
  auto add = [&](const std::string& type, const std::string& text, const std::string& explanation) {
    if (seen.insert(type).second) out.push_back({type, text, explanation});
  };
  sentence_constructions(add);
  form_constructions(add);
  clause_kind_constructions(add);
  phrase_constructions(add);
  for (const auto& c : clauses_)
    if (!c.id.empty() && c.coordinated)
      add("coordination", c.connector.empty() ? ";" : c.connector, "并列句：两个分句由并列连词或分号连接。");
}

// Joins the verb group with single spaces in the order of verb_words; an empty group gives an
// empty string, which is why several callers test verb_words first.
std::string Reader::verbs_of(const ClauseInfo& c) const {
  std::string t;
  for (int w : c.verb_words) t += (t.empty() ? "" : " ") + word_text(w);
  return t;
}

// there be, the passive, formal "it", the cleft, inversion, the subjunctive, the imperative, the question.
void Reader::sentence_constructions(const AddConstruction& add) const {
  for (const auto& c : clauses_) {
    if (c.id.empty()) continue;
    if (c.there)
      add("there_be", "there + " + verbs_of(c),
          "there be 句型，表示“某处存在某物”；there 只是引导词，真正的主语在 be 动词之后。");
  }
  // Each construction has its own pass over the clauses. In one shared loop, a passive in the
  // first clause would be listed ahead of a "there be" in the second.
  for (const auto& c : clauses_) {
    if (c.id.empty() || !c.finite || c.verb_words.empty()) continue;
    if (c.passive) add("passive", verbs_of(c), "被动语态：be（或 get）+ 过去分词，主语是动作的承受者。");
  }
  if (extraposition_)
    add("extraposition", "it", "形式主语（或形式宾语）it：真正的主语或宾语较长，被移到了句末。");
  if (cleft_) add("cleft", "it + be … that/who", "强调句：It is/was + 被强调部分 + that/who + 其余部分。");
  for (const auto& c : clauses_) {
    // A question puts its auxiliary before the subject anyway, so it is listed as a question and
    // not as an inversion.
    if (c.id.empty() || question_) continue;
    bool main_inverted = false;
    if (c.type == "main" && c.inverted && !c.verb_words.empty() && c.verb_words.front() > 0) {
      // something fronted (a negative or "only" adverbial, a "so" complement) before the verb
      int k = static_cast<int>(&c - &clauses_[0]);
      for (int i = 0; i < c.verb_words.front(); ++i)
        if (unit_of_[i] >= 0 && units_[unit_of_[i]].clause == k &&
            (units_[unit_of_[i]].role == "MOD" || units_[unit_of_[i]].role == "C") &&
            units_[unit_of_[i]].mod_type != "插入语")
          main_inverted = true;
    }
    bool conditional = c.type == "adverbial" && c.inverted && c.connector.empty();
    if (main_inverted || conditional)
      add("inversion", verbs_of(c),
          conditional ? "省略 if 的虚拟条件句：助动词提到主语之前。"
                      : "倒装：否定词、only 或表语等放在句首时，助动词或 be 动词提到主语之前。");
  }
  for (const auto& c : clauses_)
    if (!c.id.empty() && c.subjunctive)
      add("subjunctive", verbs_of(c),
          "虚拟语气：说的是与事实相反或尚未成为事实的情况，谓语用过去式、过去完成式、would/could/might (+ have)，"
          "或在表示要求、建议、重要的词后用（should +）动词原形。");
  for (const auto& c : clauses_)
    if (!c.id.empty() && c.imperative)
      add("imperative", verbs_of(c), "祈使句：省略了主语 you，谓语动词用原形，表示请求、命令或建议。");
  if (question_) add("question", "", "疑问句：句末是问号，助动词或疑问词放在句首。");
}

// The comparative, and the perfect, progressive and modal verb forms.
void Reader::form_constructions(const AddConstruction& add) const {
  for (int i = 0; i < n_; ++i) {
    // The bound on k lets the caller ask about i + 1 when "than" is the last word. The word list
    // catches number words that the tagger labels as something else.
    auto number = [&](int k) {
      return k < n_ && (upos(k) == "NUM" || xpos(k) == "CD" ||
                        one_of(form(k), {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
                                         "eleven", "twelve", "fifteen", "twenty", "thirty", "forty", "fifty",
                                         "hundred", "thousand", "million", "billion", "half", "dozen", "several"}));
    };
    // "more than a thousand years", "less than one percent": a number, not a comparison
    bool than = form(i) == "than" && !number(i + 1) &&
                !(i + 2 < n_ && one_of(form(i + 1), {"a", "an", "about", "nearly", "almost"}) && number(i + 2));
    // "rather than" sets one choice against another and compares no degree.
    if (than && i > 0 && form(i - 1) == "rather") than = false;
    // Exactly one adjective or adverb must stand between the two, as in "as tall as". The four
    // excluded words form set connectives such as "as well as" and "as soon as".
    bool as_as = form(i) == "as" && i + 2 < n_ && one_of(upos(i + 1), {"ADJ", "ADV"}) && form(i + 2) == "as" &&
                 form(i + 1) != "well" && form(i + 1) != "long" && form(i + 1) != "soon" && form(i + 1) != "far";
    if (than || as_as) {
      add("comparative", than ? "than" : "as … as", "比较结构：than 或 as … as 引出比较的对象。");
      break;
    }
  }
  for (const auto& c : clauses_) {
    if (c.id.empty() || c.finite == false) continue;
    if (c.perfect) add("perfect", verbs_of(c), "完成时：have/has/had + 过去分词。");
  }
  // Unlike the perfect above, the progressive and the modal are also taken from clauses that are
  // not finite.
  for (const auto& c : clauses_) {
    if (c.id.empty()) continue;
    if (c.progressive) add("progressive", verbs_of(c), "进行时：be + 现在分词，表示正在进行的动作。");
  }
  for (const auto& c : clauses_) {
    if (c.id.empty()) continue;
    if (c.modal) add("modal", c.modal_word, "情态动词（或半情态动词）表示能力、可能、义务、意愿或将来。");
  }
}

// Noun, relative and adverbial clauses.
void Reader::clause_kind_constructions(const AddConstruction& add) const {
  for (const auto& c : clauses_) {
    if (c.id.empty() || c.type != "noun") continue;
    static const std::map<std::string, std::string> names = {
        {"subj", "主语从句"}, {"obj", "宾语从句"}, {"comp", "表语从句"}, {"appos", "同位语从句"}};
    auto it = names.find(c.kind);
    // The kind is part of the type, so a subject clause and an object clause each get an entry. A
    // kind absent from the map is skipped.
    if (it != names.end()) add("noun_clause_" + c.kind, c.connector, it->second + "：整个从句相当于一个名词。");
  }
  for (const auto& c : clauses_) {
    // A cleft's that/who part is stored as an adjective clause, but sentence_constructions reports
    // the cleft, so it must not appear as a relative clause too.
    if (c.id.empty() || c.type != "adjective" || c.kind == "cleft") continue;
    if (c.kind == "nonrestrictive")
      add("relative_nonrestrictive", c.connector, "非限制性定语从句：用逗号隔开，对先行词作补充说明。");
    else
      add("relative_restrictive", c.connector, "限制性定语从句：紧跟先行词，限定它的范围。");
  }
  for (const auto& c : clauses_)
    if (!c.id.empty() && c.type == "adverbial")
      add("adverbial_clause", c.connector, "状语从句：整个从句在句中作状语。");
}

// Infinitive and participle phrases, appositives, parentheses and the absolute construction.
void Reader::phrase_constructions(const AddConstruction& add) const {
  // A local copy, because this method is const and the loop may fill it in; a negative value means
  // none found yet.
  int absolute = absolute_;
  for (int u = 0; u < static_cast<int>(units_.size()); ++u) {
    const Unit& unit = units_[u];
    if (unit.role != "MOD" || unit.head < 0) continue;
    int h = unit.head;
    bool used = false;
    // A unit that no word maps to in unit_of_ is not shown.
    for (int i = 0; i < n_ && !used; ++i) used = unit_of_[i] == u;
    if (!used) continue;
    // The infinitive is tested first. The participle branch then turns down a verb with a case
    // word, as in "by walking", and one with a mark, auxiliary or subject, which is more than a
    // bare phrase.
    if (upos(h) == "VERB" && has_to_mark(h))
      add("infinitive_phrase", word_text(h), "不定式短语作状语或定语。");
    else if (upos(h) == "VERB" && one_of(xpos(h), {"VBG", "VBN"}) && case_word(h).empty() &&
             !has_child(h, {"mark", "aux", "aux:pass", "nsubj"}))
      add("participle_phrase", word_text(h), "分词短语作状语或定语。");
    // An absolute found earlier wins; otherwise the first adverbial unit that passes with_absolute
    // is used.
    if (unit.mod_type == "状语" && absolute < 0 && with_absolute(h)) absolute = h;
    if (unit.mod_type == "同位语") add("appositive", word_text(h), "同位语：对前面的名词作补充说明。");
    if (unit.mod_type == "插入语") add("parenthetical", word_text(h), "插入语：用逗号隔开的评论或衔接成分。");
  }
  // Added after the loop so that it comes last among the phrases, whichever unit it came from.
  if (absolute >= 0)
    add("absolute", text_of(span_begin(absolute), absolute), "独立主格：名词（代词）带上自己的分词、形容词、副词或介词短语，用逗号与句子隔开，作状语。");
}

}  // namespace parsolet::engine::grammar
