#include "SFTP/PipeTransport.h"
#include "SFTP/SFTPClient.h"
#include "SFTP/ScriptedServer.h"
#include "SFTP/SFTPProgress.h"
#include "SFTP/SFTPTransfers.h"
#include "support/Eventually.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tarvel {
namespace {

using namespace SFTPWire;
using testing::ScriptedServer;

std::string pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
}

// The offset and length a READ request asks for.
std::pair<uint64_t, uint32_t> readOf(const ScriptedServer::Request& r) {
    Reader in(r.body);
    in.string();
    const uint64_t offset = in.u64();
    return {offset, in.u32()};
}

class LocalServer : public ::testing::Test {
protected:
    void SetUp() override { client = testing::startLocalSftpServer(dir.path().string()); }
    testing::TempDir dir;
    std::shared_ptr<SFTPClient> client;
};

TEST_F(LocalServer, FilesFoldersAndStatuses) {
    EXPECT_EQ(client->realpath("."), std::filesystem::canonical(dir.path()).string());
    client->mkdir("sub");
    EXPECT_TRUE(client->stat("sub").isDirectory());
    auto h = client->open("sub/f", WRITE_ | CREAT | TRUNC);
    client->write(h, 0, "hello");
    client->fsync(h);
    client->close(h);
    EXPECT_EQ(client->stat("sub/f").size, 5u);
    client->symlink("f", "sub/link");
    EXPECT_EQ(client->readlink("sub/link"), "f");
    EXPECT_TRUE(client->lstat("sub/link").isSymlink());
    // A plain rename refuses an existing target.
    auto g = client->open("sub/g", WRITE_ | CREAT);
    client->close(g);
    EXPECT_THROW(client->rename("sub/f", "sub/g"), SFTPStatusError);
    client->rename("sub/f", "sub/h");
    try {
        client->stat("sub/f");
        ADD_FAILURE();
    } catch (const SFTPStatusError& e) {
        EXPECT_EQ(e.code(), NO_SUCH_FILE);
    }
    EXPECT_GT(client->statvfs(".").blocks, 0u);
    client->remove("sub/h");
    client->remove("sub/g");
    client->remove("sub/link");
    client->rmdir("sub");
}

// The time limit of each wait of the client's I/O thread, passed on to the pipes.
class WaitsRecorded final : public SFTPTransport {
public:
    WaitsRecorded(std::unique_ptr<SFTPTransport> inner, std::shared_ptr<std::atomic<int>> last)
        : inner_(std::move(inner)), last_(std::move(last)) {}
    long readSome(char* into, size_t capacity) override { return inner_->readSome(into, capacity); }
    long writeSome(const char* from, size_t size) override { return inner_->writeSome(from, size); }
    void wait(int wakeFd, bool wantWrite, int timeoutMs) override {
        last_->store(timeoutMs);
        inner_->wait(wakeFd, wantWrite, timeoutMs);
    }
    void closeChannel() override { inner_->closeChannel(); }

private:
    std::unique_ptr<SFTPTransport> inner_;
    std::shared_ptr<std::atomic<int>> last_;
};

// A connection kept open with nothing asked costs no wake-ups: its I/O thread waits
// without a time limit, and a new request still wakes it.
TEST(SFTPClient, AnIdleClientWaitsWithoutATimeLimit) {
    testing::TempDir dir;
    auto last = std::make_shared<std::atomic<int>>(0);
    auto client = testing::startLocalSftpServer(dir.path().string(), "", [&](std::unique_ptr<SFTPTransport> pipes) {
        return std::make_unique<WaitsRecorded>(std::move(pipes), last);
    });
    EXPECT_TRUE(testing::eventually([&] { return last->load() < 0; }));
    EXPECT_EQ(client->realpath("."), std::filesystem::canonical(dir.path()).string());
    EXPECT_TRUE(testing::eventually([&] { return last->load() < 0; }));
}

TEST_F(LocalServer, ListingComesInSeveralReplies) {
    for (int i = 0; i < 250; ++i) std::ofstream(dir.path() / ("f" + std::to_string(i)));
    auto replies = client->readDirectory(".");
    EXPECT_GE(replies.size(), 3u);
    size_t total = 0;
    for (auto& r : replies) total += r.size();
    EXPECT_EQ(total, 252u);  // with "." and ".."
}

