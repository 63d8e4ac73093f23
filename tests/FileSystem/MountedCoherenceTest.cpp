// Changes made on the server reach programs reading the mount right after the pull
// that brought them, even when the kernel was told to trust names and attributes for
// an hour: the volume invalidates what the kernel holds wrongly. A real kernel mount
// over the local Google Drive server; the pull is the real sync engine's.
#include "FileReads.h"
#include "DriveFixture.h"
#include "KernelMount.h"

#include "CloudStack/SyncEngine.h"
#include "FileSystem/ItemID.h"
#include "support/Eventually.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;

// -1 when stat fails.
int64_t sizeOf(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class MountedCoherenceTest : public DriveFixture {
protected:
    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
        DriveFixture::SetUp();
        // Notices stay inside this test's folder.
        if (const char* h = std::getenv("TARVELDRIVE_HOME")) savedHome = h;
        ::setenv("TARVELDRIVE_HOME", (dir.path() / "td-home").c_str(), 1);

        auto& g = cloud(CloudID::google);
        elsewhere = client(g);
        docs = g.server->addFolder({.name = "Docs", .parent = g.rootId});
        a = g.server->addFile({.name = "a.txt", .parent = docs, .content = "alpha"});
        b = g.server->addFile({.name = "b.txt", .parent = docs, .content = "bravo!"});
        {
            // The feed starts after the files above.
            MetadataStore store(paths->dbURL(CloudID::google));
            store.setAccount(Account("me@example.com", g.rootId, "trash", std::nullopt, elsewhere->startPageToken(),
                                     false, std::nullopt, true));
        }
        open();
        FuseAdapter::Options options;
        options.entryTimeout = trusted();  // only an invalidation can refresh them
        options.attrTimeout = trusted();
        mount = std::make_unique<KernelMount>(*volume, dir.path() / "mnt", std::chrono::seconds(240), options);
        if (following()) volume->followPulls();
        folder = mount->path() / "Google Drive" / "Docs";
        ASSERT_EQ(namesIn(folder), (std::set<std::string>{".", "..", "a.txt", "b.txt"}));
        auto core = volume->cloud(ItemID::topFolder(tagOf(CloudID::google)));
        sync = std::make_unique<SyncEngine>(*core.volume->setup().store, *core.volume->setup().drive, g.rootId,
                                            [] { return std::nullopt; });
    }
    void TearDown() override {
        sync.reset();
        if (mount) {
            mount->stop();
            EXPECT_FALSE(mount->watchdogFired());
        }
        mount.reset();
        DriveFixture::TearDown();
        if (savedHome)
            ::setenv("TARVELDRIVE_HOME", savedHome->c_str(), 1);
        else
            ::unsetenv("TARVELDRIVE_HOME");
    }
    std::shared_ptr<DriveClient> client(FakeCloud& c) {
        DriveClient::Options o;
        o.apiHost = c.server->baseURL();
        return std::make_shared<DriveClient>(HttpSession::shared(),
                                             [](bool) { return std::string("fake-access-token"); }, false, o);
    }
    // How long the kernel trusts names and attributes, and whether pulls invalidate.
    virtual double trusted() const { return 3600; }
    virtual bool following() const { return true; }
    // The pull signal's work: one change pass, which posts the pulled notice.
    void pull() { ASSERT_TRUE(sync->pollNow()); }
    // New content of the same size under the same modification time, as a rewrite
    // within one second leaves it: only the checksum tells the versions apart.
    void rewriteInSameSecond(const std::string& id, const std::string& content) {
        const auto before = server().file(id);
        ASSERT_TRUE(before);
        ASSERT_EQ(before->content.size(), content.size());
        server().editElsewhere(id, content);
        elsewhere->setModified(id, before->modifiedTime);
        ASSERT_EQ(server().file(id)->modifiedTime, before->modifiedTime);
    }
    FakeGoogleDrive& server() { return *cloud(CloudID::google).server; }

    std::optional<std::string> savedHome;
    std::shared_ptr<DriveClient> elsewhere;
    std::string docs, a, b;
    std::unique_ptr<KernelMount> mount;
    fs::path folder;
    std::unique_ptr<SyncEngine> sync;
};

