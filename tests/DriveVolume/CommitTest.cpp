/*
 * Checks how closing a written file turns its scratch copy into an upload. The close hands a stage
 * request to the engine and then, if the copy is still there, records the upload's id on it and
 * marks it clean. The tests step into that path: a write or a removal while the stage runs, a
 * stage that throws, and an account that changed or vanished before the close. Retries run on the
 * test clock, so a test waits for the sleeper, moves time and then polls for the result.
 */
#include "OpsFixture.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

class Commit : public OpsFixture {
protected:
    // Polls, because a retried stage runs in the background after the clock moves. It accepts more
    // than n, so a test that needs the exact count has to check it itself.
    bool stagedCount(size_t n) {
        return eventually([&] { return engine->staged().size() >= n; });
    }
    // Checks the length and the alphabet only; where the hyphens stand is left open.
    static bool isUpperUUID(const std::string& s) {
        if (s.size() != 36) return false;
        for (char c : s)
            if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
        return true;
    }
};

TEST_F(Commit, OneStagePerDirtyClose) {
    cloud("f1", "0123456789", "f.txt");
    openOps();
    uint64_t id = idOf("f1");
    volume->close(id);  // read only: nothing to stage
    EXPECT_TRUE(engine->staged().empty());
    volume->write(id, std::string_view("AB"), 0);
    volume->close(id);
    volume->close(id);  // clean now
    ASSERT_EQ(engine->staged().size(), 1u);
    const VolumeEngine::StageRequest r = engine->staged()[0];
    EXPECT_EQ(r.targetDriveId, "f1");
    EXPECT_EQ(r.name, "f.txt");
    EXPECT_EQ(r.parentId, "root");
    // The request carries the version the edit was based on, taken from the item's row. Properties
    // are left out because the file already exists in the cloud.
    EXPECT_EQ(r.baseVersion, store->item("f1")->version);
    EXPECT_FALSE(r.props);
    EXPECT_TRUE(isUpperUUID(r.id));
    std::optional<Scratch> copy = copyOf("f1");
    EXPECT_EQ(copy->upload, r.id);
    EXPECT_FALSE(copy->dirty);
    EXPECT_FALSE(copy->staging);
    EXPECT_FALSE(volume->isWriting(id));
    EXPECT_TRUE(volume->alwaysOpens(id));
}

// The engine may stage a closed copy as a second name of its file: every later change
// of the copy's bytes goes to a file of its own, never into what was staged.
TEST_F(Commit, AChangeAfterAStageLeavesTheSharedStagedBytesAlone) {
    struct Case {
        const char* what;
        std::function<void(uint64_t)> change;
        std::string after;
    };
    // Each change starts from a closed copy that holds "second": writing XY at offset 0 gives
    // XYcond, and truncating to 2 leaves se.
    const Case cases[] = {
        {"a write", [this](uint64_t id) { volume->write(id, std::string_view("XY"), 0); }, "XYcond"},
        {"a truncate", [this](uint64_t id) { volume->truncate(id, 2); }, "se"},
        {"a truncate to nothing", [this](uint64_t id) { volume->truncate(id, 0); }, ""},
    };
    openOps();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "shared" + std::to_string(++n) + ".txt";
        DriveVolume::Node made = volume->createFile(name, DriveVolume::rootID);
        volume->write(made.id, std::string_view("second"), 0);
        const size_t before = engine->staged().size();
        volume->close(made.id);
        ASSERT_EQ(engine->staged().size(), before + 1);
        const VolumeEngine::StageRequest r = engine->staged().back();
        EXPECT_TRUE(r.shareContents);
        // What the engine does with a shared stage.
        const std::filesystem::path staged = dir.path() / ("staged-" + std::to_string(n));
        ASSERT_EQ(::link(r.contents.c_str(), staged.c_str()), 0);
        c.change(made.id);
        // A hard link is the same file under another name, so a change made in place would show up
        // here too.
        EXPECT_EQ(fileText(staged), "second");
        EXPECT_EQ(fileText(copyOf(keyOf(made.id))->url), c.after);
    }
}

