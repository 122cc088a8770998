// Notes: the clause functions, the verb descriptions (tense, aspect, voice, mood) and the short
// explanation of the whole sentence, each claim taken from the reading itself.
#include "engine/grammar/reader.hpp"

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace parsolet::engine::grammar {

// Puts the finished reading into Chinese school-grammar wording: what each clause does, what its
// verb is like, and a paragraph on the whole sentence. Reader::output_clauses calls function_of
// and verb_type for each clause it outputs and stores the strings in the result. notes runs later
// and builds its paragraph from those stored strings, the segments and the constructions, going
// back to clauses_ only for the kind of a noun clause. Slots, patterns and the imperative flag
// must therefore be settled before the clauses are output, and the constructions found before the
// notes are written.
std::string Reader::adverbial_kind(const std::string& connector) const {
  // The connector is the only evidence here, so an ambiguous one such as "since" gets a label
  // naming both readings. Keys must match exactly, spaces and case included.
  static const std::map<std::string, std::string> kinds = {
      {"because", "原因状语从句"},   {"since", "时间或原因状语从句"}, {"as", "方式、原因或时间状语从句"},
      {"now that", "原因状语从句"},  {"if", "条件状语从句"},         {"unless", "条件状语从句"},
      {"provided that", "条件状语从句"}, {"providing that", "条件状语从句"}, {"as long as", "条件状语从句"},
      {"in case", "条件状语从句"},   {"only if", "条件状语从句"},    {"when", "时间状语从句"},
      {"while", "时间或对比状语从句"}, {"before", "时间状语从句"},   {"after", "时间状语从句"},
      {"until", "时间状语从句"},     {"till", "时间状语从句"},       {"whenever", "时间状语从句"},
      {"once", "时间状语从句"},      {"as soon as", "时间状语从句"}, {"by the time", "时间状语从句"},
      {"although", "让步状语从句"},  {"though", "让步状语从句"},     {"even though", "让步状语从句"},
      {"even if", "让步状语从句"},   {"however", "让步状语从句"},    {"whatever", "让步状语从句"},
      {"whoever", "让步状语从句"},   {"whereas", "对比状语从句"},    {"so that", "目的或结果状语从句"},
      {"in order that", "目的状语从句"}, {"lest", "目的状语从句"},   {"that", "结果状语从句"},
      {"than", "比较状语从句"},      {"where", "地点状语从句"},     {"wherever", "地点状语从句"},
      {"as if", "方式状语从句"},     {"as though", "方式状语从句"},  {"like", "方式状语从句"}};
  auto it = kinds.find(connector);
  return it == kinds.end() ? "状语从句" : it->second;
}

std::string Reader::function_of(const ClauseInfo& c) const {
  // An index of -1 means no anchor was found; the general phrase stands in, as word_text would
  // index the words with it.
  auto quoted = [&](int w) { return w >= 0 ? "「" + word_text(w) + "」" : std::string("前面的内容"); };
  if (c.type == "main") {
    if (!c.coordinated) return "主句";
    if (c.connector.empty()) return "并列主句，与前一分句用分号或逗号隔开";
    return "并列主句，由「" + c.connector + "」连接";
  }
  // The phrase carries its own closing comma, so an empty connector leaves no gap or doubled comma
  // in the strings below.
  const std::string by = c.connector.empty() ? "" : "由「" + c.connector + "」引导，";
  if (c.type == "noun") {
    if (c.kind == "subj") {
      if (c.extraposed) return "主语从句，" + by + "是真正的主语，前面的 it 是形式主语";
      return "主语从句，" + by + "作句子的主语";
    }
    if (c.kind == "comp") return "表语从句，" + by + "说明主语的内容";
    if (c.kind == "appos") return "同位语从句，说明" + quoted(c.anchor) + "的内容";
    if (c.connector.empty()) return "宾语从句，作" + quoted(c.anchor) + "的宾语，省略了 that";
    return "宾语从句，" + by + "作" + quoted(c.anchor) + "的宾语";
  }
  if (c.type == "adjective") {
    if (c.kind == "cleft") return "强调句的后半部分，接在被强调的成分" + quoted(c.anchor) + "之后";
    // notes cuts this text at its first full-width comma, so both variants shorten to 定语从句 there.
    std::string head = c.kind == "nonrestrictive" ? "定语从句，非限制性，" : "定语从句，";
    if (c.connector.empty()) return head + "修饰" + quoted(c.anchor) + "，省略了关系词";
    return head + "修饰" + quoted(c.anchor);
  }
  if (c.connector.empty() && c.inverted) return "条件状语从句，省略 if 后主谓倒装";
  return adverbial_kind(c.connector) + (c.connector.empty() ? "" : "，由「" + c.connector + "」引导");
}

// A finite verb the tagger left in its base or present form that can only be past: an inflected form
// of another lemma that is no present ("worried", "went"), or a verb whose past is its base form
// after a singular third-person subject ("His boss let him leave": the present would be "lets").
bool Reader::past_without_tag(const ClauseInfo& c, int verb) const {
  if (!one_of(xpos(verb), {"VB", "VBP"}) || c.imperative || !verbal(verb)) return false;
  const std::string& f = form(verb);
  // "worried" (lemma "worry") passes as past, while "goes" (lemma "go") is stopped by its final s
  // and "are" by the list.
  if (f != lemma(verb))
    return !one_of(f, {"am", "are", "is", "'m", "'re", "'s", "has", "have", "'ve", "does", "do"}) &&
           !(f.size() > 1 && f.back() == 's');
  // The subject may hang from any head merged into the verb group, so all members are searched,
  // not just this verb.
  int subject = -1;
  for (int m : c.members)
    if (int s = child(m, {"nsubj", "nsubj:pass"}); s >= 0) subject = s;
  // With no subject, or one after the verb, agreement proves nothing and the tag stands.
  if (subject < 0 || subject > verb) return false;
  return one_of(xpos(subject), {"NN", "NNP"}) || one_of(form(subject), {"he", "she", "it", "this", "that"});
}

// A verb whose past is its base form ("cut", "put") that the tagger read as past, after a subject
// that is not third person singular and with an adverbial of frequency ("every week", "usually"):
// a habit, so the present.
bool Reader::present_without_tag(const ClauseInfo& c, int verb) const {
  if (xpos(verb) != "VBD" || form(verb) != lemma(verb) || !verbal(verb)) return false;
  int subject = child(verb, {"nsubj"});
  if (subject < 0 || subject > verb ||
      !(one_of(xpos(subject), {"NNS", "NNPS"}) || one_of(lower(form(subject)), {"i", "you", "we", "they"})))
    return false;
  for (int m : c.members)
    for (int k : kids_[m]) {
      if (base(k) == "advmod" && one_of(lower(form(k)), {"always", "usually", "often", "sometimes", "normally", "generally",
                                                        "regularly", "seldom", "rarely"}))
        return true;
      // Both halves are needed: "every" must hang from the noun and the noun must be one of time,
      // so "every week" counts and "every student" does not.
      if (base(k) == "obl" || base(k) == "obl:unmarked" || base(k) == "obl:tmod")
        for (int d : kids_[k])
          if (one_of(lower(form(d)), {"every", "each"}) && is_time_noun(lemma(k))) return true;
    }
  return false;
}

std::string Reader::verb_type(const ClauseInfo& c) const {
  if (c.verb_words.empty()) return "";
  std::string transitivity;
  // A passive with a complement ("was elected president") is not linking; it falls through to the
  // transitive branch, which accepts a passive even with no object slot.
  bool linking = c.copular || (c.slots.count("C") && !c.passive);
  if (linking) transitivity = "系动词";
  else if (c.slots.count("O") || c.slots.count("DO") || c.slots.count("IO") || c.passive) transitivity = "及物动词";
  else transitivity = "不及物动词";
  // A command gets neither tense nor voice, so the work below is skipped.
  if (c.imperative) return transitivity + "，祈使语气";
  // The first word of the verb group carries the tense: in "has been working", "has" gives 现在 and
  // the flags give 完成进行时, which join as 现在完成进行时.
  int first = c.verb_words.front();
  std::string time;
  const std::string f = form(first);
  // "wo" is what remains of "won't" once "n't" is split off.
  if (f == "will" || f == "shall" || f == "'ll" || f == "wo") time = "将来";
  else if (f == "would") time = "过去将来";
  else if ((xpos(first) == "VBD" && !present_without_tag(c, first)) || past_without_tag(c, first)) time = "过去";
  else time = "现在";
  std::string aspect = c.perfect && c.progressive ? "完成进行时" : c.perfect ? "完成时" : c.progressive ? "进行时" : "";
  std::string tense;
  // The mood replaces the tense name altogether; the time and aspect worked out above are not
  // used.
  if (c.subjunctive) {
    tense = "虚拟语气";
  } else if (c.modal && !(f == "will" || f == "shall" || f == "'ll" || f == "would" || f == "wo")) {
    tense = "情态动词 " + c.modal_word;
    // Cuts the final 时 by its length in bytes, since it takes more than one: "should" with 完成时
    // becomes 情态动词 should + 完成式.
    if (!aspect.empty()) tense += " + " + aspect.substr(0, aspect.size() - std::string("时").size()) + "式";
  } else {
    // 一般 and the closing 时 are added only without an aspect, which already ends in 时: "would go"
    // gives 一般过去将来时, "will have gone" 将来完成时.
    tense = (aspect.empty() ? "一般" + time + "时" : time + aspect);
  }
  if (linking) return transitivity + "，" + tense;
  return transitivity + "，" + tense + "，" + (c.passive ? "被动语态" : "主动语态");
}

std::string Reader::notes(const AnalysisResult& result) const {
  std::string text;
  int mains = 0, subs = 0;
  for (const auto& c : result.clauses) (c.clause_type == "main" ? mains : subs)++;
  if (result.clauses.empty()) return "";
  // Two main clauses and one subordinate clause, for example, reach the last branch and are called
  // 并列复合句.
  if (mains + subs == 1) text = "这是一个简单句。";
  else if (subs == 0) text = "这是一个并列句，由 " + std::to_string(mains) + " 个并列的分句构成。";
  else if (mains == 1) text = "这是一个复合句：一个主句，" + std::to_string(subs) + " 个从句。";
  else text = "这是一个并列复合句：" + std::to_string(mains) + " 个并列主句，" + std::to_string(subs) + " 个从句。";
  static const std::map<std::string, std::string> role_names = {
      {"S", "主语"}, {"V", "谓语"}, {"O", "宾语"}, {"IO", "间接宾语"}, {"DO", "直接宾语"},
      {"C", "表语"}, {"OC", "宾语补足语"}};
  for (const auto& c : result.clauses) {
    // the clause's parts in sentence order, a noun clause standing where its first segment stands
    std::vector<std::pair<std::size_t, std::string>> ordered;
    for (std::size_t i = 0; i < result.segments.size(); ++i) {
      const auto& seg = result.segments[i];
      if (seg.clause_id != c.id) continue;
      auto it = role_names.find(seg.role);
      // Roles missing from the table, such as MOD and CONN, are left out, so only the core parts
      // are listed.
      if (it == role_names.end()) continue;
      // attach_punctuation puts a mark in the segment of the word before it, so "the book." must
      // lose its stop here; a final apostrophe can belong to the word and stays.
      std::string t = seg.text;
      while (!t.empty() && std::ispunct(static_cast<unsigned char>(t.back())) && t.back() != '\'') t.pop_back();
      ordered.emplace_back(i, it->second + "「" + t + "」");
    }
    static const std::map<std::string, std::string> clause_slots = {
        {"subj", "主语"}, {"obj", "宾语"}, {"comp", "表语"}};
    // A noun clause's words carry its own clause id, so the loop above misses them; a placeholder
    // fills its slot in the parent.
    for (const auto& sub : result.clauses) {
      if (sub.parent_id != c.id || sub.clause_type != "noun") continue;
      // The output clause does not carry the kind, so it is looked up by id in clauses_. An
      // appositive clause has no slot name and is skipped.
      for (const auto& info : clauses_)
        if (info.id == sub.id) {
          auto it = clause_slots.find(info.kind);
          if (it == clause_slots.end()) continue;
          // Starts past the last segment, so a clause that has no segment sorts to the end.
          std::size_t at = result.segments.size();
          for (std::size_t i = 0; i < result.segments.size() && at == result.segments.size(); ++i)
            if (result.segments[i].clause_id == sub.id) at = i;
          ordered.emplace_back(at, it->second + "（" + (sub.connector.empty() ? "" : "「" + sub.connector + "」引导的") +
                                       "从句）");
        }
    }
    // Noun clauses were appended after the plain parts; sorting by segment index puts a subject
    // clause at index 0 back before its verb at index 1.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::string parts;
    for (const auto& [at, part] : ordered) parts += (parts.empty() ? "" : " + ") + part;
    // Keeps the stored function up to its first full-width comma: 主语从句，由「that」引导，… becomes 主语从句.
    // With no comma, as in 主句, the whole string is kept. Rewording function_of changes these tags.
    std::string tag = c.function.substr(0, c.function.find("，"));
    // Clauses are named as the panel lists them (tag and connector), never by their ids.
    text += tag + (c.connector.empty() ? "" : "（「" + c.connector + "」引导）") + "：" +
            (parts.empty() ? std::string("无明显主干") : parts);
    // A clause with no verb words has an empty pattern and verb type, so both phrases drop out.
    if (!c.pattern.empty()) text += "，句型 " + c.pattern;
    if (!c.verb_type.empty()) text += "，谓语为" + c.verb_type;
    text += "。";
  }
  if (!result.special_constructions.empty()) {
    static const std::map<std::string, std::string> names = {
        {"there_be", "there be 句型"}, {"passive", "被动语态"}, {"extraposition", "形式主语 it"},
        {"cleft", "强调句"}, {"inversion", "倒装"}, {"subjunctive", "虚拟语气"}, {"absolute", "独立主格"}, {"imperative", "祈使句"}, {"question", "疑问句"},
        {"comparative", "比较结构"}, {"perfect", "完成时"}, {"progressive", "进行时"}, {"modal", "情态动词"},
        {"noun_clause_subj", "主语从句"}, {"noun_clause_obj", "宾语从句"}, {"noun_clause_comp", "表语从句"},
        {"noun_clause_appos", "同位语从句"}, {"relative_restrictive", "限制性定语从句"},
        {"relative_nonrestrictive", "非限制性定语从句"}, {"adverbial_clause", "状语从句"},
        {"participle_phrase", "分词短语"}, {"infinitive_phrase", "不定式短语"}, {"appositive", "同位语"},
        {"parenthetical", "插入语"}, {"coordination", "并列结构"}};
    std::string list;
    for (const auto& k : result.special_constructions) {
      // A construction type missing from the table is passed over, and if none is known the
      // closing sentence is omitted.
      auto it = names.find(k.type);
      if (it != names.end()) list += (list.empty() ? "" : "、") + it->second;
    }
    if (!list.empty()) text += "句中的语法现象：" + list + "。";
  }
  return text;
}


}  // namespace parsolet::engine::grammar
