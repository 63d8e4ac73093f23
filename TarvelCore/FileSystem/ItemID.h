// Item identifiers of the mounted drive: the cloud's tag in bits 63..48 and the
// node id of that cloud's volume below. The volume root is item 2 (tag 0) and a
// cloud's top folder is (tag << 48) | 2. Node ids stay below 2^46 and are never
// reused, so an identifier names one item for the life of the process.
// Pure functions on plain integers; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace tarvel::ItemID {

inline constexpr uint64_t root = 2;
inline constexpr uint64_t nodeMask = 0xFFFF'FFFF'FFFFull;
inline constexpr int tagShift = 48;
// Never handed to a cloud: an item the adapter could not read has all bits set, and
// its tag must not resolve to anything.
inline constexpr uint64_t noCloudTag = 0xFFFF;

inline constexpr uint64_t tagOf(uint64_t id) { return id >> tagShift; }
inline constexpr uint64_t nodeOf(uint64_t id) { return id & nodeMask; }
// REQUIRES: 0 < tag < noCloudTag and node below 2^48.
inline constexpr uint64_t make(uint64_t tag, uint64_t node) { return (tag << tagShift) | (node & nodeMask); }
inline constexpr uint64_t topFolder(uint64_t tag) { return make(tag, 2); }

// A tag a cloud may be shown under: 1 up to 0xFFFE. Tag 0 is the root's and 0xFFFF
// is the unreadable item's.
inline constexpr bool isUsableTag(int64_t tag) { return tag > 0 && tag < static_cast<int64_t>(noCloudTag); }

}  // namespace tarvel::ItemID
