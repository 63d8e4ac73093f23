/*
 * Drives the volume's reads, writes and truncates against a scripted cloud, a metadata store and
 * real scratch files on disk. Tests set up rows and cloud content with cloud() or folder(), open
 * the volume with openOps(), and reach a file by the node id that idOf gives for its cloud id.
 * Reads are served from the cloud or its cached bytes until the file is first changed; from then
 * on they come from its scratch copy. Refusals are compared as errno values. Reads also leave an
 * opened mark that may be committed later, so tests that look at it, or depend on an unchanged
 * row, wait for marksSettled().
 */
#include "FileSystem/RunOperation.h"
#include "OpsFixture.h"
#include "support/Eventually.h"

#include "Platform/ProcessName.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;

class ReadWrite : public OpsFixture {
protected:
    // The first write to cloud file f1, held in the download of its content: its node.
    uint64_t holdFirstWrite(std::future<void>& write) {
        cloud("f1", "0123456789", "f.txt");
        openOps();
        const uint64_t id = idOf("f1");
        // The gate is shut before the write starts, and the write has its own thread because it
        // cannot return until openDownloads(). A caller must open the gate before it waits on the
        // future or lets it go out of scope: the destructor of a std::async future blocks until
        // its task ends.
        ops->holdDownloads();
        write = std::async(std::launch::async, [this, id] { volume->write(id, std::string_view("A"), 0); });
        EXPECT_TRUE(ops->waitDownloads(1));
        return id;
    }
    // Whether the opened marks of earlier reads were all written (their commits done).
    bool marksSettled() {
        // The lock is taken anew in each round and dropped at its end, so the marking can go on
        // between two looks.
        return eventually([&] {
            auto l = volume->lock();
            return !volume->markingOpened(l);
        });
    }
};

// What a read gives is cut at the file's end: of 10 bytes, offset 6 with room for 100 yields the 4
// bytes "6789", while offsets 10 and 50 yield none and no error.
TEST_F(ReadWrite, CloudReadsClampAtTheEnd) {
    cloud("f1", "0123456789", "f.txt");
    openOps();
    uint64_t id = idOf("f1");
    struct Case {
        int64_t offset;
        size_t length;
        std::string want;
    };
    for (const Case& c : {Case{0, 4, "0123"}, Case{6, 100, "6789"}, Case{10, 4, ""}, Case{50, 4, ""},
                          Case{3, 0, ""}}) {
        std::string buf(c.length, '\0');
        // Cutting the buffer to the returned count lets one comparison catch both wrong bytes and
        // a wrong count.
        buf.resize(volume->read(id, c.offset, buf));
        EXPECT_EQ(buf, c.want) << c.offset << "+" << c.length;
    }
    // Nothing past the end ever asks the cloud.
    ops->clearCalls();
    std::string buf(4, '\0');
    EXPECT_EQ(volume->read(id, 10, buf), 0u);
    EXPECT_EQ(ops->count("readRange"), 0);
}

TEST_F(ReadWrite, FoldersAndUnknownIdsAreRefused) {
    folder("d1", "Docs");
    openOps();
    std::string buf(4, '\0');
    EXPECT_EQ(errnoOf([&] { volume->read(idOf("d1"), 0, buf); }), EISDIR);
    EXPECT_EQ(errnoOf([&] { volume->read(999999, 0, buf); }), ENOENT);
}

// When the read starts, the row still promises 10 bytes and the cloud holds 3. The caller must get
// the 3 new bytes instead of an error, and the row must have taken over the new size on the way.
TEST_F(ReadWrite, StaleContentIsRetriedOnceWithTheNewSize) {
    cloud("f1", "0123456789", "f.txt");
    openOps();
    uint64_t id = idOf("f1");
    ops->put("f1", "abc", "root", "f.txt");  // changed elsewhere, shorter
    std::string buf(8, '\0');
    buf.resize(volume->read(id, 0, buf));
    EXPECT_EQ(buf, "abc");
    EXPECT_EQ(store->item("f1")->size, 3);
}

