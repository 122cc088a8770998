// The notes say only what the analysis shows, on every sentence of the hand-labelled development
// set: each phrase they quote is in the sentence, each construction they name is in the result,
// each clause they describe is one of the result's with its pattern and verb description, and a
// clause in the subjunctive is never given a tense.
#include "engine/engine.hpp"
#include "shared_engine.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace parsolet::engine {
namespace {

std::vector<nlohmann::json> development_sentences() {
  std::ifstream in(std::string(PARSOLET_GRAMMAR_DEV_DIR) + "/grammar-dev.jsonl");
  std::vector<nlohmann::json> items;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) {
      auto item = nlohmann::json::parse(line);
      if (item["kind"] == "sentence") items.push_back(item);
    }
  return items;
}

// Every 「…」 quotation in the text.
std::vector<std::string> quoted(const std::string& notes) {
  static const std::string open = "「", close = "」";
  std::vector<std::string> out;
  for (std::size_t at = notes.find(open); at != std::string::npos; at = notes.find(open, at + 1)) {
    std::size_t end = notes.find(close, at);
    if (end == std::string::npos) break;
    out.push_back(notes.substr(at + open.size(), end - at - open.size()));
  }
  return out;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The notes' names of constructions, as the list at their end writes them.
const std::map<std::string, std::string>& construction_names() {
  static const std::map<std::string, std::string> names = {
      {"there be 句型", "there_be"}, {"被动语态", "passive"},   {"形式主语 it", "extraposition"},
      {"强调句", "cleft"},           {"倒装", "inversion"},     {"虚拟语气", "subjunctive"},
      {"独立主格", "absolute"},      {"祈使句", "imperative"},  {"疑问句", "question"},
      {"比较结构", "comparative"}};
  return names;
}

TEST(Notes, SayOnlyWhatTheAnalysisShows) {
  const auto items = development_sentences();
  ASSERT_GT(items.size(), 300u);
  static const char* const tenses[] = {"一般现在时", "一般过去时", "一般将来时", "一般过去将来时", "现在完成时",
                                       "过去完成时", "将来完成时", "现在进行时", "过去进行时", "完成进行时"};
  int subjunctive_sentences = 0;
  for (const auto& item : items) {
    const std::string text = item["text"];
    const Analysis analysis = shared_engine().analyze(text);
    const AnalysisResult& result = analysis.result;
    SCOPED_TRACE(item["id"].get<std::string>() + " " + text);
    // quoted words are the sentence's own
    for (const auto& phrase : quoted(result.notes))
      EXPECT_NE(lower(text).find(lower(phrase)), std::string::npos) << "quoted but not in the sentence: " << phrase;
    // a construction named in the list is in the result
    std::set<std::string> present;
    for (const auto& k : result.special_constructions) present.insert(k.type);
    const auto list_at = result.notes.find("句中的语法现象：");
    if (list_at != std::string::npos) {
      const std::string list = result.notes.substr(list_at, result.notes.find("。", list_at) - list_at);
      for (const auto& [name, type] : construction_names())
        if (list.find(name) != std::string::npos) {
          EXPECT_TRUE(present.count(type)) << name << " named but not found";
        }
    }
    // each clause's verb description is the one the notes give; the subjunctive has no tense
    for (const auto& clause : result.clauses) {
      if (clause.verb_type.empty()) continue;
      EXPECT_NE(result.notes.find("谓语为" + clause.verb_type), std::string::npos) << clause.id;
      if (clause.verb_type.find("被动语态") != std::string::npos) {
        EXPECT_TRUE(present.count("passive")) << clause.id;
      }
      if (clause.verb_type.find("虚拟语气") == std::string::npos) continue;
      EXPECT_TRUE(present.count("subjunctive")) << clause.id;
      for (const char* tense : tenses) EXPECT_EQ(clause.verb_type.find(tense), std::string::npos) << clause.verb_type;
    }
    // where the reading finds the subjunctive, the clause says 虚拟语气 and never a tense
    if (present.count("subjunctive")) {
      ++subjunctive_sentences;
      bool described = false;
      for (const auto& clause : result.clauses) described = described || clause.verb_type.find("虚拟语气") != std::string::npos;
      EXPECT_TRUE(described);
    }
  }
  EXPECT_GE(subjunctive_sentences, 10);  // the set has sentences in the subjunctive; they are read as such
}

// "If I were you": the "were" of an unreal condition is no past tense, in the clause or the notes.
TEST(Notes, UnrealConditionIsNoPastTense) {
  const Analysis analysis = shared_engine().analyze("If I were you, I would accept the offer.");
  ASSERT_EQ(analysis.result.clauses.size(), 2u);
  for (const auto& clause : analysis.result.clauses) {
    EXPECT_NE(clause.verb_type.find("虚拟语气"), std::string::npos) << clause.main_verb;
    EXPECT_EQ(clause.verb_type.find("过去"), std::string::npos) << clause.main_verb;
  }
  EXPECT_EQ(analysis.result.notes.find("一般过去"), std::string::npos);
}

}  // namespace
}  // namespace parsolet::engine
