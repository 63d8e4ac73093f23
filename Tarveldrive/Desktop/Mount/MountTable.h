// The kernel's mount table as /proc/<pid>/mountinfo lists it, one mount per line:
//   id parent major:minor root mount-point options [optional fields...] - type source super-options
// Paths in it escape blanks, tabs, line feeds and backslashes as \ooo (octal); the
// parser undoes that. Lines that don't have that shape are skipped, never guessed at.
// The text comes from the kernel but names paths anyone can create, so nothing in it
// is trusted: fields are bounded by the line, numbers are checked.
// Pure functions apart from readMountInfo; safe from any thread.
#pragma once

#include "Tarveldrive/Model/Ports/MountControl.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::app {

struct MountEntry {
    std::uint64_t id = 0;
    std::uint64_t parent = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;
    std::string mountPoint;
    std::string options;       // per-mount options: "rw,nosuid,nodev,relatime"
    std::string type;          // "fuse.tarveldrive" for the drive
    std::string source;
    std::string superOptions;
    friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

// The type the drive's mounts carry (fsname and subtype "tarveldrive" under FUSE).
inline constexpr std::string_view kDriveMountType = "fuse.tarveldrive";

// One mountinfo line, or none when it isn't one.
std::optional<MountEntry> parseMountLine(std::string_view line);
// Every well-formed line of a mountinfo text, in table order.
std::vector<MountEntry> parseMountTable(std::string_view text);
// Undoes the kernel's \ooo escapes; a backslash not followed by three octal digits
// stays as it is.
std::string unescapeMountField(std::string_view field);

// The entry visible at exactly `mountPoint` (the last listed, which is on top), or
// none. `mountPoint` is compared as given, without a trailing slash.
std::optional<MountEntry> entryAt(const std::vector<MountEntry>& table, const std::filesystem::path& mountPoint);
// Whether the mount with `id` is listed.
bool listsMount(const std::vector<MountEntry>& table, std::uint64_t id);

// statvfs-style flags (ST_RDONLY, ST_NOSUID, ...) of a per-mount options field.
MountControl::Flags mountFlagsOf(std::string_view options);

// The mount table of this process ("/proc/self/mountinfo" unless told), at most
// 16 MiB of it; empty when it can't be read.
std::string readMountInfo(const std::filesystem::path& file = "/proc/self/mountinfo");

}  // namespace tarvel::app
