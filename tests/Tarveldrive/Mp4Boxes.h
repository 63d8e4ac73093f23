// Reads back an MP4 file as a player would: its top-level boxes, the boxes on a path
// inside them, and each sample of its one track from the sample tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::testing {

inline uint32_t be32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint32_t(uint8_t(s[at + 3]));
}

struct Mp4Box {
    std::string type;
    size_t start = 0;  // of the content, in the file
    size_t size = 0;   // of the content
};

// The boxes in [from, from + length); none when a size runs past the end.
inline std::optional<std::vector<Mp4Box>> mp4Boxes(const std::string& file, size_t from, size_t length) {
    std::vector<Mp4Box> out;
    size_t at = from;
    while (at < from + length) {
        if (at + 8 > from + length) return std::nullopt;
        const uint32_t size = be32(file, at);
        if (size < 8 || at + size > from + length) return std::nullopt;
        out.push_back({file.substr(at + 4, 4), at + 8, size - 8});
        at += size;
    }
    return out;
}

// The box at `path` ("moov/trak/mdia"); a full box's content starts after its 4 bytes
// of version and flags, which `full` skips at the last step.
inline std::optional<Mp4Box> mp4Find(const std::string& file, const std::vector<std::string>& path, bool full = false) {
    Mp4Box scope{"", 0, file.size()};
    for (size_t i = 0; i < path.size(); ++i) {
        auto boxes = mp4Boxes(file, scope.start, scope.size);
        if (!boxes) return std::nullopt;
        bool found = false;
        for (const Mp4Box& b : *boxes) {
            if (b.type != path[i]) continue;
            scope = b;
            found = true;
            break;
        }
        if (!found) return std::nullopt;
    }
    if (full) {
        scope.start += 4;
        scope.size -= 4;
    }
    return scope;
}

// Every sample of the first track, through its one chunk's offset and the sizes.
inline std::vector<std::string> mp4Samples(const std::string& file) {
    const std::vector<std::string> stbl = {"moov", "trak", "mdia", "minf", "stbl"};
    auto path = [&](const char* last) {
        auto p = stbl;
        p.push_back(last);
        return mp4Find(file, p, true);
    };
    const auto stsz = path("stsz");
    const auto stco = path("stco");
    if (!stsz || !stco || be32(file, stco->start) != 1) return {};
    size_t at = be32(file, stco->start + 4);
    std::vector<std::string> out;
    const uint32_t count = be32(file, stsz->start + 4);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t size = be32(file, stsz->start + 8 + 4 * i);
        if (at + size > file.size()) return {};
        out.push_back(file.substr(at, size));
        at += size;
    }
    return out;
}

}  // namespace tarvel::testing
