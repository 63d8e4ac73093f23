// The volume over the registry without the kernel: the root's top folders, which
// identifiers resolve, the refusals the drive makes itself, kernel references,
// listing snapshots, attributes kept in memory and the stored form of link targets.
#include "DriveFixture.h"

#include "FileSystem/ItemID.h"

#include <sys/stat.h>

#include <cerrno>

namespace tarvel::testing {
namespace {

// Turns a call's outcome into a number the tables can compare: 0 when f returns, else the value of
// the std::system_error it threw. The category is not looked at, so equal numbers from different
// categories count as the same. An exception of another type passes through and fails the test.
template <typename F>
int errnoOf(F&& f) {
    try {
        f();
    } catch (const std::system_error& e) {
        return e.code().value();
    }
    return 0;
}

// Gives each test a small tree in the first cloud, Docs with a.txt and b.txt beside top.txt, and
// the item identifiers of both clouds' top folders. The second cloud gets no files here; a test
// that needs some adds them and opens the volume again.
class TarvelVolumeTest : public DriveFixture {
protected:
    void SetUp() override {
        DriveFixture::SetUp();
        auto& g = cloud(CloudID::google);
        // The tree is put on the server before open(), so the volume starts on a cloud that
        // already holds it.
        docs = g.server->addFolder({.name = "Docs", .parent = g.rootId});
        g.server->addFile({.name = "a.txt", .parent = docs, .content = "alpha"});
        g.server->addFile({.name = "b.txt", .parent = docs, .content = "bravo!"});
        g.server->addFile({.name = "top.txt", .parent = g.rootId, .content = "top"});
        open();
        google = ItemID::topFolder(1);
        work = ItemID::topFolder(tagOf(kSecond));
    }
    // The server's own id for Docs, used to add files behind the volume's back. It is not an item
    // identifier: tests get that one through lookup.
    std::string docs;
    uint64_t google = 0, work = 0;
};

TEST_F(TarvelVolumeTest, TheRootListsTheReadyCloudsTopFolders) {
    const SystemTime made(std::chrono::seconds(1'800'000'000));
    // Opened a second time with a chosen creation time, so that the whole node, its date included,
    // can be compared below.
    open(Clock::system(), made);
    auto top = volume->children(ItemID::root);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0], (VolumeNode{google, ItemID::root, "Google Drive", true, 0, made, false, 0755}));
    EXPECT_EQ(top[1].id, work);
    EXPECT_EQ(top[1].name, settings->folderName(kSecond));
    // Lookups in the root fold case and answer with the folder's own spelling.
    EXPECT_EQ(volume->lookup(ItemID::root, "google DRIVE").name, "Google Drive");
    EXPECT_EQ(errnoOf([&] { volume->lookup(ItemID::root, "Nowhere"); }), ENOENT);
}

// Identifiers and parents must come out in the volume's numbering, tag included, so that what one
// call returns can be handed to the next: the parent of Docs is the top folder and that folder's
// parent is the root.
TEST_F(TarvelVolumeTest, CloudItemsCarryTheirTagAndParentsInItemForm) {
    auto d = volume->lookup(google, "Docs");
    EXPECT_EQ(ItemID::tagOf(d.id), 1u);
    EXPECT_EQ(d.parent, google);
    auto a = volume->lookup(d.id, "a.txt");
    EXPECT_EQ(a.parent, d.id);
    EXPECT_EQ(a.size, 5);
    // Asking by identifier gives the same node, field for field, as asking by name.
    EXPECT_EQ(volume->node(a.id), a);
    auto names = volume->children(d.id);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].name, "a.txt");
    EXPECT_EQ(names[1].name, "b.txt");
    EXPECT_EQ(volume->node(google).name, "Google Drive");
    EXPECT_EQ(volume->node(google).parent, ItemID::root);
}

