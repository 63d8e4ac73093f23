// Deterministic pseudo-random content for end-to-end read tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace tarvel::testing {

inline std::string readPattern(int64_t size) {
    std::string s(static_cast<size_t>(size), '\0');
    std::mt19937_64 rng(7);
    for (size_t i = 0; i + 8 <= s.size(); i += 8) {
        uint64_t v = rng();
        std::memcpy(&s[i], &v, 8);
    }
    return s;
}

}  // namespace tarvel::testing
