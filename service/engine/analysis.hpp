// The analysis result of one sentence, word or phrase, as the panel reads it.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace parsolet::engine {

struct Segment {
  std::string text;
  std::string role;        // S V O IO DO C OC MOD CONN OTHER
  std::string clause_id;
  std::string mod_type;    // for MOD: 定语 状语 同位语 插入语
  std::string modifies;
  std::string note;
};

struct Clause {
  std::string id;
  std::string parent_id;
  std::string clause_type;  // main noun adjective adverbial
  std::string function;
  std::string connector;
  std::string main_verb;
  std::string verb_type;
  std::string pattern;
};

struct Construction {
  std::string type;
  std::string text;
  std::string explanation;
};

struct Lexical {
  std::string category;
  std::string part_of_speech;
  std::vector<std::string> meanings;
  std::string usage;
};

struct AnalysisResult {
  std::string kind;  // sentence word phrase
  std::vector<Segment> segments;
  std::vector<Clause> clauses;
  std::vector<Construction> special_constructions;
  std::optional<std::string> translation;
  std::string notes;
  std::optional<Lexical> lexical;
  // One short line for the panel when the reading is likely wrong somewhere that matters
  // (sentences only); absent otherwise.
  std::optional<std::string> caution;
};

// What analyze answers besides billing: the result, whether its segments
// reproduce the sentence, and why not when they do not.
struct Analysis {
  AnalysisResult result;
  bool aligned = false;
  std::vector<std::string> problems;
};

nlohmann::json to_json(const AnalysisResult& result);
nlohmann::json to_json(const Analysis& analysis);

// Whether `segments`, in order, reproduce `sentence` (white space between
// pieces aside); otherwise the reasons, in Chinese, in `problems`.
bool segments_reproduce(const std::string& sentence, const std::vector<Segment>& segments,
                        std::vector<std::string>& problems);

}  // namespace parsolet::engine