TEST_F(MountedCoherenceTest, AFileRewrittenOnTheServerShowsItsNewSizeAndContents) {
    ASSERT_EQ(sizeOf(folder / "a.txt"), 5);
    ASSERT_EQ(contentsOf(folder / "a.txt"), "alpha");
    server().editElsewhere(a, "alpha, then more");
    pull();
    EXPECT_TRUE(eventually([&] { return sizeOf(folder / "a.txt") == 16; }));
    EXPECT_EQ(contentsOf(folder / "a.txt"), "alpha, then more");
}

TEST_F(MountedCoherenceTest, AnOpenFileIsNotServedFromAStalePageCache) {
    // Same size: only the version tells the kernel's cached pages are old.
    const int fd = ::open((folder / "b.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[16] = {};
    ASSERT_EQ(::pread(fd, buf, sizeof buf, 0), 6);
    ASSERT_EQ(std::string(buf, 6), "bravo!");
    // A second open keeps the page cache of the unchanged version.
    ASSERT_EQ(contentsOf(folder / "b.txt"), "bravo!");
    server().editElsewhere(b, "BRAVO?");
    pull();
    EXPECT_TRUE(eventually([&] { return ::pread(fd, buf, sizeof buf, 0) == 6 && std::string(buf, 6) == "BRAVO?"; }));
    ::close(fd);
    EXPECT_EQ(contentsOf(folder / "b.txt"), "BRAVO?");
}

TEST_F(MountedCoherenceTest, ARewriteWithinTheSameSecondIsNotServedFromTheOldPages) {
    const int fd = ::open((folder / "b.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[16] = {};
    ASSERT_EQ(::pread(fd, buf, sizeof buf, 0), 6);
    ASSERT_EQ(contentsOf(folder / "b.txt"), "bravo!");
    rewriteInSameSecond(b, "BRAVO?");
    pull();
    EXPECT_TRUE(eventually([&] { return ::pread(fd, buf, sizeof buf, 0) == 6 && std::string(buf, 6) == "BRAVO?"; }));
    ::close(fd);
    EXPECT_EQ(contentsOf(folder / "b.txt"), "BRAVO?");
}

// Without invalidations and with attributes asked afresh, an open alone must drop the
// pages of a version that changed.
class MountedVersionTest : public MountedCoherenceTest {
protected:
    double trusted() const override { return 0; }
    bool following() const override { return false; }
};

TEST_F(MountedVersionTest, AnOpenAfterTheVersionChangedDropsTheOldPages) {
    ASSERT_EQ(contentsOf(folder / "b.txt"), "bravo!");
    ASSERT_EQ(contentsOf(folder / "b.txt"), "bravo!");  // kept: the version is the same
    // Same size, so the kernel itself keeps the pages: only the open's decision drops them.
    server().editElsewhere(b, "BRAVO?");
    pull();
    EXPECT_EQ(contentsOf(folder / "b.txt"), "BRAVO?");
}

TEST_F(MountedVersionTest, AnOpenAfterARewriteWithinTheSameSecondDropsTheOldPages) {
    ASSERT_EQ(contentsOf(folder / "b.txt"), "bravo!");
    ASSERT_EQ(contentsOf(folder / "b.txt"), "bravo!");
    rewriteInSameSecond(b, "BRAVO?");
    pull();
    EXPECT_EQ(contentsOf(folder / "b.txt"), "BRAVO?");
}

TEST_F(MountedCoherenceTest, ANameRemovedOrRenamedOnTheServerLeavesTheKernel) {
    ASSERT_EQ(sizeOf(folder / "a.txt"), 5);
    ASSERT_EQ(sizeOf(folder / "b.txt"), 6);
    elsewhere->update(a, std::string("renamed.txt"), {}, {}, std::nullopt);
    server().removeElsewhere(b);
    pull();
    EXPECT_TRUE(eventually([&] { return sizeOf(folder / "a.txt") < 0 && sizeOf(folder / "b.txt") < 0; }));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(sizeOf(folder / "renamed.txt"), 5);
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{".", "..", "renamed.txt"}));
}

}  // namespace
}  // namespace tarvel::testing
