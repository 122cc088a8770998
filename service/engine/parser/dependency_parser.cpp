#include "engine/parser/dependency_parser.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <malloc.h>
#include <unordered_map>
#include <utility>

#include <Eigen/Dense>

#include "engine/parser/model_file.hpp"

namespace parsolet::engine {

namespace {

using Eigen::MatrixXf;
using Eigen::VectorXf;
using RowMajorMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Word ids shared with train_parser.py.
constexpr int unknown_id = 1;
constexpr int root_id = 2;
constexpr int word_start_id = 3;
constexpr int word_end_id = 4;

// ---- UTF-8 and the word key -------------------------------------------------

// Code points of `text`; a byte that does not start a well-formed sequence
// stands for U+FFFD on its own (the model never saw one, so it reads as unknown).
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    int length = 0;
    char32_t cp = 0;
    if (byte < 0x80) {
      length = 1, cp = byte;
    } else if ((byte & 0xe0) == 0xc0 && byte >= 0xc2) {
      length = 2, cp = byte & 0x1f;
    } else if ((byte & 0xf0) == 0xe0) {
      length = 3, cp = byte & 0x0f;
    } else if ((byte & 0xf8) == 0xf0 && byte <= 0xf4) {
      length = 4, cp = byte & 0x07;
    }
    bool ok = length > 0 && i + length <= text.size();
    for (int k = 1; ok && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) ok = false;
      cp = (cp << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed too.
    if (ok && ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
               (cp >= 0xd800 && cp <= 0xdfff)))
      ok = false;
    if (!ok) {
      out.push_back(0xfffd);
      ++i;
    } else {
      out.push_back(cp);
      i += length;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

// Python's str.lower, one code point at a time, for the scripts an English
// text plausibly holds: ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic.
// U+0130 and the final sigma depend on more than one code point and are
// handled in append_lower.
char32_t lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c >= 0xc0 && c <= 0xde && c != 0xd7) return c + 32;           // Latin-1
  if (c >= 0x100 && c <= 0x17f) {                                    // Latin Extended-A
    if (c == 0x178) return 0xff;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e)) return (c % 2 == 1) ? c + 1 : c;
    if (c == 0x130 || c == 0x138 || c == 0x149 || c == 0x17f) return c;
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c == 0x1e9e) return 0xdf;                                      // capital sharp s
  if (c >= 0x391 && c <= 0x3ab && c != 0x3a2) return c + 32;         // Greek
  if (c == 0x386) return 0x3ac;
  if (c >= 0x388 && c <= 0x38a) return c + 37;
  if (c == 0x38c) return 0x3cc;
  if (c == 0x38e || c == 0x38f) return c + 63;
  if (c >= 0x410 && c <= 0x42f) return c + 32;                       // Cyrillic
  if (c >= 0x400 && c <= 0x40f) return c + 80;
  return c;
}

// A letter with case, as far as lower() knows letters.
bool is_cased(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0x24f && c != 0xd7 && c != 0xf7) ||
         (c >= 0x386 && c <= 0x3ff && c != 0x387) || (c >= 0x400 && c <= 0x4ff);
}

// Appends the lower case of text[i]: U+0130 becomes "i" and a combining dot,
// and a capital sigma ending a word becomes the final sigma, as in Python.
void append_lower(std::string& out, const std::u32string& text, std::size_t i) {
  const char32_t c = text[i];
  if (c == 0x130) {
    append_utf8(out, U'i');
    append_utf8(out, 0x307);
  } else if (c == 0x3a3) {
    const bool after_letter = i > 0 && is_cased(text[i - 1]);
    const bool before_letter = i + 1 < text.size() && is_cased(text[i + 1]);
    append_utf8(out, after_letter && !before_letter ? 0x3c2 : 0x3c3);
  } else {
    append_utf8(out, lower(c));
  }
}

// Python's str.isdigit, for the digits that turn up in English text.
bool is_digit(char32_t c) {
  return (c >= '0' && c <= '9') || c == 0xb2 || c == 0xb3 || c == 0xb9 || (c >= 0x660 && c <= 0x669) ||
         (c >= 0x6f0 && c <= 0x6f9) || (c >= 0x966 && c <= 0x96f) || c == 0x2070 ||
         (c >= 0x2074 && c <= 0x2079) || (c >= 0x2080 && c <= 0x2089) || (c >= 0xff10 && c <= 0xff19);
}

// ---- the network ------------------------------------------------------------

struct Linear {
  MatrixXf weight;  // out x in
  VectorXf bias;
};

// One BiLSTM layer. Gates in PyTorch's order: input, forget, cell, output.
struct LstmLayer {
  MatrixXf input;                      // 8H x in: the forward direction's 4H rows, then the backward's
  VectorXf bias;                       // 8H: bias_ih + bias_hh of each direction
  std::array<MatrixXf, 2> recurrent;   // per direction, 4H x H
};

void leaky_relu(Eigen::Ref<MatrixXf> m) {
  m = m.array().max(0.1f * m.array()).matrix();
}

// The index of the first largest entry, as torch.argmax picks it.
template <typename Vector>
Eigen::Index first_argmax(const Vector& v) {
  Eigen::Index best = 0;
  for (Eigen::Index k = 1; k < v.size(); ++k)
    if (v[k] > v[best]) best = k;
  return best;
}

