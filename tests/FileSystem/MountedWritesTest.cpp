// The drive through a real kernel mount for what needs the volume's reads, writes
// and tree changes: byte-exact reads with few cloud requests, parallel readers that
// share fetches, writes that stage an upload on close, an editor's save by rename,
// and the usual tree tools (mkdir -p, cp -r, mv, rm -r), links and case-only renames.
#include "FileReads.h"
#include "DriveFixture.h"
#include "KernelMount.h"
#include "MountedCases.h"
#include "support/Eventually.h"

#include "ChunkedReads/ChunkMath.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;
constexpr int64_t MiB = 1024 * 1024;

class MountedWritesTest : public DriveFixture {
protected:
    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
        DriveFixture::SetUp();
        content.resize(10 * MiB);
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) ^ (i >> 11));
        auto& g = cloud(CloudID::google);
        bigID = g.server->addFile({.name = "big.bin", .parent = g.rootId, .content = content});
        docs = g.server->addFolder({.name = "Docs", .parent = g.rootId});
        noteID = g.server->addFile({.name = "note.txt", .parent = docs, .content = "first"});
        volumeClock = driveClock;
        open(*driveClock);
        mount = std::make_unique<KernelMount>(*volume, dir.path() / "mnt");
        google = mount->path() / "Google Drive";
    }
    void TearDown() override {
        if (mount) mount->stop();
        mount.reset();
        DriveFixture::TearDown();
    }
    // Content reads of one file so far, and the bytes they asked for.
    std::pair<size_t, int64_t> mediaReads(const std::string& id) {
        size_t n = 0;
        int64_t bytes = 0;
        for (const auto& r : cloud(CloudID::google).server->server().requests("/drive/v3/files/" + id)) {
            auto alt = r.query.find("alt");
            if (alt == r.query.end() || alt->second != "media") continue;
            ++n;
            auto range = r.header("Range");
            const auto dash = range.find('-');
            bytes += range.starts_with("bytes=") && dash != std::string::npos
                         ? std::stoll(range.substr(dash + 1)) - std::stoll(range.substr(6, dash - 6)) + 1
                         : int64_t(content.size());
        }
        return {n, bytes};
    }

    std::string content;
    std::string bigID, docs, noteID;
    std::unique_ptr<KernelMount> mount;
    fs::path google;
    Clock* driveClock = &Clock::system();  // the registry's and the volumes' clock
};

TEST_F(MountedWritesTest, ATenMebibyteCatIsByteExactWithFewRequests) {
    EXPECT_TRUE(contentsOf(google / "big.bin") == content);  // no 10 MiB dump on a mismatch
    auto [n, bytes] = mediaReads(bigID);
    EXPECT_LE(n, 4u);  // 4 MiB chunks: three runs at most, plus read-ahead
    EXPECT_EQ(bytes, int64_t(content.size()));
}

TEST_F(MountedWritesTest, EightParallelReadersFetchNoByteTwice) {
    std::vector<std::future<bool>> readers;
    for (int i = 0; i < 8; ++i)
        readers.push_back(std::async(std::launch::async, [&] { return contentsOf(google / "big.bin") == content; }));
    for (auto& r : readers) EXPECT_TRUE(r.get());
    EXPECT_EQ(mediaReads(bigID).second, int64_t(content.size()));
}

TEST_F(MountedWritesTest, WriteThenCloseStagesTheUpload) {
    {
        std::ofstream out(google / "Docs" / "new.txt", std::ios::binary);
        out << "hello";
    }
    // A new file's first save is staged by the closers, right after its close.
    auto engine = cloud(CloudID::google).engine;
    ASSERT_TRUE(eventually([&] { return !engine->staged().empty(); }));
    auto staged = engine->staged();
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(staged[0].name, "new.txt");
    EXPECT_EQ(contentsOf(google / "Docs" / "new.txt"), "hello");
}

