// Copies a file, link or folder tree the way the platform's copy keeps it:
// contents, permission bits, and access and modification times (a build tree
// copied with fresh times would rebuild from scratch). Links are copied as
// links, never followed. Used where an item crosses file systems: keeping a
// folder on this computer, giving it back, and moves into or out of one.
// Stateless; safe from any thread.
#pragma once

#include <filesystem>

namespace tarvel::mcp {

// Copies `from` to the new location `to` (which must not exist). Throws
// std::filesystem::filesystem_error on the first failure, leaving what was
// copied so far for the caller to remove. Named pipes, sockets and devices are
// refused (ENOTSUP).
void copyTree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tarvel::mcp