// The key a form has in the lexicon: ASCII lower case; forms with other
// characters are not in it (the training script keys it the same way).
std::string lexicon_key(std::string_view form) {
  std::string out;
  out.reserve(form.size());
  for (const char c : form) {
    if (static_cast<unsigned char>(c) >= 0x80) return {};
    out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

}  // namespace

struct DependencyParser::Model {
  std::unordered_map<std::string, int> words;
  std::unordered_map<char32_t, int> chars;
  std::vector<std::string> upos, xpos, labels;
  std::unordered_map<std::string, std::string> lemmas;
  // What is known of a written form beyond the treebank, by its lexicon key:
  // what the dictionary says it can be (bit k: the k-th lexicon feature) and
  // the column of its pretrained vector (0: none, the zero vector). Both are
  // inputs beside the embeddings; a model may have neither.
  struct LexicalEntry {
    std::uint32_t features = 0;
    Eigen::Index vector = 0;
  };
  std::unordered_map<std::string, LexicalEntry> lexicon;
  std::size_t lexicon_features = 0;
  // The lexicon features that mark a form as inflected: a plural noun; a verb's past, participles
  // or third person. A form the lexicon knows without them is its own lemma ("news", "sing").
  std::uint32_t plural_feature = 0, verb_inflection_features = 0;
  // Pretrained vectors, one column per form, kept in half precision (they are
  // stored so, and the table is the model's largest).
  Eigen::Matrix<Eigen::half, Eigen::Dynamic, Eigen::Dynamic> vectors;
  int root_label = -1;

  std::size_t max_chars = 0, char_pad = 0, char_width = 0, hidden = 0;
  MatrixXf word_embedding;             // word dim x vocabulary: one column per word
  std::vector<MatrixXf> char_taps;     // per tap k: filters x characters, conv.weight[:, :, k] * embedding
  VectorXf conv_bias;
  std::vector<LstmLayer> lstm;
  // Everything read from the BiLSTM's states, one layer under the other:
  // arc_dep, arc_head (arc rows each), label_dep, label_head (label rows
  // each), upos and xpos.
  Linear readout;
  Eigen::Index arc = 0, label = 0;
  MatrixXf arc_weight;                 // arc x arc
  VectorXf arc_bias;
  MatrixXf label_weight;               // (labels * (label + 1)) x (label + 1): row l * (label + 1) + d is W_l[d, :]
};

namespace {

// Reads the header and the tensors into the network, checking every name and shape.
class ModelBuilder {
 public:
  ModelBuilder(const ModelFile& file, std::string& error) : file_(file), error_(error) {}

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  bool strings(const char* key, std::vector<std::string>& out, std::size_t minimum) {
    auto found = file_.header().find(key);
    if (found == file_.header().end() || !found->is_array())
      return fail(std::string("the header has no list of ") + key);
    for (const auto& item : *found) {
      if (!item.is_string()) return fail(std::string("the header's ") + key + " are not all strings");
      out.push_back(item.get<std::string>());
    }
    if (out.size() < minimum) return fail(std::string("the header's list of ") + key + " is too short");
    return true;
  }

  bool size(const char* key, std::size_t& out, std::size_t limit) {
    const auto& header = file_.header();
    auto sizes = header.find("sizes");
    if (sizes == header.end() || !sizes->is_object()) return fail("the header has no sizes");
    auto found = sizes->find(key);
    if (found == sizes->end() || !found->is_number_unsigned() || found->get<std::uint64_t>() == 0 ||
        found->get<std::uint64_t>() > limit)
      return fail(std::string("the header's size ") + key + " is missing or out of range");
    out = static_cast<std::size_t>(found->get<std::uint64_t>());
    return true;
  }

  // The tensor `name`, which must have exactly `shape`.
  const ModelTensor* tensor(const std::string& name, std::vector<std::size_t> shape) {
    used_.push_back(name);
    const ModelTensor* t = file_.tensor(name);
    if (!t) {
      fail("the model has no tensor " + name);
      return nullptr;
    }
    if (t->shape != shape) {
      std::string want, have;
      for (auto d : shape) want += (want.empty() ? "" : ", ") + std::to_string(d);
      for (auto d : t->shape) have += (have.empty() ? "" : ", ") + std::to_string(d);
      fail("tensor " + name + " is [" + have + "], not [" + want + "]");
      return nullptr;
    }
    return t;
  }

  // A PyTorch (rows x cols) weight as a column-major matrix.
  bool matrix(const std::string& name, std::size_t rows, std::size_t cols, MatrixXf& out) {
    const ModelTensor* t = tensor(name, {rows, cols});
    if (!t) return false;
    out = Eigen::Map<const RowMajorMatrix>(t->values.data(), static_cast<Eigen::Index>(rows),
                                           static_cast<Eigen::Index>(cols));
    return true;
  }

  bool vector(const std::string& name, std::size_t n, VectorXf& out) {
    const ModelTensor* t = tensor(name, {n});
    if (!t) return false;
    out = Eigen::Map<const VectorXf>(t->values.data(), static_cast<Eigen::Index>(n));
    return true;
  }

  bool linear(const std::string& name, std::size_t out, std::size_t in, Linear& layer) {
    return matrix(name + ".weight", out, in, layer.weight) && vector(name + ".bias", out, layer.bias);
  }

  bool no_other_tensors() {
    for (const auto& [name, t] : file_.tensors())
      if (std::find(used_.begin(), used_.end(), name) == used_.end())
        return fail("the model has a tensor this parser does not know: " + name);
    return true;
  }

 private:
  const ModelFile& file_;
  std::string& error_;
  std::vector<std::string> used_;
};

bool build_model(const ModelFile& file, DependencyParser::Model& m, std::string& error) {
  ModelBuilder b(file, error);
  std::vector<std::string> words, chars;
  if (!b.strings("words", words, 3) || !b.strings("chars", chars, 5) || !b.strings("upos", m.upos, 1) ||
      !b.strings("xpos", m.xpos, 1) || !b.strings("labels", m.labels, 1))
    return false;
  // Later entries win, as in the Python dictionary built from the same list.
  for (std::size_t i = 0; i < words.size(); ++i) m.words[words[i]] = static_cast<int>(i);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const std::u32string cp = decode_utf8(chars[i]);
    if (cp.size() == 1) m.chars[cp[0]] = static_cast<int>(i);
  }
  for (std::size_t i = 0; i < m.labels.size(); ++i)
    if (m.labels[i] == "root") m.root_label = static_cast<int>(i);

  if (auto lemmas = file.header().find("lemmas"); lemmas != file.header().end()) {
    if (!lemmas->is_object()) return b.fail("the header's lemmas are not an object");
    for (const auto& [key, value] : lemmas->items()) {
      if (!value.is_string()) return b.fail("the lemma of " + key + " is not a string");
      m.lemmas.emplace(key, value.get<std::string>());
    }
  }

  if (auto names = file.header().find("lexicon_features"); names != file.header().end()) {
    if (!names->is_array() || names->empty() || names->size() > 32)
      return b.fail("the header's lexicon features are not a list of at most 32 names");
    m.lexicon_features = names->size();
    for (std::size_t k = 0; k < names->size(); ++k) {
      const auto& name = (*names)[k];
      if (!name.is_string()) return b.fail("the header's lexicon features are not all names");
      if (name == "plural") m.plural_feature |= 1u << k;
      if (name == "past" || name == "past_participle" || name == "present_participle" || name == "third_person")
        m.verb_inflection_features |= 1u << k;
    }
    auto lexicon = file.header().find("lexicon");
    if (lexicon == file.header().end() || !lexicon->is_object()) return b.fail("the header has no lexicon");
    m.lexicon.reserve(lexicon->size());
    for (const auto& [key, value] : lexicon->items()) {
      if (!value.is_number_unsigned() || value.get<std::uint64_t>() >> m.lexicon_features != 0)
        return b.fail("the lexicon entry of " + key + " is not a set of its features");
      m.lexicon[key].features = static_cast<std::uint32_t>(value.get<std::uint64_t>());
    }
  }
  std::vector<std::string> vector_words;
  if (file.header().contains("vector_words")) {
    std::size_t dim;
    if (!b.strings("vector_words", vector_words, 1) || !b.size("vectors", dim, 1 << 14)) return false;
    const ModelTensor* rows = b.tensor("vectors", {vector_words.size() + 1, dim});
    if (!rows) return false;
    m.vectors = Eigen::Map<const RowMajorMatrix>(rows->values.data(), static_cast<Eigen::Index>(rows->shape[0]),
                                                 static_cast<Eigen::Index>(dim))
                    .transpose()
                    .cast<Eigen::half>();
    for (std::size_t i = 0; i < vector_words.size(); ++i)
      m.lexicon[vector_words[i]].vector = static_cast<Eigen::Index>(i + 1);
  }

  std::size_t word_dim, char_dim, filters, layers, arc, label;
  if (!b.size("word", word_dim, 1 << 14) || !b.size("char", char_dim, 1 << 14) ||
      !b.size("char_filters", filters, 1 << 14) || !b.size("char_width", m.char_width, 64) ||
      !b.size("max_chars", m.max_chars, 1024) || !b.size("hidden", m.hidden, 1 << 14) ||
      !b.size("layers", layers, 16) || !b.size("arc", arc, 1 << 14) || !b.size("label", label, 1 << 14))
    return false;
  m.char_pad = m.char_width / 2;
  if (m.max_chars + 2 + 2 * m.char_pad < m.char_width) return b.fail("the character window is too wide");

  // Embeddings. The convolution is linear in the character embedding, so each
  // of its taps is folded into a table over the character vocabulary.
  MatrixXf word_rows, char_rows;
  if (!b.matrix("word.weight", words.size(), word_dim, word_rows) ||
      !b.matrix("char.weight", chars.size(), char_dim, char_rows))
    return false;
  m.word_embedding = word_rows.transpose();
  const ModelTensor* conv = b.tensor("conv.weight", {filters, char_dim, m.char_width});
  if (!conv || !b.vector("conv.bias", filters, m.conv_bias)) return false;
  for (std::size_t k = 0; k < m.char_width; ++k) {
    MatrixXf tap(filters, char_dim);
    for (std::size_t f = 0; f < filters; ++f)
      for (std::size_t c = 0; c < char_dim; ++c)
        tap(f, c) = conv->values[(f * char_dim + c) * m.char_width + k];
    m.char_taps.push_back(tap * char_rows.transpose());
  }

  const std::size_t h = m.hidden;
  m.lstm.resize(layers);
  for (std::size_t l = 0; l < layers; ++l) {
    const std::size_t in =
        l == 0 ? word_dim + filters + m.lexicon_features + static_cast<std::size_t>(m.vectors.rows()) : 2 * h;
    LstmLayer& layer = m.lstm[l];
    layer.input.resize(static_cast<Eigen::Index>(8 * h), static_cast<Eigen::Index>(in));
    layer.bias.resize(static_cast<Eigen::Index>(8 * h));
    for (int d = 0; d < 2; ++d) {
      const std::string suffix = "_l" + std::to_string(l) + (d == 1 ? "_reverse" : "");
      MatrixXf input;
      VectorXf bias_ih, bias_hh;
      if (!b.matrix("lstm.weight_ih" + suffix, 4 * h, in, input) ||
          !b.matrix("lstm.weight_hh" + suffix, 4 * h, h, layer.recurrent[d]) ||
          !b.vector("lstm.bias_ih" + suffix, 4 * h, bias_ih) || !b.vector("lstm.bias_hh" + suffix, 4 * h, bias_hh))
        return false;
      layer.input.middleRows(d * 4 * static_cast<Eigen::Index>(h), 4 * static_cast<Eigen::Index>(h)) = input;
      layer.bias.segment(d * 4 * static_cast<Eigen::Index>(h), 4 * static_cast<Eigen::Index>(h)) = bias_ih + bias_hh;
    }
  }
  Linear parts[6];
  if (!b.linear("arc_dep", arc, 2 * h, parts[0]) || !b.linear("arc_head", arc, 2 * h, parts[1]) ||
      !b.linear("label_dep", label, 2 * h, parts[2]) || !b.linear("label_head", label, 2 * h, parts[3]) ||
      !b.linear("upos", m.upos.size(), 2 * h, parts[4]) || !b.linear("xpos", m.xpos.size(), 2 * h, parts[5]) ||
      !b.matrix("arc_weight", arc, arc, m.arc_weight) || !b.vector("arc_bias", arc, m.arc_bias))
    return false;
  Eigen::Index rows = 0;
  for (const Linear& part : parts) rows += part.weight.rows();
  m.readout.weight.resize(rows, static_cast<Eigen::Index>(2 * h));
  m.readout.bias.resize(rows);
  rows = 0;
  for (const Linear& part : parts) {
    m.readout.weight.middleRows(rows, part.weight.rows()) = part.weight;
    m.readout.bias.segment(rows, part.weight.rows()) = part.bias;
    rows += part.weight.rows();
  }
  m.arc = static_cast<Eigen::Index>(arc);
  m.label = static_cast<Eigen::Index>(label);
  const ModelTensor* lw = b.tensor("label_weight", {m.labels.size(), label + 1, label + 1});
  if (!lw) return false;
  m.label_weight = Eigen::Map<const RowMajorMatrix>(lw->values.data(),
                                                    static_cast<Eigen::Index>(m.labels.size() * (label + 1)),
                                                    static_cast<Eigen::Index>(label + 1));
  return b.no_other_tensors();
}

// Runs one direction of one LSTM layer over `projected` (4H x n: the input
// already through the input weights, biases added), writing H rows of `out`
// from `row`.
void run_lstm(const MatrixXf& recurrent, Eigen::Ref<const MatrixXf> projected, bool backward, MatrixXf& out,
              Eigen::Index row) {
  const Eigen::Index h = recurrent.cols();
  const Eigen::Index n = projected.cols();
  VectorXf state = VectorXf::Zero(h), cell = VectorXf::Zero(h), gates(4 * h);
  for (Eigen::Index step = 0; step < n; ++step) {
    const Eigen::Index t = backward ? n - 1 - step : step;
    gates.noalias() = projected.col(t);
    if (step > 0) gates.noalias() += recurrent * state;
    auto g = gates.array();
    cell = g.segment(h, h).logistic() * cell.array() + g.segment(0, h).logistic() * g.segment(2 * h, h).tanh();
    state = g.segment(3 * h, h).logistic() * cell.array().tanh();
    out.block(row, t, h, 1) = state;
  }
}

}  // namespace

