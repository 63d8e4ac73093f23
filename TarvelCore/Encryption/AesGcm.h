// AES-256-GCM with a 12-byte nonce and a 16-byte tag, over OpenSSL's EVP interface:
// the one cipher behind file segments, wrapped keys and sealed names.
//
// Writes straight into caller buffers so large segments are never copied. Pure
// functions; safe from any thread.
#pragma once

#include "Encryption/SymmetricKey.h"

#include <cstddef>
#include <string_view>

namespace tarvel::AesGcm {

inline constexpr std::size_t nonceSize = 12;
inline constexpr std::size_t tagSize = 16;

// Seals `plain` and writes the ciphertext (as long as `plain`) followed by the tag to
// `out`. Throws std::runtime_error when the cipher refuses (a key that is not 32 bytes).
// REQUIRES: `nonce` holds nonceSize bytes; `out` has room for plain.size() + tagSize.
void seal(const SymmetricKey& key, const unsigned char* nonce, std::string_view aad, std::string_view plain,
          char* out);

// Opens `ciphertext` with `tag` and writes the plaintext (as long as `ciphertext`) to
// `out`. Returns false on every failure (wrong key or length, altered bytes); `out` is
// then wiped, so unauthenticated plaintext never stays behind.
// REQUIRES: `nonce` holds nonceSize bytes; `out` has room for ciphertext.size().
[[nodiscard]] bool open(const SymmetricKey& key, const unsigned char* nonce, std::string_view aad,
                        std::string_view ciphertext, std::string_view tag, char* out);

}  // namespace tarvel::AesGcm
