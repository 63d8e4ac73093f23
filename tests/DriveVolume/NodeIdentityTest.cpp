/*
 * Checks how a volume gives items their node numbers and keeps them stable: new keys draw on a
 * reserved block, stored numbers are validated before use, and rekeying carries a number over to a
 * cloud id. Further tests cover the node built from a row or a copy, and the walk up the parents
 * that decides ancestry and trash. Calls that take `l` work under the volume's lock, which the
 * tests acquire after open().
 */
#include "CloudAccess/EngineError.h"
#include "Platform/PosixError.h"
#include "VolumeFixture.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

class NodeIdentity : public VolumeFixture {};

// Turns a call's outcome into a number: 0 when it returns, the POSIX code when the exception has
// one, and -1 when it has none, so an unexpected kind of error cannot pass for success.
int posix(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return posixCode(e).value_or(-1);
    }
    return 0;
}

TEST_F(NodeIdentity, RootAnswersBeforeTheAccountExists) {
    store->setAccount(std::nullopt);
    open();
    DriveVolume::Node root = volume->attributes(DriveVolume::rootID);
    // The root's node is fixed and needs no account, whereas listing the root does and fails with
    // an engine error.
    EXPECT_EQ(root, DriveVolume::Node::make(2, 2, "", true, 0, std::nullopt, false, 0755));
    EXPECT_THROW(volume->attributes(99), std::system_error);
    EXPECT_THROW(volume->list(DriveVolume::rootID), EngineError);
}

TEST_F(NodeIdentity, NewKeysTakeReservedNumbersAndThe65thReservesAgain) {
    putRows({row("f", "f")});
    open();
    auto l = volume->lock();
    uint64_t first = volume->id(l, "new:0");
    // Another item takes the counter's next number meanwhile; new keys keep using
    // their reserved block until it runs out.
    int64_t other = store->newFileId("f");
    // The first key reserved 64 numbers, first to first + 63, so the store's counter hands out
    // first + 64 next.
    EXPECT_EQ(static_cast<uint64_t>(other), first + 64);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(volume->id(l, "new:" + std::to_string(i)), first + i);
    // The block is used up and first + 64 belongs to the other item, so the new reservation starts
    // at first + 65.
    EXPECT_EQ(volume->id(l, "new:64"), first + 65);
    EXPECT_EQ(volume->key(l, first + 3), "new:3");
    EXPECT_EQ(volume->id(l, "new:3"), first + 3);
}

TEST_F(NodeIdentity, StoredNumbersOutOfRangeAreReplacedAndWritten) {
    // Stored numbers count from 17 to 2^46 - 1. Number 2 is the root's, and "dup" repeats the 500
    // that "ok" already holds.
    struct Case {
        const char* id;
        int64_t stored;
        bool kept;
    } cases[] = {{"ok", 500, true},         {"root-alias", 2, false}, {"low", 16, false},
                 {"neg", -5, false},        {"huge", int64_t(1) << 46, false}, {"edge", (int64_t(1) << 46) - 1, true},
                 {"dup", 500, false}};
    for (const Case& c : cases) {
        Item it = row(c.id, c.id);
        it.fileId = c.stored;
        putRows({it});
        store->setFileId(c.id, c.stored);
    }
    open();
    auto l = volume->lock();
    // The order matters: "ok" is asked first and claims 500, so "dup" is the one that gets a new
    // number.
    for (const Case& c : cases) {
        uint64_t n = volume->id(l, c.id);
        if (c.kept) {
            EXPECT_EQ(n, static_cast<uint64_t>(c.stored)) << c.id;
        } else {
            EXPECT_NE(n, static_cast<uint64_t>(c.stored)) << c.id;
            EXPECT_GE(n, 17u) << c.id;
            EXPECT_LT(n, uint64_t(1) << 46) << c.id;
            // The replacement is written back to the row, so the invalid number is gone from the
            // store as well.
            EXPECT_EQ(store->item(c.id)->fileId, static_cast<int64_t>(n)) << c.id;
        }
    }
    EXPECT_NE(volume->id(l, "dup"), volume->id(l, "ok"));
}

