// Where a tool path leads, held by descriptor: the folder that holds the item
// and the item's name in it. Tools act on it only through the *at() calls on
// `folder` (or on `item` itself), so an item swapped for a link, or a folder
// renamed, after the path was checked can't lead a tool anywhere else.
// A move-only value; use it from one thread at a time.
#pragma once

#include "tarveldrive_mcp/Descriptor.h"

#include <sys/stat.h>

#include <string>
#include <vector>

namespace tarvel::mcp {

struct Location {
    // The folder that holds the item (a real folder, never a link). Invalid for
    // the drive root itself, which no folder of the drive holds.
    Descriptor folder;
    // The item's name in `folder`; empty for the drive root.
    std::string name;
    // Further missing components below `name` (which is missing too then).
    std::vector<std::string> missing;
    // An entry named `name` is in `folder` (a link counts), described by `entry`.
    bool present = false;
    struct stat entry {};
    // The item as a handle (O_PATH), when something is there; a link only when
    // the location names a link itself or one that leads nowhere.
    Descriptor item;
    // Lies on this computer's disk, in a kept folder's local copy.
    bool inKeptCopy = false;
    // The path below the drive root (for replies); empty for the root, and for
    // an item in a kept folder's local copy (replies then use the tool path).
    std::string relative;

    // Whether a non-link item is there (a link that leads nowhere counts as nothing).
    bool exists() const { return item.valid() && !S_ISLNK(entry.st_mode); }
    bool isFolder() const { return exists() && S_ISDIR(entry.st_mode); }
    // The location as a path, for messages and tests.
    std::string path() const;
};

}  // namespace tarvel::mcp
