#include "engine/linkage_tree.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace parsolet::engine {
namespace {

enum class Head { left, right, ignore };

struct Reading {
  Head head = Head::ignore;
  Relation relation = Relation::none;
};

int priority(Relation relation) {
  switch (relation) {
    case Relation::subject: return 10;
    case Relation::verb_chain: return 9;
    case Relation::clause_head: return 8;
    case Relation::object:
    case Relation::complement:
    case Relation::object_complement: return 7;
    case Relation::relative_clause:
    case Relation::coordinated: return 6;
    case Relation::post_modifier:
    case Relation::appositive:
    case Relation::adverbial: return 5;
    case Relation::relative_pronoun: return 3;
    case Relation::inside: return 2;
    case Relation::none: return 0;
  }
  return 0;
}

// "v", "v-d"; also the dictionary's verbs of saying ("said.q-d") and of answering ("answered.w-d").
bool verb_subscript(std::string_view subscript) {
  if (subscript.empty()) return false;
  if (subscript.front() == 'v') return true;
  return (subscript.front() == 'q' || subscript.front() == 'w') && (subscript.size() == 1 || subscript[1] == '-');
}

bool preposition_particle(std::string_view w) {
  static constexpr std::array<std::string_view, 14> words = {"through", "around", "in", "on", "at", "into", "to",
                                                             "for", "with", "from", "about", "by", "across", "along"};
  return std::find(words.begin(), words.end(), w) != words.end();
}

bool time_noun(std::string_view w) {
  static constexpr std::array<std::string_view, 28> nouns = {
      "time", "times", "day", "days", "week", "weeks", "month", "months", "year", "years", "night", "nights",
      "morning", "mornings", "evening", "afternoon", "weekend", "weekends", "today", "tonight", "tomorrow",
      "yesterday", "hour", "hours", "minute", "minutes", "season", "summer"};
  return std::find(nouns.begin(), nouns.end(), w) != nouns.end();
}

Reading read_link(std::string_view label, const TreeWord& left, const TreeWord& /*right*/) {
  std::string_view type = link_type(label);
  std::string_view sub = label.substr(type.size());
  auto is = [&](std::string_view name) { return type == name; };
  // Links inside an idiom ("next door", "as well as") hang it from its last word.
  if (label.starts_with("_")) return {Head::right, Relation::inside};
  if (is("WY")) return {Head::left, Relation::relative_pronoun};  // "the reasons why …"
  if (is("PF")) return {Head::right, left.lower == "there" ? Relation::subject : Relation::adverbial};  // "There are …", "Here is …"
  if (type.empty() || type.front() == 'W' || is("RW") || type.front() == 'X' || is("IV") || is("Q") ||
      is("QI") || is("QU") || is("C") || is("CO") || is("ZZZ"))
    return {};
  if (type.size() >= 2 && type.back() == 'J') {
    // Coordination: the conjunction heads both conjuncts.
    return {sub.starts_with("l") ? Head::right : Head::left, Relation::coordinated};
  }
  // "Let me know": "me" is the object of "let", which the bare "know" completes.
  if (is("S") && sub.starts_with("j")) return {Head::right, Relation::object};
  if (is("S") || is("SF") || is("SX")) return {Head::right, Relation::subject};
  if (is("SI") || is("SFI") || is("SXI")) return {Head::left, Relation::subject};
  if (is("RS")) return {Head::right, Relation::subject};
  if (is("O") || is("OX")) return {Head::left, Relation::object};
  if (is("OD") || is("OT") || is("ON")) return {Head::left, Relation::adverbial};
  if (is("TI")) return {Head::left, Relation::object_complement};
  if (is("P")) {
    if (sub.starts_with("g") || sub.starts_with("v"))
      return {Head::left, is_be_form(left.lower) || left.lower == "get" || left.lower == "got" ||
                                  left.lower == "gets" || left.lower == "getting" || left.lower == "gotten"
                              ? Relation::verb_chain
                              : Relation::complement};
    return {Head::left, Relation::complement};
  }
  if (is("PP") || is("I") || is("N") || is("K")) return {Head::left, Relation::verb_chain};
  if (is("TO")) {
    if (verb_subscript(left.subscript)) return {Head::left, Relation::object};
    if (left.subscript.starts_with("n")) return {Head::left, Relation::post_modifier};
    return {Head::left, Relation::adverbial};
  }
  if (is("CV")) return {Head::left, Relation::clause_head};
  if (is("TH")) return {Head::left, Relation::object};
  if (is("B")) {
    if (sub.find('w') != std::string_view::npos) return {Head::right, Relation::object};
    return {Head::left, Relation::relative_clause};
  }
  if (is("R")) {
    if (sub.starts_with("w") || sub.starts_with("n")) return {};
    return {Head::left, Relation::relative_pronoun};
  }
  if (is("MV")) return {Head::left, Relation::adverbial};
  if (is("MX")) return {Head::left, Relation::appositive};
  if (type.front() == 'M' && type.size() <= 2) return {Head::left, Relation::post_modifier};
  if (is("E")) return {Head::right, Relation::adverbial};
  if (is("EB")) return {Head::left, Relation::adverbial};
  if (is("EF") || is("NM") || is("J") || is("ID") || is("OF") || is("IN")) return {Head::left, Relation::inside};
  if (type.front() == 'E' || type.front() == 'A' || type.front() == 'D' || type.front() == 'G' ||
      type.front() == 'N' || type.front() == 'Y' || is("L") || is("H"))
    return {Head::right, Relation::inside};
  return {Head::left, Relation::inside};
}

bool all_punctuation(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (std::isalnum(c) || c >= 0x80) return text.size() == 3 && (text == "\xE2\x80\x94" || text == "\xE2\x80\x93" ||
                                                                   text == "\xE2\x80\x9C" || text == "\xE2\x80\x9D" ||
                                                                   text == "\xE2\x80\x98" || text == "\xE2\x80\x99" ||
                                                                   text == "\xE2\x80\xA6");
  return true;
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// "Revised Article 4.6", "Corn Dog": every word written with a capital, as in a heading
// (short function words apart); a text in capitals throughout is shouted, not a heading.
bool title_case(std::string_view text) {
  static constexpr std::array<std::string_view, 15> small = {"a", "an", "the", "of", "for", "and", "or", "in", "on",
                                                             "at", "to", "with", "from", "by", "&"};
  int capitalised = 0;
  bool lower_letter = false;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t begin = i;
    while (i < text.size() && text[i] != ' ') ++i;
    std::string_view token = text.substr(begin, i - begin);
    std::size_t first = 0;
    while (first < token.size() && !std::isalnum(static_cast<unsigned char>(token[first]))) ++first;
    if (first == token.size() || !std::isalpha(static_cast<unsigned char>(token[first]))) continue;
    for (char c : token) lower_letter = lower_letter || std::islower(static_cast<unsigned char>(c));
    if (std::isupper(static_cast<unsigned char>(token[first]))) ++capitalised;
    else if (std::find(small.begin(), small.end(), token.substr(first)) == small.end()) return false;
  }
  return capitalised >= 2 && lower_letter;
}

// A heading or a noun phrase read as a verb without a subject and its object: "Best regards",
// "Cool ambience", "Green Tea". The first word can be an adjective (or every word has a
// capital) and the "object" after it has no determiner: "Clean the room" stays a command.
bool verb_reading_of_a_heading(std::string_view text, const Linkage& linkage, const std::vector<int>& index_of,
                               const LinkageTree& tree) {
  if (tree.words.size() < 2 || !tree.is_verb(0)) return false;
  bool subjectless = false;
  int object = -1;
  for (const auto& link : linkage.links) {
    std::string_view type = link_type(link.label);
    if (linkage.words[link.left].wall && index_of[link.right] == 0 &&
        (link.label.starts_with("Wg") || link.label.starts_with("Wi")))
      subjectless = true;
    if (index_of[link.left] == 0 && type == "O") object = index_of[link.right];
    if (index_of[link.left] == 1 && type.starts_with("D")) return false;
  }
  if (!subjectless || object < 1) return false;
  const TreeWord& noun = tree.words[static_cast<std::size_t>(object)];
  static constexpr std::array<std::string_view, 9> pronouns = {"it", "you", "me", "him", "her", "us", "them", "this", "that"};
  bool pronoun = std::find(pronouns.begin(), pronouns.end(), noun.lower) != pronouns.end() ||
                 (noun.subscript.empty() && !std::isupper(static_cast<unsigned char>(noun.text.front())));
  return !pronoun && (linkage.first_word_adjective || title_case(text));
}

}  // namespace