// ---- DependencyParser --------------------------------------------------------

DependencyParser::DependencyParser(std::unique_ptr<const Model> model) : model_(std::move(model)) {}
DependencyParser::~DependencyParser() = default;

std::unique_ptr<DependencyParser> DependencyParser::open(const std::string& model_path, std::string& error) {
  error.clear();
  // Eigen's cache-size statics are set up here, before parses run on several threads.
  Eigen::initParallel();
  auto file = ModelFile::load(model_path, error);
  if (!file) return nullptr;
  auto model = std::make_unique<Model>();
  const bool built = build_model(*file, *model, error);
  file.reset();
  // The file's JSON header (vocabularies, lexicon, lemmas) was parsed into many small blocks that
  // are free now; hand the pages back rather than keep them resident for the process's life.
  malloc_trim(0);
  if (!built) {
    error = model_path + ": " + error;
    return nullptr;
  }
  return std::unique_ptr<DependencyParser>(new DependencyParser(std::move(model)));
}

const std::vector<std::string>& DependencyParser::upos_tags() const { return model_->upos; }
const std::vector<std::string>& DependencyParser::xpos_tags() const { return model_->xpos; }
const std::vector<std::string>& DependencyParser::relations() const { return model_->labels; }

std::vector<ParserWord> DependencyParser::parse(const std::vector<std::string>& words, TreeDecoding decoding,
                                                ParserScores* scores,
                                                std::chrono::steady_clock::time_point deadline) const {
  if (scores) *scores = ParserScores{};
  if (words.empty() || words.size() > max_words) return {};
  auto late = [&] { return std::chrono::steady_clock::now() > deadline; };
  if (late()) return {};
  const Model& m = *model_;
  const Eigen::Index n = static_cast<Eigen::Index>(words.size()) + 1;  // the root is position 0

  // Word embeddings, character features, lexicon features and pretrained
  // vectors one under the other: one column per position.
  const Eigen::Index word_dim = m.word_embedding.rows();
  const Eigen::Index filters = m.conv_bias.size();
  const Eigen::Index features = static_cast<Eigen::Index>(m.lexicon_features);
  const Eigen::Index vector_dim = m.vectors.rows();
  MatrixXf x = MatrixXf::Zero(word_dim + filters + features + vector_dim, n);
  const std::size_t length = m.max_chars + 2;  // [word start] characters [word end], padded
  const std::size_t positions = length + 2 * m.char_pad - m.char_width + 1;
  std::vector<int> ids(length);
  VectorXf acc(filters), best(filters);
  for (Eigen::Index i = 0; i < n; ++i) {
    std::fill(ids.begin(), ids.end(), 0);
    int word = root_id;
    if (i == 0) {
      ids[0] = root_id;
    } else {
      const std::string& form = words[static_cast<std::size_t>(i - 1)];
      auto found = m.words.find(parser_word_key(form));
      word = found == m.words.end() ? unknown_id : found->second;
      const std::u32string cps = decode_utf8(form);
      const std::size_t count = std::min(cps.size(), m.max_chars);
      ids[0] = word_start_id;
      for (std::size_t c = 0; c < count; ++c) {
        auto ch = m.chars.find(cps[c]);
        ids[c + 1] = ch == m.chars.end() ? unknown_id : ch->second;
      }
      ids[count + 1] = word_end_id;
      if (auto entry = m.lexicon.find(lexicon_key(form)); entry != m.lexicon.end()) {
        for (Eigen::Index k = 0; k < features; ++k)
          x(word_dim + filters + k, i) = static_cast<float>(entry->second.features >> k & 1u);
        if (vector_dim > 0)
          x.col(i).segment(word_dim + filters + features, vector_dim) =
              m.vectors.col(entry->second.vector).cast<float>();
      }
    }
    x.col(i).head(word_dim) = m.word_embedding.col(word);
    // The convolution runs over the padded sequence too (padding ids read
    // embedding row 0) and the maximum is taken over every position; tanh is
    // increasing, so it is applied once to the maximum.
    for (std::size_t p = 0; p < positions; ++p) {
      acc = m.conv_bias;
      for (std::size_t k = 0; k < m.char_width; ++k) {
        const std::size_t q = p + k;  // index into the sequence, shifted by the padding
        if (q < m.char_pad || q - m.char_pad >= length) continue;
        acc += m.char_taps[k].col(ids[q - m.char_pad]);
      }
      if (p == 0)
        best = acc;
      else
        best = best.cwiseMax(acc);
    }
    x.col(i).segment(word_dim, filters) = best.array().tanh();
  }

  // The BiLSTM: the whole sentence through the input weights at once, then
  // the recurrent product step by step.
  const Eigen::Index h = static_cast<Eigen::Index>(m.hidden);
  MatrixXf projected, out(2 * h, n);
  for (const auto& layer : m.lstm) {
    if (late()) return {};
    projected.noalias() = layer.input * x;
    projected.colwise() += layer.bias;
    for (int d = 0; d < 2; ++d) run_lstm(layer.recurrent[d], projected.middleRows(d * 4 * h, 4 * h), d == 1, out, d * h);
    x.swap(out);
    out.resize(2 * h, n);
  }

  // The MLPs and taggers on the states, in one product.
  if (late()) return {};
  MatrixXf readout = m.readout.weight * x;
  readout.colwise() += m.readout.bias;
  leaky_relu(readout.topRows(2 * m.arc + 2 * m.label));
  const auto dep = readout.topRows(m.arc);
  const auto head = readout.middleRows(m.arc, m.arc);

  // Arc scores: arcs(i, j) = dep_i . W . head_j + head_j . bias.
  const MatrixXf weighted_heads = m.arc_weight * head;
  MatrixXf arcs = dep.transpose() * weighted_heads;
  const Eigen::RowVectorXf head_bias = m.arc_bias.transpose() * head;
  arcs.rowwise() += head_bias;

  // Heads: the best tree with a single word on the root, of the kind asked
  // for. Both decoders work on the scores: per word they differ from the
  // log-probabilities by a constant, which leaves the best tree unchanged.
  // Each word's best heads are kept as they are when they already form such a tree.
  std::vector<std::size_t> heads(static_cast<std::size_t>(n), 0);
  for (Eigen::Index i = 1; i < n; ++i) {
    Eigen::Index best_head = 0;
    for (Eigen::Index j = 0; j < n; ++j)
      if (j != i && arcs(i, j) > arcs(i, best_head)) best_head = j;
    heads[static_cast<std::size_t>(i)] = static_cast<std::size_t>(best_head);
  }
  if (scores) {
    scores->size = static_cast<std::size_t>(n);
    scores->arcs.resize(static_cast<std::size_t>(n * n));
    Eigen::Map<RowMajorMatrix>(scores->arcs.data(), n, n) = arcs;
    scores->best_heads = heads;
  }
  if (late()) return {};
  if (!is_single_rooted_tree(heads) || (decoding == TreeDecoding::projective && !is_projective(heads))) {
    std::vector<double> dense(static_cast<std::size_t>(n * n));
    for (Eigen::Index i = 0; i < n; ++i)
      for (Eigen::Index j = 0; j < n; ++j) dense[static_cast<std::size_t>(i * n + j)] = arcs(i, j);
    heads = decoding == TreeDecoding::projective ? best_projective_tree(dense, static_cast<std::size_t>(n))
                                                 : maximum_spanning_tree(dense, static_cast<std::size_t>(n));
  }

  if (late()) return {};
  // Relations for the chosen heads: score_l = [dep; 1] . W_l . [head; 1].
  const Eigen::Index label = m.label;
  MatrixXf label_dep(label + 1, n - 1), chosen_heads(label + 1, n - 1);
  label_dep.topRows(label) = readout.block(2 * m.arc, 1, label, n - 1);
  for (Eigen::Index i = 1; i < n; ++i)
    chosen_heads.col(i - 1).head(label) =
        readout.block(2 * m.arc + label, static_cast<Eigen::Index>(heads[static_cast<std::size_t>(i)]), label, 1);
  label_dep.row(label).setOnes();
  chosen_heads.row(label).setOnes();
  const MatrixXf per_label = m.label_weight * chosen_heads;  // ((label + 1) * labels) x words

  const Eigen::Index tags_row = 2 * m.arc + 2 * label;
  const Eigen::Index upos_count = static_cast<Eigen::Index>(m.upos.size());
  const auto upos = readout.block(tags_row, 1, upos_count, n - 1);
  const auto xpos = readout.block(tags_row + upos_count, 1, static_cast<Eigen::Index>(m.xpos.size()), n - 1);

  const Eigen::Index labels = static_cast<Eigen::Index>(m.labels.size());
  std::vector<ParserWord> result(words.size());
  VectorXf label_scores(labels);
  for (Eigen::Index i = 1; i < n; ++i) {
    ParserWord& w = result[static_cast<std::size_t>(i - 1)];
    const Eigen::Index c = i - 1;
    w.upos = m.upos[static_cast<std::size_t>(first_argmax(upos.col(c)))];
    w.xpos = m.xpos[static_cast<std::size_t>(first_argmax(xpos.col(c)))];
    w.head = heads[static_cast<std::size_t>(i)];

    // Softmax over the candidate heads: every position but the word itself.
    const Eigen::Index chosen = static_cast<Eigen::Index>(w.head);
    float top = -std::numeric_limits<float>::infinity();
    for (Eigen::Index j = 0; j < n; ++j)
      if (j != i) top = std::max(top, arcs(i, j));
    double total = 0;
    for (Eigen::Index j = 0; j < n; ++j)
      if (j != i) total += std::exp(static_cast<double>(arcs(i, j) - top));
    w.head_probability = static_cast<float>(std::exp(static_cast<double>(arcs(i, chosen) - top)) / total);

    label_scores.noalias() =
        Eigen::Map<const MatrixXf>(per_label.col(c).data(), label + 1, labels).transpose() * label_dep.col(c);
    // The word on the root is "root"; no other word is.
    Eigen::Index rel = 0;
    if (w.head == 0 && m.root_label >= 0) {
      rel = m.root_label;
    } else {
      rel = -1;
      for (Eigen::Index l = 0; l < labels; ++l)
        if (l != m.root_label && (rel < 0 || label_scores[l] > label_scores[rel])) rel = l;
      if (rel < 0) rel = 0;
    }
    const float label_top = label_scores.maxCoeff();
    const double label_total = (label_scores.array() - label_top).exp().cast<double>().sum();
    w.relation = m.labels[static_cast<std::size_t>(rel)];
    w.relation_probability = static_cast<float>(std::exp(static_cast<double>(label_scores[rel] - label_top)) /
                                                label_total);
  }
  return result;
}

