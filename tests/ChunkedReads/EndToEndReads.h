// Shared pieces of the end-to-end read tests over the local cloud servers: the file
// content, a reader with an unbounded cache of its own, and the bytes a Range header
// asked for.
#pragma once

#include "ChunkedReads/RangeReader.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace tarvel::testing {

// Deterministic pseudo-random content.
inline std::string readPattern(int64_t size) {
    std::string s(static_cast<size_t>(size), '\0');
    std::mt19937_64 rng(7);
    for (size_t i = 0; i + 8 <= s.size(); i += 8) {
        uint64_t v = rng();
        std::memcpy(&s[i], &v, 8);
    }
    return s;
}

// A reader of plain files whose cache lives in `dir` and never evicts.
inline std::unique_ptr<RangeReader> uncappedReader(std::shared_ptr<CloudDrive> drive, const std::filesystem::path& dir) {
    ChunkCache::Options o;
    o.dir = dir;
    o.capBytes = int64_t(1) << 40;
    o.diskReserve = 0;
    return std::make_unique<RangeReader>(std::move(drive), std::make_shared<ChunkCache>(o),
                                         [] { return std::optional<SymmetricKey>(); });
}

// The length of "bytes=a-b"; none for anything else.
inline std::optional<int64_t> rangeHeaderBytes(std::string_view range) {
    const size_t dash = range.find('-');
    if (!range.starts_with("bytes=") || dash == std::string_view::npos) return std::nullopt;
    return std::stoll(std::string(range.substr(dash + 1))) - std::stoll(std::string(range.substr(6, dash - 6))) + 1;
}

}  // namespace tarvel::testing
