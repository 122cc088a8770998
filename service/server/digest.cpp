/*
 * Hashes text to SHA-256 hex and draws random bytes, as hex digits or as one 32-bit number,
 * through OpenSSL. A failed OpenSSL call throws, so no caller gets a partly filled result.
 */
#include "server/digest.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace parsolet::service {

namespace {

std::string hex(const unsigned char* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high half goes first: byte 0x0a becomes "0a", so leading zeros stay.
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha256 failed");
  }
  return hex(digest, size);
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(bytes)) != 1) throw std::runtime_error("no randomness");
  return hex(buffer.data(), bytes);
}

std::uint32_t random_number() {
  unsigned char buffer[4];
  if (RAND_bytes(buffer, 4) != 1) throw std::runtime_error("no randomness");
  // The first byte ends up highest. Widening to 32 bits before the shift keeps 0x80 << 24 out of
  // signed int.
  return (std::uint32_t{buffer[0]} << 24) | (std::uint32_t{buffer[1]} << 16) | (std::uint32_t{buffer[2]} << 8) |
         buffer[3];
}

}  // namespace parsolet::service