// ---- lemmas --------------------------------------------------------------------

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }
bool is_consonant(char c) { return c >= 'a' && c <= 'z' && !is_vowel(c); }

std::size_t vowel_groups(std::string_view s) {
  std::size_t groups = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (is_vowel(s[i]) && (i == 0 || !is_vowel(s[i - 1]))) ++groups;
  return groups;
}

// What is left of a verb once -ed or -ing is cut off: "stopp" -> "stop",
// "mak" -> "make", "danc" -> "dance", "handl" -> "handle", "continu" -> "continue".
std::string restore_stem(std::string stem) {
  const std::size_t n = stem.size();
  const char last = stem[n - 1];
  if (n >= 3 && last == stem[n - 2] && is_consonant(last) && last != 'l' && last != 's' && last != 'z' &&
      last != 'f')
    stem.pop_back();
  else if ((n >= 3 && is_consonant(stem[n - 3]) && is_vowel(stem[n - 2]) && is_consonant(last) && last != 'w' &&
            last != 'x' && last != 'y' && vowel_groups(stem) == 1) ||
           last == 'v' || last == 'u' || (last == 'c' && n >= 4) ||
           (last == 'l' && n >= 4 && is_consonant(stem[n - 2]) && stem[n - 2] != 'l' && stem[n - 2] != 'r'))
    stem.push_back('e');
  return stem;
}

