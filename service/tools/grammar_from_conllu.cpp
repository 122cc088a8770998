// grammar_from_conllu: the school-grammar layer on trees written as CoNLL-U,
// for developing the layer apart from the parser.
//
//   grammar_from_conllu < FILE.conllu          one JSON line per sentence
//   grammar_from_conllu --check < FILE.conllu  only the sentences whose segments do not reproduce the text
//   grammar_from_conllu --lookup FILE.conllu analyze TEXT
//                                               the sentence of FILE whose "# text =" is TEXT, as the
//                                               engine's analyze command would print it
// Head and relation beliefs and byte spans are read from the MISC column when
// present (HeadP=…|RelP=…|Span=begin:end, as parse_text.py writes them);
// otherwise beliefs are 1 and spans are found by searching the forms.
#include "engine/grammar/school_grammar.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using parsolet::engine::DependencyTree;
using parsolet::engine::TreeWord;

namespace {

// Pieces come from getline, so empty fields between separators are kept and column numbers stay
// right, but a trailing empty field is dropped: "a||b|" gives "a", "", "b". An empty line gives no
// pieces at all.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string piece;
  std::istringstream in(line);
  while (std::getline(in, piece, sep)) out.push_back(piece);
  return out;
}

// The "=" is part of the match, so a key never matches a longer one that starts the same way. A
// column without the key, such as "_", gives belief 1.
float misc_value(const std::string& misc, const std::string& key) {
  for (const auto& item : split(misc, '|'))
    if (item.rfind(key + "=", 0) == 0) return std::strtof(item.c_str() + key.size() + 1, nullptr);
  return 1.0f;
}

// "Span=12:17" gives 12 and 17: the first strtoul stops at the colon, the second starts after it.
// On false, begin and end keep the caller's values.
bool misc_span(const std::string& misc, std::size_t& begin, std::size_t& end) {
  for (const auto& item : split(misc, '|'))
    if (item.rfind("Span=", 0) == 0) {
      auto colon = item.find(':');
      if (colon == std::string::npos) return false;
      begin = std::strtoul(item.c_str() + 5, nullptr, 10);
      end = std::strtoul(item.c_str() + colon + 1, nullptr, 10);
      return true;
    }
  return false;
}

// cursor is the byte offset in the sentence's text where the last placed word ended. Searches
// start there, so a repeated form such as a second "the" finds its own place and not the first
// one's.
std::vector<DependencyTree> read_conllu(std::istream& in) {
  std::vector<DependencyTree> trees;
  DependencyTree tree;
  std::string line;
  std::size_t cursor = 0;
  std::string built;  // text rebuilt from the forms when there is no "# text ="
  // Runs at each blank line and once more after the input ends, so a last sentence with no blank
  // line after it is kept. Blank lines in a row add no empty trees.
  auto flush = [&] {
    if (!tree.words.empty()) {
      if (tree.text.empty()) tree.text = built;
      trees.push_back(tree);
    }
    tree = DependencyTree();
    cursor = 0;
    built.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') {
      if (line.rfind("# text = ", 0) == 0) tree.text = line.substr(9);
      continue;
    }
    auto f = split(line, '\t');
    // Columns up to the relation (index 7) are required. In CoNLL-U an ID such as "3-4" is a
    // multiword token and "5.1" an empty node; heads count the plain words, so neither becomes a
    // word here.
    if (f.size() < 8 || f[0].find('-') != std::string::npos || f[0].find('.') != std::string::npos) continue;
    TreeWord w;
    w.form = f[1];
    w.lemma = f[2];
    w.upos = f[3];
    w.xpos = f[4];
    // Heads are 1-based and 0 marks the root; a column that is not a number also reads as 0.
    w.head = static_cast<std::size_t>(std::strtoul(f[6].c_str(), nullptr, 10));
    w.relation = f[7];
    if (f.size() > 9) {
      w.head_probability = misc_value(f[9], "HeadP");
      w.relation_probability = misc_value(f[9], "RelP");
    }
    std::size_t b = 0, e = 0;
    // A span is used only when it is ordered and lies inside the text; otherwise the word is
    // placed by searching for its form.
    if (f.size() > 9 && !tree.text.empty() && misc_span(f[9], b, e) && b <= e && e <= tree.text.size()) {
      w.begin = b;
      w.end = e;
      cursor = e;
    } else if (tree.text.empty()) {
      // tree.text stays empty until flush, so every word of such a sentence comes this way: "He"
      // and "left" get 0-2 and 3-7 in "He left".
      if (!built.empty()) built += ' ';
      w.begin = built.size();
      built += w.form;
      w.end = built.size();
    } else {
      std::size_t at = tree.text.find(w.form, cursor);
      // A match more than 8 bytes ahead is taken for a later occurrence: with the cursor at 10,
      // one at 18 is accepted and one at 19 is not. The word is then put at the next non-space
      // byte with its form's length, cut at the end of the text.
      if (at == std::string::npos || at > cursor + 8) {
        at = cursor;
        while (at < tree.text.size() && tree.text[at] == ' ') ++at;
        w.begin = at;
        w.end = std::min(tree.text.size(), at + w.form.size());
      } else {
        w.begin = at;
        w.end = at + w.form.size();
      }
      cursor = w.end;
    }
    tree.words.push_back(w);
  }
  flush();
  return trees;
}

