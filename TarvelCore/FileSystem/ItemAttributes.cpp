#include "FileSystem/ItemAttributes.h"

#include "FileSystem/ItemID.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tarvel {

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
    if (node.modified)
        a.time = std::chrono::duration_cast<std::chrono::seconds>(node.modified->time_since_epoch()).count();
    a.uid = ::getuid();
    a.gid = ::getgid();
    return a;
}

}  // namespace tarvel
