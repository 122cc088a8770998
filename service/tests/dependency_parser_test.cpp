/*
 * Holds the dependency parser to its real trained model and to the treebank's dev split, from
 * opening the file to heads, tags and lemmas. One parser and one model file are loaded on first
 * use and then only read, so the tests that share them can run in any order. Damaged models are
 * the real file's bytes cut or altered, often by splitting off the JSON header, editing it and
 * joining the parts again. The tree decoders are compared with an exhaustive search over small
 * random scores, apart from the model.
 */
#include "engine/parser/conllu.hpp"
#include "engine/parser/dependency_parser.hpp"
#include "engine/parser/model_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace parsolet::engine {
namespace {

// Both paths are macros the build must define as strings: the model file, and the directory that
// holds en_ewt-ud-dev.conllu.
const std::string model_path = PARSOLET_PARSER_MODEL;
const std::string treebank_dir = PARSOLET_TREEBANK_DIR;

// Binary mode keeps the model's bytes as they are on every platform. A file that cannot be opened
// gives an empty string and no error, so callers check what they got.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The parser of the real model, loaded once for the whole program.
const DependencyParser* shared_parser() {
  // The static's initialiser runs once, even with several threads. If the model does not open, the
  // failure is recorded in the test that asked first and later callers just get nullptr, which is
  // why each test asserts on the pointer.
  static const std::unique_ptr<DependencyParser> parser = [] {
    std::string error;
    auto p = DependencyParser::open(model_path, error);
    if (!p) ADD_FAILURE() << error;
    return p;
  }();
  return parser.get();
}

// Loaded beside the parser so that the lemma tests can compare the parser's answers with the table
// in the file's own header.
const ModelFile* shared_model_file() {
  static const std::optional<ModelFile> file = [] {
    std::string error;
    auto f = ModelFile::load(model_path, error);
    if (!f) ADD_FAILURE() << error;
    return f;
  }();
  return file ? &*file : nullptr;
}

// ---- loading ------------------------------------------------------------------

TEST(ParserModel, OpensTheTrainedModel) {
  // Starts non-empty so that the test also shows that a successful open clears the message.
  std::string error = "stale";
  auto parser = DependencyParser::open(model_path, error);
  ASSERT_NE(parser, nullptr) << error;
  EXPECT_EQ(error, "");
  EXPECT_NE(std::find(parser->upos_tags().begin(), parser->upos_tags().end(), "NOUN"), parser->upos_tags().end());
  EXPECT_NE(std::find(parser->relations().begin(), parser->relations().end(), "root"), parser->relations().end());
}

// The table covers zero, normal numbers, the largest finite value, subnormals of both signs and
// infinity. For 0x3555 the exponent field is 13 and the fraction 341, so the value is (1 +
// 341/1024) * 2^(13-15) = 0.333251953125. With an exponent field of 0, as in 0x83ff, there is no
// implicit 1: the value is -1023 * 2^-24.
TEST(ParserModel, WidensHalfPrecisionExactly) {
  struct Case {
    unsigned short half;
    float value;
  };
  for (const Case& c : {Case{0x0000, 0.0f}, Case{0x3c00, 1.0f}, Case{0xc000, -2.0f}, Case{0x7bff, 65504.0f},
                        Case{0x3555, 0.333251953125f}, Case{0x0001, std::ldexp(1.0f, -24)},
                        Case{0x83ff, -std::ldexp(1023.0f, -24)}, Case{0x0400, std::ldexp(1.0f, -14)},
                        Case{0x7c00, std::numeric_limits<float>::infinity()}})
    EXPECT_EQ(half_to_float(c.half), c.value) << std::hex << c.half;
  // NaN is unequal even to itself and -0.0 equals 0.0, so neither can be checked by the table's
  // comparison.
  EXPECT_TRUE(std::isnan(half_to_float(0x7e00)));
  EXPECT_TRUE(std::signbit(half_to_float(0x8000)));
}

// The file split into its JSON header and its tensor bytes, and put back together.
struct SplitModel {
  nlohmann::json header;
  std::string data;
};

// The layout is the magic, an eight-byte length with the low byte first, the JSON header of that
// length, then the tensor bytes. Reading from byte 7 down to 0 puts the last byte first: 2c 01
// followed by zeros gives 0x012c = 300. It does no bounds checks of its own and needs an intact
// model.
SplitModel split_model(const std::string& bytes) {
  const std::size_t start = parser_model_magic.size() + 8;
  std::uint64_t length = 0;
  // Without the cast to unsigned char, a byte of 0x80 or more would be sign-extended where char is
  // signed and would set all the higher bits of the length.
  for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(bytes[parser_model_magic.size() + i]);
  return {nlohmann::json::parse(bytes.substr(start, length)), bytes.substr(start + length)};
}

// The length is written anew from the dumped header, so an edit that makes the header longer or
// shorter still gives a consistent file, and the edit is the only damage in it. The tensor bytes
// may move within the file, but they stay the same relative to their own start.
std::string join_model(const SplitModel& m) {
  const std::string header = m.header.dump();
  std::string out(parser_model_magic);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((static_cast<std::uint64_t>(header.size()) >> (8 * i)) & 0xff));
  return out + header + m.data;
}

