// Tells whether a folder lies on the mounted drive: the mount that holds it, as
// /proc/self/mountinfo lists it, must have the file-system type
// "fuse.tarveldrive" (the FUSE subtype the drive mounts with).
// Pure functions apart from reading the process's mount table.
#pragma once

#include <string>
#include <string_view>

namespace tarvel::mcp {

// The file-system type of the mount that holds the resolved absolute `path`,
// according to `mountinfo` (the text of a mountinfo file): the entry with the
// longest mount point containing it, the later entry winning a tie because it
// is mounted on top. Empty when no entry holds it.
std::string mountTypeOf(std::string_view path, std::string_view mountinfo);

// A mount table, by default the current process's; empty when it can't be read.
std::string readMountInfo(const char* file = "/proc/self/mountinfo");

// The type name the drive's mounts carry.
inline constexpr std::string_view kDriveMountType = "fuse.tarveldrive";

}  // namespace tarvel::mcp