TEST_F(NodeIdentity, RekeyKeepsTheIdAndWritesItToTheNewRow) {
    putRows({row("cloud-1", "a.txt")});
    open();
    auto l = volume->lock();
    uint64_t n = volume->id(l, "new:X");
    volume->rekey(l, "new:X", "cloud-1");
    EXPECT_EQ(volume->key(l, n), "cloud-1");
    EXPECT_EQ(volume->id(l, "cloud-1"), n);
    // The row gets the number the new file already had, so a caller holding it sees the same node
    // after the upload.
    EXPECT_EQ(store->item("cloud-1")->fileId, static_cast<int64_t>(n));
    volume->rekey(l, "new:never", "cloud-2");  // no id: nothing happens
    EXPECT_EQ(posix([&] { volume->key(l, 123456); }), ENOENT);
}

TEST_F(NodeIdentity, NodesFromItemsAndCopies) {
    Item noParent = row("orphan", "x");
    noParent.parentId.reset();
    Item link = row("link", "l");
    link.mime = Item::linkMime;
    link.linkTarget = "/~/.tarveldrive/local/01234567-89AB-CDEF-0123-456789ABCDEF/a.txt";
    link.size = 5;
    putRows({noParent, link});
    open();
    auto l = volume->lock();
    // An item without a parent is shown under the root.
    EXPECT_EQ(volume->node(l, "orphan", std::nullopt).parent, DriveVolume::rootID);
    DriveVolume::Node ln = volume->node(l, "link", std::nullopt);
    EXPECT_TRUE(ln.isLink);
    // A link's size is the length of the target as shown, not the 5 stored in its row; a reader
    // would otherwise get a size that disagrees with the text.
    EXPECT_EQ(ln.size, static_cast<int64_t>(volume->shownLinkTarget(*store->item("link"))->size()));
    // A copy whose data file vanished: size 0, modified now.
    Scratch s;
    s.url = scratchDir / "GONE";
    s.parent = "root";
    s.name = "n";
    volume->scratch(l).set(s, "new:S");
    DriveVolume::Node sn = volume->node(l, "new:S", std::nullopt);
    EXPECT_EQ(sn.size, 0);
    EXPECT_EQ(sn.modified, clock.now());
    // Neither a row nor a copy exists for this key.
    EXPECT_EQ(posix([&] { volume->node(l, "missing", std::nullopt); }), ENOENT);
}

TEST_F(NodeIdentity, LinkSizeOnSftpKeepsTheStoredSize) {
    kind = DriveVolume::DriveKind::sftp;
    Item link = row("link", "l");
    link.mime = Item::linkMime;
    link.linkTarget = "/~/.tarveldrive/local/01234567-89AB-CDEF-0123-456789ABCDEF/a.txt";
    link.size = 5;
    putRows({link});
    open();
    auto l = volume->lock();
    // On SFTP the same link reports the 5 from its row.
    EXPECT_EQ(volume->node(l, "link", std::nullopt).size, 5);
}

TEST_F(NodeIdentity, AncestryAndTrash) {
    std::vector<Item> chain;
    std::string parent = "root";
    // Builds d0 under the root down to d69, so that dN is N + 1 steps below the root.
    for (int i = 0; i < 70; ++i) {
        std::string id = "d" + std::to_string(i);
        chain.push_back(row(id, id, parent, true));
        parent = id;
    }
    putRows(chain);
    Item inTrash = row("t", "t", "trash");
    putRows({row("trash", ".td-trash", "root", true), inTrash});
    open();
    auto l = volume->lock();
    // An item counts as its own descendant.
    EXPECT_TRUE(volume->isDescendant(l, "d5", "d5"));
    // Exactly 63 steps, the deepest level that still reaches the root; d69 would need 70.
    EXPECT_TRUE(volume->isDescendant(l, "d62", "root"));
    EXPECT_FALSE(volume->isDescendant(l, "d69", "root"));  // deeper than 63 levels
    EXPECT_TRUE(volume->isTrashed(l, *store->item("t")));
    EXPECT_FALSE(volume->isTrashed(l, *store->item("d1")));
    // The trash folder itself is live; only what lies below it counts as gone, which the next
    // check shows with ENOENT.
    EXPECT_EQ(posix([&] { volume->checkFolderLive(l, "trash"); }), 0);
    EXPECT_EQ(posix([&] { volume->checkFolderLive(l, "t"); }), ENOENT);
    EXPECT_EQ(posix([&] { volume->checkFolderLive(l, "root"); }), 0);
}

}  // namespace
}  // namespace tarvel::testing