std::string plural_stem(const std::string& w) {
  if (w.size() > 4 && ends_with(w, "ies")) return w.substr(0, w.size() - 3) + "y";
  if (w.size() > 4 && (ends_with(w, "sses") || ends_with(w, "shes") || ends_with(w, "ches") || ends_with(w, "xes") ||
                       ends_with(w, "zes")))
    return w.substr(0, w.size() - 2);
  if (w.size() > 3 && ends_with(w, "s") && !ends_with(w, "ss") && !ends_with(w, "us") && !ends_with(w, "is"))
    return w.substr(0, w.size() - 1);
  return w;
}

std::string verb_stem(const std::string& w) {
  if (w.size() > 4 && ends_with(w, "ied")) return w.substr(0, w.size() - 3) + "y";
  if (w.size() > 5 && ends_with(w, "ing") && vowel_groups(w.substr(0, w.size() - 3)) > 0)
    return restore_stem(w.substr(0, w.size() - 3));
  if (w.size() > 4 && ends_with(w, "ed") && vowel_groups(w.substr(0, w.size() - 2)) > 0)
    return restore_stem(w.substr(0, w.size() - 2));
  return plural_stem(w);
}

}  // namespace

std::string DependencyParser::lemma(std::string_view form, std::string_view upos) const {
  std::string lower = parser_lower_case(form);
  std::string key = lower;
  key += ' ';
  key += upos;
  if (auto found = model_->lemmas.find(key); found != model_->lemmas.end()) return found->second;
  const bool noun = upos == "NOUN", verb = upos == "VERB" || upos == "AUX";
  if (!noun && !verb) return lower;
  if (auto entry = model_->lexicon.find(lexicon_key(form)); entry != model_->lexicon.end() && entry->second.features != 0) {
    const std::uint32_t inflected = noun ? model_->plural_feature : model_->verb_inflection_features;
    if (inflected != 0 && (entry->second.features & inflected) == 0) return lower;
  }
  return noun ? plural_stem(lower) : verb_stem(lower);
}

