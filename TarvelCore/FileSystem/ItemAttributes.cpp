#include "FileSystem/ItemAttributes.h"

#include "FileSystem/ItemID.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tarvel {

namespace {

// FNV-1a: versions are only compared within this process, so any stable spread will do.
uint64_t digest(const VolumeNode& node) {
    uint64_t h = 14695981039346656037ull;
    const auto mix = [&h](unsigned char byte) {
        h ^= byte;
        h *= 1099511628211ull;
    };
    for (unsigned char c : node.content) mix(c);
    mix(0);
    const int64_t ns = node.modified ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           node.modified->time_since_epoch()).count()
                                     : 0;
    for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(static_cast<uint64_t>(ns) >> (8 * i)));
    return h;
}

// Whole seconds toward the past and the nanoseconds after them (a time before 1970
// has a negative second and a positive fraction, as stat gives it).
void splitTime(const std::optional<SystemTime>& t, int64_t& seconds, uint32_t& nanos) {
    seconds = 0;
    nanos = 0;
    if (!t) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t->time_since_epoch()).count();
    int64_t s = ns / 1'000'000'000;
    int64_t rest = ns % 1'000'000'000;
    if (rest < 0) {
        rest += 1'000'000'000;
        --s;
    }
    seconds = s;
    nanos = static_cast<uint32_t>(rest);
}

}  // namespace

ItemAttributes itemAttributes(const VolumeNode& node) {
    ItemAttributes a;
    a.id = node.id;
    a.parent = node.id == ItemID::root ? 1 : node.parent;
    const auto perms = static_cast<uint32_t>(node.mode) & 0777u;
    if (node.isFolder) {
        a.mode = S_IFDIR | perms;
        a.links = 2;
        a.size = 4096;
        a.blocks = 8;
    } else if (node.isLink) {
        a.mode = S_IFLNK | 0755u;
        a.size = node.size;
    } else {
        a.mode = S_IFREG | perms;
        a.size = node.size;  // nothing is allocated here: the content lives in the cloud
    }
    if (!node.isFolder) a.content = digest(node);
    splitTime(node.modified, a.time, a.timeNanos);
    splitTime(node.accessed ? node.accessed : node.modified, a.accessTime, a.accessTimeNanos);
    // Asked once: a listing makes attributes for every entry, and each ask is a system call.
    static const uid_t uid = ::getuid();
    static const gid_t gid = ::getgid();
    a.uid = uid;
    a.gid = gid;
    return a;
}

}  // namespace tarvel