// Offset 5 lies inside the 10 bytes the row promises but past the 2 the cloud now has. The end has
// to be judged again with the new size, which gives 0 bytes, and the row is still brought up to
// date.
TEST_F(ReadWrite, AnOffsetBeyondTheChangedSizeReadsNothing) {
    cloud("f1", "0123456789", "f.txt");
    openOps();
    ops->put("f1", "xy", "root", "f.txt");
    std::string past(4, '\0');
    EXPECT_EQ(volume->read(idOf("f1"), 5, past), 0u);
    EXPECT_EQ(store->item("f1")->size, 2);
}

TEST_F(ReadWrite, AFileTurnedFolderGivesEISDIRAfterTheRetry) {
    cloud("f1", "0123456789", "f.txt");
    openOps();
    uint64_t id = idOf("f1");
    // The checksum changes along with the type, so the record no longer fits the content the row
    // was made from. The read must end with the folder's own error, not with an I/O error or the
    // old bytes.
    ops->setRecord("f1", [](DriveFile& f) {
        f.mimeType = std::string(DriveFile::folderMimeType);
        f.md5Checksum = "changed";
    });
    std::string buf(4, '\0');
    EXPECT_EQ(errnoOf([&] { volume->read(id, 0, buf); }), EISDIR);
}

TEST_F(ReadWrite, AShortAnswerIsNeverReadPast) {
    // The cloud answers with less than the row's size while the version is unchanged:
    // the read is an I/O error (as the file system answers it), never zeros, never a
    // short count a program takes for the end of the file, even when the bytes asked
    // for happen to have arrived.
    struct Case {
        const char* what;
        int64_t cloudSize;  // the row says 100
        bool shortenAnswer;
        int64_t offset;
        size_t length;
    };
    // The first two cases have all 100 bytes in the cloud and cut the answer; the last two have
    // only 60 there. Each pair asks once inside what exists and once across its end: 50 + 20 = 70
    // passes 60, and 90 + 10 needs the very last byte.
    const Case cases[] = {
        {"one byte short, read inside what arrived", 100, true, 40, 20},
        {"one byte short, read across its end", 100, true, 90, 10},
        {"row longer than the cloud, read inside what arrived", 60, false, 10, 20},
        {"row longer than the cloud, read across its end", 60, false, 50, 20},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "s" + std::to_string(n++);
        std::string content;
        for (int64_t i = 0; i < c.cloudSize; ++i) content.push_back(static_cast<char>('a' + i % 26));
        Item it = cloud(id, content, id + ".txt");
        // Set after the cloud got its content, so in the 60-byte cases the row and the cloud
        // disagree on the size alone.
        it.size = 100;
        store->upsert({it}, false);
        openOps();
        ops->offerContentHash(false);
        if (c.shortenAnswer) ops->shortenNextRead();
        // The content is made of the letters a to z, so a '#' that is gone after the call shows
        // that bytes reached the caller's buffer before the error.
        std::string buf(c.length, '#');
        int error = 0;
        try {
            size_t got = volume->read(idOf(id), c.offset, buf);
            ADD_FAILURE() << c.what << ": answered " << got << " bytes";
        } catch (...) {
            error = errnoFor(std::current_exception());
        }
        EXPECT_EQ(error, EIO) << c.what;
        EXPECT_EQ(buf, std::string(c.length, '#')) << c.what;
    }
}