// ---- keys, trees -----------------------------------------------------------------

std::string parser_lower_case(std::string_view form) {
  const std::u32string text = decode_utf8(form);
  std::string out;
  out.reserve(form.size());
  for (std::size_t i = 0; i < text.size(); ++i) append_lower(out, text, i);
  return out;
}

std::string parser_word_key(std::string_view form) {
  const std::u32string lowered = decode_utf8(parser_lower_case(form));
  std::string out;
  out.reserve(form.size());
  for (char32_t c : lowered) append_utf8(out, is_digit(c) ? U'0' : c);
  return out;
}

bool is_single_rooted_tree(const std::vector<std::size_t>& parent) {
  const std::size_t n = parent.size();
  std::size_t on_root = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (parent[i] >= n || parent[i] == i) return false;
    if (parent[i] == 0) ++on_root;
  }
  if (on_root != 1) return false;
  // Every word reaches the root: state 0 unseen, 1 on the current path, 2 known to reach it.
  std::vector<unsigned char> state(n, 0);
  state[0] = 2;
  std::vector<std::size_t> path;
  for (std::size_t i = 1; i < n; ++i) {
    std::size_t v = i;
    path.clear();
    while (state[v] == 0) {
      state[v] = 1;
      path.push_back(v);
      v = parent[v];
    }
    if (state[v] == 1) return false;
    for (std::size_t p : path) state[p] = 2;
  }
  return true;
}

