// What the kernel keeps of the drive between requests: names (entries) and, per
// item, attributes and page-cache contents. The volume tells it through this
// interface when either no longer holds; the FUSE adapter implements it with the
// kernel's invalidation notices. No kernel types cross it.
//
// Calls may block until the kernel has dropped what is named, so they are made from
// a worker of their own, never from a request handler, and with no lock held.
// Thread-safety: implementations accept calls from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace tarvel {

class KernelCache {
public:
    virtual ~KernelCache() = default;
    // The name `name` in folder `dir` may no longer lead to the item the kernel has
    // for it. Unknown names are ignored.
    virtual void invalidateEntry(uint64_t dir, const std::string& name) = 0;
    // The item's attributes and cached contents are no longer current.
    virtual void invalidateContents(uint64_t id) = 0;
};

}  // namespace tarvel