// From readCached, nullopt means "ask read()", while a count is a full answer, 0 included: offset
// 10 of a 10-byte file gives 0, a true end of file, and must not be mixed up with a miss.
TEST_F(ReadWrite, ReadCachedAnswersWhatNeedsNoCloudRequestAndLeavesTheRestToRead) {
    cloud("f1", "0123456789", "f.txt");
    cloud("f2", "abcdefghij", "g.txt");
    folder("d1", "d");
    openOps();
    std::string buf(4, '\0');
    // Not in the cache yet: nothing fetched, read() must answer.
    EXPECT_EQ(volume->readCached(idOf("f1"), 2, buf), std::nullopt);
    // The count goes up by one for the read and then stands still through the three cached reads.
    // The one at offset 8 lies outside bytes 2 to 5 that were asked for, so the fetch must have
    // kept more than the caller's range.
    const int fetches = ops->count("readRange");
    EXPECT_EQ(volume->read(idOf("f1"), 2, buf), 4u);
    EXPECT_EQ(ops->count("readRange"), fetches + 1);
    std::string again(4, '\0');
    EXPECT_EQ(volume->readCached(idOf("f1"), 2, again), 4u);
    EXPECT_EQ(again, "2345");
    EXPECT_EQ(volume->readCached(idOf("f1"), 8, again), 2u);
    EXPECT_EQ(volume->readCached(idOf("f1"), 10, again), 0u);
    EXPECT_EQ(ops->count("readRange"), fetches + 1);
    // A file being written answers from its scratch copy.
    volume->write(idOf("f2"), std::string_view("XY"), 0);
    EXPECT_EQ(volume->readCached(idOf("f2"), 0, again), 4u);
    EXPECT_EQ(again, "XYcd");
    // A folder gets no error here, only no answer; EISDIR is left for read() to give.
    EXPECT_EQ(volume->readCached(idOf("d1"), 0, again), std::nullopt);
    EXPECT_EQ(volume->readCached(idOf("f1"), -1, again), std::nullopt);
    // Cached bytes of a refused file are not answered either: read() gives its error.
    Item tampered = *store->item("f1");
    // The cached bytes and the version stay as they are and only this flag changes, so the refusal
    // has to come from looking at the row, not from a cache miss.
    tampered.tampered = true;
    store->upsert({tampered}, false);
    ASSERT_TRUE(store->item("f1")->tampered);
    EXPECT_EQ(volume->readCached(idOf("f1"), 2, again), std::nullopt);
    EXPECT_EQ(errnoOf([&] { volume->read(idOf("f1"), 2, again); }), EIO);
}

// A warm read reuses the file's row only while nothing may have changed it: a write
// of this process at once, another process's within the row's age limit.
TEST_F(ReadWrite, ReadCachedFollowsANewVersionWrittenHereOrByAnotherProcess) {
    struct Case {
        const char* file;
        const char* name;
        bool otherProcess;
        Duration wait;
        const char* fresh;  // new content, its bytes 8-11 shown by the last reads
    };
    cloud("f1", "0123456789", "f.txt");
    cloud("f2", "0123456789", "g.txt");
    openOps();
    for (const Case& c : {Case{"f1", "f.txt", false, Duration(0), "abcdefghijkl"},
                          Case{"f2", "g.txt", true, HitRows::kMaxAge, "ABCDEFGHIJKL"}}) {
        SCOPED_TRACE(c.file);
        const uint64_t id = idOf(c.file);
        std::string buf(4, '\0');
        ASSERT_EQ(volume->read(id, 2, buf), 4u);
        // The read's opened mark is a commit too: done before the row is kept.
        ASSERT_TRUE(marksSettled());
        ASSERT_EQ(volume->readCached(id, 2, buf), 4u);
        ASSERT_EQ(buf, "2345");

        ops->put(c.file, c.fresh, "root", c.name);
        // Built from the cloud's own record, so the row and the cloud agree on the new version.
        const Item fresh = Item::fromDrive(ops->get(c.file, {}), DriveNameCipher());
        // A second store object on the same database file plays the other process. The volume's
        // own store takes no part in that write, so the change can only be found by reading the
        // database again, which is why this case waits out the row's age limit.
        if (c.otherProcess)
            MetadataStore(dir.path() / "db.sqlite", clock).upsert({fresh}, false);
        else
            store->upsert({fresh}, false);
        clock.advance(c.wait);
        // The new version's bytes are not cached: the cloud read answers them.
        EXPECT_EQ(volume->readCached(id, 2, buf), std::nullopt);
        // The old version ends at byte 10 and could give only 2 bytes here; a full 4 shows that
        // the new size is in use as well as the new content.
        EXPECT_EQ(volume->read(id, 8, buf), 4u);
        EXPECT_EQ(buf, std::string(c.fresh).substr(8));
        EXPECT_EQ(volume->readCached(id, 8, buf), 4u);
    }
}

