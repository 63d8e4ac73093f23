// Helpers shared by the encryption tests: catching the one CryptoError an operation
// throws, deterministic random sources, hex literals and filler bytes.
#pragma once

#include "Encryption/CryptoError.h"
#include "Encryption/SymmetricKey.h"
#include "Platform/Encoding.h"
#include "Platform/SecureRandom.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace tarvel {

inline void PrintTo(const CryptoError& e, std::ostream* os) { *os << e.what(); }

// The CryptoError `body` throws, or none when it returns (other exceptions pass through).
template <typename F>
std::optional<CryptoError> cryptoErrorOf(F&& body) {
    try {
        body();
    } catch (const CryptoError& e) {
        return e;
    }
    return std::nullopt;
}

inline CryptoError err(CryptoError::Kind kind) { return CryptoError(kind); }

namespace testing {

inline std::string hex(std::string_view text) {
    std::optional<std::string> bytes = hexDecode(text);
    if (!bytes) throw std::invalid_argument("bad hex literal");
    return *bytes;
}

inline SymmetricKey keyOf(char fill) { return SymmetricKey(std::string(32, fill)); }

// Random bytes 0, 1, 2, ... (wrapping) for as long as it lives: golden files and
// bundles come out the same on every run.
class CountingRandom {
public:
    explicit CountingRandom(uint8_t start = 0)
        : next_(std::make_shared<uint8_t>(start)), scope_([next = next_](void* out, size_t n) {
              auto* p = static_cast<unsigned char*>(out);
              for (size_t i = 0; i < n; ++i) p[i] = (*next)++;
          }) {}

private:
    std::shared_ptr<uint8_t> next_;
    ScopedRandomSource scope_;
};

// `size` bytes that differ from segment to segment and from a shifted copy.
inline std::string fillerBytes(size_t size, uint32_t seed = 1) {
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x);
    }
    return out;
}

}  // namespace testing
}  // namespace tarvel
