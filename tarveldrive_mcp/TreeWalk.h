// Walks a folder tree depth first by descriptor: every folder is opened from
// the one above it without following a link, so nothing renamed or swapped
// during the walk leads it out of the tree, and no path is ever rebuilt (a tree
// deeper than any path can name walks like any other). A folder comes before
// its items, and a folder's items come in the order the file system gives them.
//
// Memory and descriptors stay bounded by the depth: each folder on the way
// holds the names of its items still to visit, and only the nearest
// `FolderChain::kOpen` folders stay open; a folder further up is opened again
// through ".." when the walk comes back to it, and refused unless it is the
// same folder (device and inode) it left.
// Not thread-safe: one walk on one thread; `cancel` may be set from any thread.
#pragma once

#include "tarveldrive_mcp/Descriptor.h"

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvel::mcp {

// Thrown when a walk stops because its request was cancelled.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("cancelled") {}
};

// A chain of folders, each inside the one before it, held by descriptor with at
// most kOpen of them open at once.
class FolderChain {
public:
    static constexpr std::size_t kOpen = 48;

    // Adds a folder inside the current top one (or the first folder).
    void push(Descriptor folder);
    // The top folder's descriptor; valid until the next push or pop.
    int top() const { return levels_.back().fd.get(); }
    // Drops the top folder; the one before it is open again afterwards.
    // Throws the platform's error when that folder is no longer where it was.
    void pop();
    std::size_t size() const { return levels_.size(); }
    bool empty() const { return levels_.empty(); }

private:
    struct Level {
        Descriptor fd;
        dev_t dev;
        ino_t ino;
    };
    std::vector<Level> levels_;
};

class TreeWalk {
public:
    struct Item {
        int folder;               // the folder that holds the item, open during the call
        const std::string& name;  // its name there
        const struct stat& st;    // what it is, a link not followed
        std::size_t depth;        // 1 for the items of the top folder
    };
    // Every item: answer whether to go into it (asked only of folders).
    using Visit = std::function<bool(const Item&)>;
    // A folder gone into, once all its items were visited.
    using Leave = std::function<void(const Item&)>;
    // A folder that couldn't be opened or read (its path below the top), then passed over.
    using Unreadable = std::function<void(const std::string& relativePath, int error)>;

    // `top`: the folder to walk, a handle or an open descriptor.
    explicit TreeWalk(Descriptor top) : top_(std::move(top)) {}

    // Walks the whole tree. Throws the platform's error when the top folder
    // can't be read, and Cancelled once `cancel` is set.
    void run(const Visit& visit, const Leave& leave = {}, const Unreadable& unreadable = {},
             const std::atomic<bool>* cancel = nullptr);

    // The path below the top folder of `name` in the folder being visited.
    std::string relativePath(const std::string& name) const;
    // Its length, without building it.
    std::size_t relativeLength(const std::string& name) const { return pathLength_ + name.size(); }

private:
    struct Pending {
        std::string name;  // the folder's own name in the one above
        struct stat st;    // the folder itself
        std::vector<std::string> names;
        std::size_t next = 0;
    };
    Descriptor top_;
    FolderChain chain_;
    std::vector<Pending> pending_;
    std::size_t pathLength_ = 0;  // of the folders below the top on the way, each with its "/"
};

// The names in a folder (not "." and ".."), in the order the file system gives them.
// Throws the platform's error.
std::vector<std::string> namesIn(int folder);

}  // namespace tarvel::mcp