TEST_F(Commit, AWriteDuringTheStageIsStagedAgainWithSupersedes) {
    cloud("f1", "0123456789", "f.txt");
    openOps();
    uint64_t id = idOf("f1");
    volume->write(id, std::string_view("A"), 0);
    // The write lands while the close is inside its first stage, whose request can't be relied on
    // to hold it. The same close therefore stages a second time, and that request names the first
    // as superseded, so the copy ends up tied to the newer upload.
    engine->duringNextStage([&] { volume->write(id, std::string_view("B"), 1); });
    volume->close(id);
    ASSERT_EQ(engine->staged().size(), 2u);
    EXPECT_FALSE(engine->staged()[0].supersedes);
    EXPECT_EQ(engine->staged()[1].supersedes, engine->staged()[0].id);
    std::optional<Scratch> copy = copyOf("f1");
    EXPECT_EQ(copy->upload, engine->staged()[1].id);
    EXPECT_FALSE(copy->dirty);
    EXPECT_FALSE(copy->rewritten);
}

TEST_F(Commit, AFailedStageIsRetriedOnceAfterTheCloseRetryTime) {
    cloud("f1", "0123456789", "f.txt");
    openOps();
    uint64_t id = idOf("f1");
    volume->write(id, std::string_view("A"), 0);
    // The engine still records a request that it then fails, so the two failing closes count as
    // two stages below.
    engine->failStage(std::make_exception_ptr(std::runtime_error("disk full")));
    EXPECT_THROW(volume->close(id), std::runtime_error);
    EXPECT_THROW(volume->close(id), std::runtime_error);  // still one retry task
    {
        auto l = volume->lock();
        EXPECT_EQ(volume->closeRetryPending(l), std::set<uint64_t>{id});
    }
    EXPECT_TRUE(copyOf("f1")->dirty);
    EXPECT_FALSE(copyOf("f1")->staging);
    engine->failStage(nullptr);
    // The retry has to be asleep on the clock before time moves, or its wait would start from a
    // later moment and the steps below would miss it.
    ASSERT_TRUE(waitSleepers(1));
    // The retry is due at 30 seconds: after 29 the count is still 2, and one more second brings
    // the third stage.
    clock.advance(std::chrono::seconds(29));
    EXPECT_EQ(engine->staged().size(), 2u);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(stagedCount(3));
    ASSERT_TRUE(recoverySettled());
    // The request is recorded before the close has finished with the copy, so the clean state has
    // to be polled for.
    eventually([&] { return !copyOf("f1")->dirty; });
    EXPECT_FALSE(copyOf("f1")->dirty);
}

TEST_F(Commit, AWriteAfterAFailedCloseMakesTheRetryStale) {
    cloud("f1", "0123456789", "f.txt");
    openOps();
    uint64_t id = idOf("f1");
    volume->write(id, std::string_view("A"), 0);
    engine->failStage(std::make_exception_ptr(std::runtime_error("disk full")));
    EXPECT_THROW(volume->close(id), std::runtime_error);
    engine->failStage(nullptr);
    // The write makes the pending retry stale: it must not stage a file whose writer has gone on.
    // The next close does that instead.
    volume->write(id, std::string_view("B"), 0);
    ASSERT_TRUE(waitSleepers(1));
    clock.advance(std::chrono::seconds(30));
    // Waits until the retry has woken and left the set; checking the count sooner would pass
    // without proving anything.
    eventually([&] {
        auto l = volume->lock();
        return volume->closeRetryPending(l).empty();
    });
    EXPECT_EQ(engine->staged().size(), 1u);  // the failed one only
    volume->close(id);
    EXPECT_EQ(engine->staged().size(), 2u);
}

TEST_F(Commit, ACopyOfAnotherDriveRootIsStagedAsARecoveredCopy) {
    openOps();
    DriveVolume::Node n = volume->createFile("old.txt", DriveVolume::rootID);
    volume->write(n.id, std::string_view("kept"), 0);
    // The account now names another root: the copy's folder is not in this drive.
    store->setAccount(Account("me@example.com", "root2", "trash", std::nullopt, "feed-token", false, std::nullopt,
                              true));
    // The folder recorded on the copy belongs to the old root, so the edit goes to the new root as
    // a new file, with "(recovered)" put before the extension.
    volume->close(n.id);
    ASSERT_EQ(engine->staged().size(), 1u);
    EXPECT_EQ(engine->staged()[0].parentId, "root2");
    EXPECT_EQ(engine->staged()[0].name, "old (recovered).txt");
    EXPECT_FALSE(engine->staged()[0].targetDriveId);
}

