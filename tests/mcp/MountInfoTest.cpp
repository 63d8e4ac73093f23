#include "tarveldrive_mcp/MountInfo.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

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

// Read from a fixture: the host's own table need not hold "/" (a chroot, a
// build sandbox).
TEST(McpMountInfo, ReadsATableFromItsFile) {
    tarvel::testing::TempDir tmp{"td-mcp-mounts"};
    const auto file = tmp.path() / "mountinfo";
    std::ofstream(file) << kMountInfo;
    const std::string table = readMountInfo(file.c_str());
    EXPECT_EQ(table, kMountInfo);
    EXPECT_EQ(mountTypeOf("/home/ann/Tarvel Drive/x", table), "fuse.tarveldrive");
    EXPECT_EQ(readMountInfo((tmp.path() / "missing").c_str()), "");
}

}  // namespace
}  // namespace tarvel::mcp
