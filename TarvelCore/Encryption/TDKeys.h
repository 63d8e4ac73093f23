// Key primitives of end-to-end encryption: random bytes, wrapping one key under
// another, and the keys derived from a passphrase, from recovery entropy and from a
// drive's master key.
//
// Every use of a key has its own fixed label (associated data or HKDF info), so a
// value sealed for one use never opens for another. The labels below are part of the
// stored formats: changing one makes every existing drive unreadable.
// Pure functions apart from drawing random bytes; safe from any thread.
#pragma once

#include "Encryption/SecureBytes.h"
#include "Encryption/SymmetricKey.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvel::TDKeys {

inline constexpr std::string_view wrapLabel = "td-wrap";          // associated data of wrap / unwrap
inline constexpr std::string_view nameKeyLabel = "td-names";      // HKDF info of the name key
inline constexpr std::string_view recoveryLabel = "td-recovery";  // HKDF info of the recovery key

// Size of the nonce and tag that wrap adds to the wrapped bytes.
inline constexpr std::size_t wrapOverhead = 28;

// `count` bytes from the system's secure random source (injectable in tests through
// ScopedRandomSource). Never fails.
std::string random(std::size_t count);

// Seals `data` under `key`: a fresh 12-byte nonce, then the AES-256-GCM ciphertext and
// tag (data.size() + 28 bytes). Throws std::runtime_error when the cipher refuses.
std::string wrap(const SymmetricKey& key, std::string_view data);

// Opens a wrap result. Throws CryptoError badLength for fewer than 28 bytes and
// unwrapFailed for anything that does not authenticate under `key`.
SecureBytes unwrap(const SymmetricKey& key, std::string_view data);

// The passphrase key: argon2id (version 1.3, 3 passes, 64 MiB) over the passphrase's
// bytes exactly as given (no trimming, normalisation or case change) and a 16-byte
// salt. Throws CryptoError kdfFailed for another salt length or a failing hash.
SymmetricKey passKey(std::string_view passphrase, std::string_view salt);

// The recovery key: derive(entropy, recoveryLabel). Entropy of any length is accepted.
SymmetricKey recoveryKey(const SecureBytes& entropy);

// The name key that seals file names and sizes: derive(mk, nameKeyLabel). Never stored;
// every holder of the master key derives it again.
SymmetricKey nameKey(const SymmetricKey& mk);

// HKDF-SHA256 (RFC 5869) over `key` with an empty salt and `label` as info; 32 bytes.
SymmetricKey derive(std::string_view key, std::string_view label);

}  // namespace tarvel::TDKeys