TEST_F(Commit, ACloseWithNoAccountRowDoesNothingAndSchedulesNoRetry) {
    openOps();
    DriveVolume::Node n = volume->createFile("kept.txt", DriveVolume::rootID);
    volume->write(n.id, std::string_view("kept"), 0);
    store->setAccount(std::nullopt);
    // Without an account there is nowhere to stage to. The close returns quietly, and the copy
    // stays dirty so that the edit isn't lost.
    EXPECT_NO_THROW(volume->close(n.id));
    EXPECT_TRUE(engine->staged().empty());
    auto l = volume->lock();
    EXPECT_TRUE(volume->closeRetryPending(l).empty());
    ASSERT_EQ(volume->scratch(l).size(), 1u);
    EXPECT_TRUE(volume->scratch(l).begin()->second.dirty);  // the edit is still there
}

TEST_F(Commit, FirstUploadPropertiesTable) {
    struct Case {
        DriveVolume::DriveKind kind;
        std::optional<int64_t> mode;
        std::optional<std::string> quarantine;
        std::optional<std::string> link;
        bool encrypt;
        std::map<std::string, std::string> want;
    };
    // The lengths sit on either side of a limit of 124 bytes for key and value together. tdQuar
    // takes 6, so 118 fits and 119 is dropped; tdTarget takes 8, so 116 fits and 117 leaves only
    // tdLink. A link's target is also left out when the upload is encrypted, whatever its length.
    const std::string t116(116, 'a'), t117(117, 'a');
    const Case cases[] = {
        {DriveVolume::DriveKind::googleDrive, 0644, std::nullopt, std::nullopt, false, {}},
        {DriveVolume::DriveKind::googleDrive, 0755, std::nullopt, std::nullopt, false, {{"tdMode", "755"}}},
        {DriveVolume::DriveKind::dropbox, 0755, std::string("q"), std::nullopt, false, {}},
        {DriveVolume::DriveKind::sftp, 0755, std::string("q"), std::nullopt, false, {}},
        {DriveVolume::DriveKind::googleDrive, std::nullopt, std::string(118, 'q'), std::nullopt, false,
         {{"tdQuar", std::string(118, 'q')}}},
        {DriveVolume::DriveKind::googleDrive, std::nullopt, std::string(119, 'q'), std::nullopt, false, {}},
        {DriveVolume::DriveKind::googleDrive, std::nullopt, std::string(), std::nullopt, false, {}},
        {DriveVolume::DriveKind::dropbox, std::nullopt, std::nullopt, t116, false,
         {{"tdLink", "1"}, {"tdTarget", t116}}},
        {DriveVolume::DriveKind::googleDrive, std::nullopt, std::nullopt, t117, false, {{"tdLink", "1"}}},
        {DriveVolume::DriveKind::googleDrive, std::nullopt, std::nullopt, t116, true, {{"tdLink", "1"}}},
    };
    for (const Case& c : cases) {
        kind = c.kind;
        openOps();
        Scratch s;
        s.mode = c.mode;
        s.quarantine = c.quarantine;
        s.linkTarget = c.link;
        auto props = volume->uploadProps(s, c.encrypt);
        EXPECT_EQ(props.value_or(std::map<std::string, std::string>{}), c.want);
        // With nothing to send the result is no map at all, not an empty one.
        EXPECT_EQ(props.has_value(), !c.want.empty());
        // A copy that already has a cloud target gets no properties, even where the same fields
        // gave some above.
        s.target = "cloud-id";
        EXPECT_FALSE(volume->uploadProps(s, c.encrypt));
    }
}

TEST_F(Commit, ACopyRemovedDuringItsStageCancelsTheNewUpload) {
    openOps();
    DriveVolume::Node n = volume->createFile("a.txt", DriveVolume::rootID);
    // The removal happens inside the close's own stage, when the upload isn't yet recorded on the
    // copy. The close must notice that the copy is gone and cancel what it just staged, or a
    // deleted file would still be uploaded.
    engine->duringNextStage([&] { volume->remove(n.id, std::nullopt, std::nullopt, false, false); });
    volume->close(n.id);
    ASSERT_EQ(engine->staged().size(), 1u);
    EXPECT_EQ(count("cancel " + engine->staged()[0].id), 1);
    EXPECT_FALSE(store->upload(engine->staged()[0].id));
    EXPECT_TRUE(scratchFiles().empty());
}

}  // namespace
}  // namespace tarvel::testing
