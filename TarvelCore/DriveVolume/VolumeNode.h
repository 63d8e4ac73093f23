// What the file system sees of one item of a volume: node id, parent, shown name,
// kind, size, modification and access times, permission bits and what identifies the version of
// its content. A plain value.
#pragma once

#include "Platform/Clock.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarvel {

struct VolumeNode {
    uint64_t id = 0;
    uint64_t parent = 0;   // the root is its own parent
    std::string name;      // the shown name; empty for the root
    bool isFolder = false;
    int64_t size = 0;      // for a link, the byte length of its target text
    std::optional<SystemTime> modified;
    bool isLink = false;
    int64_t mode = 0644;
    // The cloud's checksum or revision of the content; empty when only size and
    // modification time tell versions apart (a scratch copy being written).
    std::string content;
    // The access time last set; none shows the modification time.
    std::optional<SystemTime> accessed;

    // An absent mode gives 0755 for a folder and 0644 for anything else.
    static VolumeNode make(uint64_t id, uint64_t parent, std::string name, bool isFolder, int64_t size,
                           std::optional<SystemTime> modified, bool isLink, std::optional<int64_t> mode) {
        return VolumeNode{id, parent, std::move(name), isFolder, size, modified, isLink,
                          mode ? *mode : (isFolder ? 0755 : 0644)};
    }

    friend bool operator==(const VolumeNode&, const VolumeNode&) = default;
};

}  // namespace tarvel