std::string_view link_type(std::string_view label) {
  std::size_t n = 0;
  while (n < label.size() && label[n] >= 'A' && label[n] <= 'Z') ++n;
  return label.substr(0, n);
}

bool is_be_form(std::string_view w) {
  static constexpr std::array<std::string_view, 11> forms = {"be", "is", "are", "am", "was", "were", "been",
                                                             "being", "'s", "'re", "'m"};
  return std::find(forms.begin(), forms.end(), w) != forms.end();
}
bool is_have_form(std::string_view w) { return w == "have" || w == "has" || w == "had" || w == "having" || w == "'ve" || w == "'d"; }
bool is_do_form(std::string_view w) { return w == "do" || w == "does" || w == "did"; }

bool LinkageTree::is_verb(int word) const {
  if (word < 0 || static_cast<std::size_t>(word) >= words.size()) return false;
  // "don't", "can't": the dictionary gives some negated auxiliaries no part of speech.
  const TreeWord& w = words[static_cast<std::size_t>(word)];
  // "'re", "'ll", "'ve", "'m", "'d" split off a pronoun come without one too.
  static constexpr std::array<std::string_view, 5> contracted = {"'re", "'ll", "'ve", "'m", "'d"};
  return verb_subscript(w.subscript) ||
         (w.subscript.empty() && (w.lower.ends_with("n't") || w.lower.ends_with("n\u2019t") ||
                                  std::find(contracted.begin(), contracted.end(), w.lower) != contracted.end()));
}

