// What a stat of a drive item reports, built from a node in item form: the kind's
// type bits with the node's permission bits (a link is always 0755), two links for a
// folder, a folder's size of 4096, the owner of this process, and the node's
// modification time (0 without one) for modification, change and birth, its access
// time when one was set (else the modification time), each to the nanosecond as far
// as the node holds it. `content`
// changes whenever a file's content may have: it digests the node's content tag
// with its full-precision modification time, since a same-size rewrite within one
// second leaves size and seconds alone.
// A plain value; itemAttributes is a pure function apart from reading the process's ids.
#pragma once

#include "DriveVolume/VolumeNode.h"

#include <cstdint>

namespace tarvel {

struct ItemAttributes {
    uint64_t id = 0;
    uint64_t parent = 0;  // 1 for the volume root
    uint32_t mode = 0;    // type bits | permission bits
    uint32_t links = 1;
    int64_t size = 0;
    int64_t blocks = 0;   // 512-byte blocks allocated
    int64_t time = 0;     // seconds since 1970: modification, change, birth
    uint32_t timeNanos = 0;
    int64_t accessTime = 0;
    uint32_t accessTimeNanos = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint64_t content = 0;  // 0 for a folder
};

ItemAttributes itemAttributes(const VolumeNode& node);

}  // namespace tarvel
