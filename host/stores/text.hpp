// Small helpers for the bytes the stores hand to pages: UTF-8 validation
// and the SHA-256 digest in the form the device id uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parsolet {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits;
// nullopt only when the digest is not available from the crypto library.
std::optional<std::string> sha256_hex(std::string_view bytes);

}  // namespace parsolet