// Programs size their writes by the block size a file reports: cp of a big file must
// reach the drive in requests as large as the mount carries, not 128 KiB ones.
TEST_F(MountedWritesTest, ACopyInArrivesInRequestsAsLargeAsTheMountCarries) {
    const fs::path source = dir.path() / "source.bin";
    std::ofstream(source, std::ios::binary) << content;
    const uint64_t before = mount->served();
    ASSERT_EQ(std::system(("cp '" + source.string() + "' '" + (google / "Docs" / "copy.bin").string() + "'").c_str()), 0);
    // 10 writes of 1 MiB and a handful of lookups, opens and closes.
    EXPECT_LT(mount->served() - before, 40u);
    struct stat st{};
    ASSERT_EQ(::stat((google / "Docs" / "copy.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_blksize, 1 << 20);
    EXPECT_TRUE(contentsOf(google / "Docs" / "copy.bin") == content);
}

TEST_F(MountedWritesTest, AnEditorsSaveByRenameKeepsTheCloudFile) {
    {
        std::ofstream out(google / "Docs" / ".note.txt.swp", std::ios::binary);
        out << "second";
    }
    ASSERT_EQ(::rename((google / "Docs" / ".note.txt.swp").c_str(), (google / "Docs" / "note.txt").c_str()), 0)
        << std::strerror(errno);
    EXPECT_EQ(contentsOf(google / "Docs" / "note.txt"), "second");
    auto staged = cloud(CloudID::google).engine->staged();
    ASSERT_FALSE(staged.empty());
    EXPECT_EQ(staged.back().targetDriveId, std::optional<std::string>(noteID));
}

TEST_F(MountedWritesTest, TreeToolsWorkAsOnALocalDisk) {
    fs::create_directories(google / "a" / "b" / "c");
    EXPECT_TRUE(fs::is_directory(google / "a" / "b" / "c"));
    fs::copy(google / "Docs", google / "a" / "copy", fs::copy_options::recursive);
    EXPECT_EQ(contentsOf(google / "a" / "copy" / "note.txt"), "first");
    EXPECT_EQ(::rmdir((google / "a").c_str()), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    fs::rename(google / "a" / "copy", google / "moved");
    EXPECT_TRUE(fs::exists(google / "moved" / "note.txt"));
    EXPECT_GT(fs::remove_all(google / "a"), 0u);
    EXPECT_FALSE(fs::exists(google / "a"));
}

TEST_F(MountedWritesTest, LinksAndCaseOnlyRenamesMakeTheRoundTrip) {
    fs::create_symlink("../Docs/note.txt", google / "Docs" / "link");
    EXPECT_EQ(fs::read_symlink(google / "Docs" / "link"), "../Docs/note.txt");
    ASSERT_EQ(::rename((google / "Docs" / "note.txt").c_str(), (google / "Docs" / "Note.txt").c_str()), 0);
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(google / "Docs")) names.insert(e.path().filename());
    EXPECT_TRUE(names.count("Note.txt"));
    EXPECT_FALSE(names.count("note.txt"));
}

// A file removed while open shows no link through its descriptor, as on a local
// disk, and still reads what it held; the file now under its name is another.
TEST_F(MountedWritesTest, AFileRemovedWhileOpenShowsNoLinkAndStillReads) {
    const auto unlinkIt = [](const fs::path& p) { return ::unlink(p.c_str()); };
    const auto renameOver = [](const fs::path& p) {
        const fs::path other = p.parent_path() / "other.txt";
        { std::ofstream(other) << "other"; }
        return ::rename(other.c_str(), p.c_str());
    };
    struct Case {
        const char* what;
        fs::path file;
        bool written;  // a scratch copy holds it, or the cloud's file only
        std::function<int(const fs::path&)> remove;
    };
    const std::vector<Case> cases = {
        // A new file put onto a cloud file is an editor's save: the open one must stay whole.
        {"a new file renamed over a written cloud file", google / "Docs" / "note.txt", true, renameOver},
        {"unlink of a cloud file", google / "big.bin", false, unlinkIt},
        {"unlink of a written new file", google / "Docs" / "fresh.txt", true, unlinkIt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!fs::exists(c.file)) { std::ofstream(c.file) << "first"; }
        const int fd = ::open(c.file.c_str(), O_RDWR);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        char before[5];
        ASSERT_EQ(::pread(fd, before, 5, 0), 5);
        if (c.written) ASSERT_EQ(::pwrite(fd, "FIRST", 5, 0), 5);
        const std::string held = c.written ? "FIRST" : std::string(before, 5);
        struct stat st{};
        ASSERT_EQ(::fstat(fd, &st), 0);
        const off_t size = st.st_size;
        EXPECT_EQ(st.st_nlink, 1u);
        ASSERT_EQ(c.remove(c.file), 0) << std::strerror(errno);
        ASSERT_EQ(::fstat(fd, &st), 0);
        EXPECT_EQ(st.st_nlink, 0u);
        EXPECT_EQ(st.st_size, size);
        char buf[5] = {};
        EXPECT_EQ(::pread(fd, buf, sizeof buf, 0), 5) << std::strerror(errno);
        EXPECT_EQ(std::string(buf, 5), held);
        ::close(fd);
        if (fs::exists(c.file)) {
            ASSERT_EQ(::stat(c.file.c_str(), &st), 0);
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(contentsOf(c.file), "other");
        }
    }
}

// While a written file's upload has not landed, the cloud's row still holds the older
// version: a listing with attributes (as `ls -l` or a file manager makes) must hand the
// kernel the written size, before and after a close and reopen.
TEST_F(MountedWritesTest, AListingWhileAFileIsWrittenKeepsItsWrittenSize) {
    const fs::path file = google / "Docs" / "note.txt";
    ASSERT_EQ(namesIn(google / "Docs"), (std::set<std::string>{".", "..", "note.txt"}));
    int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string longer(70000, 'w');
    ASSERT_EQ(::pwrite(fd, longer.data(), longer.size(), 0), static_cast<ssize_t>(longer.size()));
    for (const char* when : {"while open", "after a close and reopen"}) {
        SCOPED_TRACE(when);
        namesIn(google / "Docs");
        struct stat st{};
        ASSERT_EQ(::fstat(fd, &st), 0);
        EXPECT_EQ(st.st_size, 70000);
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 70000);
        ASSERT_EQ(::close(fd), 0);
        fd = ::open(file.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
    }
    ::close(fd);
    EXPECT_EQ(contentsOf(file), longer);
}

}  // namespace
}  // namespace tarvel::testing

namespace tarvel::testing {
namespace {

// The installation on a small tmpfs of its own, so the drive's disk can really fill.
class MountedDiskFullTest : public MountedWritesTest {
protected:
    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
        library = dir.path() / "Library";
        fs::create_directories(library);
        if (::mount("tmpfs", library.c_str(), "tmpfs", 0, "size=40m,mode=0700") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        driveClock = &clock;
        MountedWritesTest::SetUp();
    }
    void TearDown() override {
        MountedWritesTest::TearDown();
        // The volumes sleep on this fixture's clock: they go before it does.
        cloudsByKey.clear();
        if (!library.empty()) ::umount2(library.c_str(), MNT_DETACH);
    }
    // Writes 1 MiB blocks until the disk refuses one; the bytes the drive accepted.
    static int64_t fill(int fd, int& error) {
        const std::string block(MiB, 'z');
        int64_t wrote = 0;
        for (;;) {
            const ssize_t n = ::write(fd, block.data(), block.size());
            if (n < 0) {
                error = errno;
                return wrote;
            }
            wrote += n;
        }
    }

    ManualClock clock;
    fs::path library;
};

// Filling the disk through the drive gives the writer ENOSPC; removing and making
// folders through the drive still work, so space can be freed there; a file whose
// close failed for lack of space keeps one state, the bytes its writer left, staged
// once there is room again, with no dirty copy left behind.
TEST_F(MountedDiskFullTest, AFullDiskStillRemovesAndKeepsTheFailedFileWhole) {
    // Space taken outside the drive, given back later.
    const fs::path filler = library / "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(MiB, 'f');
        for (int i = 0; i < 12; ++i) out << block;
    }
    ASSERT_TRUE(fs::exists(google / "Docs" / "note.txt"));
    auto engine = cloud(CloudID::google).engine;
    ASSERT_TRUE(engine);
    const fs::path big = google / "Docs" / "full.bin";
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    int error = 0;
    const int64_t wrote = fill(fd, error);
    EXPECT_EQ(error, ENOSPC);
    EXPECT_GT(wrote, 0);
    // The staged copy of a real engine needs room too: the close fails the same way.
    engine->failStage(std::make_exception_ptr(std::system_error(ENOSPC, std::system_category(), "staged copy")));
    EXPECT_EQ(failure([&] { return ::close(fd); }), ENOSPC);
    engine->failStage(nullptr);

    // More bytes are refused while the disk is full; removals and folders are not.
    {
        const int more = ::open((google / "Docs" / "more.bin").c_str(), O_CREAT | O_WRONLY, 0644);
        if (more >= 0) {
            EXPECT_EQ(failure([&] { return ::write(more, "x", 1); }), ENOSPC);
            ::close(more);
        }
    }
    EXPECT_EQ(::unlink((google / "Docs" / "note.txt").c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(::mkdir((google / "Docs" / "Room").c_str(), 0755), 0) << std::strerror(errno);

    // Space returns: the failed close is retried and stages what the file shows.
    fs::remove(filler);
    clock.advance(std::chrono::seconds(31));
    // The failed stage is on record from the close: wait for the retry's too.
    ASSERT_TRUE(eventually([&] {
        int stages = 0;
        for (const auto& s : engine->staged()) stages += s.name == "full.bin" ? 1 : 0;
        return stages >= 2;
    }));
    struct stat st{};
    ASSERT_EQ(::stat(big.c_str(), &st), 0);
    EXPECT_GE(st.st_size, wrote);
    // The stage that failed for lack of space, then the retry with the same bytes.
    int staged = 0;
    for (const auto& s : engine->staged()) {
        if (s.name != "full.bin") continue;
        ++staged;
        std::error_code ec;
        EXPECT_EQ(int64_t(fs::file_size(s.contents, ec)), int64_t(st.st_size));
    }
    EXPECT_EQ(staged, 2);
    // The engine holds the stage before the volume marks the copy clean.
    EXPECT_TRUE(eventually([&] {
        auto l = cloud(CloudID::google).volume->lock();
        for (const auto& [k, c] : cloud(CloudID::google).volume->scratch(l))
            if (c.name == "full.bin" && c.dirty) return false;
        return true;
    }));
    EXPECT_TRUE(contentsOf(big).size() == size_t(st.st_size));
    // Writes are accepted again.
    std::ofstream(google / "Docs" / "after.txt") << "room";
    EXPECT_EQ(contentsOf(google / "Docs" / "after.txt"), "room");
}

// A disk filled by another program: the first removal through the drive that finds
// no room releases the headroom and goes through; writes wait for room.
TEST_F(MountedDiskFullTest, ADiskFilledElsewhereStillRemovesThroughTheDrive) {
    ASSERT_TRUE(fs::exists(google / "Docs" / "note.txt"));
    const fs::path filler = library / "filler";
    {
        const int fd = ::open(filler.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        int error = 0;
        fill(fd, error);
        ::close(fd);
        ASSERT_EQ(error, ENOSPC);
    }
    EXPECT_EQ(::unlink((google / "Docs" / "note.txt").c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(::mkdir((google / "Docs" / "Room").c_str(), 0755), 0) << std::strerror(errno);
    const fs::path more = google / "Docs" / "more.bin";
    const int fd = ::open(more.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) {
        EXPECT_EQ(failure([&] { return ::write(fd, "x", 1); }), ENOSPC);
        ::close(fd);
    }
    fs::remove(filler);
    clock.advance(std::chrono::seconds(2));  // the headroom is looked at again
    std::ofstream(google / "Docs" / "after.txt") << "room";
    EXPECT_EQ(contentsOf(google / "Docs" / "after.txt"), "room");
}

}  // namespace
}  // namespace tarvel::testing
