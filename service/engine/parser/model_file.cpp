/*
 * Turns the bytes of a model file into a JSON header and a map of float32 tensors, or into an
 * error message. `load` pulls the whole file into memory and hands it to `read`, which peels off
 * the magic line, the header length and the header in turn, so later offsets are relative to what
 * remains. Each tensor entry is then checked before its values are widened by `half_to_float`. The
 * model is returned only once everything has passed; no partly filled one gets out.
 */
#include "engine/parser/model_file.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>

namespace parsolet::engine {

float half_to_float(unsigned short half) {
  // Moves the sign from bit 15 to bit 31.
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1fu;
  const std::uint32_t mantissa = half & 0x3ffu;
  if (exponent == 0) {
    // Zero or subnormal: mantissa * 2^-24, which float32 holds exactly.
    const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    // Negating, rather than returning the magnitude alone, keeps negative zero distinct.
    return sign ? -magnitude : magnitude;
  }
  // A zero mantissa stays zero (infinity) and a nonzero one stays nonzero (NaN).
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
  // The exponent bias goes from 15 to 127, hence 112, and the mantissa from 10 bits to 23, hence
  // 13. 0x3c00 has exponent 15, which becomes 127: 1.0.
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

// The pointer refers into this object's map, so it must not outlive the model.
const ModelTensor* ModelFile::tensor(const std::string& name) const {
  auto found = tensors_.find(name);
  return found == tensors_.end() ? nullptr : &found->second;
}

std::optional<ModelFile> ModelFile::load(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open the parser model " + path;
    return std::nullopt;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot read the parser model " + path;
    return std::nullopt;
  }
  auto model = read(bytes, error);
  // `read` knows no path, so it is put in front of the message here.
  if (!model) error = path + ": " + error;
  return model;
}

namespace {

// The constant false lets a caller set the message and return in one statement.
bool fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

// Reads one entry of the header's tensor list into `name`, `shape`, `offset`
// and `count` (the number of values), checking types and overflow.
bool read_tensor_entry(const nlohmann::json& entry, std::string& name, std::vector<std::size_t>& shape,
                       std::uint64_t& offset, std::uint64_t& count, std::string& error) {
  if (!entry.is_object()) return fail(error, "a tensor entry is not an object");
  auto n = entry.find("name");
  auto s = entry.find("shape");
  auto o = entry.find("offset");
  if (n == entry.end() || !n->is_string() || n->get_ref<const std::string&>().empty())
    return fail(error, "a tensor entry has no name");
  name = n->get<std::string>();
  if (s == entry.end() || !s->is_array()) return fail(error, "tensor " + name + " has no shape");
  if (o == entry.end() || !o->is_number_unsigned()) return fail(error, "tensor " + name + " has no offset");
  offset = o->get<std::uint64_t>();
  // Starting from 1 gives an empty shape one value; [3, 4] gives 12, and a zero dimension gives 0.
  count = 1;
  for (const auto& dim : *s) {
    if (!dim.is_number_unsigned()) return fail(error, "tensor " + name + " has a bad shape");
    // The limit is tested by division before multiplying, so the product cannot wrap. It also
    // keeps `2 * count` in `read` within 64 bits.
    const std::uint64_t d = dim.get<std::uint64_t>();
    // Counts beyond 2^40 values cannot come from a file this reader accepts anyway.
    if (d > (std::uint64_t{1} << 40) || (d != 0 && count > (std::uint64_t{1} << 40) / d))
      return fail(error, "tensor " + name + " is too large");
    count *= d;
    shape.push_back(static_cast<std::size_t>(d));
  }
  return true;
}

}  // namespace

std::optional<ModelFile> ModelFile::read(std::string_view bytes, std::string& error) {
  if (bytes.substr(0, parser_model_magic.size()) != parser_model_magic) {
    error = "not a parser model (the magic line is missing)";
    return std::nullopt;
  }
  bytes.remove_prefix(parser_model_magic.size());
  if (bytes.size() < 8) {
    error = "the file ends before the header length";
    return std::nullopt;
  }
  std::uint64_t header_size = 0;
  // Goes from the last byte to the first because the length is little endian: 2c 01 followed by
  // zeros gives 1, then 1 * 256 + 44 = 300. Without the cast, a signed char above 7f would smear
  // ones over the higher bits.
  for (int i = 7; i >= 0; --i) header_size = (header_size << 8) | static_cast<unsigned char>(bytes[i]);
  bytes.remove_prefix(8);
  if (header_size > bytes.size()) {
    error = "the header is longer (" + std::to_string(header_size) + " bytes) than the rest of the file (" +
            std::to_string(bytes.size()) + ")";
    return std::nullopt;
  }

  ModelFile model;
  // With exceptions turned off, malformed JSON comes back as a discarded value, tested next.
  model.header_ = nlohmann::json::parse(bytes.substr(0, header_size), nullptr, false);
  if (model.header_.is_discarded() || !model.header_.is_object()) {
    error = "the header is not a JSON object";
    return std::nullopt;
  }
  const std::string_view data = bytes.substr(header_size);

  // A header without "format" is accepted; only a different value is refused.
  if (auto format = model.header_.find("format");
      format != model.header_.end() && (!format->is_string() || *format != "float16")) {
    error = "the tensors are not stored as float16";
    return std::nullopt;
  }
  auto list = model.header_.find("tensors");
  if (list == model.header_.end() || !list->is_array() || list->empty()) {
    error = "the header lists no tensors";
    return std::nullopt;
  }

  std::uint64_t end_of_tensors = 0;
  for (const auto& entry : *list) {
    std::string name;
    ModelTensor tensor;
    std::uint64_t offset = 0, count = 0;
    if (!read_tensor_entry(entry, name, tensor.shape, offset, count, error)) return std::nullopt;
    if (model.tensors_.count(name)) {
      error = "tensor " + name + " is listed twice";
      return std::nullopt;
    }
    // The offset is tested first so that the subtraction cannot wrap. With 10 bytes of data and
    // offset 4, three values fit and four do not.
    if (offset > data.size() || count > (data.size() - offset) / 2) {
      error = "tensor " + name + " runs past the end of the file (" + std::to_string(offset + 2 * count) +
              " bytes needed, " + std::to_string(data.size()) + " there)";
      return std::nullopt;
    }
    // Taking the maximum lets the entries come in any order.
    end_of_tensors = std::max(end_of_tensors, offset + 2 * count);
    tensor.values.resize(static_cast<std::size_t>(count));
    const auto* raw = reinterpret_cast<const unsigned char*>(data.data() + offset);
    for (std::size_t i = 0; i < tensor.values.size(); ++i) {
      // Joining the two bytes by hand works whatever the machine's byte order or the data's
      // alignment.
      const float value = half_to_float(static_cast<unsigned short>(raw[2 * i] | (raw[2 * i + 1] << 8)));
      if (!std::isfinite(value)) {
        error = "tensor " + name + " holds a value that is not finite";
        return std::nullopt;
      }
      tensor.values[i] = value;
    }
    // The name is moved only here, after the last message that needs it.
    model.tensors_.emplace(std::move(name), std::move(tensor));
  }
  // Every tensor was found to end within the data, so this difference cannot go below zero.
  if (end_of_tensors != data.size()) {
    error = std::to_string(data.size() - end_of_tensors) + " bytes follow the last tensor";
    return std::nullopt;
  }
  return model;
}

}  // namespace parsolet::engine