TEST_F(TarvelVolumeTest, RefusalsTheDriveMakesItself) {
    const uint64_t a = volume->lookup(volume->lookup(google, "Docs").id, "a.txt").id;
    const uint64_t docsID = volume->lookup(google, "Docs").id;
    struct Case {
        const char* what;
        std::function<void()> op;
        int error;
    } cases[] = {
        {"the root has no cloud", [&] { volume->cloud(ItemID::root); }, EPERM},
        {"an unknown tag", [&] { volume->node(ItemID::make(0x4444, 2)); }, EPERM},
        {"a listed cloud without a core", [&] { volume->node(ItemID::make(2, 2)); }, ENOENT},
        {"creating in the root", [&] { volume->create(ItemID::root, "x", true, std::nullopt); }, EPERM},
        {"removing a top folder", [&] { volume->remove(ItemID::root, "Google Drive", true); }, EPERM},
        {"renaming a top folder", [&] { volume->rename(ItemID::root, "Google Drive", google, "G", {}); }, EPERM},
        {"moving into the root", [&] { volume->rename(docsID, "a.txt", ItemID::root, "a.txt", {}); }, EPERM},
        {"moving across clouds", [&] { volume->rename(docsID, "a.txt", work, "a.txt", {}); }, EXDEV},
        {"no-replace onto an existing name",
         [&] { volume->rename(docsID, "a.txt", docsID, "b.txt", TarvelVolume::RenameMode::noReplace); }, EEXIST},
        {"rmdir of a file", [&] { volume->remove(docsID, "a.txt", true); }, ENOTDIR},
        {"unlink of a folder", [&] { volume->remove(google, "Docs", false); }, EISDIR},
        {"a negative size", [&] { volume->setAttributes(a, {.size = -1}); }, EINVAL},
        {"a read before the start", [&] {
             char b[4];
             volume->read(a, -1, b);
         }, EINVAL},
        {"a symlink in the root", [&] { volume->symlink(ItemID::root, "l", "/x"); }, EPERM},
    };
    for (auto& c : cases) EXPECT_EQ(errnoOf(c.op), c.error) << c.what;
}

// The root and the top folders get their attributes from the drive and not from a cloud item, so
// the values are exact, and a change asked for is answered with the old ones and no error.
TEST_F(TarvelVolumeTest, AttributesOfTheRootAndTopFoldersAreFixed) {
    const int64_t made = 1'800'000'000;
    open(Clock::system(), SystemTime(std::chrono::seconds(made)));
    auto r = volume->attributes(ItemID::root);
    EXPECT_EQ(r.parent, 1u);
    EXPECT_EQ(r.mode, S_IFDIR | 0755u);
    EXPECT_EQ(r.links, 2u);
    EXPECT_EQ(r.size, 4096);
    // No cloud dates them: they show when the volume was made, whichever way asked.
    EXPECT_EQ(r.time, made);
    EXPECT_EQ(volume->attributes(google).time, made);
    EXPECT_EQ(volume->lookup(ItemID::root, "Google Drive").modified, SystemTime(std::chrono::seconds(made)));
    // A mode or time for a top folder is silently not applied.
    auto t = volume->setAttributes(google, {.mode = 0700, .modified = SystemTime(std::chrono::seconds(5))});
    EXPECT_EQ(t.mode, S_IFDIR | 0755u);
    EXPECT_EQ(t.time, made);
}

TEST_F(TarvelVolumeTest, TheModeOfANewFileIsItsOwnFromTheStart) {
    struct Case {
        const char* name;
        // Without a mode the file gets 0644. A given one is cut to its permission bits: 04755 &
        // 0777 is 0755, so the setuid bit is lost.
        std::optional<int64_t> mode;
        unsigned shown;
    };
    const Case cases[] = {
        {"default.txt", std::nullopt, S_IFREG | 0644u},
        {"private.txt", 0600, S_IFREG | 0600u},
        {"setuid.sh", 04755, S_IFREG | 0755u},  // permission bits only
    };
    for (const Case& c : cases) {
        const auto made = volume->create(google, c.name, false, c.mode);
        // Checked on the node that create returned and again by identifier, so a mode that is
        // right only in a later query would fail.
        EXPECT_EQ(itemAttributes(made).mode, c.shown) << c.name;
        EXPECT_EQ(volume->attributes(made.id).mode, c.shown) << c.name;
    }
}

