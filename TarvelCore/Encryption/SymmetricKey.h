// A symmetric key: raw bytes used as an AES-256 key (32 bytes everywhere in this
// system: master keys, file keys, name keys, passphrase and recovery keys).
//
// The bytes live in SecureBytes, so every copy is wiped when it goes away. A key of
// another length can be held (an unwrapped key is taken as it comes) but never seals
// anything, and opening with it always fails authentication.
// A plain value; safe to share between threads for reading.
#pragma once

#include "Encryption/SecureBytes.h"

#include <string_view>

namespace tarvel {

class SymmetricKey {
public:
    static constexpr std::size_t byteCount = 32;

    explicit SymmetricKey(SecureBytes bytes) : bytes_(std::move(bytes)) {}
    explicit SymmetricKey(std::string_view bytes) : bytes_(bytes) {}
    // A new key of 32 bytes from the shared random source.
    static SymmetricKey random();

    // The raw bytes; wrapping a key wraps these.
    std::string_view data() const { return bytes_.view(); }
    const SecureBytes& secureBytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

    friend bool operator==(const SymmetricKey& a, const SymmetricKey& b) { return a.bytes_ == b.bytes_; }

private:
    SecureBytes bytes_;
};

}  // namespace tarvel
