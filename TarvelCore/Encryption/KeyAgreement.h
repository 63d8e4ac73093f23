// X25519 (Curve25519 key-agreement) key pairs in their raw 32-byte forms.
//
// The private key is drawn from the shared random source (so tests can fix it) and
// kept in SecureBytes. No key agreement is performed here: the key bundle only
// stores a pair. Pure functions apart from drawing random bytes; safe from any thread.
#pragma once

#include "Encryption/SecureBytes.h"

#include <string>

namespace tarvel::KeyAgreement {

struct KeyPair {
    SecureBytes privateKey;  // 32 raw bytes
    std::string publicKey;   // 32 raw bytes
};

// A new random pair.
KeyPair generate();

// The raw public key of a raw private key. Throws std::runtime_error when OpenSSL
// refuses (a private key that is not 32 bytes).
std::string publicKey(const SecureBytes& privateKey);

}  // namespace tarvel::KeyAgreement