bool is_projective(const std::vector<std::size_t>& parent) {
  const std::size_t n = parent.size();
  for (std::size_t d = 1; d < n; ++d) {
    const std::size_t h = parent[d];
    for (std::size_t between = std::min(h, d) + 1; between < std::max(h, d); ++between) {
      std::size_t v = between;
      // Climb towards the root; a tree has at most n steps to climb.
      for (std::size_t steps = 0; v != h && v != 0 && steps < n; ++steps) {
        if (parent[v] >= n) return false;
        v = parent[v];
      }
      if (v != h) return false;
    }
  }
  return true;
}

namespace {

constexpr double impossible = -std::numeric_limits<double>::infinity();

// Chu-Liu-Edmonds on a dense matrix: score[d * n + h], -inf where h cannot
// head d. Node 0 is the root and takes no head.
std::vector<std::size_t> chu_liu_edmonds(const std::vector<double>& score, std::size_t n) {
  std::vector<std::size_t> head(n, 0);
  for (std::size_t d = 1; d < n; ++d) {
    std::size_t best = d == 1 ? 0 : 1;
    if (best == d) best = 0;
    for (std::size_t h = 0; h < n; ++h)
      if (h != d && score[d * n + h] > score[d * n + best]) best = h;
    head[d] = best;
  }

  // A cycle among the best heads, if there is one.
  std::vector<std::size_t> cycle;
  std::vector<std::size_t> seen(n, 0);  // the walk (start + 1) that reached the node
  for (std::size_t start = 1; start < n && cycle.empty(); ++start) {
    std::size_t v = start;
    while (v != 0 && seen[v] == 0) {
      seen[v] = start;
      v = head[v];
    }
    if (v != 0 && seen[v] == start) {
      std::size_t u = v;
      do {
        cycle.push_back(u);
        u = head[u];
      } while (u != v);
    }
  }
  if (cycle.empty()) return head;

  // Contract the cycle into one node, the last of the smaller graph.
  std::vector<bool> in_cycle(n, false);
  for (std::size_t v : cycle) in_cycle[v] = true;
  std::vector<std::size_t> to_new(n), to_old;
  for (std::size_t v = 0; v < n; ++v)
    if (!in_cycle[v]) {
      to_new[v] = to_old.size();
      to_old.push_back(v);
    }
  const std::size_t c = to_old.size();
  const std::size_t m = c + 1;
  for (std::size_t v : cycle) to_new[v] = c;

  std::vector<double> smaller(m * m, impossible);
  std::vector<std::size_t> leaving(m, 0);   // for an outside word headed by the cycle: which cycle word
  std::vector<std::size_t> entering(m, 0);  // for an outside head of the cycle: which cycle word it heads
  for (std::size_t d = 1; d < n; ++d) {
    for (std::size_t h = 0; h < n; ++h) {
      if (h == d) continue;
      const double s = score[d * n + h];
      if (s == impossible) continue;
      if (!in_cycle[d] && !in_cycle[h]) {
        smaller[to_new[d] * m + to_new[h]] = s;
      } else if (!in_cycle[d] && in_cycle[h]) {
        double& slot = smaller[to_new[d] * m + c];
        if (s > slot) slot = s, leaving[to_new[d]] = h;
      } else if (in_cycle[d] && !in_cycle[h]) {
        const double gain = s - score[d * n + head[d]];
        double& slot = smaller[c * m + to_new[h]];
        if (gain > slot) slot = gain, entering[to_new[h]] = d;
      }
    }
  }

  const std::vector<std::size_t> inner = chu_liu_edmonds(smaller, m);
  std::vector<std::size_t> result(head);  // cycle words keep their heads but one
  for (std::size_t v = 1; v < n; ++v) {
    if (in_cycle[v]) continue;
    const std::size_t h = inner[to_new[v]];
    result[v] = h == c ? leaving[to_new[v]] : to_old[h];
  }
  const std::size_t outside = inner[c];
  result[entering[outside]] = to_old[outside];
  return result;
}

}  // namespace

