// The mount table parser over mountinfo fixtures: escapes, optional fields, the
// drive at the mount point and nowhere else, the entry on top, broken lines.
#include "Tarveldrive/Desktop/Mount/MountTable.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/statvfs.h>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;

// Tests index these six rows by position: row 2 has two optional fields and an escaped space, row
// 5 an escaped tab, backslash and newline. The doubled backslashes put the four characters of each
// escape into the text, where a single one would make the C++ compiler decode it.
constexpr const char* kTable =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "28 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "40 28 0:40 / /home/u/Tarvel\\040Drive rw,nosuid,nodev,relatime shared:7 master:2 - fuse.tarveldrive tarveldrive "
    "rw,user_id=0,group_id=0\n"
    "41 28 0:41 / /home/u/Other rw,nosuid,nodev - fuse.tarveldrive tarveldrive rw\n"
    "42 28 0:42 / /home/u/Tmp rw - tmpfs tmpfs rw\n"
    "43 28 0:43 / /home/u/tab\\011and\\134back\\012line ro,noexec - fuse.tarveldrive tarveldrive rw\n";

TEST(MountTable, ParsesEveryFieldAndUndoesEscapes) {
    const auto table = parseMountTable(kTable);
    ASSERT_EQ(table.size(), 6u);
    const MountEntry& drive = table[2];
    EXPECT_EQ(drive.id, 40u);
    EXPECT_EQ(drive.parent, 28u);
    EXPECT_EQ(drive.major, 0u);
    EXPECT_EQ(drive.minor, 40u);
    EXPECT_EQ(drive.root, "/");
    EXPECT_EQ(drive.mountPoint, "/home/u/Tarvel Drive");
    // The optional fields shared:7 and master:2 stand between these options and the lone dash, and
    // must not leak into either neighbour.
    EXPECT_EQ(drive.options, "rw,nosuid,nodev,relatime");
    EXPECT_EQ(drive.type, "fuse.tarveldrive");
    EXPECT_EQ(drive.source, "tarveldrive");
    EXPECT_EQ(drive.superOptions, "rw,user_id=0,group_id=0");
    // The escapes are octal: 011 is 9, a tab; 134 is 92, a backslash; 012 is 10, a newline.
    EXPECT_EQ(table[5].mountPoint, "/home/u/tab\tand\\back\nline");
}

TEST(MountTable, TheEntryAtAPathIsTheOneOnTopAndOnlyAtThatPath) {
    // The added row has id 50 and names 40, the drive, as its parent, so it covers the drive at
    // the same path. The cases keep a pointer into this string, which must therefore outlive them.
    const std::string stacked = std::string(kTable) +
                                "50 40 0:50 / /home/u/Tarvel\\040Drive rw - tmpfs tmpfs rw\n";
    struct Case {
        const char* table;
        const char* path;
        const char* type;  // empty: none
    } cases[] = {
        {kTable, "/home/u/Tarvel Drive", "fuse.tarveldrive"},
        {kTable, "/home/u/Tarvel Drive/", "fuse.tarveldrive"},  // trailing slash
        {kTable, "/home/u/Tarvel\\040Drive", ""},               // the escaped form is not the path
        {kTable, "/home/u/Tarvel", ""},                          // a prefix is not the path
        {kTable, "/home/u/Tarvel Drive/inside", ""},
        {kTable, "/home/u/Tmp", "tmpfs"},                        // another type at the path
        {stacked.c_str(), "/home/u/Tarvel Drive", "tmpfs"},      // something mounted over the drive
    };
    for (const auto& c : cases) {
        const auto e = entryAt(parseMountTable(c.table), c.path);
        // A missing entry is turned into an empty string so that it can be compared with the empty
        // type of the "none" cases.
        EXPECT_EQ(e ? e->type : std::string(), c.type) << c.path;
    }
}

