#include "CloudAccess/EngineError.h"
#include "DriveVolume/ShownNames.h"
#include "Platform/PosixError.h"
#include "VolumeFixture.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

class NameLookup : public VolumeFixture {
protected:
    // The key the name leads to in the root, or "ENOENT".
    std::string find(const std::string& name, uint64_t folder = DriveVolume::rootID) {
        try {
            DriveVolume::Node n = volume->lookup(name, folder);
            auto l = volume->lock();
            return volume->key(l, n.id);
        } catch (const std::system_error& e) {
            return e.code().value() == ENOENT ? "ENOENT" : e.what();
        }
    }
};

TEST_F(NameLookup, JunkNamesNeedNoStoreOrCloud) {
    store->setAccount(std::nullopt);  // any store access would fail with notBootstrapped
    open();
    for (const char* junk : {".DS_Store", "._photo.jpg", ".Trash", ".Trash-1000"}) EXPECT_EQ(find(junk), "ENOENT");
    EXPECT_THROW(volume->lookup("real.txt", 2), EngineError);
    EXPECT_TRUE(drive->calls().empty());
}

TEST_F(NameLookup, NamesMatchAsShown) {
    Item trashed = row("t", "gone.txt");
    trashed.trashedAt = clock.now();
    putRows({row("slash", "a/b"), row("colon", "x:y"), row("r", "report.pdf"), row("cafe", "caf\xC3\xA9")});
    store->upsert({trashed}, false);
    store->queueDelete("t", false);
    ASSERT_TRUE(store->item("t")->trashedAt);
    store->markListed("root");
    open();
    EXPECT_EQ(find("a" + std::string(ShownNames::kSlashStandIn) + "b"), "slash");
    EXPECT_EQ(find("x:y"), "colon");
    EXPECT_EQ(find("report.pdf"), "r");
    EXPECT_EQ(find("REPORT.PDF"), "ENOENT");      // the kernel's names are case-sensitive
    EXPECT_EQ(find("cafe\xCC\x81"), "cafe");      // canonically equal
    EXPECT_EQ(find("gone.txt"), "ENOENT");
    EXPECT_EQ(find("a/b"), "ENOENT");
}

TEST_F(NameLookup, NumberedDuplicatesNeedAListingOrTheIndex) {
    putRows({row("k1", "Report.pdf"), row("k2", "report.PDF")});
    store->markListed("root");
    kind = DriveVolume::DriveKind::dropbox;  // folds case: the two names are one
    open();
    EXPECT_EQ(find("report (2).PDF"), "k2");  // undecided locally: one listing decides
    EXPECT_EQ(find("Report.pdf"), "k1");
    EXPECT_EQ(find("report.PDF"), "ENOENT");  // shown as "report (2).PDF"
}

TEST_F(NameLookup, CaseVariantsAreFoundUnderTheirOwnNamesWhereTheCloudKeepsCase) {
    putRows({row("k1", "Report.pdf"), row("k2", "report.PDF")});
    store->markListed("root");
    open();  // Google Drive keeps case: two names, nothing numbered
    EXPECT_EQ(find("Report.pdf"), "k1");
    EXPECT_EQ(find("report.PDF"), "k2");
    EXPECT_EQ(find("report (2).PDF"), "ENOENT");
    EXPECT_EQ(find("REPORT.PDF"), "ENOENT");
    // Once listed, a third spelling is known absent without another listing: the
    // rows of the other spellings are other items, not candidates.
    volume->list(DriveVolume::rootID);
    auto l = volume->lock();
    const DriveVolume::LocalName third = volume->resolveLocally(l, "REPORT.PDF", "root", "root");
    EXPECT_EQ(third.kind, DriveVolume::LocalName::Kind::none);
    EXPECT_FALSE(third.rowsMatched);
}

TEST_F(NameLookup, AbsentNamesInAListedFolderNeedNoListing) {
    putRows({row("a", "a.txt")});
    store->markListed("root");
    open();
    EXPECT_EQ(find("b.txt"), "ENOENT");  // not listed yet in this run: one listing
    volume->list(2);
    store->markListed("root");
    drive->clearCalls();
    // Now the folder has its index: absent names answer at once.
    putRows({row("late", "late.txt")});  // the store alone knows it, but a listing would show it
    EXPECT_EQ(find("c.txt"), "ENOENT");
    EXPECT_EQ(find("late.txt"), "late");
    EXPECT_TRUE(drive->calls().empty());
}

TEST_F(NameLookup, NewFilesAreFoundThroughTheirCopyThenUnderTheirCloudId) {
    store->markListed("root");
    open();
    {
        auto l = volume->lock();
        Scratch s;
        s.url = scratchDir / "NEW";
        s.parent = "root";
        s.name = "draft.txt";
        s.upload = "U1";
        volume->scratch(l).set(s, "new:D");
    }
    store->enqueue(Upload(std::nullopt, "root", std::nullopt, "draft.txt", 1, std::nullopt, std::nullopt, false, "U1",
                          clock.now()));
    EXPECT_EQ(find("draft.txt"), "new:D");
    putRows({row("cloudD", "draft.txt")});
    Upload u = *store->upload("U1");
    u.state = UploadState::done;
    u.resultDriveId = "cloudD";
    store->saveUpload(u);
    EXPECT_EQ(find("draft.txt"), "cloudD");
}

TEST_F(NameLookup, PathsBelowTheRootThroughTheStore) {
    putRows({row("d", "Docs", "root", true), row("f", "a.txt", "d"), row("x1", "dup", "root"),
             row("pd", "pending", "root", true), row("pf", "f", "pd")});
    store->queueCreate(row("pd", "pending", "root", true));
    EXPECT_EQ(DriveVolume::item({"Docs", "a.txt"}, *store)->driveId, "f");
    EXPECT_FALSE(DriveVolume::item({}, *store));
    EXPECT_FALSE(DriveVolume::item({"pending", "f"}, *store));
    EXPECT_FALSE(DriveVolume::item({"Docs", "b.txt"}, *store));
    putRows({row("x2", "dup", "root")});
    EXPECT_FALSE(DriveVolume::item({"dup"}, *store));
}

}  // namespace
}  // namespace tarvel::testing
