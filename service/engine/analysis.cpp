/*
 * Turns an analysis into JSON and checks whether a sentence's segments spell that sentence out.
 * The outer to_json wraps the inner one's object and adds the alignment flag and the problems.
 * Neither runs segments_reproduce, so `aligned` and `problems` must be filled in beforehand.
 * Optional texts are left out when empty or unset, while structural members such as ids and roles
 * are written even when empty.
 */
#include "engine/analysis.hpp"

namespace parsolet::engine {
namespace {

// Compares ASCII bytes only, so no byte of a multi-byte UTF-8 character matches and a full-width
// space counts as text.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void put_if(nlohmann::json& object, const char* member, const std::string& value) {
  if (!value.empty()) object[member] = value;
}

}  // namespace

nlohmann::json to_json(const AnalysisResult& result) {
  nlohmann::json out = {{"kind", result.kind}};
  if (result.kind == "sentence") {
    out["segments"] = nlohmann::json::array();
    for (const auto& segment : result.segments) {
      nlohmann::json item = {{"text", segment.text}, {"role", segment.role}, {"clause_id", segment.clause_id}};
      // A MOD segment carries mod_type even when it is empty; for other roles its value is
      // dropped.
      if (segment.role == "MOD") item["mod_type"] = segment.mod_type;
      put_if(item, "modifies", segment.modifies);
      put_if(item, "note", segment.note);
      out["segments"].push_back(std::move(item));
    }
    out["clauses"] = nlohmann::json::array();
    for (const auto& clause : result.clauses) {
      nlohmann::json item = {{"id", clause.id},
                             {"parent_id", clause.parent_id},
                             {"clause_type", clause.clause_type},
                             {"function", clause.function},
                             {"pattern", clause.pattern}};
      put_if(item, "connector", clause.connector);
      put_if(item, "main_verb", clause.main_verb);
      put_if(item, "verb_type", clause.verb_type);
      out["clauses"].push_back(std::move(item));
    }
    if (!result.special_constructions.empty()) {
      out["special_constructions"] = nlohmann::json::array();
      for (const auto& construction : result.special_constructions)
        out["special_constructions"].push_back(
            {{"type", construction.type}, {"text", construction.text}, {"explanation", construction.explanation}});
    }
  }
  // A set optional is written even if its string is empty, unlike the strings that go through
  // put_if.
  if (result.translation) out["translation"] = *result.translation;
  put_if(out, "notes", result.notes);
  if (result.caution) out["caution"] = *result.caution;
  if (result.lexical) {
    nlohmann::json lexical = {{"category", result.lexical->category}};
    put_if(lexical, "part_of_speech", result.lexical->part_of_speech);
    if (!result.lexical->meanings.empty()) lexical["meanings"] = result.lexical->meanings;
    put_if(lexical, "usage", result.lexical->usage);
    out["lexical"] = std::move(lexical);
  }
  return out;
}

nlohmann::json to_json(const Analysis& analysis) {
  return {{"result", to_json(analysis.result)}, {"aligned", analysis.aligned}, {"problems", analysis.problems}};
}

bool segments_reproduce(const std::string& sentence, const std::vector<Segment>& segments,
                        std::vector<std::string>& problems) {
  std::size_t at = 0;
  auto skip_space = [&] {
    while (at < sentence.size() && is_space(sentence[at])) ++at;
  };
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string& text = segments[i].text;
    skip_space();
    if (text.empty() || is_space(text.front()) || is_space(text.back())) {
      problems.push_back("第 " + std::to_string(i + 1) + " 个词块为空或首尾带空白");
      return false;
    }
    // `at` never passes the end, so compare cannot throw; a piece longer than the remaining text
    // just compares unequal.
    if (sentence.compare(at, text.size(), text) != 0) {
      problems.push_back("词块「" + text + "」与原句对应位置的文字不一致");
      return false;
    }
    at += text.size();
  }
  skip_space();
  if (at != sentence.size()) {
    problems.push_back("词块没有覆盖原句末尾的「" + sentence.substr(at) + "」");
    return false;
  }
  return true;
}

}  // namespace parsolet::engine
