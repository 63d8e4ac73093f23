// Reads of the SFTP drive over kept handles, against OpenSSH's sftp-server: a handle
// serves only the file at its path, changes through the drive take it out of use, and
// the server never holds more handles than the session keeps.
#include "LocalServerDrive.h"
#include "ServerFiles.h"
#include "CloudAccess/DriveError.h"
#include "SFTP/PipeTransport.h"
#include "SFTP/SFTPDrive.h"
#include "SFTP/SFTPIdentity.h"
#include "SFTP/SFTPWire.h"
#include "SFTP/SshdFixture.h"
#include "support/Eventually.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace tarvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::slurp;
using testing::write;

testing::SshdFixture& sshd() {
    static testing::SshdFixture fixture;
    return fixture;
}

// Counts the OPEN requests the client writes.
class OpensCounted final : public SFTPTransport {
public:
    OpensCounted(std::unique_ptr<SFTPTransport> inner, std::shared_ptr<std::atomic<int>> opens)
        : inner_(std::move(inner)), opens_(std::move(opens)) {}
    long readSome(char* into, size_t capacity) override { return inner_->readSome(into, capacity); }
    long writeSome(const char* from, size_t size) override {
        long n = inner_->writeSome(from, size);
        if (n > 0) sent_.append(from, static_cast<size_t>(n));
        while (sent_.size() >= 5) {
            const uint32_t length = SFTPWire::Reader(std::string_view(sent_).substr(0, 4)).u32();
            if (sent_.size() < 4 + length) break;
            if (static_cast<uint8_t>(sent_[4]) == SFTPWire::OPEN) ++*opens_;
            sent_.erase(0, 4 + length);
        }
        return n;
    }
    void wait(int wakeFd, bool wantWrite, int timeoutMs) override { inner_->wait(wakeFd, wantWrite, timeoutMs); }
    void closeChannel() override { inner_->closeChannel(); }

private:
    std::unique_ptr<SFTPTransport> inner_;
    std::shared_ptr<std::atomic<int>> opens_;
    std::string sent_;  // the I/O thread's alone
};

// Descriptors any process holds on files below `folder`: the server's open handles.
size_t openBelow(const fs::path& folder) {
    const std::string prefix = fs::canonical(folder).string() + "/";
    size_t n = 0;
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", ec)) {
            const fs::path target = fs::read_symlink(fd.path(), ec);
            if (!ec && target.string().rfind(prefix, 0) == 0) ++n;
        }
    }
    return n;
}

void setTimes(const fs::path& p, time_t seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(p.c_str(), times), 0);
}

std::string pattern(size_t size, int seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed) * 7) >> 3);
    return s;
}

class SFTPKeptReadsTest : public testing::LocalServerDrive {
protected:
    SFTPKeptReadsTest() : LocalServerDrive(sshd()) {}

    SFTPDrive& drive() {
        const std::string dir = folder.string();
        auto counter = opens;
        return driveOver([dir, counter](const SFTPLogin&) {
            return SFTPConnected{nullptr, testing::startLocalSftpServer(
                                              dir, "",
                                              [counter](std::unique_ptr<SFTPTransport> pipes) {
                                                  return std::make_unique<OpensCounted>(std::move(pipes), counter);
                                              },
                                              handleClock())};
        });
    }

    std::string idOf(SFTPDrive& d, const std::string& name) {
        for (const DriveFile& f : d.list(d.root(), std::nullopt).files)
            if (f.name == name) return f.id;
        ADD_FAILURE() << "no " << name;
        return {};
    }

    // Outlives the sessions, which end on threads of their own after the test.
    static ManualClock& handleClock() {
        static ManualClock clock;
        return clock;
    }
    std::shared_ptr<std::atomic<int>> opens = std::make_shared<std::atomic<int>>(0);
};

// Every kind of ranged read: bytes only, streamed, and with the record.
struct ReadKind {
    const char* name;
    std::function<std::string(SFTPDrive&, const std::string&, ByteRange)> read;
};
const std::vector<ReadKind>& readKinds() {
    static const std::vector<ReadKind> kinds{
        {"readRange", [](SFTPDrive& d, const std::string& id, ByteRange r) { return d.readRange(id, r); }},
        {"streamRange",
         [](SFTPDrive& d, const std::string& id, ByteRange r) {
             std::string got;
             d.streamRange(id, r, [&](std::string_view bytes) { got.append(bytes); });
             return got;
         }},
        {"readRangeChecked",
         [](SFTPDrive& d, const std::string& id, ByteRange r) { return d.readRangeChecked(id, r).bytes; }},
    };
    return kinds;
}