bool LinkageTree::has_link(int left, int right, std::string_view prefix) const {
  for (const auto& link : links)
    if (static_cast<int>(link.left) == left && static_cast<int>(link.right) == right && link.label.starts_with(prefix))
      return true;
  return false;
}

LinkageTree build_tree(std::string_view text, const Linkage& linkage) {
  LinkageTree tree;
  std::vector<int> index_of(linkage.words.size(), -1);
  for (std::size_t i = 0; i < linkage.words.size(); ++i) {
    const ParsedWord& parsed = linkage.words[i];
    if (parsed.wall || parsed.end <= parsed.begin || parsed.end > text.size()) continue;
    TreeWord word;
    word.text = std::string(text.substr(parsed.begin, parsed.end - parsed.begin));
    word.lower = to_lower(word.text);
    if (word.lower.starts_with("\u2019")) word.lower.replace(0, 3, "'");  // "’re" as "'re"
    if (word.lower == "n't") word.lower = "not";
    word.subscript = parsed.subscript;
    word.begin = parsed.begin;
    word.end = parsed.end;
    word.unlinked = parsed.unlinked;
    word.punctuation = all_punctuation(word.text);
    // The dictionary may read a colon as "is" ("Slope: 0.12"); it is punctuation all the same.
    if (word.punctuation) word.subscript.clear();
    index_of[i] = static_cast<int>(tree.words.size());
    tree.words.push_back(std::move(word));
  }

  if (verb_reading_of_a_heading(text, linkage, index_of, tree)) tree.words[0].subscript.clear();
  // "Seasonal holiday fares", "Superb pasta", "Our usual spot to meet": a command whose verb has
  // an adjective or a possessive right before it as an opener is a noun phrase.
  static constexpr std::array<std::string_view, 7> possessives = {"my", "your", "our", "their", "his", "her", "its"};
  for (const auto& link : linkage.links) {
    if (!linkage.words[link.left].wall || !(link.label.starts_with("Wi") || link.label.starts_with("Wg"))) continue;
    int verb = index_of[link.right];
    if (verb < 1 || !tree.is_verb(verb)) continue;
    const TreeWord& before = tree.words[static_cast<std::size_t>(verb - 1)];
    bool adjective = before.subscript.starts_with("a") ||
                     std::find(possessives.begin(), possessives.end(), before.lower) != possessives.end() ||
                     (before.subscript.empty() && !before.punctuation && !before.lower.ends_with("ly"));
    // "Kindly send the file": an object with its own determiner keeps the command.
    bool determined_object = std::any_of(linkage.links.begin(), linkage.links.end(), [&](const ParsedLink& object) {
      if (index_of[object.left] != verb || link_type(object.label) != "O") return false;
      return std::any_of(linkage.links.begin(), linkage.links.end(), [&](const ParsedLink& determiner) {
        return determiner.right == object.right && link_type(determiner.label).starts_with("D");
      });
    });
    if (determined_object) continue;
    bool adjective_opener = adjective && std::any_of(linkage.links.begin(), linkage.links.end(), [&](const ParsedLink& other) {
      return index_of[other.right] == verb && index_of[other.left] == verb - 1 && other.label.starts_with("COa");
    });
    if (adjective_opener) tree.words[static_cast<std::size_t>(verb)].subscript.clear();
  }

  std::vector<int> best(tree.words.size(), -1);
  std::vector<ParsedLink> openers;
  std::vector<ParsedLink> clause_links;
  std::vector<ParsedLink> colon_links;
  int wall_target = -1;
  std::vector<bool> question_determined(linkage.words.size(), false);
  for (const auto& link : linkage.links)
    if (link_type(link.label) == "D" && link.label.find('w', 1) != std::string::npos) question_determined[link.right] = true;
  for (const auto& link : linkage.links) {
    bool left_wall = linkage.words[link.left].wall;
    if (left_wall && link.label.starts_with("WV") && index_of[link.right] >= 0 && !tree.words[index_of[link.right]].punctuation)
      wall_target = index_of[link.right];
    int left = index_of[link.left];
    int right = index_of[link.right];
    if (left < 0 || right < 0) continue;
    std::string_view type = link_type(link.label);
    if (tree.words[right].punctuation && (type == "S" || type == "SX")) continue;  // a heading before a colon
    if (tree.words[left].punctuation && (type == "O" || type == "SI")) {
      colon_links.push_back({static_cast<std::size_t>(left), static_cast<std::size_t>(right), link.label});
      continue;
    }
    tree.links.push_back({static_cast<std::size_t>(left), static_cast<std::size_t>(right), link.label});
    if (type == "CO") {
      openers.push_back(tree.links.back());
      continue;
    }
    // "What foods do you eat?", "which camera I should get": the noun a question word
    // determines is the object of the verb, not a noun with a relative clause.
    if (type == "B" && link.label.find('w') == std::string::npos && question_determined[link.left] &&
        tree.is_verb(right)) {
      TreeWord& noun = tree.words[left];
      noun.parent = right;
      noun.relation = Relation::object;
      noun.label = link.label;
      continue;
    }
    if (type == "CV" || (type == "B" && link.label.find('w') == std::string::npos)) {
      clause_links.push_back(tree.links.back());
      continue;
    }
    Reading reading = read_link(link.label, tree.words[left], tree.words[right]);
    if (reading.head == Head::ignore) continue;
    int head = reading.head == Head::left ? left : right;
    int dependent = reading.head == Head::left ? right : left;
    TreeWord& word = tree.words[dependent];
    if (word.parent < 0 || priority(reading.relation) > priority(word.relation)) {
      word.parent = head;
      word.relation = reading.relation;
      word.label = link.label;
    }
  }
  // What follows a colon read as "is" stands beside the heading before it: "Slope: 0.12".
  for (const auto& colon : colon_links) {
    int heading = -1;
    for (const auto& link : linkage.links)
      if (index_of[link.right] == static_cast<int>(colon.left) && index_of[link.left] >= 0 &&
          (link_type(link.label) == "S" || link_type(link.label) == "SX"))
        heading = index_of[link.left];
    TreeWord& word = tree.words[colon.right];
    if (heading < 0 || word.parent >= 0) continue;
    word.parent = heading;
    word.relation = Relation::appositive;
    word.label = colon.label;
  }
  // A clause hangs from its connector (or its noun) by the top of its verb
  // chain: "that he has left" hangs by "has", not by "left".
  std::stable_sort(clause_links.begin(), clause_links.end(), [](const ParsedLink& a, const ParsedLink& b) {
    return link_type(a.label) == "CV" && link_type(b.label) != "CV";
  });
  for (const auto& link : clause_links) {
    int top = static_cast<int>(link.right);
    for (int steps = 0; tree.words[top].relation == Relation::verb_chain && tree.words[top].parent >= 0 && steps < 8; ++steps)
      top = tree.words[top].parent;
    TreeWord& word = tree.words[top];
    if (top == static_cast<int>(link.left)) continue;
    Relation relation = link_type(link.label) == "CV" ? Relation::clause_head : Relation::relative_clause;
    if (word.parent < 0 || priority(relation) > priority(word.relation)) {
      word.parent = static_cast<int>(link.left);
      word.relation = relation;
      word.label = link.label;
    }
  }
  // A second object that names a time is an adverbial: "making an announcement this year"
  // ("give me a few days" keeps its object); so is a lone one, "it announced this week", except
  // after verbs that take a time as their object ("spent last week", "enjoy this weekend").
  static constexpr std::array<std::string_view, 21> time_taking = {
      "spend", "spent", "spends", "spending", "enjoy", "enjoyed", "enjoys", "take", "took", "takes", "need",
      "needed", "needs", "waste", "wasted", "save", "saved", "love", "loved", "like", "liked"};
  for (const auto& link : tree.links) {
    std::string_view sub = std::string_view(link.label).substr(link_type(link.label).size());
    TreeWord& noun = tree.words[link.right];
    bool second = sub.size() >= 2 && sub[1] == 'n';
    bool lone_after_any_verb =
        std::find(time_taking.begin(), time_taking.end(), tree.words[link.left].lower) == time_taking.end();
    if (link_type(link.label) != "O" || !(second || lone_after_any_verb) || !time_noun(noun.lower) ||
        noun.relation != Relation::object || noun.parent != static_cast<int>(link.left))
      continue;
    bool deictic = std::any_of(tree.links.begin(), tree.links.end(), [&](const ParsedLink& other) {
      const std::string& d = tree.words[other.left].lower;
      return other.right == link.right && link_type(other.label) == "D" &&
             (d == "this" || d == "that" || d == "last" || d == "next" || d == "every" || d == "each");
    });
    if (deictic) noun.relation = Relation::adverbial;
  }
  // "said that there was", "I'd post that I have joined": a "that" read as the pronoun object with a
  // subject right after it opens the clause that follows; it is no object of its own.
  for (const auto& link : tree.links) {
    std::size_t after = link.right + 1;
    TreeWord& that = tree.words[link.right];
    if (link_type(link.label) != "O" || that.lower != "that" || that.relation != Relation::object ||
        that.parent != static_cast<int>(link.left) || after >= tree.words.size())
      continue;
    bool subject_after = tree.words[after].lower == "there" ||
                         std::any_of(tree.links.begin(), tree.links.end(), [&](const ParsedLink& other) {
                           std::string_view type = link_type(other.label);
                           return other.left == after && (type == "S" || type == "SF" || type == "SX");
                         });
    if (subject_after) that.relation = Relation::inside;
  }
  // A time of day is never a verb's object: "Posted … at 11:16:00 PM" read with "PM" as the object.
  for (const auto& link : tree.links) {
    TreeWord& noun = tree.words[link.right];
    if (link_type(link.label) == "O" && noun.subscript == "ti" && noun.relation == Relation::object &&
        noun.parent == static_cast<int>(link.left))
      noun.relation = Relation::adverbial;
  }
  // "Thanks" is a greeting, not a verb with an object: "Thanks Nina", "Thanks a lot" ("thank you" keeps its object).
  for (const auto& link : tree.links) {
    TreeWord& word = tree.words[link.right];
    if (link_type(link.label) == "O" && tree.words[link.left].lower == "thanks" && word.relation == Relation::object &&
        word.parent == static_cast<int>(link.left))
      word.relation = Relation::inside;
  }
  // An adverb read as a bare object: "drove home", "rush right out", "enjoyed it so much", "do so".
  static constexpr std::array<std::string_view, 18> adverbs = {
      "home", "back", "right", "so", "much", "alot", "well", "real", "up", "herein", "tonight", "tomorrow",
      "yesterday", "today", "anymore", "somewhere", "anywhere", "everywhere"};
  for (const auto& link : tree.links) {
    TreeWord& word = tree.words[link.right];
    if (link_type(link.label) != "O" || word.relation != Relation::object || word.parent != static_cast<int>(link.left) ||
        std::find(adverbs.begin(), adverbs.end(), word.lower) == adverbs.end())
      continue;
    // Without a determiner or modifier of its own; a phrase after it may follow ("a flight back to town"),
    // except after "much", which is a quantity there ("didn't expect much from it").
    bool bare = std::none_of(tree.links.begin(), tree.links.end(), [&](const ParsedLink& other) {
      return &other != &link && (other.right == link.right || (word.lower == "much" && other.left == link.right));
    });
    if (bare) word.relation = Relation::adverbial;
  }
  // "booked through a travel agent": a particle that is a preposition, with the object
  // after it, is a prepositional phrase ("looked up the word" stays a phrasal verb).
  for (const auto& link : tree.links) {
    std::string_view sub = std::string_view(link.label).substr(link_type(link.label).size());
    if (link_type(link.label) != "O" || sub.size() < 2 || sub[1] != 'n') continue;
    TreeWord& noun = tree.words[link.right];
    if (noun.relation != Relation::object || noun.parent != static_cast<int>(link.left)) continue;
    for (const auto& particle_link : tree.links) {
      TreeWord& particle = tree.words[particle_link.right];
      bool between = particle_link.left == link.left && particle_link.right < link.right;
      if (!between || link_type(particle_link.label) != "K" || !preposition_particle(particle.lower)) continue;
      particle.relation = Relation::adverbial;
      noun.parent = static_cast<int>(particle_link.right);
      noun.relation = Relation::inside;
    }
  }
  // "the fees that they charge": the relative pronoun stands for the object the verb lacks.
  for (const auto& gap : clause_links) {
    std::string_view sub = std::string_view(gap.label).substr(link_type(gap.label).size());
    if (link_type(gap.label) != "B" || sub.find('d') == std::string_view::npos || !tree.is_verb(static_cast<int>(gap.right)))
      continue;
    for (const auto& link : tree.links) {
      if (link.left != gap.left || link_type(link.label) != "R") continue;
      TreeWord& pronoun = tree.words[link.right];
      bool relative = pronoun.lower == "that" || pronoun.lower == "which" || pronoun.lower == "who" || pronoun.lower == "whom";
      if (!relative || pronoun.relation != Relation::relative_pronoun || link.right > gap.right) continue;
      int top = static_cast<int>(gap.right);
      for (int steps = 0; tree.words[top].relation == Relation::verb_chain && tree.words[top].parent >= 0 && steps < 8; ++steps)
        top = tree.words[top].parent;
      // The clause then hangs from its noun, and the pronoun from the verb.
      tree.words[top].parent = static_cast<int>(gap.left);
      tree.words[top].relation = Relation::relative_clause;
      tree.words[top].label = gap.label;
      pronoun.parent = static_cast<int>(gap.right);
      pronoun.relation = Relation::object;
      pronoun.label = gap.label;
    }
  }
  // An opener ("Running every day, he ...") modifies the verb of the subject it precedes.
  for (const auto& link : openers) {
    TreeWord& opener = tree.words[link.left];
    if (opener.parent >= 0) continue;
    const TreeWord& subject = tree.words[link.right];
    opener.parent = subject.relation == Relation::subject && subject.parent >= 0 ? subject.parent
                                                                                  : static_cast<int>(link.right);
    opener.relation = Relation::adverbial;
    opener.label = link.label;
  }
  // Break any cycle the readings above could make.
  for (std::size_t start = 0; start < tree.words.size(); ++start) {
    std::vector<bool> seen(tree.words.size(), false);
    int at = static_cast<int>(start);
    while (at >= 0) {
      if (seen[at]) {
        tree.words[at].parent = -1;
        tree.words[at].relation = Relation::none;
        break;
      }
      seen[at] = true;
      at = tree.words[at].parent;
    }
  }
  for (std::size_t i = 0; i < tree.words.size(); ++i)
    if (tree.words[i].parent >= 0) tree.words[tree.words[i].parent].children.push_back(static_cast<int>(i));

  if (wall_target >= 0) {
    tree.has_wall_verb = true;
    int top = wall_target;
    while (tree.words[top].parent >= 0 && tree.words[top].relation == Relation::verb_chain) top = tree.words[top].parent;
    tree.main_verb = top;
  }
  return tree;
}

}  // namespace parsolet::engine