std::string with_header(const std::string& bytes, const std::function<void(nlohmann::json&)>& edit) {
  SplitModel m = split_model(bytes);
  edit(m.header);
  return join_model(m);
}

// Returns a reference into the header, so that an assignment to the result changes the header
// itself. Throwing on an unknown name keeps a damage from silently leaving the model intact.
nlohmann::json& tensor_entry(nlohmann::json& header, const std::string& name) {
  for (auto& t : header["tensors"])
    if (t["name"] == name) return t;
  throw std::runtime_error("no tensor " + name);
}

struct Damage {
  // Serves as the test's name suffix and as the file's name, so it must be unique and made of
  // letters, digits and underscores.
  const char* name;
  std::function<std::string(const std::string&)> apply;
  const char* complaint;  // a piece of the error message
};

// Each case starts again from the intact file and breaks one thing, so the complaint can be tied
// to it. In header_length_past_end the highest length byte becomes 0x40, which makes the length at
// least 2^62, far beyond any file; the reader has to notice this without overflowing when it adds
// the length to a position.
const std::vector<Damage>& damages() {
  static const std::vector<Damage> all = {
      {"empty", [](const std::string&) { return std::string(); }, "magic"},
      {"wrong_magic", [](std::string b) { b[0] = 'Q'; return b; }, "magic"},
      {"cut_in_magic", [](const std::string& b) { return b.substr(0, 7); }, "magic"},
      {"cut_in_header_length", [](const std::string& b) { return b.substr(0, parser_model_magic.size() + 3); },
       "header length"},
      {"header_length_past_end",
       [](std::string b) { b[parser_model_magic.size() + 7] = '\x40'; return b; }, "longer"},
      {"cut_in_header", [](const std::string& b) { return b.substr(0, parser_model_magic.size() + 8 + 100); },
       "longer"},
      {"header_not_json", [](std::string b) { b[parser_model_magic.size() + 8] = 'x'; return b; }, "JSON"},
      {"cut_in_tensors", [](const std::string& b) { return b.substr(0, b.size() - 1); }, "past the end"},
      {"half_the_tensors", [](const std::string& b) { return b.substr(0, b.size() - b.size() / 4); },
       "past the end"},
      {"bytes_appended", [](const std::string& b) { return b + "junk"; }, "follow the last tensor"},
      {"value_not_finite",
       [](const std::string& b) {
         SplitModel m = split_model(b);
         // With the low byte first these two bytes are 0x7c00, infinity in half precision, placed
         // in the first value of the tensor data.
         m.data[0] = '\x00', m.data[1] = '\x7c';
         return join_model(m);
       },
       "not finite"},
      {"tensor_missing",
       [](const std::string& b) {
         return with_header(b, [](nlohmann::json& h) {
           auto& list = h["tensors"];
           for (auto it = list.begin(); it != list.end(); ++it)
             if ((*it)["name"] == "arc_weight") {
               list.erase(it);
               // Erasing invalidates the iterator, so the loop must not go on after it.
               break;
             }
         });
       },
       "arc_weight"},
      {"tensor_reshaped",
       [](const std::string& b) {
         return with_header(b, [](nlohmann::json& h) {
           // Half the columns are declared while the bytes stay as they were, so the refusal has
           // to come from the shape and name this tensor.
           auto& shape = tensor_entry(h, "lstm.weight_hh_l1")["shape"];
           shape[1] = shape[1].get<int>() / 2;
         });
       },
       "lstm.weight_hh_l1"},
      {"offset_past_end",
       [](const std::string& b) {
         // An offset equal to the data's size is the first one with no byte behind it, the nearest
         // case past the end.
         const std::size_t data_size = split_model(b).data.size();
         return with_header(b, [&](nlohmann::json& h) { tensor_entry(h, "word.weight")["offset"] = data_size; });
       },
       "past the end"},
      {"negative_offset",
       [](const std::string& b) {
         // Taken as an unsigned 64-bit number, -2 would become 2^64 - 2, and adding a size to that
         // could wrap round to a small position.
         return with_header(b, [](nlohmann::json& h) { tensor_entry(h, "conv.bias")["offset"] = -2; });
       },
       "offset"},
      {"tensor_unknown",
       [](const std::string& b) {
         return with_header(b, [](nlohmann::json& h) {
           // One value at offset 0 lies within the data, so nothing but the name is wrong with
           // this entry.
           h["tensors"].push_back({{"name", "extra.weight"}, {"shape", {1}}, {"offset", 0}});
         });
       },
       "extra.weight"},
      {"vocabulary_short",
       [](const std::string& b) { return with_header(b, [](nlohmann::json& h) { h["words"].erase(h["words"].size() - 1); }); },
       "word.weight"},
      {"labels_not_strings",
       [](const std::string& b) { return with_header(b, [](nlohmann::json& h) { h["labels"][0] = 5; }); }, "labels"},
      {"sizes_missing", [](const std::string& b) { return with_header(b, [](nlohmann::json& h) { h.erase("sizes"); }); },
       "sizes"},
      {"not_float16",
       [](const std::string& b) { return with_header(b, [](nlohmann::json& h) { h["format"] = "float32"; }); },
       "float16"},
      {"lexicon_missing",
       [](const std::string& b) { return with_header(b, [](nlohmann::json& h) { h.erase("lexicon"); }); },
       "lexicon"},
      {"lexicon_entry_too_wide",
       [](const std::string& b) {
         // The value needs 41 bits, so a reader that narrowed it to 32 would see 0 and accept it.
         // The 64-bit 1 is needed because shifting a 32-bit int by 40 is undefined.
         return with_header(b, [](nlohmann::json& h) { h["lexicon"]["the"] = std::uint64_t{1} << 40; });
       },
       "lexicon entry of the"},
      {"lexicon_features_too_many",
       [](const std::string& b) {
         return with_header(b, [](nlohmann::json& h) {
           for (int i = 0; i < 40; ++i) h["lexicon_features"].push_back("extra");
         });
       },
       "lexicon features"},
  };
  return all;
}

