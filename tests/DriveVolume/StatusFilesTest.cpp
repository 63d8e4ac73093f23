/*
 * Checks two small files through which a volume tells other processes what it is doing: the list
 * of reads that keep retrying, and the trail of folders opened while a guide watches. For the
 * first, reads are registered by name and key, retries are timed by key, and publish turns those
 * old enough into a timestamped file that readers accept only while it is fresh. Most checks pass
 * in explicit times; one runs the volume's own watcher on the fixture's clock and reads the file
 * from a child process.
 */
#include "DriveVolume/ReadWaits.h"
#include "support/Eventually.h"
#include "Platform/FileOps.h"
#include "VolumeFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

class StatusFiles : public VolumeFixture {
protected:
    // The folder must exist up front, since some tests write into it without opening a volume.
    void SetUp() override {
        VolumeFixture::SetUp();
        fs::create_directories(scratchDir);
    }
    SystemTime t0 = SystemTime(seconds(1'700'000'000));
};

TEST_F(StatusFiles, OnlyReadsRetryingForFiveSecondsAreListedOldestFirstOnce) {
    ReadWaits w(scratchDir / ReadWaits::fileName);
    w.begin("slow.txt", "k1");
    w.begin("never retried.txt", "k2");
    w.begin("slow.txt", "k3");
    // Registered last but retrying first: the order shown follows the start of the retries, not of
    // the reads.
    w.begin("first.txt", "k4");
    w.retries()->begin("k4", t0);
    w.retries()->begin("k1", t0 + milliseconds(500));
    w.retries()->begin("k3", t0 + seconds(1));
    // k4 has retried for 4.9 s here, just short; at exactly 5 s it counts.
    w.publish(t0 + milliseconds(4900), false);
    EXPECT_TRUE(w.shown().empty());
    EXPECT_FALSE(fs::exists(w.file()));
    w.publish(t0 + seconds(5), false);
    EXPECT_EQ(w.shown(), (std::vector<std::string>{"first.txt"}));
    // k1 and k3 have now retried for 6.5 s and 6 s, but share one name, which is listed once.
    w.publish(t0 + seconds(7), false);
    EXPECT_EQ(w.shown(), (std::vector<std::string>{"first.txt", "slow.txt"}));
    w.publish(t0 + seconds(7) + milliseconds(1), false);
    EXPECT_EQ(ReadWaits::names(scratchDir, t0 + seconds(7)), (std::vector<std::string>{"first.txt", "slow.txt"}));
    // Unforced with the same names: the file keeps its time; forced: rewritten.
    EXPECT_EQ(ReadWaits::decode(*FileOps::readAll(w.file()))->at, t0 + seconds(7));
    w.publish(t0 + seconds(8), true);
    EXPECT_EQ(ReadWaits::decode(*FileOps::readAll(w.file()))->at, t0 + seconds(8));
    EXPECT_EQ(fs::status(w.file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Ending the retries is enough to empty the list; the reads themselves are still registered.
    w.retries()->end("k1");
    w.retries()->end("k3");
    w.retries()->end("k4");
    w.publish(t0 + seconds(9), false);
    EXPECT_FALSE(fs::exists(w.file()));
    w.publish(t0 + seconds(10), false);  // nothing to remove: nothing visible happens
    EXPECT_FALSE(fs::exists(w.file()));
}

TEST_F(StatusFiles, ReadersIgnoreAFileFifteenSecondsFromNow) {
    // The age limit applies both ways, so a file stamped in the future is ignored too. 14.9 s
    // still counts, 15 s does not.
    std::ofstream(scratchDir / ReadWaits::fileName) << ReadWaits::encode({t0, {"a"}});
    EXPECT_EQ(ReadWaits::names(scratchDir, t0 + milliseconds(14900)), std::vector<std::string>{"a"});
    EXPECT_EQ(ReadWaits::names(scratchDir, t0 - milliseconds(14900)), std::vector<std::string>{"a"});
    EXPECT_TRUE(ReadWaits::names(scratchDir, t0 + seconds(15)).empty());
    EXPECT_TRUE(ReadWaits::names(scratchDir, t0 - seconds(15)).empty());
    std::ofstream(scratchDir / ReadWaits::fileName) << R"({"at": "soon", "names": ["a"]})";
    EXPECT_TRUE(ReadWaits::names(scratchDir, t0).empty());
    EXPECT_TRUE(ReadWaits::names(dir.path() / "missing", t0).empty());
    // The date form: seconds since 2001-01-01.
    EXPECT_EQ(ReadWaits::decode(R"({"at": 0, "names": []})")->at, SystemTime(seconds(978307200)));
    // Times a time point cannot hold in nanoseconds (about 292 years around 1970) are
    // refused, not converted with an overflow; times in this century and the next are kept.
    for (const char* at : {"1e10", "-1e10", "9.3e9", "1e11", "1e300"})
        EXPECT_EQ(ReadWaits::decode(std::string(R"({"at": )") + at + R"(, "names": []})"), std::nullopt) << at;
    // The offset to 1970 is added: 3,000,000,000 + 978,307,200 = 3,978,307,200. The negative value
    // below lies before 2001 but still after 1970.
    EXPECT_EQ(ReadWaits::decode(R"({"at": 3e9, "names": []})")->at, SystemTime(seconds(3'978'307'200)));
    EXPECT_EQ(ReadWaits::decode(R"({"at": -9e8, "names": []})")->at, SystemTime(seconds(78'307'200)));
}

// The watcher republishes every 5 s while a read waits; the application's process
// reads the file while it is fresh.
TEST_F(StatusFiles, AWaitingReadShowsAfterFiveSecondsToAnotherProcess) {
    open();
    int token = volume->beginReadWait("a/b.txt", "key1");
    {
        auto l = volume->lock();
        volume->waits(l).retries()->begin("key1", clock.now());
    }
    // The watcher must already be asleep on the test clock, or the advance could pass before it
    // starts to wait.
    ASSERT_TRUE(waitSleepers(1));
    clock.advance(seconds(5));
    eventually([&] { return fs::exists(scratchDir / ReadWaits::fileName); });
    fs::path folder = scratchDir;
    // Read before the child starts, so that the child needs only the folder and a fixed time.
    SystemTime now = clock.now();
    int seen = runInChild([&] {
        return ReadWaits::names(folder, now) == std::vector<std::string>{"a\xE2\x88\x95" "b.txt"};
    });
    EXPECT_EQ(seen, 0);
    int stale = runInChild([&] { return ReadWaits::names(folder, now + seconds(15)).empty(); });
    EXPECT_EQ(stale, 0);
    {
        auto l = volume->lock();
        volume->waits(l).retries()->end("key1");
    }
    volume->endReadWait(token);
    // Checked without advancing the clock: ending the read removes the file at once, not at the
    // watcher's next round.
    EXPECT_FALSE(fs::exists(scratchDir / ReadWaits::fileName));
}

TEST_F(StatusFiles, GuideTrail) {
    // Nobody is watching yet, so the note leaves no file.
    GuideTrail::note("top", scratchDir);
    EXPECT_FALSE(fs::exists(scratchDir / GuideTrail::trailName));
    GuideTrail::watch(true, scratchDir);
    open();
    volume->noteTopListed();
    GuideTrail::note("folder1", scratchDir);
    // A repeated note does no harm, because the trail is read back as a set.
    GuideTrail::note("top", scratchDir);
    EXPECT_EQ(GuideTrail::seen(scratchDir), (std::set<std::string>{"top", "folder1"}));
    EXPECT_EQ(fs::status(scratchDir / GuideTrail::trailName).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Capped: a trail of 65535 bytes takes one more entry, one of 65536 none.
    fs::resize_file(scratchDir / GuideTrail::trailName, 65535);
    // The cap is tested before writing, so the last entry may pass it: "x" adds 2 bytes, 65535 + 2
    // = 65537.
    GuideTrail::note("x", scratchDir);
    EXPECT_EQ(fs::file_size(scratchDir / GuideTrail::trailName), 65537u);
    fs::resize_file(scratchDir / GuideTrail::trailName, 65536);
    GuideTrail::note("y", scratchDir);
    EXPECT_EQ(fs::file_size(scratchDir / GuideTrail::trailName), 65536u);
    // Ending the watch removes both the trail and the watch marker, so a later reader sees
    // nothing.
    GuideTrail::watch(false, scratchDir);
    EXPECT_FALSE(fs::exists(scratchDir / GuideTrail::trailName));
    EXPECT_FALSE(fs::exists(scratchDir / GuideTrail::watchName));
    EXPECT_TRUE(GuideTrail::seen(scratchDir).empty());
}

}  // namespace
}  // namespace tarvel::testing
