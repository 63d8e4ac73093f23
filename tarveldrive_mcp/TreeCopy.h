// Copies and removes whole items by descriptor. A copy keeps what the
// platform's copy keeps: contents, permission bits, and access and modification
// times (a build tree copied with fresh times would rebuild from scratch);
// links are copied as links, never followed. Used where an item crosses file
// systems (keeping a folder on this computer, giving it back, and moves into or
// out of one) and wherever a folder is deleted.
// Stateless; safe from any thread.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace tarvel::mcp {

// Copies the item `name` in the folder `from` to the new name `toName` in the
// folder `to` (which must not hold it). Throws std::filesystem::filesystem_error
// naming the item on the first failure (a full disk is "No space left on
// device"), leaving what was copied so far for the caller to remove. Named
// pipes, sockets and devices are refused (ENOTSUP). Answers the number of
// items copied, at every depth, the item itself not counted.
std::uint64_t copyItem(int from, const std::string& name, int to, const std::string& toName,
                       const std::atomic<bool>* cancel = nullptr);

// Removes the item `name` in the folder `folder` and everything in it, a link
// itself and never what it leads to. Throws the platform's error.
void removeItem(int folder, const std::string& name, const std::atomic<bool>* cancel = nullptr);

// Gives the item `name` in `folder` the access and modification times and the
// permission bits of `like`; a link keeps its own permissions.
void keepTimesAndMode(int folder, const std::string& name, const struct stat& like);

}  // namespace tarvel::mcp