// GoogleTest finds this by the argument's namespace. Without it, a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const Damage& damage, std::ostream* os) { *os << damage.name; }

class DamagedModel : public testing::TestWithParam<Damage> {};

TEST_P(DamagedModel, IsRefusedWithAReason) {
  // Static, so that the cases run in one process read the model once.
  static const std::string real = read_file(model_path);
  // An unreadable model comes back as an empty string, and several damages index into the bytes,
  // so the test stops here before applying one.
  ASSERT_GT(real.size(), 1000u);
  const auto dir = std::filesystem::path(testing::TempDir()) / "parsolet-damaged-models";
  std::filesystem::create_directories(dir);
  // One file for each damage, so that cases run at the same time in separate processes do not
  // overwrite each other's.
  const auto path = (dir / (std::string(GetParam().name) + ".bin")).string();
  {
    // The block closes the stream, which flushes the bytes before the parser opens the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string damaged = GetParam().apply(real);
    out.write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
  }
  std::string error;
  EXPECT_EQ(DependencyParser::open(path, error), nullptr);
  // Being refused is not enough: the message must fit the damage, or a model rejected for some
  // other reason would pass.
  EXPECT_NE(error.find(GetParam().complaint), std::string::npos) << error;
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedModel, testing::ValuesIn(damages()),
                         [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST(ParserModel, MissingFileIsAnError) {
  std::string error;
  EXPECT_EQ(DependencyParser::open(model_path + ".absent", error), nullptr);
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

// ---- trees ----------------------------------------------------------------------

// The best single-rooted tree, projective or any, by trying every head assignment (small n only).
double brute_force_best(const std::vector<double>& score, std::size_t n, bool projective) {
  // Word d has its head in parent[d]. Index 0 stands for the artificial root and its entry stays
  // 0.
  std::vector<std::size_t> parent(n, 0);
  double best = -std::numeric_limits<double>::infinity();
  while (true) {
    if (is_single_rooted_tree(parent) && (!projective || is_projective(parent))) {
      double total = 0;
      // Row d of the score matrix belongs to the dependent and the column to its head, the layout
      // the decoders take as well.
      for (std::size_t d = 1; d < n; ++d) total += score[d * n + parent[d]];
      best = std::max(best, total);
    }
    // Counts up like an odometer whose digits are the heads of words 1 to n-1. For n = 3, {0,2,0}
    // overflows at word 1, which goes back to 0 and carries into word 2, giving {0,0,1}. Once the
    // carry runs past the last word, all n^(n-1) assignments have been tried, 117649 of them for n
    // = 7.
    std::size_t d = 1;
    while (d < n && ++parent[d] == n) parent[d++] = 0;
    if (d == n) return best;
  }
}

struct Decoder {
  const char* name;
  std::vector<std::size_t> (*decode)(const std::vector<double>&, std::size_t);
  // Chooses which trees the exhaustive search may use, so that each decoder is compared with the
  // best of its own kind.
  bool projective;
};

class TreeDecoders : public testing::TestWithParam<Decoder> {};

TEST_P(TreeDecoders, FindTheBestSingleRootedTree) {
  // The fixed seed gives each decoder the same scores and makes a failure repeatable.
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 3.0);
  std::size_t crossing = 0;  // trees the unrestricted decoder returned with crossing arcs
  for (std::size_t n = 2; n <= 7; ++n) {
    for (int round = 0; round < 60; ++round) {
      // Row 0 and the diagonal are filled with noise too. No valid tree uses them, so a decoder
      // must not let them influence its choice.
      std::vector<double> score(n * n);
      for (auto& s : score) s = noise(random);
      // Half the rounds favour the root strongly, so the best heads hang many words on it.
      if (round % 2 == 0)
        for (std::size_t d = 1; d < n; ++d) score[d * n] += 8.0;
      const auto tree = GetParam().decode(score, n);
      ASSERT_EQ(tree.size(), n);
      ASSERT_TRUE(is_single_rooted_tree(tree)) << "n " << n << " round " << round;
      if (GetParam().projective) {
        EXPECT_TRUE(is_projective(tree)) << testing::PrintToString(tree);
      }
      crossing += !is_projective(tree);
      double total = 0;
      for (std::size_t d = 1; d < n; ++d) total += score[d * n + tree[d]];
      // Totals are compared instead of trees, so another tree with an equally good score would
      // also be right.
      EXPECT_NEAR(total, brute_force_best(score, n, GetParam().projective), 1e-9) << "n " << n << " round " << round;
    }
  }
  // Random scores make crossing arcs the best choice now and then.
  if (!GetParam().projective) {
    // Without a single crossing tree, the test could not tell the unrestricted decoder from one
    // that returns projective trees alone.
    EXPECT_GT(crossing, 0u);
  }
}

void PrintTo(const Decoder& decoder, std::ostream* os) { *os << decoder.name; }

INSTANTIATE_TEST_SUITE_P(Both, TreeDecoders,
                         testing::Values(Decoder{"chu_liu_edmonds", maximum_spanning_tree, false},
                                         Decoder{"eisner", best_projective_tree, true}),
                         [](const testing::TestParamInfo<Decoder>& info) { return std::string(info.param.name); });

TEST(TreeShape, IsRecognised) {
  struct Case {
    std::vector<std::size_t> parent;
    bool tree;
    bool projective;
  };
  // Entry i is the head of word i. In {0,3,4,0,3}, word 1 hangs on 3 and word 2 on 4, and the
  // spans 1-3 and 2-4 overlap without one containing the other, so the arcs cross. {0,1} is a word
  // that is its own head, and {0,0,5} has a head beyond the last word, which must be rejected and
  // not followed.
  for (const Case& c : {Case{{0, 0}, true, true}, Case{{0, 0, 1, 2}, true, true}, Case{{0, 2, 0, 2}, true, true},
                        Case{{0, 3, 4, 0, 3}, true, false} /* 1<-3 crosses 2<-4 */,
                        Case{{0, 0, 4, 1, 1}, true, false} /* 2<-4 crosses 1->3 */,
                        Case{{0, 2, 0, 2, 2}, true, true}, Case{{0, 0, 0}, false, true} /* two on the root */,
                        Case{{0, 2, 1}, false, false} /* no root */,
                        Case{{0, 0, 3, 2}, false, true} /* a cycle beside the root */, Case{{0, 1}, false, false},
                        Case{{0, 0, 5}, false, false}}) {
    EXPECT_EQ(is_single_rooted_tree(c.parent), c.tree) << testing::PrintToString(c.parent);
    // Projectivity is checked for trees alone, so the third value has no effect in the other
    // cases.
    if (c.tree) {
      EXPECT_EQ(is_projective(c.parent), c.projective) << testing::PrintToString(c.parent);
    }
  }
}

// The size reached so far picks the next word, so three words repeated to a count of 4 end on the
// first again. The pattern must not be empty unless count is 0, since its size is the divisor.
std::vector<std::string> repeated(const std::vector<std::string>& pattern, std::size_t count) {
  std::vector<std::string> out;
  while (out.size() < count) out.push_back(pattern[out.size() % pattern.size()]);
  return out;
}

struct OddInput {
  const char* name;
  std::vector<std::string> words;
};

void PrintTo(const OddInput& input, std::ostream* os) { *os << input.name; }

class OddInputs : public testing::TestWithParam<OddInput> {};

TEST_P(OddInputs, GiveOneWellFormedTree) {
  const DependencyParser* parser = shared_parser();
  ASSERT_NE(parser, nullptr);
  const auto& words = GetParam().words;
  for (const TreeDecoding decoding : {TreeDecoding::projective, TreeDecoding::any}) {
    const bool projective = decoding == TreeDecoding::projective;
    const auto parsed = parser->parse(words, decoding);
    // Must hold before the loops below, because a refused input comes back as an empty vector.
    ASSERT_EQ(parsed.size(), words.size());
    // Heads count words from 1 and use 0 for the root, while parsed counts from 0. Word i
    // therefore goes to entry i + 1 and its head is copied unchanged.
    std::vector<std::size_t> parent(words.size() + 1, 0);
    std::size_t roots = 0;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      const ParserWord& w = parsed[i];
      parent[i + 1] = w.head;
      // Holds in both directions: the word on the root is labelled root, and no other word is.
      EXPECT_EQ(w.relation == "root", w.head == 0) << i;
      roots += w.head == 0;
      EXPECT_GT(w.head_probability, 0.0f);
      EXPECT_LE(w.head_probability, 1.0f);
      EXPECT_GT(w.relation_probability, 0.0f);
      EXPECT_LE(w.relation_probability, 1.0f);
      EXPECT_NE(std::find(parser->upos_tags().begin(), parser->upos_tags().end(), w.upos), parser->upos_tags().end());
      EXPECT_NE(std::find(parser->xpos_tags().begin(), parser->xpos_tags().end(), w.xpos), parser->xpos_tags().end());
    }
    EXPECT_EQ(roots, 1u);
    EXPECT_TRUE(is_single_rooted_tree(parent)) << testing::PrintToString(parent);
    if (projective) {
      EXPECT_TRUE(is_projective(parent)) << testing::PrintToString(parent);
    }
  }
}

// The literal in malformed_utf8 is split after \x80 because b is a hexadecimal digit and would
// otherwise become part of the escape. The longest input has exactly max_words words, the last
// length that is still parsed; RefusesNothingAndTooMuch takes one more.
INSTANTIATE_TEST_SUITE_P(
    Inputs, OddInputs,
    testing::Values(
        OddInput{"one_word", {"Hello"}}, OddInput{"one_punctuation", {"."}},
        OddInput{"punctuation_only", {"!", "?", ",", "...", ";", "--", "(", ")"}},
        OddInput{"non_ascii", {"Zoë", "naïve", "Straße", "café", "ΑΘΗΝΑ", "Москва", "日本語", "🙂", "façade"}},
        OddInput{"digits", {"1984", "3.14", "12:30", "+44", "٣", "²", "$", "2,000,000", "1st"}},
        OddInput{"malformed_utf8", {"a\x80" "b", "\xff\xfe", "\xe2\x82", "ok"}},
        OddInput{"empty_and_long_words", {"", std::string(300, 'x'), "then", std::string(25, 'y')}},
        OddInput{"all_the_same", repeated({"the"}, 30)},
        OddInput{"a_hundred_and_fifty", repeated({"The", "cat", "sat", "on", "the", "mat", "and", "purred", ","}, 150)},
        OddInput{"the_longest_allowed", repeated({"Dogs", "bark", "."}, DependencyParser::max_words)}),
    [](const testing::TestParamInfo<OddInput>& info) { return std::string(info.param.name); });

// No words and too many words both give an empty result, so a caller can tell them apart only by
// the size of its input.
TEST(Parse, RefusesNothingAndTooMuch) {
  const DependencyParser* parser = shared_parser();
  ASSERT_NE(parser, nullptr);
  EXPECT_TRUE(parser->parse({}).empty());
  EXPECT_TRUE(parser->parse(repeated({"word"}, DependencyParser::max_words + 1)).empty());
}

// ---- accuracy -------------------------------------------------------------------------

std::vector<std::string> forms(const ConlluSentence& sentence) {
  std::vector<std::string> out;
  for (const auto& w : sentence.words) out.push_back(w.form);
  return out;
}

TEST(Parse, IsAccurateOnTheDevSplit) {
  const DependencyParser* parser = shared_parser();
  ASSERT_NE(parser, nullptr);
  // Asking for exactly 400 sentences back also catches a missing or shortened treebank file, which
  // would otherwise leave too little to measure.
  const auto sentences = read_conllu(treebank_dir + "/en_ewt-ud-dev.conllu", 400);
  ASSERT_EQ(sentences.size(), 400u);
  std::size_t total = 0, heads = 0, tags = 0;
  for (const auto& sentence : sentences) {
    // The parser is given the treebank's own words, so entry i means the same word on both sides
    // and no tokenizer error enters the figures.
    const auto parsed = parser->parse(forms(sentence));
    ASSERT_EQ(parsed.size(), sentence.words.size());
    for (std::size_t i = 0; i < sentence.words.size(); ++i) {
      ++total;
      // Just the head is compared, so a right head with a wrong relation still counts: 80 right
      // heads among 100 words give 0.80, which just passes.
      heads += parsed[i].head == sentence.words[i].head;
      tags += parsed[i].upos == sentence.words[i].upos;
    }
  }
  const double uas = static_cast<double>(heads) / static_cast<double>(total);
  const double upos = static_cast<double>(tags) / static_cast<double>(total);
  RecordProperty("uas", std::to_string(uas));
  RecordProperty("upos", std::to_string(upos));
  EXPECT_GE(uas, 0.80);
  EXPECT_GE(upos, 0.90);
}

// Words the treebank never showed get their part of speech from the dictionary's lexicon as well:
// on the dev split's words outside the model's vocabulary, the tagger is right more often with the
// lexicon than with the same model's lexicon emptied (measured: 0.826 against 0.812). Lexicon
// inputs misread, misplaced among the inputs or keyed differently from training lose that.
TEST(Parse, TagsUnseenWordsFromTheLexicon) {
  const DependencyParser* parser = shared_parser();
  ASSERT_NE(parser, nullptr);
  SplitModel bare = split_model(read_file(model_path));
  ASSERT_TRUE(bare.header.contains("lexicon")) << "the model has no lexicon inputs";
  std::unordered_set<std::string> vocabulary;
  for (const auto& word : bare.header.at("words")) vocabulary.insert(word.get<std::string>());
  // The keys stay and each entry's bits become 0, so the copy keeps the header's structure and
  // differs from the real model in its lexicon values alone.
  for (auto& [key, bits] : bare.header["lexicon"].items()) bits = 0;
  const auto path = (std::filesystem::path(testing::TempDir()) / "parsolet-bare-lexicon.bin").string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = join_model(bare);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string error;
  const auto without = DependencyParser::open(path, error);
  // Removed before the assertion, which would leave the test and the file behind if the model did
  // not open.
  std::filesystem::remove(path);
  ASSERT_NE(without, nullptr) << error;

  std::size_t unseen = 0, with_right = 0, without_right = 0;
  for (const auto& sentence : read_conllu(treebank_dir + "/en_ewt-ud-dev.conllu", 2000)) {
    const auto a = parser->parse(forms(sentence)), b = without->parse(forms(sentence));
    ASSERT_EQ(a.size(), sentence.words.size());
    for (std::size_t i = 0; i < sentence.words.size(); ++i) {
      // The lookup uses the same key as the vocabulary, lower-cased and with digits folded. A new
      // number such as 1987 is therefore not unseen if the vocabulary holds 0000.
      if (vocabulary.count(parser_word_key(sentence.words[i].form))) continue;
      ++unseen;
      with_right += a[i].upos == sentence.words[i].upos;
      without_right += b[i].upos == sentence.words[i].upos;
    }
  }
  // With more than 300 words, one changed tag moves a share by less than 0.0034, well under the
  // margin required below.
  ASSERT_GT(unseen, 300u);
  const double with = static_cast<double>(with_right) / static_cast<double>(unseen);
  const double bare_share = static_cast<double>(without_right) / static_cast<double>(unseen);
  RecordProperty("unseen_upos_with_lexicon", std::to_string(with));
  RecordProperty("unseen_upos_without", std::to_string(bare_share));
  // The margin lies below the measured gain of 0.014, leaving room for small changes. On 1000
  // unseen words, the lexicon would have to get at least 8 more right.
  EXPECT_GE(with, bare_share + 0.008) << unseen << " unseen words";
}

TEST(Parse, GivesTheSameAnswersFromSeveralThreads) {
  const DependencyParser* parser = shared_parser();
  ASSERT_NE(parser, nullptr);
  const auto sentences = read_conllu(treebank_dir + "/en_ewt-ud-dev.conllu", 40);
  ASSERT_FALSE(sentences.empty());
  // Each call fills the vector it is given, so the threads share nothing but the parser and the
  // sentences, which they only read.
  auto run = [&](std::vector<std::vector<ParserWord>>& out) {
    for (const auto& s : sentences) out.push_back(parser->parse(forms(s)));
  };
  std::vector<std::vector<ParserWord>> alone, first, second;
  // This single-threaded run is the reference. It finishes before the threads start, so nothing
  // can disturb it.
  run(alone);
  std::thread a([&] { run(first); }), b([&] { run(second); });
  a.join();
  b.join();
  // Both vectors are read only after the joins, when their threads no longer write to them.
  for (const auto* other : {&first, &second}) {
    ASSERT_EQ(other->size(), alone.size());
    for (std::size_t s = 0; s < alone.size(); ++s)
      for (std::size_t i = 0; i < alone[s].size(); ++i) {
        EXPECT_EQ((*other)[s][i].head, alone[s][i].head);
        EXPECT_EQ((*other)[s][i].relation, alone[s][i].relation);
        EXPECT_EQ((*other)[s][i].xpos, alone[s][i].xpos);
        // Compared exactly, without a tolerance: the same input through the same arithmetic must
        // give the same float, so even a slight disturbance between threads shows.
        EXPECT_EQ((*other)[s][i].head_probability, alone[s][i].head_probability);
      }
  }
}

// ---- word keys and lemmas ---------------------------------------------------------------

TEST(WordKey, LowersAndFoldsDigits) {
  struct Case {
    const char* form;
    const char* key;
  };
  for (const Case& c : {Case{"The", "the"}, Case{"1984", "0000"}, Case{"A4-Size", "a0-size"}, Case{"ÉCOLE", "école"},
                        Case{"ŁÓDŹ", "łódź"}, Case{"ΑΘΗΝΑ", "αθηνα"}, Case{"ΟΔΥΣΣΕΥΣ.", "οδυσσευς."},
                        Case{"МОСКВА", "москва"}, Case{"x²", "x0"}, Case{"İZMİR", "i\u0307zmi\u0307r"},
                        Case{"日本", "日本"}})
    EXPECT_EQ(parser_word_key(c.form), c.key) << c.form;
  // Lower-casing alone keeps the digits; folding them belongs to the word key.
  EXPECT_EQ(parser_lower_case("Route 66"), "route 66");
}

TEST(Lemma, FollowsTheModelsTable) {
  const DependencyParser* parser = shared_parser();
  const ModelFile* file = shared_model_file();
  ASSERT_NE(parser, nullptr);
  ASSERT_NE(file, nullptr);
  const auto& table = file->header().at("lemmas");
  // An empty table would pass the loop below without checking anything.
  ASSERT_GT(table.size(), 100u);
  std::size_t checked = 0;
  for (const auto& [key, lemma] : table.items()) {
    // A key is the form, a space and the part of speech. Splitting at the last space keeps a form
    // that contains spaces whole.
    const auto space = key.rfind(' ');
    ASSERT_NE(space, std::string::npos) << key;
    EXPECT_EQ(parser->lemma(key.substr(0, space), key.substr(space + 1)), lemma.get<std::string>()) << key;
    ++checked;
  }
  EXPECT_EQ(checked, table.size());
  // Upper case reaches the same entries.
  EXPECT_EQ(parser->lemma("WAS", "AUX"), "be");
  // Asked only if the table has the entry, since otherwise the answer would come from the fallback
  // rules and need not be "be".
  if (table.contains("was VERB")) {
    EXPECT_EQ(parser->lemma("Was", "VERB"), "be");
  }
  EXPECT_EQ(parser->lemma("Children", "NOUN"), "child");
}

// Forms the table does not list: one the dictionary knows as no inflection of
// another word is its own lemma whatever its ending ("news"); others go by the
// suffix rules.
TEST(Lemma, FallsBackOnTheDictionaryThenSuffixRules) {
  const DependencyParser* parser = shared_parser();
  const ModelFile* file = shared_model_file();
  ASSERT_NE(parser, nullptr);
  ASSERT_NE(file, nullptr);
  struct Case {
    const char* form;
    const char* upos;
    const char* lemma;
  };
  // The invented verbs each exercise one ending: skrabbing loses its doubled b, zoked gets its e
  // back and trundied turns ied into y. Among the nouns, plonches loses es after ch, while zorbus
  // keeps its us. The adjective and the proper noun are merely lower-cased, whatever their ending.
  for (const Case& c : {Case{"blorfed", "VERB", "blorf"}, Case{"skrabbing", "VERB", "skrab"},
                        Case{"Zoked", "VERB", "zoke"}, Case{"florgling", "VERB", "florgle"},
                        Case{"snorfies", "VERB", "snorfy"}, Case{"trundied", "VERB", "trundy"},
                        Case{"wugs", "NOUN", "wug"}, Case{"glimmies", "NOUN", "glimmy"},
                        Case{"plonches", "NOUN", "plonch"}, Case{"frazzes", "NOUN", "frazz"},
                        Case{"zorbus", "NOUN", "zorbus"}, Case{"Blicking", "ADJ", "blicking"},
                        Case{"QUUXES", "PROPN", "quuxes"}, Case{"news", "NOUN", "news"},
                        Case{"Physics", "NOUN", "physics"}, Case{"species", "NOUN", "species"},
                        Case{"crisis", "NOUN", "crisis"}, Case{"sing", "VERB", "sing"}, Case{"bless", "VERB", "bless"}}) {
    // A form listed in the table would be answered from there and the case would no longer test
    // the fallback, so the same lower-cased key must be absent.
    ASSERT_FALSE(file->header().at("lemmas").contains(parser_lower_case(c.form) + " " + c.upos)) << c.form;
    EXPECT_EQ(parser->lemma(c.form, c.upos), c.lemma) << c.form << " " << c.upos;
  }
}

}  // namespace
}  // namespace parsolet::engine