// The count must stop at zero: it is unsigned, and dropping more than is held would otherwise wrap
// to a huge number and the item would never be reclaimed.
TEST_F(TarvelVolumeTest, TheLastForgetReclaimsAndExtraForgetsAreHarmless) {
    const uint64_t id = volume->lookup(google, "top.txt").id;
    volume->remember(id);
    // lookup itself adds no reference: 1 + 2 makes 3 held, and forgetting 2 leaves the 1 expected
    // below.
    volume->remember(id, 2);
    volume->forget(id, 2);
    EXPECT_EQ(volume->references(id), 1u);
    volume->open(id);
    // Five dropped with one held: the count ends at 0 and the item is reclaimed although the file
    // is still open.
    volume->forget(id, 5);
    EXPECT_EQ(volume->references(id), 0u);
    EXPECT_EQ(volume->openCount(id), 0);  // reclaim forgets the open count too
    volume->forget(id, 1);
    EXPECT_EQ(volume->references(id), 0u);
    // Dropping exactly what is held reclaims too.
    volume->remember(id);
    volume->open(id);
    volume->forget(id, 1);
    EXPECT_EQ(volume->openCount(id), 0);
}

// A listing is read in pieces by position, so its entries must not shift between two calls while
// the folder changes.
TEST_F(TarvelVolumeTest, AListingIsOneSnapshotServedByIndex) {
    const uint64_t d = volume->lookup(google, "Docs").id;
    const auto listing = volume->openListing(d);
    // Added after the listing was opened: c.txt must not show up in it, even though the second
    // call has room for 100 entries.
    cloud(CloudID::google).server->addFile({.name = "c.txt", .parent = docs, .content = "c"});
    auto first = volume->listingEntries(listing, 0, 1);
    auto rest = volume->listingEntries(listing, 1, 100);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(first[0].name, "a.txt");
    EXPECT_EQ(rest[0].name, "b.txt");
    EXPECT_TRUE(volume->listingEntries(listing, 2, 100).empty());
    // Start plus count would wrap here, to SIZE_MAX - 1, so the end of the range cannot be found
    // by plain addition.
    EXPECT_TRUE(volume->listingEntries(listing, SIZE_MAX, SIZE_MAX).empty());
    volume->closeListing(listing);
    // A closed listing is refused and does not read as an empty one, which a caller would take for
    // the end of the folder.
    EXPECT_EQ(errnoOf([&] { volume->listingEntries(listing, 0, 1); }), EBADF);
}

TEST_F(TarvelVolumeTest, AttributesTheDriveDoesNotKeepLiveInMemoryWithTheirPolicies) {
    const uint64_t id = volume->lookup(google, "top.txt").id;
    // Exactly the largest value allowed: it is accepted below, and one byte more gives E2BIG.
    const std::string big(TarvelVolume::kXattrLimit, 'x');
    using P = TarvelVolume::XattrPolicy;
    EXPECT_EQ(errnoOf([&] { volume->xattr(id, "user.x"); }), ENODATA);
    // replace needs an existing name and create a new one, so the same value fails here and goes
    // in on the next line.
    EXPECT_EQ(errnoOf([&] { volume->setXattr(id, "user.x", big, P::replace); }), ENODATA);
    volume->setXattr(id, "user.x", big, P::create);
    EXPECT_EQ(volume->xattr(id, "user.x"), big);
    EXPECT_EQ(errnoOf([&] { volume->setXattr(id, "user.x", "v", P::create); }), EEXIST);
    EXPECT_EQ(errnoOf([&] { volume->setXattr(id, "user.y", big + "x", P::any); }), E2BIG);
    // An empty value is still an attribute: the name is listed. The list comes sorted, user.a
    // first although it was set last.
    volume->setXattr(id, "user.a", "", P::any);
    EXPECT_EQ(volume->xattrNames(id), (std::vector<std::string>{"user.a", "user.x"}));
    volume->removeXattr(id, "user.x");
    EXPECT_EQ(errnoOf([&] { volume->removeXattr(id, "user.x"); }), ENODATA);
    EXPECT_EQ(volume->xattrNames(id), std::vector<std::string>{"user.a"});
}

