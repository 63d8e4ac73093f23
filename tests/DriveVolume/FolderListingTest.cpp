#include "Encryption/DriveNameCipher.h"
#include "Encryption/TDKeys.h"
#include "Encryption/TDNames.h"
#include "Platform/Cancelled.h"
#include "Store/CloudProperties.h"
#include "Platform/PosixError.h"
#include "VolumeFixture.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarvel::testing {
namespace {

class FolderListing : public VolumeFixture {
protected:
    std::set<std::string> names(const std::vector<DriveVolume::Node>& nodes) {
        std::set<std::string> out;
        for (const auto& n : nodes) out.insert(n.name);
        return out;
    }
    // Opens the volume with no change feed: folders are fetched behind their listings.
    void openWithoutFeed() {
        DriveVolume::Setup s = setup();
        s.pull.reset();
        open(std::move(s));
    }
    bool idle() {
        return eventually([&] {
            auto l = volume->lock();
            return volume->relisting(l) == 0;
        });
    }
};

TEST_F(FolderListing, BigFolderIsFetchedInPagesOnceThenServedFromTheStore) {
    drive->setPageSize(1000);
    for (int i = 0; i < 2500; ++i) cloudFile("c" + std::to_string(10000 + i), "file " + std::to_string(i));
    open();
    EXPECT_EQ(volume->list(DriveVolume::rootID).size(), 2500u);
    EXPECT_EQ(drive->calls(), (std::vector<std::string>{"list root", "list root 1000", "list root 2000"}));
    EXPECT_TRUE(store->listedAt("root"));
    drive->clearCalls();
    EXPECT_EQ(volume->list(DriveVolume::rootID).size(), 2500u);
    EXPECT_TRUE(drive->calls().empty());
}

TEST_F(FolderListing, AStalledPageIsCutByTheWatchdogAndTheNextListingResumesThere) {
    drive->setPageSize(1000);
    for (int i = 0; i < 2500; ++i) cloudFile("c" + std::to_string(10000 + i), "file " + std::to_string(i));
    drive->stallPage(std::string("1000"));
    open();
    std::vector<DriveVolume::Node> first;
    std::thread lister([&] { first = volume->list(DriveVolume::rootID); });
    ASSERT_TRUE(drive->waitStalled(1));
    ASSERT_TRUE(waitSleepers(1));  // the watchdog
    clock.advance(std::chrono::seconds(14));
    {
        auto l = volume->lock();
        EXPECT_TRUE(volume->fetchingFolder(l, "root"));
    }
    clock.advance(std::chrono::seconds(1));
    lister.join();
    EXPECT_EQ(first.size(), 1000u);  // what the store holds so far
    {
        auto l = volume->lock();
        ASSERT_TRUE(volume->partial(l).count("root"));
        EXPECT_EQ(volume->partial(l).at("root").page, "1000");
        EXPECT_FALSE(volume->fetched(l).count("root"));
    }
    drive->stallPage(std::string("none"));
    drive->clearCalls();
    EXPECT_EQ(volume->list(DriveVolume::rootID).size(), 2500u);
    EXPECT_EQ(drive->calls(), (std::vector<std::string>{"list root 1000", "list root 2000"}));
}

TEST_F(FolderListing, CloudDeletionsApplyOnlyAfterACompleteListingAndSpareLocalWork) {
    cloudFile("kept", "kept");
    Item pendingCreate = row("pc", "pending create");
    putRows({row("kept", "kept"), row("gone", "gone"), row("goneDir", "goneDir", "root", true),
             row("goneChild", "child", "goneDir"), row("local", "local"), row("copy", "copy"),
             row("workDir", "workDir", "root", true), row("inWork", "in work", "workDir")});
    store->queueCreate(pendingCreate);
    store->enqueue(Upload(std::nullopt, "workDir", std::nullopt, "upload", 1, std::nullopt, std::nullopt, false, "U1",
                          clock.now()));
    drive->setPageSize(1);
    drive->stallPage(std::string("1"));  // after the first (only) page's token
    cloudFile("second", "second");
    open();
    {
        auto l = volume->lock();
        Scratch s;
        s.url = scratchDir / "COPY";
        s.parent = "root";
        s.name = "copy";
        s.target = "copy";
        volume->scratch(l).set(s, "copy");
    }
    // An interrupted listing removes nothing.
    std::thread lister([&] { volume->list(DriveVolume::rootID); });
    ASSERT_TRUE(drive->waitStalled(1));
    ASSERT_TRUE(waitSleepers(1));
    clock.advance(std::chrono::seconds(15));
    lister.join();
    EXPECT_TRUE(store->item("gone"));
    // Changed here while the fetch runs: kept.
    drive->stallPage(std::string("none"));
    drive->onNext("list root 1", [&] { store->markLocalChange({"local"}); });
    volume->list(DriveVolume::rootID);
    EXPECT_FALSE(store->item("gone"));
    EXPECT_FALSE(store->item("goneDir"));
    EXPECT_FALSE(store->item("goneChild"));
    for (const char* id : {"kept", "second", "local", "copy", "pc", "workDir", "inWork"})
        EXPECT_TRUE(store->item(id)) << id;
}

// A folder the cloud lists as empty loses every row, including when no row of it was
// seen (the check for unseen rows must not stop there).
TEST_F(FolderListing, AFolderTheCloudEmptiedLosesEveryRow) {
    putRows({row("d", "d", "root", true), row("x", "x", "d"), row("y", "y", "d")});
    cloudFile("d", "d", "root", true);
    open();
    EXPECT_TRUE(volume->list(volume->attributes(volume->lookup("d", 2).id).id).empty());
    EXPECT_FALSE(store->item("x"));
    EXPECT_FALSE(store->item("y"));
    EXPECT_TRUE(store->item("d"));
}

TEST_F(FolderListing, TheFeedGateServesRecentListingsAndRefreshesOldOnesInTheBackground) {
    putRows({row("a", "a")});
    cloudFile("a", "a");
    store->markListed("root");
    clock.advance(std::chrono::hours(1));
    // The first listing does not wait for the feed: it is served while the pull is
    // still out, and a second listing does not ask again.
    Gate feed;
    pull.hold = &feed;
    open();
    EXPECT_EQ(names(volume->list(DriveVolume::rootID)), (std::set<std::string>{"a"}));
    EXPECT_EQ(names(volume->list(DriveVolume::rootID)), (std::set<std::string>{"a"}));
    EXPECT_TRUE(drive->calls().empty());
    {
        auto l = volume->lock();
        EXPECT_FALSE(volume->fetched(l).count("root"));
    }
    feed.open();
    ASSERT_TRUE(eventually([&] {
        auto l = volume->lock();
        return volume->feedFresh(l);
    }));
    EXPECT_EQ(pull.calls, 1);
    // Fresh now: a listing an hour old is settled without a fetch.
    EXPECT_EQ(names(volume->list(DriveVolume::rootID)), (std::set<std::string>{"a"}));
    EXPECT_TRUE(drive->calls().empty());
    {
        auto l = volume->lock();
        EXPECT_TRUE(volume->fetched(l).count("root"));
    }
    // Two days old: listed from the store at once, then refreshed behind it.
    putRows({row("d", "d", "root", true)});
    cloudFile("d", "d", "root", true);
    store->markListed("d");
    clock.advance(std::chrono::hours(48));
    EXPECT_TRUE(volume->list(volume->attributes(volume->lookup("d", 2).id).id).empty());
    ASSERT_TRUE(drive->waitForCalls("list d", 1));
    ASSERT_TRUE(idle());
    EXPECT_EQ(pulledPosts, 0);  // nothing changed
    EXPECT_EQ(pull.calls, 1);   // fresh once, never asked again
    // A second old folder whose cloud side gained a file: the file system is told.
    putRows({row("e", "e", "root", true)});
    cloudFile("e", "e", "root", true);
    cloudFile("e1", "e1", "e");
    store->markListed("e");
    clock.advance(std::chrono::hours(48));
    uint64_t e = volume->lookup("e", 2).id;
    EXPECT_TRUE(volume->list(e).empty());
    ASSERT_TRUE(drive->waitForCalls("list e", 1));
    ASSERT_TRUE(eventually([&] { return pulledPosts.load() == 1; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(names(volume->list(e)), (std::set<std::string>{"e1"}));
}

TEST_F(FolderListing, OfflineServesWhatWasListedAndFetchesTheRest) {
    pull.outcome = PullOutcome::offline;
    putRows({row("a", "a"), row("d", "d", "root", true)});
    store->markListed("root");
    drive->failNext("list", std::make_exception_ptr(Cancelled()), 5);
    open();
    EXPECT_EQ(names(volume->list(2)), (std::set<std::string>{"a", "d"}));
    EXPECT_TRUE(drive->calls().empty());
    uint64_t d = volume->lookup("d", 2).id;
    volume->list(d);  // never listed: a fetch is tried (and fails quietly)
    EXPECT_EQ(drive->count("list d"), 1);
    // The gate does not ask again within 10 s.
    ASSERT_TRUE(eventually([&] { return pull.calls.load() == 1; }));
    volume->list(2);
    EXPECT_EQ(pull.calls, 1);
}

// Without a feed each folder is fetched once per run; one listed completely in an
// earlier run is served from the store at once and fetched behind the listing, which
// tells the file system when the folder changed.
TEST_F(FolderListing, WithoutAChangeFeedEachFolderIsFetchedOncePerRun) {
    cloudFile("a", "a");
    openWithoutFeed();
    volume->list(2);
    volume->list(2);
    EXPECT_EQ(drive->count("list root"), 1);
    EXPECT_TRUE(store->listedAt("root"));

    // The next run: the cloud gained a file; the fetch behind the listing is held.
    cloudFile("b", "b");
    drive->clearCalls();
    Gate listed;
    drive->onNext("list root", [&] { listed.wait(); });
    openWithoutFeed();
    EXPECT_EQ(names(volume->list(2)), (std::set<std::string>{"a"}));
    listed.open();
    ASSERT_TRUE(eventually([&] { return pulledPosts.load() == 1; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(names(volume->list(2)), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(drive->count("list root"), 1);
}

// A folder served from an earlier run's listing answers a name it lacks only after
// asking the cloud: a file made elsewhere meanwhile is found (a create would
// otherwise make a second one), a name the cloud lacks too is missing, and both share
// the run's one fetch of the folder.
TEST_F(FolderListing, ANameTheStoredListingLacksIsLookedForInTheCloud) {
    cloudFile("a", "a");
    openWithoutFeed();
    volume->list(2);
    ASSERT_TRUE(store->listedAt("root"));

    cloudFile("b", "made elsewhere");
    drive->clearCalls();
    openWithoutFeed();
    EXPECT_EQ(volume->lookup("made elsewhere", 2).name, "made elsewhere");
    for (int i = 0; i < 2; ++i) {
        try {
            volume->lookup("nowhere", 2);
            ADD_FAILURE() << "a name neither side has was found";
        } catch (const std::system_error& e) {
            EXPECT_EQ(posixCode(e), ENOENT);
        }
    }
    EXPECT_EQ(volume->lookup("a", 2).name, "a");
    ASSERT_TRUE(idle());
    EXPECT_EQ(drive->count("list root"), 1);
}

// A fetch adds the files the store lacks; a row it already holds is the change
// feed's to update, so an older answer of the listing does not undo it.
TEST_F(FolderListing, AFetchAddsNewFilesAndLeavesKnownRowsAsStored) {
    putRows({row("a", "renamed by the feed")});
    cloudFile("a", "old name");
    cloudFile("b", "new");
    openWithoutFeed();
    EXPECT_EQ(names(volume->list(2)), (std::set<std::string>{"renamed by the feed", "new"}));
    EXPECT_EQ(drive->count("list root"), 1);
    EXPECT_EQ(store->item("a")->name, "renamed by the feed");
}

TEST_F(FolderListing, PagesLeaveOutMarkersUnauthorisedRemovedAndRecentlyGoneFiles) {
    cloudFile("plain", "plain");
    cloudFile("marker", "marker");
    drive->setRecord("marker", [](DriveFile& f) { f.appProperties = std::map<std::string, std::string>{{"tdMeta", "1"}}; });
    cloudFile("hidden", "hidden");
    drive->setRecord("hidden", [](DriveFile& f) { f.isAppAuthorized = false; });
    cloudFile("landed", "landed");
    cloudFile("removedHere", "removedHere");
    engine->setRecentlyGone({"landed"});
    open();
    {
        auto l = volume->lock();
        volume->removedDuringFetch(l).insert("removedHere");
    }
    EXPECT_EQ(names(volume->list(2)), (std::set<std::string>{"plain"}));
}

TEST_F(FolderListing, APageAsksTheKeyringOnlyForEncryptedFilesAndOnceForAll) {
    masterKey = SymmetricKey::random();
    const DriveNameCipher cipher = DriveNameCipher::forMasterKey(*masterKey);
    cloudFile("plainFolder", "plain folder", "root", true);
    cloudFile("p1", "one", "plainFolder");
    cloudFile("p2", "two", "plainFolder");
    for (const char* name : {"secret", "hidden"}) {
        cloudFile(name, name, "mixedFolder");
        drive->setRecord(name, [&](DriveFile& f) {
            f.name = TDNames::encName(name, TDKeys::nameKey(*masterKey));
            f.appProperties = std::map<std::string, std::string>{{std::string(CloudProperties::encrypted), "1"}};
        });
    }
    cloudFile("mixedFolder", "mixed folder", "root", true);
    cloudFile("p3", "three", "mixedFolder");
    open();
    const auto folder = [&](const std::string& name) {
        for (const auto& n : volume->list(DriveVolume::rootID))
            if (n.name == name) return n.id;
        ADD_FAILURE() << "no " << name;
        return uint64_t(0);
    };
    EXPECT_EQ(names(volume->list(folder("plain folder"))), (std::set<std::string>{"one", "two"}));
    EXPECT_EQ(keyAsks, 0);
    EXPECT_EQ(names(volume->list(folder("mixed folder"))), (std::set<std::string>{"secret", "hidden", "three"}));
    EXPECT_EQ(keyAsks, 1);
}

TEST_F(FolderListing, ALockedEncryptedCloudIsListedFromTheStoreOnly) {
    Account a = *store->account();
    a.encryptionEnabled = true;
    store->setAccount(a);
    putRows({row("a", "a")});
    cloudFile("b", "b");
    open();
    EXPECT_EQ(names(volume->list(2)), (std::set<std::string>{"a"}));
    EXPECT_EQ(drive->count("list"), 0);
}

TEST_F(FolderListing, NewFilesFollowTheStoreRowsUntilTheirUploadLands) {
    putRows({row("a", "a")});
    store->markListed("root");
    open();
    {
        auto l = volume->lock();
        Scratch s;
        s.url = scratchDir / "NEWFILE";
        s.parent = "root";
        s.name = "new.txt";
        s.upload = "U9";
        volume->scratch(l).set(s, "new:N");
    }
    store->enqueue(Upload(std::nullopt, "root", std::nullopt, "new.txt", 1, std::nullopt, std::nullopt, false, "U9",
                          clock.now()));
    std::vector<DriveVolume::Node> nodes = volume->list(2);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].name, "new.txt");
    // Landed: the cloud row is listed once, under the same node id.
    uint64_t id = nodes[1].id;
    putRows({row("landed", "new.txt")});
    store->transition("U9", UploadState::uploading);
    store->transition("U9", UploadState::committing);
    Upload u = *store->upload("U9");
    u.state = UploadState::done;
    u.resultDriveId = "landed";
    store->saveUpload(u);
    nodes = volume->list(2);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(names(nodes), (std::set<std::string>{"a", "new.txt"}));
    auto l = volume->lock();
    EXPECT_EQ(volume->key(l, id), "landed");
    EXPECT_FALSE(volume->scratch(l).contains("new:N"));
}

TEST_F(FolderListing, PendingFoldersErrorsAndAnEmptiedStore) {
    putRows({row("d", "d", "root", true)});
    store->queueCreate(row("p", "pending", "root", true));
    cloudFile("a", "a");
    cloudFile("d", "d", "root", true);
    drive->setPageSize(1);
    open();
    volume->list(2);
    drive->clearCalls();
    volume->list(volume->lookup("pending", 2).id);
    EXPECT_EQ(drive->count("list"), 0);  // not in the cloud yet: nothing to fetch
    // A cloud error on a later page: the next fetch starts from the first page.
    cloudFile("d1", "d1", "d");
    cloudFile("d2", "d2", "d");
    drive->failNext("list d 1", std::make_exception_ptr(std::runtime_error("boom")));
    uint64_t d = volume->lookup("d", 2).id;
    volume->list(d);
    {
        auto l = volume->lock();
        EXPECT_FALSE(volume->fetched(l).count("d"));
        EXPECT_EQ(volume->partial(l).at("d").page, std::nullopt);
    }
    drive->clearCalls();
    volume->list(d);
    EXPECT_EQ(drive->calls(), (std::vector<std::string>{"list d", "list d 1"}));
    // Emptied elsewhere: every folder is fetched again.
    for (const char* id : {"a", "d", "p"}) store->remove(id);
    clock.advance(std::chrono::seconds(1));
    drive->clearCalls();
    volume->list(2);
    ASSERT_FALSE(drive->calls().empty());
    EXPECT_EQ(drive->calls().front(), "list root");
    EXPECT_TRUE(store->item("a"));
    {
        auto l = volume->lock();
        EXPECT_FALSE(volume->fetched(l).count("d"));
    }
}

}  // namespace
}  // namespace tarvel::testing