TEST(MountTable, BrokenLinesAreSkipped) {
    const char* broken[] = {
        "",
        "garbage",
        "40 28 0:40 / /mnt rw",                                    // no separator
        "40 28 0:40 / /mnt rw - fuse.tarveldrive",                 // separator, too few after it
        "x 28 0:40 / /mnt rw - fuse.tarveldrive src rw",           // id not a number
        "40 28 040 / /mnt rw - fuse.tarveldrive src rw",           // no major:minor
        "40 28 0:40 / /mnt rw - fuse.tarveldrive src",             // no super options
        "40 28 0:40 / /mnt rw shared:1 - fuse.tarveldrive src",    // the same after an optional field
        "99999999999999999999999 28 0:1 / /mnt rw - t s rw",       // id out of range
    };
    for (const char* line : broken) EXPECT_FALSE(parseMountLine(line)) << line;
    // Junk before the table, blank lines after it and a cut-off last line without a newline must
    // not cost any of the six good rows.
    const std::string mixed = std::string("junk line\n") + kTable + "\n\n40 28";
    EXPECT_EQ(parseMountTable(mixed).size(), 6u);
    // A carriage return at the end of the line does not make it broken.
    EXPECT_TRUE(parseMountLine("40 28 0:40 / /mnt rw - fuse.tarveldrive src rw\r"));
}

// An escape is a backslash and exactly three octal digits. "\04" ends too early and "\089" holds
// digits that are not octal, so both stay as written, while two "\134" in a row give two
// backslashes.
TEST(MountTable, EscapesThatAreNotThreeOctalDigitsStay) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\\040b", "a b"}, {"a\\04", "a\\04"}, {"a\\0", "a\\0"}, {"\\", "\\"},
        {"a\\089b", "a\\089b"}, {"\\134\\134", "\\\\"}, {"end\\040", "end "},
    };
    for (const auto& c : cases) EXPECT_EQ(unescapeMountField(c.in), c.out) << c.in;
}

// Option names count only as whole words between commas, so "rox" does not set the read-only flag.
// "rw" adds no flag: "rw,relatime" yields ST_RELATIME alone.
TEST(MountTable, FlagsOfTheOptions) {
    EXPECT_EQ(mountFlagsOf("rw,relatime"), static_cast<MountControl::Flags>(ST_RELATIME));
    EXPECT_EQ(mountFlagsOf("ro,nosuid,nodev,noexec"),
              static_cast<MountControl::Flags>(ST_RDONLY | ST_NOSUID | ST_NODEV | ST_NOEXEC));
    EXPECT_EQ(mountFlagsOf(""), 0u);
    EXPECT_EQ(mountFlagsOf("rox,nosuidx"), 0u);
}

TEST(MountTable, ListsMountById) {
    const auto table = parseMountTable(kTable);
    EXPECT_TRUE(listsMount(table, 40));
    EXPECT_FALSE(listsMount(table, 39));
}

TEST(MountTable, ReadsATableFileWholeAndNothingForAMissingOne) {
    // A table the test makes: the machine's own may lack any entry at "/" (a chroot).
    TempDir dir;
    const auto file = dir.path() / "mountinfo";
    {
        // The inner block closes the stream, so the whole table is on disk before it is read back.
        std::ofstream out(file, std::ios::binary);
        out << kTable;
    }
    const auto text = readMountInfo(file);
    EXPECT_EQ(text, kTable);
    const auto table = parseMountTable(text);
    ASSERT_EQ(table.size(), 6u);
    // A trailing slash is ignored in other paths, but "/" is nothing except a slash and must still
    // find the root entry.
    EXPECT_TRUE(entryAt(table, "/"));
    EXPECT_EQ(readMountInfo(dir.path() / "missing"), "");
}

TEST(MountTable, EveryLineOfThisProcesssTableParses) {
    const auto text = readMountInfo();
    ASSERT_FALSE(text.empty());
    // A newline within a mount point is written as \012, so each newline character here ends one
    // entry and the two counts must agree.
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(parseMountTable(text).size(), lines);
}

}  // namespace
}  // namespace tarvel::testing