// The first read marks at 0 s. The one at 30 s falls within the minute and leaves the mark alone;
// the one at 30 + 31 = 61 s sets a new one.
TEST_F(ReadWrite, OneOpenedMarkPerMinute) {
    cloud("f1", "0123456789", "f.txt");
    openOps();
    uint64_t id = idOf("f1");
    auto settled = [&] { return marksSettled(); };
    std::string buf(2, '\0');
    const SystemTime first = clock.now();
    volume->read(id, 0, buf);
    // The commit may come after read() has returned, so the row is looked at only when no marking
    // is left. For the second read this also makes sure that a wrong mark would have had time to
    // show.
    ASSERT_TRUE(settled());
    EXPECT_EQ(store->item("f1")->lastOpenedAt, first);
    clock.advance(std::chrono::seconds(30));
    volume->read(id, 0, buf);
    ASSERT_TRUE(settled());
    EXPECT_EQ(store->item("f1")->lastOpenedAt, first);
    clock.advance(std::chrono::seconds(31));
    const SystemTime third = clock.now();
    volume->read(id, 0, buf);
    ASSERT_TRUE(settled());
    EXPECT_EQ(store->item("f1")->lastOpenedAt, third);
}

// A child process named `name` that lives until the pipe's write end closes.
struct NamedChild {
    // Two pipes tie the processes together: over `ready` the child reports that it has its name,
    // and on `hold` it waits to be let go. If a pipe or the fork fails, pid stays or becomes -1,
    // so a test has to check that pid is above 0 before using it.
    explicit NamedChild(const char* name) {
        int hold[2], ready[2];
        if (::pipe(hold) != 0 || ::pipe(ready) != 0) return;
        pid = ::fork();
        // The child must close its own copy of hold[1], or it would never see the end of file it
        // waits for. It leaves through _exit so that the exit handlers and buffered output copied
        // from the test process are not run a second time.
        if (pid == 0) {
            ::close(hold[1]);
            ::close(ready[0]);
            ::prctl(PR_SET_NAME, name);
            char c = 1;
            if (::write(ready[1], &c, 1) != 1) ::_exit(1);
            // No byte is ever sent on this pipe; the read returns 0 once the write end is closed,
            // which also happens if the test process dies. Only an interrupted read is tried
            // again.
            while (::read(hold[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(hold[0]);
        ::close(ready[1]);
        holdFd = hold[1];
        // Named before it is asked about.
        char c;
        // Returns with one byte once the name is set, or with 0 if the child ended before that.
        // The parent has closed its copy of ready[1], so a dead child cannot leave it waiting
        // here.
        while (::read(ready[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
    }
    ~NamedChild() {
        // The order matters: the child lives until this end is closed, so waiting for it first
        // would never finish. The wait then collects the child so that no zombie is left.
        if (holdFd >= 0) ::close(holdFd);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
    pid_t pid = -1;
    int holdFd = -1;
};

// A mark holds a time and a program's name. The clock moves 5 seconds before each of the later
// openings, 30 seconds in all, so the minute never runs out and a new mark can come only from a
// change of program.
TEST_F(ReadWrite, WithinTheMinuteOnlyAnotherProgramMarksAgain) {
    cloud("f1", "0123456789", "f.txt");
    openOps();
    const uint64_t id = idOf("f1");
    NamedChild thumbnailer("tumblerd");
    ASSERT_GT(thumbnailer.pid, 0);
    // Looked up at run time, since the name of the test binary is not fixed here.
    const std::optional<std::string> own = processName(::gettid());
    ASSERT_TRUE(own);
    std::string buf(2, '\0');
    const auto mark = [&] {
        EXPECT_TRUE(marksSettled());
        const Item row = *store->item("f1");
        return std::make_pair(row.lastOpenedAt, row.lastOpenedBy);
    };
    const SystemTime first = clock.now();
    volume->read(id, 0, buf, 0, thumbnailer.pid);
    EXPECT_EQ(mark(), std::make_pair(std::optional(first), std::optional<std::string>("tumblerd")));

    struct Step {
        const char* what;
        std::function<pid_t()> reader;
        bool marks;
    } steps[] = {
        {"the same thread again", [&] { return thumbnailer.pid; }, false},
        {"a reader not known", [] { return pid_t(0); }, false},
        {"another program", [] { return ::gettid(); }, true},
        {"another thread of that program",
         [] {
             pid_t tid = 0;
             std::thread([&] { tid = ::gettid(); }).join();
             return tid;
         },
         false},
        {"the first program again", [&] { return thumbnailer.pid; }, true},
    };
    // The mark expected so far, which a step that does not mark leaves untouched. The third step,
    // at 15 s, moves it to this program; the fourth, at 20 s, changes nothing; the fifth, at 25 s,
    // gives it back to the child.
    std::optional<std::string> by = "tumblerd";
    SystemTime at = first;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        clock.advance(std::chrono::seconds(5));
        const pid_t reader = step.reader();
        volume->read(id, 0, buf, 0, reader);
        if (step.marks) {
            at = clock.now();
            by = reader == thumbnailer.pid ? std::optional<std::string>("tumblerd") : own;
        }
        EXPECT_EQ(mark(), std::make_pair(std::optional(at), by));
    }
    // An opening whose content the kernel holds counts like a read.
    clock.advance(std::chrono::seconds(5));
    // The last mark is the child's and 5 seconds old, so this opening by the test's own program
    // has to replace both the time and the name.
    volume->openedCached(id, ::gettid());
    EXPECT_EQ(mark(), std::make_pair(std::optional(clock.now()), own));
}

TEST_F(ReadWrite, FirstWritePastTheEndZeroFills) {
    cloud("f1", "0123456789", "f.txt");
    openOps();
    uint64_t id = idOf("f1");
    // The gap between the old end at 10 and the offset 20 has to read as zeros, which makes a file
    // of 30 bytes. The returned count covers the 10 bytes handed in, not the gap.
    EXPECT_EQ(volume->write(id, std::string_view("ABCDEFGHIJ"), 20), 10u);
    std::optional<Scratch> copy = copyOf("f1");
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->dirty);
    EXPECT_EQ(copy->target, "f1");
    EXPECT_EQ(fileText(copy->url), std::string("0123456789") + std::string(10, '\0') + "ABCDEFGHIJ");
    // Reads now come from the copy, whatever the row's size says.
    EXPECT_EQ(readAll(id), fileText(copy->url));
}

TEST_F(ReadWrite, TruncatingToZeroDownloadsNothing) {
    cloud("f1", "0123456789", "f.txt");
    cloud("f2", "0123456789", "g.txt");
    cloud("f3", "0123456789", "h.txt");
    openOps();
    volume->truncate(idOf("f1"), 0);
    // A cut to 0 needs none of the old bytes. The cut to 5 keeps a head and the growth to 12 keeps
    // all 10 bytes before two zeros, so each of those downloads once, which makes the total of 2
    // at the end.
    EXPECT_EQ(ops->downloads(), 0);
    EXPECT_EQ(fileText(copyOf("f1")->url), "");
    volume->truncate(idOf("f2"), 5);
    EXPECT_EQ(fileText(copyOf("f2")->url), "01234");
    volume->truncate(idOf("f3"), 12);
    EXPECT_EQ(fileText(copyOf("f3")->url), std::string("0123456789") + std::string(2, '\0'));
    EXPECT_EQ(ops->downloads(), 2);
}

// The largest length a file in `dir` may have on its file system.
int64_t largestLength(const fs::path& dir) {
    const fs::path probe = dir / "length-probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    // Bisection between a length that works and one taken as too long; neither starting bound is
    // tried itself. Halving the difference instead of the sum keeps mid from overflowing near
    // INT64_MAX.
    int64_t fits = 0, tooLong = INT64_MAX;
    while (tooLong - fits > 1) {
        // The conditional below yields one of the two variables itself, so mid becomes the new
        // lower bound if the file system took it and the new upper bound if not. The loop ends
        // when the bounds are neighbours.
        const int64_t mid = fits + (tooLong - fits) / 2;
        (::ftruncate(fd, mid) == 0 ? fits : tooLong) = mid;
    }
    ::close(fd);
    fs::remove(probe);
    return fits;
}

// A length the scratch folder's disk cannot hold reaches the caller as "file too
// large" through the file-system boundary, never as an I/O error; lengths up to the
// limit are kept.
TEST_F(ReadWrite, ALengthBeyondWhatTheLocalDiskHoldsIsFileTooLarge) {
    cloud("f1", "0123456789", "f.txt");
    openOps();
    const uint64_t id = idOf("f1");
    volume->truncate(id, 0);
    // The limit belongs to the file system the copy lies on, so its own folder is probed. The
    // truncate above is what made the copy exist.
    const int64_t limit = largestLength(copyOf("f1")->url.parent_path());
    // The last case expects this length to be refused; where the disk takes it, the table does not
    // hold.
    if (limit >= 999'999'999'999'999) GTEST_SKIP() << "this file system holds files of " << limit << " bytes";
    const struct Case {
        int64_t length;
        int error;
    } cases[] = {
        {limit - 1, 0}, {limit, 0}, {limit + 1, EFBIG}, {limit + 4096, EFBIG}, {999'999'999'999'999, EFBIG},
    };
    // Gives 0 when nothing was thrown, so that lengths kept and lengths refused fit the same
    // column of the table.
    auto boundary = [](const std::function<void()>& f) {
        try {
            f();
        } catch (...) {
            return errnoFor(std::current_exception());
        }
        return 0;
    };
    for (const Case& c : cases) {
        EXPECT_EQ(boundary([&] { volume->truncate(id, c.length); }), c.error) << "truncate to " << c.length;
        if (c.error == 0) {
            EXPECT_EQ(fs::file_size(copyOf("f1")->url), uint64_t(c.length));
        }
        // One byte at length - 1 ends exactly at the length, so the write meets the same limit as
        // the truncate. With limit + 1 it would be the first byte past the limit.
        EXPECT_EQ(boundary([&] { volume->write(id, std::string_view("x"), c.length - 1); }), c.error)
            << "a write ending at " << c.length;
        // Starts the next case from an empty copy, and shows that the copy can still be cut after
        // a refused length.
        volume->truncate(id, 0);
    }
    EXPECT_EQ(fs::file_size(copyOf("f1")->url), 0u);
}

TEST_F(ReadWrite, LinksAreNotWrittenThrough) {
    Item link = cloud("l1", "target", "link");
    link.mime = Item::linkMime;
    link.linkTarget = "target";
    store->upsert({link}, false);
    openOps();
    EXPECT_EQ(errnoOf([&] { volume->write(idOf("l1"), std::string_view("x"), 0); }), EPERM);
    EXPECT_EQ(errnoOf([&] { volume->truncate(idOf("l1"), 0); }), EPERM);
    // The refusal has to come before a copy is made, or a link would leave scratch files behind.
    EXPECT_TRUE(scratchFiles().empty());
}

TEST_F(ReadWrite, RacingFirstWritesLeaveOneCopy) {
    cloud("f1", "0123456789", "f.txt");
    openOps();
    uint64_t id = idOf("f1");
    ops->holdDownloads();
    auto a = std::async(std::launch::async, [&] { volume->write(id, std::string_view("A"), 0); });
    auto b = std::async(std::launch::async, [&] { volume->write(id, std::string_view("B"), 1); });
    // Both writes are in their downloads before either may go on, so each of them began without a
    // copy. The one that comes second must write into the copy of the first; putting its own
    // download in place would lose the other's byte.
    ASSERT_TRUE(ops->waitDownloads(2));
    ops->openDownloads();
    a.get();
    b.get();
    std::optional<Scratch> copy = copyOf("f1");
    ASSERT_TRUE(copy);
    EXPECT_EQ(fileText(copy->url), "AB23456789");
    // One data file and its .json companion: the download that was not used left nothing on disk.
    EXPECT_EQ(scratchFiles(), (std::set<std::string>{copy->url.filename().string(),
                                                     copy->url.filename().string() + ".json"}));
}

TEST_F(ReadWrite, ARemoveDuringTheFirstDownloadLeavesNoFiles) {
    std::future<void> w;
    const uint64_t id = holdFirstWrite(w);
    // The remove runs to its end while the write is still held. When the download is let go, the
    // write must notice that the item is gone instead of making a copy for it.
    volume->remove(id, std::nullopt, std::nullopt, false, false);
    ops->openDownloads();
    EXPECT_EQ(errnoOf([&] { w.get(); }), ENOENT);
    EXPECT_TRUE(scratchFiles().empty());
    EXPECT_FALSE(copyOf("f1"));
}

TEST_F(ReadWrite, ARemoveUnderWayWhenTheFirstDownloadEndsGivesENOENT) {
    std::future<void> w;
    const uint64_t id = holdFirstWrite(w);
    // The download ends while the remove has begun but not yet queued its delete:
    // the item still looks alive in the store.
    int written = -1;
    // The action runs inside remove(), with the volume unlocked, and waits there for the write to
    // end. The write therefore has to find out by itself that a remove is under way; if it waited
    // for the remove to finish, neither could go on.
    engine->duringNextCancelTouching([&] {
        ops->openDownloads();
        written = errnoOf([&] { w.get(); });
    });
    volume->remove(id, std::nullopt, std::nullopt, false, false);
    // A -1 here would mean that the action never ran.
    EXPECT_EQ(written, ENOENT);
    EXPECT_EQ(engine->deletes(), std::vector<std::string>{"f1 verify=0 hold=0"});
    EXPECT_TRUE(scratchFiles().empty());
    EXPECT_FALSE(copyOf("f1"));
}

TEST_F(ReadWrite, ATornWriteIsClearedByTruncatingToZero) {
    cloud("f1", "0123456789", "f.txt");
    openOps();
    uint64_t id = idOf("f1");
    volume->write(id, std::string_view("A"), 0);
    fs::remove(copyOf("f1")->url);  // the data file went: the next write fails
    EXPECT_NE(errnoOf([&] { volume->write(id, std::string_view("B"), 0); }), 0);
    {
        // The block gives the lock back before the volume is called again below.
        auto l = volume->lock();
        EXPECT_TRUE(volume->tornWrites(l).count(id));
    }
    // Puts an empty data file back at the same path so that the truncate has a file to work on. At
    // length 0 no byte of doubtful content is left, which is why the torn mark may go.
    std::ofstream(copyOf("f1")->url) << "";
    volume->truncate(id, 0);
    auto l = volume->lock();
    EXPECT_FALSE(volume->tornWrites(l).count(id));
}

}  // namespace
}  // namespace tarvel::testing
