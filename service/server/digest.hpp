// Digests and secrets: SHA-256 of what is stored in place of codes and tokens, and the random
// bytes codes, tokens and order numbers are made of (OpenSSL's generator).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace parsolet::service {

std::string sha256_hex(std::string_view text);
std::string random_hex(std::size_t bytes);  // 2 × `bytes` hex digits
std::uint32_t random_number();

}  // namespace parsolet::service
