/*
 * Checks how a volume keeps and sends a file's metadata: permission bits, extended attributes,
 * quarantine and times. A change can end up in the store item, in the scratch copy with its
 * sidecar on disk, or in a call to the recording engine, and the tests compare these places after
 * driving the volume's setters. The drive kind and path addressing are chosen before openOps(),
 * and rows that a test needs at the start are in the store by then. Node ids stay valid while the
 * key behind them changes from a new file's key to a cloud id.
 */
#include "OpsFixture.h"

#include "Platform/FileOps.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tarvel::testing {
namespace {

class Meta : public OpsFixture {};

TEST_F(Meta, OnlyThePermissionBitsOfAModeCount) {
    cloud("f1", "x", "f.txt");
    kind = DriveVolume::DriveKind::dropbox;
    openOps();
    // The value carries file type bits above the permissions. Masked, 0100755 leaves 0755, which
    // is 7*64 + 5*8 + 5 = 493.
    volume->setMode(idOf("f1"), 0100755);
    EXPECT_EQ(store->item("f1")->mode, 493);
}

TEST_F(Meta, ModeChangesTravelByDriveKind) {
    struct Case {
        DriveVolume::DriveKind kind;
        int64_t mode;
        std::vector<std::string> calls;
    };
    // The position in the table gives the id, f0 to f3, so the sftp row expects f3 in its call; a
    // row inserted earlier would shift it. Dropbox makes no call at all, yet its store item must
    // still take the new mode.
    const Case cases[] = {
        {DriveVolume::DriveKind::googleDrive, 0644, {}},  // unchanged from the default
        {DriveVolume::DriveKind::googleDrive, 0755, {"queueMeta f1"}},
        {DriveVolume::DriveKind::dropbox, 0755, {}},
        {DriveVolume::DriveKind::sftp, 0755, {"setStat f3"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A fresh item for each case, so that a mode set by one case cannot make the next look
        // unchanged.
        const std::string id = "f" + std::to_string(n++);
        cloud(id, "x", id + ".txt");
        kind = c.kind;
        openOps();
        const size_t before = engine->calls().size();
        volume->setMode(idOf(id), c.mode);
        std::vector<std::string> calls = engine->calls();
        // Only what setMode added is compared; calls logged earlier, by opening or by previous
        // cases, are cut off.
        calls.erase(calls.begin(), calls.begin() + static_cast<long>(before));
        EXPECT_EQ(calls, c.calls);
        if (c.kind != DriveVolume::DriveKind::googleDrive) {
            EXPECT_EQ(store->item(id)->mode, c.mode);
        }
    }
}

TEST_F(Meta, ANewFileKeepsItsMetadataOnTheCopyUntilItHasAnId) {
    openOps();
    DriveVolume::Node n = volume->createFile("n.txt", DriveVolume::rootID);
    volume->setMode(n.id, 0755);
    volume->setXattr(n.id, "user.tag", std::string("red"));
    // Clearing the quarantine is remembered as an empty string on the copy, which differs from a
    // value never set. Reading it back through the volume gives none.
    volume->setQuarantine(n.id, std::nullopt);
    std::optional<Scratch> copy = copyOf(keyOf(n.id));
    EXPECT_EQ(copy->mode, 0755);
    EXPECT_EQ(copy->xattrs.at("user.tag"), "red");
    EXPECT_EQ(copy->quarantine, "");
    EXPECT_FALSE(volume->quarantine(n.id));
    EXPECT_EQ(volume->xattrNames(n.id), std::vector<std::string>{"user.tag"});
    // Without a cloud id there is no item the engine could update, so all three changes wait on
    // the copy.
    EXPECT_TRUE(engine->calls().empty());
    // The first upload lands with an id: the attributes go to the store item.
    volume->close(n.id);
    const std::string uploadId = engine->staged().back().id;
    cloud("c1", "", "n.txt");
    // Plays the part of the finished upload: the staged record is marked done with the id of the
    // row made above, and settling then moves the node from its temporary key to c1. The node id
    // held by the caller does not change.
    Upload landed = *store->upload(uploadId);
    landed.state = UploadState::done;
    landed.resultDriveId = "c1";
    store->saveUpload(landed);
    volume->settleFinishedUploads();
    EXPECT_EQ(keyOf(n.id), "c1");
    EXPECT_EQ(store->xattr("c1", "user.tag"), "red");
    EXPECT_EQ(volume->xattr(n.id, "user.tag"), "red");
}

// The identity of a copy's sidecar file: every save replaces it with a new file.
ino_t sidecarInode(const Scratch& copy) {
    struct stat st{};
    // A sidecar that cannot be read gives 0.
    return ::stat(copy.sidecarURL().c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(Meta, AModeGivenAtCreationIsOnTheFirstSaveAndTheFirstUpload) {
    openOps();
    struct Case {
        const char* name;
        std::optional<int64_t> mode;
        int64_t shown;
        std::optional<std::string> tdMode;
    };
    // A file created without a mode shows 0644 but records none, so neither its sidecar nor its
    // upload claims a chosen mode. A given mode travels as octal text without a leading zero: 0600
    // becomes "600".
    const Case cases[] = {
        {"plain.txt", std::nullopt, 0644, std::nullopt},
        {"private.txt", 0600, 0600, "600"},
        {"tool.sh", 0100755, 0755, "755"},  // only the permission bits
    };
    for (const Case& c : cases) {
        DriveVolume::Node n = volume->createFile(c.name, DriveVolume::rootID, c.mode);
        EXPECT_EQ(n.mode, c.shown) << c.name;
        std::optional<Scratch> copy = copyOf(keyOf(n.id));
        ASSERT_TRUE(copy) << c.name;
        // On disk already: a restart before the close keeps it.
        std::optional<Scratch> saved = Scratch::fromSidecar(*FileOps::readAll(copy->sidecarURL()));
        ASSERT_TRUE(saved) << c.name;
        EXPECT_EQ(saved->mode, c.mode ? std::optional<int64_t>(c.shown) : std::nullopt) << c.name;
        // The write and the close stage this case's upload, which is why the last staged entry is
        // the one to inspect.
        volume->write(n.id, std::string_view("x"), 0);
        volume->close(n.id);
        const auto props = engine->staged().back().props;
        if (c.tdMode) {
            ASSERT_TRUE(props) << c.name;
            EXPECT_EQ(props->at("tdMode"), *c.tdMode) << c.name;
        } else {
            // Passes both when the upload has no properties and when it has some without this key.
            EXPECT_FALSE(props && props->count("tdMode")) << c.name;
        }
    }
}

TEST_F(Meta, AModeChangeOfACopyBeingWrittenIsSavedOnceAndStaged) {
    openOps();
    DriveVolume::Node n = volume->createFile("a.c", DriveVolume::rootID, 0600);
    volume->write(n.id, std::string_view("int x;"), 0);
    std::optional<Scratch> copy = copyOf(keyOf(n.id));
    ASSERT_TRUE(copy);
    const ino_t before = sidecarInode(*copy);
    // Still being written: the change and an access time are kept with the copy, and
    // its close writes them; the sidecar on disk stays the earlier, whole one.
    volume->setMode(n.id, 0644);
    volume->setAccessed(n.id, SystemTime(std::chrono::seconds(1600000000)));
    // The same mode again, with an access time set in between: neither the repeat nor the mix of
    // changes may cause a save before the close.
    volume->setMode(n.id, 0644);
    EXPECT_EQ(copyOf(keyOf(n.id))->mode, 0644);
    EXPECT_EQ(sidecarInode(*copy), before);
    EXPECT_EQ(Scratch::fromSidecar(*FileOps::readAll(copy->sidecarURL()))->mode, 0600);
    volume->close(n.id);
    ASSERT_EQ(engine->staged().size(), 1u);
    // 0644 is what a file without a chosen mode shows, so the upload carries no tdMode. A "600"
    // here would mean that the mode given at creation was staged instead of the current one.
    EXPECT_FALSE(engine->staged()[0].props && engine->staged()[0].props->count("tdMode"));
    // copyOf returns a snapshot, so the copy has to be fetched again to see what the close
    // changed.
    copy = copyOf(keyOf(n.id));
    EXPECT_EQ(copy->mode, 0644);
    std::optional<Scratch> saved = Scratch::fromSidecar(*FileOps::readAll(copy->sidecarURL()));
    EXPECT_EQ(saved->mode, 0644);
    EXPECT_EQ(saved->accessed, SystemTime(std::chrono::seconds(1600000000)));
    // Closed and staged: a change now is saved at once.
    const ino_t closed = sidecarInode(*copy);
    volume->setMode(n.id, 0700);
    EXPECT_NE(sidecarInode(*copy), closed);
    EXPECT_EQ(Scratch::fromSidecar(*FileOps::readAll(copy->sidecarURL()))->mode, 0700);
    volume->setAccessed(n.id, SystemTime(std::chrono::seconds(1700000000)));
    EXPECT_EQ(Scratch::fromSidecar(*FileOps::readAll(copy->sidecarURL()))->accessed,
              SystemTime(std::chrono::seconds(1700000000)));
}

TEST_F(Meta, ExtendedAttributeNamespacesTable) {
    cloud("f1", "x", "f.txt");
    openOps();
    const uint64_t id = idOf("f1");
    struct Case {
        std::string name;
        int setErrno;
        bool kept;
    };
    // The error and the keeping are separate results. The provenance attribute is accepted with no
    // error but dropped, while names outside the user namespace are refused with EOPNOTSUPP and
    // leave nothing behind.
    const Case cases[] = {
        {"user.tag", 0, true},
        {"user.com.apple.FinderInfo", 0, true},
        {"user.com.apple.lastuseddate#PS", 0, true},
        {"user.com.apple.metadata:kMDItemWhereFroms", 0, true},
        {"user.com.apple.provenance", 0, false},
        {"trusted.x", EOPNOTSUPP, false},
        {"security.selinux", EOPNOTSUPP, false},
        {"system.posix_acl_access", EOPNOTSUPP, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DriveVolume::keeps(c.name), c.kept) << c.name;
        EXPECT_EQ(errnoOf([&] { volume->setXattr(id, c.name, std::string("v")); }), c.setErrno) << c.name;
        EXPECT_EQ(volume->xattr(id, c.name).has_value(), c.kept) << c.name;
    }
    std::vector<std::string> names = volume->xattrNames(id);
    // One name for each row marked as kept; dropped and refused names must not be listed.
    EXPECT_EQ(names.size(), 4u);
    // Setting an attribute to nullopt removes it.
    volume->setXattr(id, "user.tag", std::nullopt);
    EXPECT_FALSE(volume->xattr(id, "user.tag"));
}

TEST_F(Meta, QuarantineIsKeptButNotListed) {
    cloud("f1", "x", "f.txt");
    openOps();
    const uint64_t id = idOf("f1");
    // The quarantine key goes through the general attribute setter here, and must still be queued
    // for the cloud like one set with setQuarantine.
    volume->setXattr(id, DriveVolume::quarantineKey, std::string("0081;abc;x;"));
    EXPECT_EQ(count("queueMeta f1"), 1);
    EXPECT_TRUE(volume->xattrNames(id).empty());
}

TEST_F(Meta, QuarantineSizeLimitOnGoogleDrive) {
    cloud("f1", "x", "f.txt");
    cloud("f2", "x", "g.txt");
    openOps();
    volume->setQuarantine(idOf("f1"), std::string(118, 'q'));
    EXPECT_EQ(count("queueMeta f1"), 1);
    // One character over the limit: 118 are sent, 119 are not. The call still succeeds, and the
    // store keeps the whole value so that it reads back uncut.
    volume->setQuarantine(idOf("f2"), std::string(119, 'q'));
    EXPECT_EQ(count("queueMeta f2"), 0);
    EXPECT_EQ(store->item("f2")->quarantine, std::string(119, 'q'));
    EXPECT_EQ(volume->quarantine(idOf("f2")), std::string(119, 'q'));
}

TEST_F(Meta, AForeignItemShowsAMadeQuarantineThatAModeChangeStores) {
    Item f = cloud("f1", "x", "f.txt");
    f.linkForeign = true;
    f.modifiedTime = SystemTime(std::chrono::seconds(1700000000));
    store->upsert({f}, false);
    kind = DriveVolume::DriveKind::dropbox;
    openOps();
    const uint64_t id = idOf("f1");
    // Nothing is stored yet; the value is made from the item's modified time, whose 1700000000
    // seconds are 6553f100 in hexadecimal.
    EXPECT_EQ(volume->quarantine(id), "0081;6553f100;Tarvel Drive;");
    volume->setMode(id, 0600);
    // The mode change clears the foreign mark from which the quarantine was made, so the value has
    // to be stored in the same step or it would disappear.
    Item after = *store->item("f1");
    EXPECT_EQ(after.quarantine, "0081;6553f100;Tarvel Drive;");
    EXPECT_FALSE(after.linkForeign);
}

TEST_F(Meta, ModifiedTimesTable) {
    cloud("f1", "x", "f.txt");
    openOps();
    const uint64_t id = idOf("f1");
    const SystemTime t = SystemTime(std::chrono::seconds(1600000000));
    volume->setModified(id, t);
    EXPECT_EQ(count("queueMeta f1"), 1);
    // A written file: only its copy's date changes.
    volume->write(id, std::string_view("y"), 0);
    volume->setModified(id, t + std::chrono::seconds(5));
    struct stat st{};
    ASSERT_EQ(::stat(copyOf("f1")->url.c_str(), &st), 0);
    // The base time plus five seconds, read from the data file itself. The count below stays at 1
    // from the first change, so the second one queued nothing.
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000005);
    EXPECT_EQ(count("queueMeta f1"), 1);
}

TEST_F(Meta, ModifiedTimesStayLocalOnPathAddressedClouds) {
    cloud("f1", "x", "f.txt");
    // Path addressing alone keeps the time local here; the drive kind is left as the fixture sets
    // it.
    ops->pathAddr = true;
    openOps();
    const SystemTime t = SystemTime(std::chrono::seconds(1600000000));
    volume->setModified(idOf("f1"), t);
    EXPECT_EQ(store->item("f1")->localModified, t);
    EXPECT_TRUE(engine->calls().empty());
}

// A folder's time, set by the user or by a change of its entries, shows from the store
// at once and travels to the cloud where the cloud keeps folder times (Google Drive).
TEST_F(Meta, AFoldersTimeIsKeptAndSentWhereTheCloudKeepsIt) {
    struct Case {
        bool pathAddressed;
        bool touched;  // an entry changed, rather than a time set
        int pushes;
    };
    const Case cases[] = {{false, false, 1}, {false, true, 1}, {true, false, 0}, {true, true, 0}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "d" + std::to_string(n++);
        folder(id, id);
        ops->pathAddr = c.pathAddressed;
        kind = c.pathAddressed ? DriveVolume::DriveKind::sftp : DriveVolume::DriveKind::googleDrive;
        openOps();
        const SystemTime t = SystemTime(std::chrono::milliseconds(1'600'000'000'250));
        if (c.touched) {
            // touchFolder takes no time argument and reads the volume's clock, so the clock is
            // moved to the expected time first.
            clock.setNow(t);
            volume->touchFolder(idOf(id));
        } else {
            volume->setModified(idOf(id), t);
        }
        // Path-addressed clouds keep whole seconds: 1600000000.250 becomes 1600000000. Otherwise
        // the 250 milliseconds survive.
        const SystemTime kept = c.pathAddressed ? std::chrono::floor<std::chrono::seconds>(t) : t;
        EXPECT_EQ(store->item(id)->localModified, kept) << id;
        EXPECT_EQ(volume->attributes(idOf(id)).modified, kept) << id;
        // count() matches by prefix, so the ids must not begin with one another: d1 would also
        // count calls for d10.
        EXPECT_EQ(count("queueMeta " + id), c.pushes) << id;
    }
}

// Entries changing in one folder within a tick of the precision the cloud keeps (an
// untar) write and send the folder's time once; the next tick writes it again.
TEST_F(Meta, ABurstOfEntryChangesWritesTheFolderTimeOncePerTick) {
    folder("d", "d");
    openOps();
    const SystemTime t = SystemTime(std::chrono::milliseconds(1'600'000'000'250));
    // The first three times fall in the same millisecond, .250, since 400 microseconds do not
    // reach the next. The fourth falls in .251, which makes two writes for four changes.
    for (const SystemTime at : {t, t, t + std::chrono::microseconds(400), t + std::chrono::milliseconds(1)}) {
        clock.setNow(at);
        volume->touchFolder(idOf("d"));
    }
    EXPECT_EQ(count("queueMeta d"), 2);
    EXPECT_EQ(store->item("d")->localModified, t + std::chrono::milliseconds(1));
}

}  // namespace
}  // namespace tarvel::testing
