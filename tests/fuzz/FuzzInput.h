// Splits one fuzz input into the several values a target needs. Takes bytes from the
// front; once the input is used up every value is zero or empty, so any input is
// a valid one. Shared by the fuzz targets only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <string_view>

namespace tarvel::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

    template <typename T>
    T take() {
        T value{};
        const size_t n = std::min(sizeof(T), rest_.size());
        std::memcpy(&value, rest_.data(), n);
        rest_.remove_prefix(n);
        return value;
    }
    bool takeBool() { return (take<uint8_t>() & 1) != 0; }
    // Bytes up to a "\n" (dropped) or the end: lets a seed file hold one value a line.
    std::string_view takeLine() {
        const size_t end = rest_.find('\n');
        std::string_view line = rest_.substr(0, end);
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        return line;
    }
    std::string_view takeBytes(size_t n) {
        std::string_view out = rest_.substr(0, n);
        rest_.remove_prefix(out.size());
        return out;
    }
    std::string_view rest() {
        std::string_view out = rest_;
        rest_ = {};
        return out;
    }
    bool empty() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

// Stops the run where a property of the code under test does not hold: libFuzzer
// and the replay both report it as a crash with this input.
#define FUZZ_CHECK(condition)                                                                           \
    do {                                                                                                \
        if (!(condition)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);          \
            std::abort();                                                                               \
        }                                                                                               \
    } while (0)

}  // namespace tarvel::fuzz