// A listing asks for its next batches before the first answer comes, and puts the
// batches together in the order asked, whatever else the server held back.
TEST(ScriptedListing, DirectoryReadsArePipelinedAndKeepTheirOrder) {
    std::mutex m;
    std::vector<uint32_t> reads;
    bool closed = false;
    auto server = std::make_shared<ScriptedServer>([&](ScriptedServer& s, const ScriptedServer::Request& r) {
        std::lock_guard lock(m);
        if (r.type == OPENDIR) return s.handle(r.id, "d");
        if (r.type == READDIR) return reads.push_back(r.id);  // answered by the test
        if (r.type == CLOSE) closed = true;
        s.status(r.id, OK);
    });
    auto client = server->connect();
    std::vector<std::vector<SFTPName>> listed;
    std::thread lister([&] {
        try {
            listed = client->readDirectory("/d", SFTPClient::kListingWindow);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    });
    EXPECT_TRUE(testing::eventually([&] {
        std::lock_guard lock(m);
        return reads.size() >= SFTPClient::kListingWindow;
    })) << "the reads under way before the first answer: " << [&] {
        std::lock_guard lock(m);
        return reads.size();
    }();
    const auto batch = [](int n) {
        SFTPName name;
        name.name = "b" + std::to_string(n);
        return std::vector<SFTPName>{name};
    };
    // Three batches, then the end for every read asked, those asked after the first
    // answers (past the end) included.
    size_t answered = 0;
    const bool ended = testing::eventually([&] {
        std::vector<uint32_t> ids;
        {
            std::lock_guard lock(m);
            if (closed) return true;
            ids.assign(reads.begin() + static_cast<std::ptrdiff_t>(answered), reads.end());
        }
        for (uint32_t id : ids) {
            if (answered < 3) server->names(id, batch(int(answered)));
            else server->status(id, EOF_);
            ++answered;
        }
        return false;
    });
    EXPECT_TRUE(ended);
    if (!ended) server->hangUp();
    lister.join();
    ASSERT_EQ(listed.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(listed[i], batch(i));
}

// A listing hands its names over without waiting for the close of its handle, which
// it still sends: on a distant server that wait is a whole round trip per listing.
TEST(ScriptedListing, AListingDoesNotWaitForItsClose) {
    std::mutex m;
    int reads = 0;
    std::optional<uint32_t> close;
    std::string closedHandle;
    auto server = std::make_shared<ScriptedServer>([&](ScriptedServer& s, const ScriptedServer::Request& r) {
        std::lock_guard lock(m);
        if (r.type == OPENDIR) return s.handle(r.id, "d");
        if (r.type == READDIR) {
            if (reads++ > 0) return s.status(r.id, EOF_);
            SFTPName name;
            name.name = "a";
            return s.names(r.id, {name});
        }
        if (r.type == CLOSE) {
            close = r.id;
            closedHandle = Reader(r.body).string();
            return;  // answered by the test, once the listing is back
        }
        s.status(r.id, OK);
    });
    auto client = server->connect();
    std::atomic<bool> back{false};
    std::vector<std::vector<SFTPName>> listed;
    std::thread lister([&] {
        try {
            listed = client->readDirectory("/d");
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        back = true;
    });
    const bool returned = testing::eventually([&] { return back.load(); });
    const bool sent = testing::eventually([&] {
        std::lock_guard lock(m);
        return close.has_value();
    });
    {
        std::lock_guard lock(m);
        if (close) server->status(*close, OK);
    }
    if (!sent) server->hangUp();
    lister.join();
    EXPECT_TRUE(returned) << "the listing waited for its close";
    ASSERT_TRUE(sent) << "no close was sent";
    EXPECT_EQ(closedHandle, "d");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0][0].name, "a");
}

TEST_F(LocalServer, PipelinedTransfersRoundTrip) {
    // OpenSSH states its limits: reads ask for 255 KiB, which it answers whole.
    ASSERT_TRUE(client->limits());
    EXPECT_EQ(SFTPTransfers::readPiece(client->limits()), 255u * 1024);
    auto data = pattern(3'000'001);
    auto reads = std::make_shared<SFTPSlots>(24), writes = std::make_shared<SFTPSlots>(32);
    auto h = client->open("big", WRITE_ | CREAT | TRUNC);
    SFTPTransfers::writeAll(*client, h, data, 0, writes);
    client->close(h);
    EXPECT_EQ(writes->freeCount(), 32);
    h = client->open("big", READ_);
    EXPECT_EQ(SFTPTransfers::readAll(*client, h, 0, 5'000'000, reads), data);
    EXPECT_EQ(SFTPTransfers::readAll(*client, h, 100, 100000, reads), data.substr(100, 100000));
    EXPECT_EQ(SFTPTransfers::readAll(*client, h, 0, 0, reads), "");
    client->close(h);
    EXPECT_EQ(reads->freeCount(), 24);
}

// Hands the client its bytes in pieces of `cap` bytes (or the room it offers, when
// less), cut wherever they fall, not where the server's packets end.
class CappedReads final : public SFTPTransport {
public:
    CappedReads(std::unique_ptr<SFTPTransport> inner, size_t cap) : inner_(std::move(inner)), cap_(cap) {}
    long readSome(char* into, size_t capacity) override {
        const size_t want = std::min(capacity, cap_);
        while (held_.size() < want) {
            char piece[65536];
            const long n = inner_->readSome(piece, sizeof piece);
            if (n < 0 && held_.empty()) return n;
            if (n <= 0) break;
            held_.append(piece, static_cast<size_t>(n));
        }
        const size_t n = std::min(want, held_.size());
        held_.copy(into, n);
        held_.erase(0, n);
        return static_cast<long>(n);
    }
    long writeSome(const char* from, size_t size) override { return inner_->writeSome(from, size); }
    void wait(int wakeFd, bool wantWrite, int timeoutMs) override { inner_->wait(wakeFd, wantWrite, timeoutMs); }
    void closeChannel() override { inner_->closeChannel(); }

private:
    std::unique_ptr<SFTPTransport> inner_;
    size_t cap_;
    std::string held_;
};

TEST(SFTPClient, AnswersAreWholeHoweverTheirBytesArrive) {
    // Answers split at any byte, and answers taken in many at a time, come out whole
    // and in order.
    for (size_t cap : {size_t(3), size_t(4099), size_t(1) << 30}) {
        SCOPED_TRACE(cap);
        const std::string file = pattern(cap < 100 ? 300'007 : 3'000'001);
        auto server = std::make_shared<ScriptedServer>([file](ScriptedServer& s, const ScriptedServer::Request& r) {
            const auto [offset, asked] = readOf(r);
            if (offset >= file.size()) return s.status(r.id, EOF_);
            s.data(r.id, file.substr(offset, std::min<uint64_t>(asked, file.size() - offset)));
        });
        auto client = SFTPClient::start(std::make_unique<CappedReads>(server->connectTransport(), cap));
        auto slots = std::make_shared<SFTPSlots>(24);
        EXPECT_EQ(SFTPTransfers::readAll(*client, "h", 0, file.size() + 10, slots), file);
        EXPECT_EQ(slots->freeCount(), 24);
    }
}

TEST_F(LocalServer, ClosedSessionFailsEverything) {
    client->closeSession();
    for (int i = 0; i < 200 && client->isOpen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(client->isOpen());
    EXPECT_THROW(client->realpath("."), SFTPChannelError);
}

// ---- the scripted server: what OpenSSH cannot be made to do

struct Recorded {
    std::mutex mutex;
    std::vector<std::pair<uint64_t, size_t>> writes;  // offset, size
    std::vector<std::pair<uint64_t, uint32_t>> reads;  // offset, asked
    bool limitsAsked = false;
};

std::pair<uint64_t, std::string> writeOf(const ScriptedServer::Request& r) {
    Reader in(r.body);
    in.string();
    uint64_t offset = in.u64();
    return {offset, std::string(in.string())};
}

TEST(SFTPTransfers, WritePiecesAreCutAt32000) {
    for (auto [size, pieces] : {std::pair<size_t, std::vector<std::pair<uint64_t, size_t>>>{32000, {{7, 32000}}},
                                {32001, {{7, 32000}, {32007, 1}}},
                                {64000, {{7, 32000}, {32007, 32000}}},
                                {0, {}}}) {
        auto recorded = std::make_shared<Recorded>();
        auto server = std::make_shared<ScriptedServer>([recorded](ScriptedServer& s, const ScriptedServer::Request& r) {
            auto [offset, bytes] = writeOf(r);
            {
                std::lock_guard lock(recorded->mutex);
                recorded->writes.emplace_back(offset, bytes.size());
            }
            s.status(r.id, OK);
        });
        auto client = server->connect();
        auto slots = std::make_shared<SFTPSlots>(32);
        std::string buffer = "xx" + pattern(size) + "yy";
        SFTPTransfers::writeAll(*client, "h", std::string_view(buffer).substr(2, size), 7, slots);
        EXPECT_EQ(recorded->writes, pieces) << size;
        EXPECT_EQ(slots->freeCount(), 32);
    }
}

// A server offering limits@openssh.com that states `stated` (or refuses), answering
// writes and reads from `file`, and advancing `clock` by `trip` before it answers the
// limits request (100 ms more the first time, as a delayed answer).
std::shared_ptr<ScriptedServer> limitedServer(std::optional<SFTPLimits> stated, std::shared_ptr<Recorded> recorded,
                                              std::string file = {}, ManualClock* clock = nullptr,
                                              Duration trip = Duration(0)) {
    return std::make_shared<ScriptedServer>(
        [=](ScriptedServer& s, const ScriptedServer::Request& r) {
            if (r.type == EXTENDED) {
                bool first = std::exchange(recorded->limitsAsked, true) == false;
                if (clock) clock->advance(trip + (first ? std::chrono::milliseconds(100) : Duration(0)));
                if (stated) return s.limits(r.id, *stated);
                return s.status(r.id, OP_UNSUPPORTED, "no");
            }
            Reader in(r.body);
            in.string();
            uint64_t offset = in.u64();
            std::lock_guard lock(recorded->mutex);
            if (r.type == WRITE) {
                recorded->writes.emplace_back(offset, in.string().size());
                return s.status(r.id, OK);
            }
            uint32_t asked = in.u32();
            recorded->reads.emplace_back(offset, asked);
            if (offset >= file.size()) return s.status(r.id, EOF_);
            s.data(r.id, file.substr(offset, std::min<uint64_t>(asked, file.size() - offset)));
        },
        true);
}

TEST(SFTPTransfers, PiecesFollowTheStatedLimitsAndTheRoundTrip) {
    using ms = std::chrono::milliseconds;
    const SFTPLimits openssh{262144, 261120, 261120, 0};
    struct Case {
        std::optional<SFTPLimits> stated;
        Duration trip;
        std::vector<size_t> writes;  // piece sizes of a 200,001-byte write
        uint32_t read;               // what the first read of 300,000 bytes asks for
    };
    const std::vector<Case> cases = {
        // Refused: the plain sizes, whatever the trip.
        {std::nullopt, ms(50), {32000, 32000, 32000, 32000, 32000, 32000, 8001}, 65536},
        // A short trip keeps plain writes; reads take what the server states.
        {openssh, ms(10), {32000, 32000, 32000, 32000, 32000, 32000, 8001}, 261120},
        // Pieces grow with the trip...
        {openssh, ms(20), {64000, 64000, 64000, 8001}, 261120},
        // ...up to the ceiling.
        {openssh, ms(50), {98304, 98304, 3393}, 261120},
        // Never beyond what the server takes, counting the packet's own fields
        // (one-byte handle: 22 bytes).
        {SFTPLimits{70022, 50000, 70000, 0}, ms(50), {70000, 70000, 60001}, 65536},
        {SFTPLimits{60022, 100000, 70000, 0}, ms(50), {60000, 60000, 60000, 20001}, 65536},
        {SFTPLimits{262144, 100000, 40000, 0}, ms(50), {40000, 40000, 40000, 40000, 40000, 1}, 100000},
        // Stated limits below the plain sizes, or 0, leave the plain sizes.
        {SFTPLimits{1000, 1000, 1000, 0}, ms(50), {32000, 32000, 32000, 32000, 32000, 32000, 8001}, 65536},
        {SFTPLimits{0, 0, 0, 0}, ms(50), {32000, 32000, 32000, 32000, 32000, 32000, 8001}, 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.stated ? c.stated->maxWrite : 0) << " " << c.trip.count());
        ManualClock manual;
        auto recorded = std::make_shared<Recorded>();
        auto server = limitedServer(c.stated, recorded, pattern(300000), &manual, c.trip);
        auto client = SFTPClient::start(server->connectTransport(), manual);
        EXPECT_EQ(client->limits(), c.stated);
        EXPECT_EQ(client->roundTrip(), c.stated ? c.trip : Duration(0));
        auto slots = std::make_shared<SFTPSlots>(32);
        auto data = pattern(200001);
        SFTPTransfers::writeAll(*client, "h", data, 5, slots);
        std::vector<std::pair<uint64_t, size_t>> expected;
        uint64_t at = 5;
        for (size_t size : c.writes) {
            expected.emplace_back(at, size);
            at += size;
        }
        EXPECT_EQ(recorded->writes, expected);
        EXPECT_EQ(SFTPTransfers::readAll(*client, "h", 0, 300000, slots), pattern(300000));
        ASSERT_FALSE(recorded->reads.empty());
        EXPECT_EQ(recorded->reads.front(), (std::pair<uint64_t, uint32_t>{0, c.read}));
        EXPECT_EQ(slots->freeCount(), 32);
    }
}

// Takes at most `window` bytes. Bytes taken bring a window adjustment, which wakes
// the client once and reopens the window in full at its next read, whether or not
// that read finds data: as libssh takes in an adjustment while it reads. Counts the
// waits that begin while bytes it refused could now be written.
class WindowedTransport final : public SFTPTransport {
public:
    WindowedTransport(std::shared_ptr<ScriptedServer> server, size_t window, std::shared_ptr<std::atomic<int>> stuck)
        : server_(std::move(server)), window_(window), left_(window), stuck_(std::move(stuck)) {}
    long readSome(char* into, size_t capacity) override {
        if (adjusted_) left_ = window_;
        adjusted_ = false;
        return server_->take(into, capacity);
    }
    long writeSome(const char* from, size_t size) override {
        size_t n = std::min(size, left_);
        refused_ = n < size;
        left_ -= n;
        if (n > 0) {
            adjusted_ = true;
            uint64_t one = 1;
            [[maybe_unused]] auto w = ::write(server_->readyFd(), &one, sizeof one);
            server_->received(from, n);
        }
        return static_cast<long>(n);
    }
    void wait(int wakeFd, bool, int timeoutMs) override {
        if (refused_ && left_ > 0) ++*stuck_;
        pollfd fds[2] = {{server_->readyFd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        ::poll(fds, 2, timeoutMs);
    }
    void closeChannel() override {}

private:
    std::shared_ptr<ScriptedServer> server_;
    size_t window_, left_;
    bool refused_ = false, adjusted_ = false;
    std::shared_ptr<std::atomic<int>> stuck_;
};

TEST(SFTPClient, WritesGoOnOnceAReadReopensTheWindow) {
    auto recorded = std::make_shared<Recorded>();
    auto server = limitedServer(std::nullopt, recorded);
    auto stuck = std::make_shared<std::atomic<int>>(0);
    // Smaller than one piece: every piece needs several adjustments.
    auto client = SFTPClient::start(std::make_unique<WindowedTransport>(server, 20000, stuck));
    auto slots = std::make_shared<SFTPSlots>(32);
    SFTPTransfers::writeAll(*client, "h", pattern(10 * 32000), 0, slots);
    EXPECT_EQ(recorded->writes.size(), 10u);
    EXPECT_EQ(*stuck, 0);
}

TEST(SFTPClient, MalformedLimitsEndTheSession) {
    auto server = std::make_shared<ScriptedServer>(
        [](ScriptedServer& s, const ScriptedServer::Request& r) { s.raw(Packet(EXTENDED_REPLY).u32(r.id).u64(1).take()); },
        true);
    EXPECT_THROW(server->connect(), Malformed);
}

TEST(SFTPTransfers, FailingMiddlePieceAfterEarlierAcknowledged) {
    // Replies are held until all five pieces are queued; pieces 2 and 4 (0-based 1, 3)
    // fail, the rest succeed; the first piece's reply comes last.
    auto held = std::make_shared<std::vector<ScriptedServer::Request>>();
    auto server = std::make_shared<ScriptedServer>([held](ScriptedServer& s, const ScriptedServer::Request& r) {
        held->push_back(r);
        if (held->size() < 5) return;
        for (int i : {1, 2, 3, 4, 0}) s.status((*held)[i].id, i == 1 || i == 3 ? PERMISSION_DENIED : OK, "piece " + std::to_string(i));
    });
    auto client = server->connect();
    auto slots = std::make_shared<SFTPSlots>(32);
    auto clock = std::make_shared<SFTPProgress>();
    SFTPProgress::Scope bound(clock);
    try {
        SFTPTransfers::writeAll(*client, "h", pattern(5 * 32000), 0, slots);
        ADD_FAILURE();
    } catch (const SFTPStatusError& e) {
        EXPECT_EQ(e.message(), "piece 1");
    }
    for (int i = 0; i < 1000 && slots->freeCount() != 32; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(slots->freeCount(), 32);
}

TEST(SFTPTransfers, NoNewPieceAfterAFailureIsSeen) {
    // One slot: each piece waits for the previous reply, so the failure of the first is
    // seen before the second is queued.
    auto server = std::make_shared<ScriptedServer>(
        [](ScriptedServer& s, const ScriptedServer::Request& r) { s.status(r.id, FAILURE, "full"); });
    auto client = server->connect();
    auto slots = std::make_shared<SFTPSlots>(1);
    EXPECT_THROW(SFTPTransfers::writeAll(*client, "h", pattern(3 * 32000), 0, slots), SFTPStatusError);
    EXPECT_EQ(server->requests().size(), 2u);  // INIT and the first piece
    EXPECT_EQ(slots->freeCount(), 1);
}

TEST(SFTPTransfers, ShortReadsAreContinued) {
    auto recorded = std::make_shared<Recorded>();
    const std::string file = pattern(70000 + 500);
    auto server = std::make_shared<ScriptedServer>([recorded, file](ScriptedServer& s, const ScriptedServer::Request& r) {
        const auto [offset, asked] = readOf(r);
        {
            std::lock_guard lock(recorded->mutex);
            recorded->reads.emplace_back(offset, asked);
        }
        // The file ends at 70500; 500 bytes past the read's start are skipped.
        if (offset >= file.size()) return s.status(r.id, EOF_);
        s.data(r.id, file.substr(offset, std::min<uint64_t>(asked, file.size() - offset)));
    });
    auto client = server->connect();
    auto slots = std::make_shared<SFTPSlots>(24);
    auto clock = std::make_shared<SFTPProgress>();
    EXPECT_EQ(SFTPTransfers::readAll(*client, "h", 500, 100000, slots), file.substr(500));
    EXPECT_EQ(recorded->reads, (std::vector<std::pair<uint64_t, uint32_t>>{{500, 65536}, {66036, 34464}, {70500, 30000}}));
    EXPECT_EQ(slots->freeCount(), 24);
}

TEST(SFTPTransfers, FailingReadGivesItsSlotBack) {
    auto count = std::make_shared<int>(0);
    auto server = std::make_shared<ScriptedServer>([count](ScriptedServer& s, const ScriptedServer::Request& r) {
        if (++*count == 2) return s.status(r.id, FAILURE, "bad sector");
        s.data(r.id, std::string(65536, 'a'));
    });
    auto client = server->connect();
    auto slots = std::make_shared<SFTPSlots>(24);
    EXPECT_THROW(SFTPTransfers::readAll(*client, "h", 0, 200000, slots), SFTPStatusError);
    EXPECT_EQ(slots->freeCount(), 24);
}

TEST(SFTPTransfers, ProgressTouchedPerMovingPieceOnly) {
    ManualClock manual;
    auto parent = std::make_shared<SFTPProgress>(manual);
    auto clock = std::make_shared<SFTPProgress>(manual, parent);
    auto server = std::make_shared<ScriptedServer>([&manual](ScriptedServer& s, const ScriptedServer::Request& r) {
        manual.advance(std::chrono::seconds(1));
        if (r.type == READ) return s.status(r.id, EOF_);
        s.status(r.id, OK);
    });
    auto client = server->connect();
    auto slots = std::make_shared<SFTPSlots>(1);
    SFTPProgress::Scope bound(clock);
    SFTPTransfers::readAll(*client, "h", 0, 10, slots);
    EXPECT_EQ(clock->last(), Duration(0));  // an empty answer moves nothing
    SFTPTransfers::writeAll(*client, "h", "abc", 0, slots);
    EXPECT_EQ(clock->last(), manual.uptime());
    EXPECT_EQ(parent->last(), manual.uptime());
}

TEST(SFTPClient, HungUpServerFailsRequestsInFlight) {
    auto server = std::make_shared<ScriptedServer>([](ScriptedServer& s, const ScriptedServer::Request&) { s.hangUp(); });
    auto client = server->connect();
    EXPECT_THROW(client->stat("x"), SFTPChannelError);
    EXPECT_FALSE(client->isOpen());
}

// Answers land straight in the caller's buffer: never past the part it lent, and an
// answer longer than asked ends the session instead.
TEST(SFTPClient, ReadsIntoTheCallersBufferWithinTheLentPart) {
    const std::string file = pattern(1000);
    auto server = std::make_shared<ScriptedServer>([file](ScriptedServer& s, const ScriptedServer::Request& r) {
        const auto [offset, asked] = readOf(r);
        if (offset >= file.size()) return s.status(r.id, EOF_);
        // Past offset 900 the server sends 50 bytes more than asked.
        const size_t extra = offset >= 900 ? 50 : 0;
        s.data(r.id, file.substr(offset, std::min<uint64_t>(asked + extra, file.size() - offset)));
    });
    auto client = server->connect();
    std::string buffer(300, '#');
    EXPECT_EQ(client->readInto("h", 100, std::span<char>(buffer).subspan(10, 200)), 200u);
    EXPECT_EQ(buffer, std::string(10, '#') + file.substr(100, 200) + std::string(90, '#'));
    EXPECT_EQ(client->readInto("h", 950, std::span<char>(buffer).subspan(10, 200)), 50u);  // the end of the file
    EXPECT_EQ(client->readInto("h", 1000, std::span<char>(buffer).subspan(10, 200)), 0u);
    const std::string before = buffer;
    EXPECT_THROW(client->readInto("h", 900, std::span<char>(buffer).subspan(0, 10)), Malformed);
    EXPECT_EQ(buffer, before);
    EXPECT_THROW(client->stat("x"), SFTPChannelError);
}

TEST(SFTPClient, MalformedRepliesCloseTheSession) {
    auto server = std::make_shared<ScriptedServer>([](ScriptedServer& s, const ScriptedServer::Request& r) {
        // A NAME reply that claims a million entries in a few bytes.
        s.raw(Packet(NAME).u32(r.id).u32(1'000'000).take());
    });
    auto client = server->connect();
    EXPECT_THROW(client->realpath("."), std::exception);
    EXPECT_THROW(client->realpath("."), SFTPChannelError);
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

TEST(SFTPWire, ServerTextIsBoundedAndRepaired) {
    std::string longMessage(5000, 'a');
    auto body = SFTPWire::Packet(0).u32(4).string(longMessage + "\xff").string("").take().substr(5);
    auto status = SFTPWire::status(body);
    EXPECT_EQ(status.code(), 4u);
    EXPECT_EQ(status.message(), std::string(SFTPWire::kMaxMessage, 'a'));
    EXPECT_EQ(SFTPWire::status(SFTPWire::Packet(0).u32(3).string("no\xff").take().substr(5)).message(), "no\xEF\xBF\xBD");
    EXPECT_EQ(SFTPWire::status(SFTPWire::Packet(0).u32(2).take().substr(5)).message(), "");
    EXPECT_THROW(SFTPWire::status(SFTPWire::Packet(0).u32(2).u32(100).take().substr(5)), SFTPWire::Malformed);
    // Extended attribute counts larger than the packet are refused before any loop.
    EXPECT_THROW(SFTPWire::Reader(SFTPWire::Packet(0).u32(0x80000000).u32(0xffffffff).take().substr(5)).attributes(),
                 SFTPWire::Malformed);
}

}  // namespace
}  // namespace tarvel
