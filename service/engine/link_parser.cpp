/*
 * Parses English text with the Link Grammar library and copies the results into plain structs that
 * hold no library pointers. Opening loads the dictionary once, and the parser object keeps it
 * until destruction. Each parse splits the text, looks for linkages that use every word, and
 * retries with words left out only if none exist and time remains. The linkages found are then
 * read one by one, with those that break post-processing rules held back as a fallback. A mutex
 * lets one parse at a time use the shared dictionary.
 */
#include "engine/link_parser.hpp"

#include <link-grammar/dict-api.h>
#include <link-grammar/dict-structures.h>
#include <link-grammar/link-includes.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace parsolet::engine {
namespace {

// The parser reports through this handler only; nothing reaches stdout or stderr.
void discard_message(lg_errinfo*, void*) {}

// Called at the start of both open and parse, because the thread that parses need not be the one
// that opened the dictionary.
void quiet_this_thread() {
  lg_error_set_handler(discard_message, nullptr);
  lg_error_clearall();
}

// These deleters let unique_ptr call the library's own release functions, so early returns and
// skipped linkages free their handles too.
struct OptionsDeleter {
  void operator()(Parse_Options_s* options) const { parse_options_delete(options); }
};
struct SentenceDeleter {
  void operator()(Sentence_s* sentence) const { sentence_delete(sentence); }
};
struct LinkageDeleter {
  void operator()(Linkage_s* linkage) const { linkage_delete(linkage); }
};

// Takes what follows the last dot: "run.v-d" gives "v-d". A null word, a leading or trailing dot,
// or a tail with other characters such as capitals gives an empty string.
std::string subscript_of(const char* word) {
  std::string_view text = word ? word : "";
  std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= text.size()) return {};
  std::string_view tail = text.substr(dot + 1);
  bool plain = std::all_of(tail.begin(), tail.end(),
                           [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '#'; });
  return plain ? std::string(tail) : std::string();
}

// Copies everything needed out of the linkage, so the caller may delete it straight afterwards.
Linkage read_linkage(Linkage_s* linkage, std::size_t rank) {
  Linkage out;
  out.rank = rank;
  out.disjunct_cost = linkage_disjunct_cost(linkage);
  int word_count = linkage_get_num_words(linkage);
  for (int i = 0; i < word_count; ++i) {
    ParsedWord word;
    const char* text = linkage_get_word(linkage, i);
    std::string_view shown = text ? text : "";
    word.wall = shown == "LEFT-WALL" || shown == "RIGHT-WALL";
    // The library puts brackets around a word it left out of the linkage; such a word gets no
    // subscript.
    word.unlinked = shown.size() > 2 && shown.front() == '[' && shown.back() == ']';
    word.subscript = word.unlinked ? std::string() : subscript_of(text);
    // Negative offsets become 0 before the cast, since -1 would otherwise turn into a huge size_t.
    // The check after them keeps end from falling below begin.
    word.begin = static_cast<std::size_t>(std::max(0, static_cast<int>(linkage_get_word_byte_start(linkage, i))));
    word.end = static_cast<std::size_t>(std::max(0, static_cast<int>(linkage_get_word_byte_end(linkage, i))));
    if (word.end < word.begin) word.end = word.begin;
    out.words.push_back(std::move(word));
  }
  int link_count = linkage_get_num_links(linkage);
  for (int i = 0; i < link_count; ++i) {
    ParsedLink link;
    link.left = static_cast<std::size_t>(linkage_get_link_lword(linkage, i));
    link.right = static_cast<std::size_t>(linkage_get_link_rword(linkage, i));
    const char* label = linkage_get_link_label(linkage, i);
    link.label = label ? label : "";
    // Both ends of a stored link are valid indexes into words; a negative index, cast to a huge
    // value, is dropped here as well.
    if (link.left < out.words.size() && link.right < out.words.size()) out.links.push_back(std::move(link));
  }
  return out;
}

// Whether the dictionary has an adjective reading ("cool.a", "best.a-s") for the
// first word of `text`.
bool first_word_adjective(Dictionary dictionary, std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && !std::isalpha(static_cast<unsigned char>(text[begin]))) ++begin;
  std::size_t end = begin;
  while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
  // The word must end at a space or at the end of the text, so "Cool," and "Well-known" give
  // false.
  if (end == begin || (end < text.size() && text[end] != ' ')) return false;
  std::string word(text.substr(begin, end - begin));
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool adjective = false;
  Dict_node* entries = dictionary_lookup_list(dictionary, word.c_str());
  for (Dict_node* entry = entries; entry != nullptr && !adjective; entry = entry->right) {
    // Entries read "word", a subscript mark, then the subscript.
    std::string_view name = entry->string ? entry->string : "";
    // The name must hold the word, one mark character and at least one subscript character: for
    // "cool" that is 4 + 2 = 6.
    if (!name.starts_with(word) || name.size() < word.size() + 2) continue;
    std::string_view subscript = name.substr(word.size() + 1);
    adjective = subscript == "a" || subscript.starts_with("a-");
  }
  // The views in the loop point into these entries, so the list is freed only after the last
  // comparison.
  free_lookup_list(dictionary, entries);
  return adjective;
}

}  // namespace