TEST_F(SFTPKeptReadsTest, ReadsOfAFileShareOneOpenAndTheRecordComesAlong) {
    const std::string content = pattern(700'000, 1);
    write(folder / "f", content);
    SFTPDrive& d = drive();
    const std::string id = idOf(d, "f");
    const DriveFile listed = d.get(id);
    const int before = opens->load();
    for (const ReadKind& kind : readKinds())
        for (ByteRange r : {ByteRange{0, 4095}, ByteRange{300'000, 562'143}, ByteRange{699'990, 800'000}})
            EXPECT_TRUE(kind.read(d, id, r) == content.substr(r.first, r.size())) << kind.name << " " << r.first;
    EXPECT_EQ(opens->load() - before, 1);

    CloudDrive::CheckedRange checked = d.readRangeChecked(id, {10, 20});
    EXPECT_EQ(checked.bytes, content.substr(10, 11));
    EXPECT_EQ(checked.file.id, id);
    EXPECT_EQ(checked.file.version, listed.version);
    EXPECT_EQ(checked.file.size, listed.size);
    EXPECT_EQ(checked.file.name, "f");
}

// A file replaced or removed on the server behind the drive's back: a read never
// answers from the handle of the file that was there before.
TEST_F(SFTPKeptReadsTest, AKeptHandleNeverServesTheFileThatWasAtItsPathBefore) {
    const std::string before = pattern(300'000, 2);
    const std::string after = pattern(300'000, 3);
    for (const ReadKind& kind : readKinds()) {
        SCOPED_TRACE(kind.name);
        write(folder / "f", before);
        setTimes(folder / "f", 1'700'000'000);
        SFTPDrive& d = drive();
        const std::string id = idOf(d, "f");
        ASSERT_TRUE(kind.read(d, id, {0, 299'999}) == before);

        // Same size, another modification time, renamed into place as editors save.
        write(folder / "f.new", after);
        setTimes(folder / "f.new", 1'700'000'100);
        fs::rename(folder / "f.new", folder / "f");
        EXPECT_TRUE(kind.read(d, id, {0, 299'999}) == after) << "the bytes of the file that was there before";
        if (std::string(kind.name) == "readRangeChecked") {
            EXPECT_EQ(d.readRangeChecked(id, {0, 0}).file.version, d.get(id).version);
        }

        fs::remove(folder / "f");
        try {
            kind.read(d, id, {0, 99});
            ADD_FAILURE() << "a removed file was read";
        } catch (const DriveError& e) {
            EXPECT_EQ(e.kind(), DriveError::Kind::notFound);
        }
    }
}

// Two files alike in every attribute swap places through the drive: the changes of
// place take the handles out of use, so each read gets its own file's bytes.
TEST_F(SFTPKeptReadsTest, ChangesThroughTheDriveTakeTheHandlesOutOfUse) {
    const std::string a = pattern(200'000, 4), b = pattern(200'000, 5);
    write(folder / "a", a);
    write(folder / "b", b);
    for (const char* name : {"a", "b"}) {
        ::chmod((folder / name).c_str(), 0644);
        setTimes(folder / name, 1'700'000'000);
    }
    SFTPDrive& d = drive();
    const std::string idA = idOf(d, "a"), idB = idOf(d, "b");
    ASSERT_TRUE(d.readRange(idA, {0, 199'999}) == a);
    ASSERT_TRUE(d.readRange(idB, {0, 199'999}) == b);
    d.update(idA, std::string("c"), {}, {}, std::nullopt);
    d.update(idB, std::string("a"), {}, {}, std::nullopt);
    EXPECT_TRUE(d.readRangeChecked(idB, {0, 199'999}).bytes == b) << "the bytes of the file that was at its path";
    EXPECT_TRUE(d.readRange(idA, {0, 199'999}) == a);
    EXPECT_TRUE(slurp(folder / "a") == b);
}

// The server holds at most the session's kept handles, however many files are read;
// they close once idle, and with the drive.
TEST_F(SFTPKeptReadsTest, TheServerHoldsAtMostTheKeptHandlesAndNoneOnceIdle) {
    std::vector<std::string> ids;
    for (int i = 0; i < 24; ++i) write(folder / ("f" + std::to_string(i)), pattern(5000, i));
    SFTPDrive& d = drive();
    for (int i = 0; i < 24; ++i) ids.push_back(idOf(d, "f" + std::to_string(i)));
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 24; ++i) ASSERT_EQ(d.readRange(ids[i], {0, 99}), pattern(5000, i).substr(0, 100));
    ASSERT_TRUE(testing::eventually([&] { return openBelow(folder) <= SFTPHandles::kCapacity; }));
    EXPECT_GT(openBelow(folder), 0u);

    handleClock().advance(SFTPHandles::kIdle);
    d.get(ids[0]);  // any request wakes the session, which then closes what fell idle
    EXPECT_TRUE(testing::eventually([&] { return openBelow(folder) == 0; }));

    EXPECT_EQ(d.readRange(ids[3], {0, 9}), pattern(5000, 3).substr(0, 10));
    EXPECT_EQ(openBelow(folder), 1u);
    d.close();
    EXPECT_TRUE(testing::eventually([&] { return openBelow(folder) == 0; }));
}

// Many readers of one file at once share its handles; each gets its own bytes.
TEST_F(SFTPKeptReadsTest, ConcurrentReadsOfOneFileEachGetTheirBytes) {
    const std::string content = pattern(2'000'000, 6);
    write(folder / "f", content);
    SFTPDrive& d = drive();
    const std::string id = idOf(d, "f");
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                const int64_t first = (t * 25 + i) * 9'973 % 1'900'000;
                const ByteRange r{first, first + 65'535};
                const std::string got = i % 2 ? d.readRange(id, r) : d.readRangeChecked(id, r).bytes;
                if (got != content.substr(first, 65'536)) ++wrong;
            }
        });
    }
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(openBelow(folder), SFTPHandles::kCapacity);
}

// A random read's window is what the link carries in one round trip: a few pages on
// a short link, at most 512 KiB on a long one, the contract's default when untimed.
TEST(SFTPDriveWindow, ARandomReadsWindowFollowsTheRoundTrip) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    struct Case {
        Duration trip;
        int64_t window;
    } cases[] = {
        {Duration(0), CloudDrive::kRandomReadWindow},
        {microseconds(50), 16 * 1024},
        {milliseconds(1), 102'400},      // 100,000 bytes, in whole pages
        {milliseconds(5), 503'808},
        {milliseconds(50), 512 * 1024},  // 25 ms each way
        {std::chrono::hours(1), 512 * 1024},
    };
    for (const Case& c : cases) EXPECT_EQ(SFTPDrive::windowFor(c.trip), c.window) << c.trip.count();
}

}  // namespace
}  // namespace tarvel
