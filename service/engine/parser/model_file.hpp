// The parser's model file, as train_parser.py's `export` writes it:
//
//   "PARSOLET-PARSER 1\n"
//   header length: uint64, little endian
//   header: UTF-8 JSON (vocabularies, labels, sizes, lemmas, and for every
//           tensor its name, shape and byte offset)
//   tensors: float16, little endian, row-major, at their offsets counted
//            from the end of the header
//
// Loading checks everything it can without knowing the network: the magic
// line, that the header is a JSON object with a well-formed tensor list, that
// every tensor lies inside the file, that nothing follows the last one and
// that every value is finite. Which tensors must be there, and their shapes,
// is the parser's business (dependency_parser.cpp).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace parsolet::engine {

inline constexpr std::string_view parser_model_magic = "PARSOLET-PARSER 1\n";

// One tensor, widened to float32; `values` is row-major over `shape`.
struct ModelTensor {
  std::vector<std::size_t> shape;
  std::vector<float> values;
};

class ModelFile {
 public:
  // The file at `path`; on failure nothing, and `error` says what is wrong.
  static std::optional<ModelFile> load(const std::string& path, std::string& error);
  // The same from the file's bytes.
  static std::optional<ModelFile> read(std::string_view bytes, std::string& error);

  // The JSON header as written (the "tensors" list included).
  const nlohmann::json& header() const { return header_; }
  // The tensor called `name` (PyTorch's state_dict name), or null.
  const ModelTensor* tensor(const std::string& name) const;
  const std::map<std::string, ModelTensor>& tensors() const { return tensors_; }

 private:
  nlohmann::json header_;
  std::map<std::string, ModelTensor> tensors_;
};

// IEEE binary16 to binary32, exactly (subnormals, infinities and NaN included).
float half_to_float(unsigned short half);

}  // namespace parsolet::engine