// A cloud's top folder has no item row: even the names the drive keeps stay in memory
// there, answered like any other attribute, never a store error.
TEST_F(TarvelVolumeTest, AttributesOfACloudsTopFolderLiveInMemory) {
    using P = TarvelVolume::XattrPolicy;
    for (uint64_t id : {google, work}) {
        EXPECT_EQ(errnoOf([&] { volume->xattr(id, "user.tag"); }), ENODATA);
        EXPECT_EQ(errnoOf([&] { volume->removeXattr(id, "user.tag"); }), ENODATA);
        volume->setXattr(id, "user.tag", "blue", P::create);
        EXPECT_EQ(volume->xattr(id, "user.tag"), "blue");
        // Asks the cloud's own volume directly, beneath the one under test, to show that the value
        // set above did not get as far as its store.
        auto core = clouds->core(*clouds->cloudID(id));
        ASSERT_TRUE(core);
        EXPECT_EQ(core->volume->xattr(DriveVolume::rootID, "user.tag"), std::nullopt);  // nothing in the store
        EXPECT_EQ(errnoOf([&] { volume->setXattr(id, "user.tag", "red", P::create); }), EEXIST);
        EXPECT_EQ(volume->xattrNames(id), std::vector<std::string>{"user.tag"});
        // Removing takes effect in the same memory the value was set in, and the list of names is
        // empty again.
        volume->removeXattr(id, "user.tag");
        EXPECT_TRUE(volume->xattrNames(id).empty());
    }
}

// Names the drive does not keep (other machines' private attributes) live in memory.
TEST_F(TarvelVolumeTest, MemoryAttributesPerItemAreBounded) {
    const uint64_t id = volume->lookup(google, "top.txt").id;
    int refused = 0;
    // Stops at the first refusal. 300 is only a ceiling for the attempts: were there no bound,
    // refused would stay 0 and the check after the loop would fail.
    for (int i = 0; i < 300 && !refused; ++i)
        refused = errnoOf([&] { volume->setXattr(id, "user.com.apple.n" + std::to_string(i), "v", {}); });
    EXPECT_EQ(refused, ENOSPC);
    volume->setXattr(id, "user.com.apple.n0", "replaced", {});  // an existing name may still change
    EXPECT_EQ(volume->xattr(id, "user.com.apple.n0"), "replaced");
}

// References and memory attributes are kept per cloud, so when the core of one is replaced, its
// entries must go and those of the other cloud must stay.
TEST_F(TarvelVolumeTest, RetiringACloudDropsItsMemoryOnly) {
    ManualClock clock;
    open(clock);
    const uint64_t g = volume->lookup(google, "top.txt").id;
    volume->setXattr(g, "user.com.apple.k", "1", {});
    volume->setXattr(work, "user.com.apple.k", "2", {});
    volume->remember(g);
    // The account now names another folder as its root, so the running core no longer fits it.
    writeAccount(CloudID::google, cloud(CloudID::google).server->addFolder({.name = "Other"}));
    // Moves past the second for which a checked core is taken as current; otherwise the new
    // account would not be noticed yet.
    clock.advance(std::chrono::seconds(2));
    // Must come before the checks below: asking for the core is what finds the change and retires
    // the old one.
    ASSERT_TRUE(clouds->core(CloudID::google));
    EXPECT_EQ(volume->references(g), 0u);
    EXPECT_EQ(errnoOf([&] { volume->xattr(g, "user.com.apple.k"); }), ENODATA);
    EXPECT_EQ(volume->xattr(work, "user.com.apple.k"), "2");
}

