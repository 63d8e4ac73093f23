// Sealed file names and sizes: short texts that can stand as cloud file names and
// file properties while hiding what they hold.
//
// A sealed value is the unpadded base64url text of nonce (12) | AES-256-GCM
// ciphertext | tag (16), under the drive's name key (TDKeys::nameKey) with a label as
// associated data: a name of L UTF-8 bytes gives L + 28 bytes, a size 36 bytes (48
// characters). Names and sizes have different labels, so one never opens as the
// other. Every seal draws a fresh nonce: the same name sealed twice differs.
// Pure functions apart from drawing random bytes; safe from any thread.
#pragma once

#include "Encryption/SymmetricKey.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvel::TDNames {

inline constexpr std::string_view nameLabel = "td-name";  // associated data of sealed names
inline constexpr std::string_view sizeLabel = "td-size";  // associated data of sealed sizes

// Seals `bytes` under `key` with `label`. Throws std::runtime_error when the cipher
// refuses.
std::string seal(std::string_view bytes, const SymmetricKey& key, std::string_view label);

// Opens a sealed text. Throws CryptoError badBase64 for text that is not base64url,
// badLength when it decodes to fewer than 28 bytes, and nameAuthFailed when it does
// not authenticate under `key` and `label`.
std::string open(std::string_view text, const SymmetricKey& key, std::string_view label);

// The name's UTF-8 bytes as given, sealed with nameLabel.
std::string encName(std::string_view name, const SymmetricKey& nameKey);

// Opens a sealed name. Throws as open does, and nameAuthFailed when the bytes are
// not UTF-8.
std::string decName(std::string_view text, const SymmetricKey& nameKey);

// The size as 8 bytes big-endian, sealed with sizeLabel.
std::string encSize(uint64_t size, const SymmetricKey& nameKey);

// Opens a sealed size. Throws as open does, and badLength when the plaintext is not
// exactly 8 bytes.
uint64_t decSize(std::string_view text, const SymmetricKey& nameKey);

}  // namespace tarvel::TDNames