// On failure returns null and fills error; on success error is left untouched and the new parser
// owns the dictionary.
std::unique_ptr<LinkParser> LinkParser::open(std::string& error, ParserLimits limits) {
  quiet_this_thread();
  Dictionary dictionary = dictionary_create_lang("en");
  if (dictionary == nullptr) {
    error = "the English Link Grammar dictionary could not be opened";
    return nullptr;
  }
  return std::unique_ptr<LinkParser>(new LinkParser(dictionary, limits));
}

LinkParser::~LinkParser() { dictionary_delete(static_cast<Dictionary>(dictionary_)); }

ParseOutcome LinkParser::parse(std::string_view text) {
  std::lock_guard lock(mutex_);
  quiet_this_thread();
  ParseOutcome outcome;
  // Declared before the sentence, so it is destroyed after it; each linkage goes earlier still, at
  // the end of its loop turn.
  std::unique_ptr<Parse_Options_s, OptionsDeleter> options(parse_options_create());
  Parse_Options opts = options.get();
  parse_options_set_verbosity(opts, 0);
  parse_options_set_spell_guess(opts, 0);
  parse_options_set_linkage_limit(opts, limits_.linkage_limit);
  parse_options_set_max_parse_time(opts, limits_.seconds_per_pass);
  parse_options_set_islands_ok(opts, false);
  // With both null counts at 0, the first pass accepts only linkages that use every word.
  parse_options_set_min_null_count(opts, 0);
  parse_options_set_max_null_count(opts, 0);

  // The library needs a null-terminated string, which a string_view does not promise.
  std::string input(text);
  std::unique_ptr<Sentence_s, SentenceDeleter> sentence(sentence_create(input.c_str(), static_cast<Dictionary>(dictionary_)));
  if (!sentence || sentence_split(sentence.get(), opts) < 0) return outcome;
  // The clock starts after splitting, so it measures the parse alone. With seconds_per_pass at 4,
  // the threshold is 500 * 4 = 2000 ms.
  auto started = std::chrono::steady_clock::now();
  sentence_parse(sentence.get(), opts);
  // A first pass that took half its time leaves no room for a second: report it as out of time.
  outcome.timed_out = parse_options_timer_expired(opts) ||
                      std::chrono::steady_clock::now() - started > std::chrono::milliseconds(500 * limits_.seconds_per_pass);
  // Read before any second pass, so linkages_found stays 0 when the candidates come from the pass
  // that leaves words out.
  int found = sentence_num_linkages_found(sentence.get());
  outcome.linkages_found = static_cast<std::size_t>(std::max(0, found));
  if (found <= 0 && !outcome.timed_out) {
    // No complete linkage: let the parser leave out as few words as it must.
    parse_options_reset_resources(opts);
    // Starts at 1 because 0 has just been tried. The reset before it restarts the timer, giving
    // this pass its own time allowance.
    parse_options_set_min_null_count(opts, 1);
    parse_options_set_max_null_count(opts, sentence_length(sentence.get()));
    sentence_parse(sentence.get(), opts);
    outcome.timed_out = outcome.timed_out || parse_options_timer_expired(opts);
  }
  outcome.null_count = static_cast<std::size_t>(std::max(0, sentence_null_count(sentence.get())));
  int available = std::max(0, sentence_num_linkages_post_processed(sentence.get()));
  std::size_t limit = std::min<std::size_t>(limits_.max_candidates, static_cast<std::size_t>(available));
  std::vector<Linkage> with_violations;
  // Looks past the limit to make up for violating linkages, but not through all of them: with
  // max_candidates 5 and 100 available, it scans at most 20.
  std::size_t scan = std::min<std::size_t>(static_cast<std::size_t>(available), limit * 4);
  for (std::size_t i = 0; i < scan && outcome.candidates.size() < limit; ++i) {
    std::unique_ptr<Linkage_s, LinkageDeleter> linkage(linkage_create(static_cast<LinkageIdx>(i), sentence.get(), opts));
    if (!linkage) continue;
    bool violates = sentence_num_violations(sentence.get(), static_cast<LinkageIdx>(i)) > 0;
    if (violates) {
      // The rank is the library's index, so ranks have gaps where linkages were skipped.
      if (with_violations.size() < limit) with_violations.push_back(read_linkage(linkage.get(), i));
      continue;
    }
    outcome.candidates.push_back(read_linkage(linkage.get(), i));
  }
  // Violating linkages are returned only when the scan met no other kind, so the two are never
  // mixed.
  if (outcome.candidates.empty()) outcome.candidates = std::move(with_violations);
  bool adjective = first_word_adjective(static_cast<Dictionary>(dictionary_), text);
  // The flag depends on the text alone, so one lookup serves all candidates.
  for (auto& candidate : outcome.candidates) candidate.first_word_adjective = adjective;
  return outcome;
}

}  // namespace parsolet::engine