TEST_F(TarvelVolumeTest, CachedReadsGoToTheCloudOfTheIdentifiersTag) {
    // Two clouds with the same tree number their nodes alike: only the tag tells
    // the two files apart.
    auto& w = cloud(kSecond);
    // Same names in the same order as in SetUp, so that both clouds hand out the same node
    // numbers. The contents differ only in case, which keeps the sizes equal and leaves the bytes
    // to tell the files apart.
    const auto wDocs = w.server->addFolder({.name = "Docs", .parent = w.rootId});
    w.server->addFile({.name = "a.txt", .parent = wDocs, .content = "ALPHA"});
    w.server->addFile({.name = "b.txt", .parent = wDocs, .content = "BRAVO!"});
    w.server->addFile({.name = "top.txt", .parent = w.rootId, .content = "TOP"});
    ManualClock clock;
    open(clock);
    const uint64_t g = volume->lookup(google, "top.txt").id;
    const uint64_t s = volume->lookup(work, "top.txt").id;
    // The premise of the test: if the node numbers differed, the reads below would pass even with
    // the tag ignored.
    ASSERT_EQ(ItemID::nodeOf(g), ItemID::nodeOf(s));
    // The full reads come first, since they bring in what readCached is then asked for.
    for (auto [id, bytes] : {std::pair{g, "top"}, std::pair{s, "TOP"}}) {
        char b[3] = {};
        ASSERT_EQ(volume->read(id, 0, b), 3u);
        ASSERT_EQ(std::string(b, 3), bytes);
    }
    // Asked in the opposite order, so that an answer following the order of the reads would give
    // the wrong bytes.
    for (auto [id, bytes] : {std::pair{s, "TOP"}, std::pair{g, "top"}}) {
        char b[3] = {};
        EXPECT_EQ(volume->readCached(id, 0, b), std::optional<size_t>(3));
        EXPECT_EQ(std::string(b, 3), bytes);
    }
    // A core not checked within the last second is left to the full read.
    clock.advance(std::chrono::seconds(2));
    char b[3] = {};
    // No value means "not answered from the cache", which differs from a read of 0 bytes: the
    // caller is to go on to read(). That full read checks the core again, so the cached read after
    // it works once more.
    EXPECT_EQ(volume->readCached(g, 0, b), std::nullopt);
    EXPECT_EQ(volume->read(g, 0, b), 3u);
    EXPECT_EQ(volume->readCached(g, 0, b), std::optional<size_t>(3));
}

// A stored target must not hold a path of this machine where it can be helped. The keep folder is
// written from "/~", and a target inside the mount becomes relative to the folder d that holds the
// link: from Docs, top.txt is one level up, hence "../top.txt". Other targets, absolute or
// relative, stay as given.
TEST_F(TarvelVolumeTest, LinkTargetsAreStoredInTheirTravellingForm) {
    const uint64_t d = volume->lookup(google, "Docs").id;
    // The mount point and the home both lie in the test's own directory, so the absolute targets
    // are built at run time.
    const auto mnt = (dir.path() / "mnt").string();
    const auto keep = (dir.path() / "home" / ".tarveldrive" / "local").string();
    struct Case {
        std::string target;
        std::string stored;
    } cases[] = {
        {keep + "/0B0C2D44-1F0E-4E6B-9E55-2E4A4C1E7A10/notes",
         "/~/.tarveldrive/local/0B0C2D44-1F0E-4E6B-9E55-2E4A4C1E7A10/notes"},
        {mnt + "/Google Drive/top.txt", "../top.txt"},
        {mnt + "/Google Drive/Docs/a.txt", "a.txt"},
        {"/etc/hosts", "/etc/hosts"},
        {"../../../outside", "../../../outside"},
    };
    for (const auto& c : cases) EXPECT_EQ(volume->storedTarget(d, c.target), c.stored) << c.target;
}

// The path is normalised before it is judged: "local/./A/../B/x" counts as "local/B/x", while
// "local/../../x" ends at /home/u/x, outside. The comparison goes by whole components, or "localx"
// and "local-other" would pass as "local". The folder itself, a relative path and an empty one do
// not count.
TEST(KeptTargetTest, OnlyTargetsStrictlyInsideTheKeepFolderCount) {
    // The test creates nothing under this path, so the answers rest on the text of the target
    // alone.
    const std::filesystem::path home = "/home/u";
    struct Case {
        std::string target;
        std::optional<std::string> kept;
    } cases[] = {
        {"/home/u/.tarveldrive/local/A/notes", "/home/u/.tarveldrive/local/A/notes"},
        {"/home/u/.tarveldrive/local/./A/../B/x", "/home/u/.tarveldrive/local/B/x"},
        {"/home/u/.tarveldrive/local/../../x", std::nullopt},
        {"/home/u/.tarveldrive/local/../local-other/x", std::nullopt},
        {"/home/u/.tarveldrive/localx/y", std::nullopt},
        {"/home/u/.tarveldrive/local", std::nullopt},
        {"/home/u/.tarveldrive/local/", std::nullopt},
        {".tarveldrive/local/A/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(TarvelVolume::keptTarget(c.target, home), c.kept) << c.target;
}

}  // namespace
}  // namespace tarvel::testing