nlohmann::json to_json(const parsolet::engine::SchoolGrammar& g) {
  const auto& r = g.result;
  nlohmann::json out = {{"kind", r.kind}, {"segments", nlohmann::json::array()}, {"clauses", nlohmann::json::array()},
                        {"special_constructions", nlohmann::json::array()}, {"notes", r.notes}};
  for (const auto& s : r.segments) {
    nlohmann::json item = {{"text", s.text}, {"role", s.role}, {"clause_id", s.clause_id}};
    // mod_type is written for MOD segments alone, and modifies only when it is not empty, so
    // readers must expect either key to be absent.
    if (s.role == "MOD") item["mod_type"] = s.mod_type;
    if (!s.modifies.empty()) item["modifies"] = s.modifies;
    out["segments"].push_back(item);
  }
  for (const auto& c : r.clauses)
    out["clauses"].push_back({{"id", c.id}, {"parent_id", c.parent_id}, {"clause_type", c.clause_type},
                              {"function", c.function}, {"connector", c.connector}, {"main_verb", c.main_verb},
                              {"verb_type", c.verb_type}, {"pattern", c.pattern}});
  for (const auto& k : r.special_constructions)
    out["special_constructions"].push_back({{"type", k.type}, {"text", k.text}, {"explanation", k.explanation}});
  return out;
}

// Texts are compared without their blanks, so spacing lost between segments does not count as a
// difference.
std::string squeeze(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n') out += c;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 4 && args[0] == "--lookup" && args[2] == "analyze") {
    std::ifstream file(args[1]);
    auto trees = read_conllu(file);
    for (const auto& t : trees)
      if (squeeze(t.text) == squeeze(args[3])) {
        std::cout << to_json(parsolet::engine::describe_sentence(t)).dump() << "\n";
        return 0;
      }
    std::cerr << "no tree for this text\n";
    return 1;
  }
  bool check = !args.empty() && args[0] == "--check";
  auto trees = read_conllu(std::cin);
  // Rises only under --check, so a plain run exits with 0.
  int bad = 0;
  for (const auto& t : trees) {
    auto g = parsolet::engine::describe_sentence(t);
    if (check) {
      // Segments are joined in order with nothing between them; missing, repeated or reordered
      // characters make the sentence bad.
      std::string joined;
      for (const auto& s : g.result.segments) joined += s.text;
      if (squeeze(joined) != squeeze(t.text)) {
        ++bad;
        std::cout << t.text << "\n  " << to_json(g)["segments"].dump() << "\n";
      }
      continue;
    }
    auto j = to_json(g);
    j["text"] = t.text;
    j["has_finite_verb"] = g.has_finite_verb;
    // The "arguments" key is created by the first push_back, so a sentence without arguments has
    // no such key.
    for (const auto& a : g.arguments)
      j["arguments"].push_back({{"begin", a.begin}, {"end", a.end}, {"role", a.role}, {"clause", a.clause_connector},
                                {"relation", a.relation}});
    std::cout << j.dump() << "\n";
  }
  if (check) std::cout << trees.size() << " sentences, " << bad << " not reproduced\n";
  return bad == 0 ? 0 : 1;
}
