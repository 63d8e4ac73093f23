/*
 * Checks what cancelling a staged upload does to the scratch copy behind it. The helper edits a
 * cloud file, closes it and returns the id of the engine's latest stage, which the tests pass to
 * cancelUpload. What happens next depends on the copy: a clean one is dropped, while one that was
 * written since its stage, or whose staged file is missing, stays and is dirty.
 */
#include "OpsFixture.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

class Cancel : public OpsFixture {
protected:
    // An edited cloud file whose close staged one upload; its id.
    std::string staged(const std::string& id) {
        cloud(id, "0123456789", id + ".txt");
        // Leaves a volume that is already open as it is, so copies from earlier calls survive.
        if (!volume) openOps();
        volume->write(idOf(id), std::string_view("A"), 0);
        volume->close(idOf(id));
        return engine->staged().back().id;
    }
};

TEST_F(Cancel, NothingToCancel) {
    openOps();
    EXPECT_FALSE(volume->cancelUpload("missing"));
    const std::string u = staged("f1");
    // A row that is already done is refused like an unknown id, and the copy stays.
    Upload done = *store->upload(u);
    done.state = UploadState::done;
    store->saveUpload(done);
    EXPECT_FALSE(volume->cancelUpload(u));
    EXPECT_TRUE(copyOf("f1"));
}

TEST_F(Cancel, ACleanCopyOfACloudFileIsDropped) {
    openOps();
    const std::string u = staged("f1");
    EXPECT_TRUE(volume->cancelUpload(u));
    EXPECT_FALSE(copyOf("f1"));
    EXPECT_TRUE(scratchFiles().empty());
    // The edit went with the copy: this reads the cloud's bytes, not A123456789.
    EXPECT_EQ(readAll(idOf("f1")), "0123456789");
    auto l = volume->lock();
    EXPECT_TRUE(volume->cancellingKeys(l).empty());
}

TEST_F(Cancel, ACleanNewFileDisappearsAndComesBackEmptyOnTruncation) {
    openOps();
    DriveVolume::Node n = volume->createFile("n.txt", DriveVolume::rootID);
    volume->write(n.id, std::string_view("x"), 0);
    volume->close(n.id);
    const std::string k = keyOf(n.id);
    EXPECT_TRUE(volume->cancelUpload(engine->staged().back().id));
    EXPECT_FALSE(copyOf(k));
    {
        auto l = volume->lock();
        EXPECT_TRUE(volume->cancelledNew(l, k));
    }
    EXPECT_EQ(errnoOf([&] { volume->lookup("n.txt", DriveVolume::rootID); }), ENOENT);
    // The node id outlives the cancel, so truncating it makes a copy again under the same key,
    // name and id, and clears the cancelled mark.
    volume->truncate(n.id, 0);
    ASSERT_TRUE(copyOf(k));
    EXPECT_EQ(copyOf(k)->name, "n.txt");
    EXPECT_EQ(volume->lookup("n.txt", DriveVolume::rootID).id, n.id);
    auto l = volume->lock();
    EXPECT_FALSE(volume->cancelledNew(l, k));
}

TEST_F(Cancel, ACopyWithNewerChangesIsKeptDirty) {
    openOps();
    const std::string u = staged("f1");
    // This second write is in no upload, so dropping the copy would lose it.
    volume->write(idOf("f1"), std::string_view("B"), 1);
    EXPECT_TRUE(volume->cancelUpload(u));
    ASSERT_TRUE(copyOf("f1"));
    EXPECT_TRUE(copyOf("f1")->dirty);
    EXPECT_FALSE(copyOf("f1")->upload);
    EXPECT_EQ(fileText(copyOf("f1")->url), "AB23456789");
}

TEST_F(Cancel, AMissingStagedFileKeepsTheCopyAndRetriesTheClose) {
    openOps();
    const std::string u = staged("f1");
    Upload row = *store->upload(u);
    // With the staged file gone, the copy holds the edit; it turns dirty and its close is queued
    // for a retry.
    row.localPath = (dir.path() / "gone").string();
    store->saveUpload(row);
    EXPECT_TRUE(volume->cancelUpload(u));
    ASSERT_TRUE(copyOf("f1"));
    EXPECT_TRUE(copyOf("f1")->dirty);
    const uint64_t id = idOf("f1");
    auto l = volume->lock();
    EXPECT_EQ(volume->closeRetryPending(l), std::set<uint64_t>{id});
}

TEST_F(Cancel, LatestPendingUploadOfATarget) {
    openOps();
    const std::string first = staged("f1");
    volume->write(idOf("f1"), std::string_view("C"), 2);
    volume->close(idOf("f1"));
    const std::string second = engine->staged().back().id;
    EXPECT_NE(first, second);
    EXPECT_EQ(volume->latestPendingUpload("f1"), second);
    EXPECT_FALSE(volume->latestPendingUpload("other"));
}

}  // namespace
}  // namespace tarvel::testing