std::vector<std::size_t> maximum_spanning_tree(const std::vector<double>& score, std::size_t n) {
  if (n < 2) return std::vector<std::size_t>(n, 0);
  // Every tree hangs at least one word on the root; charging each root arc
  // more than any two trees can differ by makes the best tree one with
  // exactly one, and the best of those.
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (std::size_t d = 1; d < n; ++d)
    for (std::size_t h = 0; h < n; ++h)
      if (h != d && std::isfinite(score[d * n + h])) low = std::min(low, score[d * n + h]), high = std::max(high, score[d * n + h]);
  const double penalty = (high - low) * static_cast<double>(n) + 1.0;
  std::vector<double> s(n * n, impossible);
  for (std::size_t d = 1; d < n; ++d)
    for (std::size_t h = 0; h < n; ++h)
      if (h != d && std::isfinite(score[d * n + h])) s[d * n + h] = score[d * n + h] - (h == 0 ? penalty : 0.0);
  return chu_liu_edmonds(s, n);
}

std::vector<std::size_t> best_projective_tree(const std::vector<double>& score, std::size_t n) {
  std::vector<std::size_t> head(n, 0);
  if (n < 2) return head;
  // Spans [i, j] of four kinds, each with its best score and split point:
  //   complete, headed at its right end (left) or left end (right): the head
  //   and all its dependents on that side, with theirs;
  //   incomplete, with the arc between its ends from the right end (left) or
  //   the left end (right), and the words between still to be covered.
  // The root, position 0, takes no head and exactly one dependent: a span
  // with the root's arc has nothing between the root and that word's own
  // left part.
  const auto at = [n](std::size_t i, std::size_t j) { return i * n + j; };
  std::vector<double> complete_left(n * n, impossible), complete_right(n * n, impossible);
  std::vector<double> incomplete_left(n * n, impossible), incomplete_right(n * n, impossible);
  std::vector<std::size_t> split_cl(n * n, 0), split_cr(n * n, 0), split_il(n * n, 0), split_ir(n * n, 0);
  for (std::size_t i = 0; i < n; ++i) complete_left[at(i, i)] = complete_right[at(i, i)] = 0;
  for (std::size_t width = 1; width < n; ++width) {
    for (std::size_t i = 0; i + width < n; ++i) {
      const std::size_t j = i + width;
      // Incomplete spans: the two ends' complete halves meet, plus the arc.
      double best = impossible;
      std::size_t best_r = i;
      for (std::size_t r = i; r < j; ++r) {
        if (i == 0 && r > 0) break;  // the root's one dependent: nothing else hangs between them
        const double v = complete_right[at(i, r)] + complete_left[at(r + 1, j)];
        if (v > best) best = v, best_r = r;
      }
      if (best != impossible) {
        incomplete_right[at(i, j)] = best + score[j * n + i];  // i heads j
        split_ir[at(i, j)] = best_r;
        if (i != 0) {                                         // j heads i; the root heads nobody
          incomplete_left[at(i, j)] = best + score[i * n + j];
          split_il[at(i, j)] = best_r;
        }
      }
      // Complete spans headed at j: an incomplete span from j to r and r's left part.
      best = impossible, best_r = i;
      for (std::size_t r = i; r < j; ++r) {
        const double v = complete_left[at(i, r)] + incomplete_left[at(r, j)];
        if (v > best) best = v, best_r = r;
      }
      complete_left[at(i, j)] = best, split_cl[at(i, j)] = best_r;
      // Complete spans headed at i: an incomplete span from i to r and r's right part.
      best = impossible, best_r = j;
      for (std::size_t r = i + 1; r <= j; ++r) {
        const double v = incomplete_right[at(i, r)] + complete_right[at(r, j)];
        if (v > best) best = v, best_r = r;
      }
      complete_right[at(i, j)] = best, split_cr[at(i, j)] = best_r;
    }
  }

  // Walk the splits back from the whole sentence, headed at the root.
  enum Kind { complete_l, complete_r, incomplete_l, incomplete_r };
  struct Span {
    std::size_t i, j;
    Kind kind;
  };
  std::vector<Span> todo{{0, n - 1, complete_r}};
  while (!todo.empty()) {
    const Span s = todo.back();
    todo.pop_back();
    if (s.i == s.j) continue;
    const std::size_t k = at(s.i, s.j);
    switch (s.kind) {
      case complete_l:
        todo.push_back({s.i, split_cl[k], complete_l});
        todo.push_back({split_cl[k], s.j, incomplete_l});
        break;
      case complete_r:
        todo.push_back({s.i, split_cr[k], incomplete_r});
        todo.push_back({split_cr[k], s.j, complete_r});
        break;
      case incomplete_l:
      case incomplete_r: {
        if (s.kind == incomplete_l)
          head[s.i] = s.j;
        else
          head[s.j] = s.i;
        const std::size_t r = s.kind == incomplete_l ? split_il[k] : split_ir[k];
        todo.push_back({s.i, r, complete_r});
        todo.push_back({r + 1, s.j, complete_l});
        break;
      }
    }
  }
  return head;
}

}  // namespace parsolet::engine
