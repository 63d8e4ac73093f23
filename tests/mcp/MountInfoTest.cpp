#include "tarveldrive_mcp/MountInfo.h"

#include <gtest/gtest.h>

namespace tarvel::mcp {
namespace {

const char* kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:40 / /home rw,relatime shared:2 - ext4 /dev/sda2 rw\n"
    "41 30 0:52 / /home/ann/Tarvel\\040Drive rw,nosuid,nodev shared:30 - fuse.tarveldrive tarveldrive "
    "rw,user_id=1000\n"
    "42 30 0:53 / /home/ann/Tarvel\\040Drive2 rw - fuse.sshfs host: rw\n"
    "43 30 0:54 / /home/bob/Tarvel\\040Drive rw - fuse.tarveldrive tarveldrive rw\n"
    "44 43 0:55 / /home/bob/Tarvel\\040Drive rw - tmpfs tmpfs rw\n"
    "garbage line\n";

TEST(McpMountInfo, TypeOfTheMountHoldingAPath) {
    struct Case {
        const char* path;
        const char* type;
    };
    const Case cases[] = {
        {"/home/ann/Tarvel Drive", "fuse.tarveldrive"},
        {"/home/ann/Tarvel Drive/gdrive/a.txt", "fuse.tarveldrive"},
        {"/home/ann/Tarvel Drive2", "fuse.sshfs"},  // not a prefix match of the drive
        {"/home/ann", "ext4"},
        {"/etc", "ext4"},
        {"/home/bob/Tarvel Drive", "tmpfs"},  // mounted over the drive: the top one counts
    };
    for (const Case& c : cases) EXPECT_EQ(mountTypeOf(c.path, kMountInfo), c.type) << c.path;
    EXPECT_EQ(mountTypeOf("/x", ""), "");
}

TEST(McpMountInfo, ThisProcessHasAMountTable) {
    const std::string table = readMountInfo();
    EXPECT_FALSE(mountTypeOf("/", table).empty());
}

}  // namespace
}  // namespace tarvel::mcp
