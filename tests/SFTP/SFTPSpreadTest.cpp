// Long writes on a slow link spread over sibling channels: the pieces alternate
// between the channels, each on its own handle of the file; a failure still reports
// the earliest failed piece and gives every slot back; what cannot spread stays on
// one channel.
#include "SFTP/SFTPClient.h"
#include "SFTP/SFTPTransfers.h"
#include "SFTP/ScriptedServer.h"
#include "SFTP/SSHConnection.h"
#include "SFTP/SshdFixture.h"
#include "SFTP/TcpProxy.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tarvel {
namespace {

using namespace SFTPWire;
using testing::eventually;
using testing::ScriptedServer;

std::string pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
}

const SFTPLimits kOpenSSH{262144, 261120, 261120, 0};
constexpr size_t kPiece = SFTPTransfers::kLargestWritePiece;  // at a 50 ms trip

struct Seen {
    ScriptedServer* server;
    uint8_t type;
    std::string handle;
    uint64_t offset = 0;
    size_t size = 0;
    uint32_t flags = 0;
};

// A scripted server whose siblings answer as it does: OPEN gives "h" on the first
// server and "s" on a sibling (or `siblingOpen`'s status when set), WRITE succeeds
// unless its offset is in `failing`. A trip of 50 ms is measured by the limits
// request on `clock`.
struct Fixture {
    std::shared_ptr<ScriptedServer> server;
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<Seen>> seen = std::make_shared<std::vector<Seen>>();
    std::shared_ptr<SFTPClient> client;
    ManualClock clock;

    explicit Fixture(std::map<uint64_t, std::string> failing = {}, std::optional<uint32_t> siblingOpen = {},
                     Duration trip = std::chrono::milliseconds(50)) {
        auto first = std::make_shared<ScriptedServer*>(nullptr);
        auto advance = [this, trip] { clock.advance(trip); };
        server = std::make_shared<ScriptedServer>(
            [first, mutex = mutex, seen = seen, failing, siblingOpen, advance](ScriptedServer& s,
                                                                                const ScriptedServer::Request& r) {
                if (r.type == EXTENDED) {
                    advance();
                    return s.limits(r.id, kOpenSSH);
                }
                Reader in(r.body);
                Seen entry{&s, r.type, std::string(in.string())};
                if (r.type == OPEN) entry.flags = in.u32();
                if (r.type == WRITE) {
                    entry.offset = in.u64();
                    entry.size = in.string().size();
                }
                {
                    std::lock_guard lock(*mutex);
                    seen->push_back(entry);
                }
                bool sibling = &s != *first;
                if (r.type == OPEN) {
                    if (sibling && siblingOpen) return s.status(r.id, *siblingOpen, "no");
                    return s.handle(r.id, sibling ? "s" : "h");
                }
                if (r.type == WRITE) {
                    if (auto it = failing.find(entry.offset); it != failing.end())
                        return s.status(r.id, PERMISSION_DENIED, it->second);
                }
                s.status(r.id, OK);
            },
            true);
        *first = server.get();
        server->allowSiblings();
        client = SFTPClient::start(server->connectTransport(), clock);
    }

    std::vector<Seen> writes() {
        std::lock_guard lock(*mutex);
        std::vector<Seen> out;
        for (const auto& s : *seen)
            if (s.type == WRITE) out.push_back(s);
        return out;
    }
    std::vector<Seen> of(uint8_t type) {
        std::lock_guard lock(*mutex);
        std::vector<Seen> out;
        for (const auto& s : *seen)
            if (s.type == type) out.push_back(s);
        return out;
    }
    // Opens "f" and waits until the sibling's handle is in, so that the pieces
    // alternate from the first one on.
    std::string openSpread() {
        auto h = client->open("f", WRITE_ | CREAT | TRUNC);
        EXPECT_TRUE(eventually([&] { return client->writeTargets(h, 2).size() == 2; }));
        return h;
    }
};

TEST(SFTPSpread, PiecesAlternateOverTwoChannelsAndCloseTogether) {
    Fixture f;
    auto h = f.openSpread();
    auto targets = f.client->writeTargets(h, 2);
    EXPECT_EQ(targets[0].client, f.client.get());
    EXPECT_EQ(targets[0].handle, "h");
    EXPECT_EQ(targets[1].handle, "s");
    ASSERT_EQ(f.server->siblings().size(), 1u);
    auto* sibling = f.server->siblings()[0].get();
    // The sibling opens the same file for writing only: never creating or truncating.
    auto opens = f.of(OPEN);
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[1].server, sibling);
    EXPECT_EQ(opens[1].flags, uint32_t(WRITE_));

    auto slots = std::make_shared<SFTPSlots>(32);
    const size_t size = SFTPTransfers::kSpreadFrom + 12345;
    SFTPTransfers::writeAll(*f.client, h, pattern(size), 5, slots);
    auto writes = f.writes();
    ASSERT_EQ(writes.size(), (size + kPiece - 1) / kPiece);
    // Every byte once, and piece k on channel k mod 2 (the servers see them in any order).
    std::sort(writes.begin(), writes.end(), [](const Seen& a, const Seen& b) { return a.offset < b.offset; });
    uint64_t at = 5;
    for (size_t k = 0; k < writes.size(); ++k) {
        EXPECT_EQ(writes[k].offset, at) << k;
        EXPECT_EQ(writes[k].server, k % 2 ? sibling : f.server.get()) << k;
        EXPECT_EQ(writes[k].handle, k % 2 ? "s" : "h") << k;
        at += writes[k].size;
    }
    EXPECT_EQ(at, 5 + size);
    EXPECT_EQ(slots->freeCount(), 32);

    f.client->close(h);
    auto closes = f.of(CLOSE);
    ASSERT_EQ(closes.size(), 2u);
    std::set<std::pair<ScriptedServer*, std::string>> closed;
    for (const auto& c : closes) closed.emplace(c.server, c.handle);
    EXPECT_EQ(closed, (std::set<std::pair<ScriptedServer*, std::string>>{{f.server.get(), "h"}, {sibling, "s"}}));
}

TEST(SFTPSpread, FailingPieceOnEitherChannelReportsTheEarliestAndGivesEverySlotBack) {
    // Piece 3 goes over the sibling, piece 6 over the first channel.
    for (auto failing : {std::map<uint64_t, std::string>{{3 * kPiece, "piece 3"}, {6 * kPiece, "piece 6"}},
                         std::map<uint64_t, std::string>{{4 * kPiece, "piece 4"}, {5 * kPiece, "piece 5"}}}) {
        Fixture f(failing);
        auto h = f.openSpread();
        auto slots = std::make_shared<SFTPSlots>(32);
        try {
            SFTPTransfers::writeAll(*f.client, h, pattern(40 * kPiece), 0, slots);
            ADD_FAILURE() << "the write succeeded";
        } catch (const SFTPStatusError& e) {
            EXPECT_EQ(e.message(), failing.begin()->second);
        }
        EXPECT_TRUE(eventually([&] { return slots->freeCount() == 32; }));
        f.client->close(h);
    }
}

TEST(SFTPSpread, WhatCannotSpreadStaysOnOneChannel) {
    struct Case {
        const char* name;
        std::optional<uint32_t> siblingOpen;
        Duration trip;
        size_t size;
        uint32_t flags;
        size_t siblings;  // sibling sessions opened
    };
    const std::vector<Case> cases = {
        {"the sibling cannot open the file", NO_SUCH_FILE, std::chrono::milliseconds(50), SFTPTransfers::kSpreadFrom, WRITE_, 1},
        {"a short trip", std::nullopt, std::chrono::milliseconds(10), SFTPTransfers::kSpreadFrom, WRITE_, 0},
        {"a small write", std::nullopt, std::chrono::milliseconds(50), SFTPTransfers::kSpreadFrom - 1, WRITE_, 0},
        {"an appending handle", std::nullopt, std::chrono::milliseconds(50), SFTPTransfers::kSpreadFrom, WRITE_ | APPEND, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f({}, c.siblingOpen, c.trip);
        auto h = f.client->open("f", c.flags);
        auto slots = std::make_shared<SFTPSlots>(32);
        for (int round = 0; round < 2; ++round) SFTPTransfers::writeAll(*f.client, h, pattern(c.size), 0, slots);
        for (const auto& w : f.writes()) EXPECT_EQ(w.server, f.server.get());
        EXPECT_EQ(f.server->siblings().size(), c.siblings);
        // A refused sibling is asked once per handle, not once per piece.
        EXPECT_EQ(f.of(OPEN).size(), 1 + c.siblings);
        EXPECT_EQ(slots->freeCount(), 32);
        f.client->close(h);
        EXPECT_EQ(f.of(CLOSE).size(), 1u);
    }
}

// A flush behind the writes goes to a sibling session (its own handle, read only) so
// the first session's server goes on taking writes; one at a time per path.
TEST(SFTPSpread, AFlushBehindRunsOnASiblingOneAtATime) {
    struct Held {
        std::mutex mutex;
        std::vector<Seen> seen;
        std::vector<std::pair<ScriptedServer*, uint32_t>> flushes;  // unanswered
    };
    auto held = std::make_shared<Held>();
    auto first = std::make_shared<ScriptedServer*>(nullptr);
    auto server = std::make_shared<ScriptedServer>([held, first](ScriptedServer& s, const ScriptedServer::Request& r) {
        Reader in(r.body);
        Seen entry{&s, r.type, std::string(in.string())};
        if (r.type == OPEN) entry.flags = in.u32();
        if (r.type == EXTENDED) entry.handle = std::string(in.string());  // after the extension's name
        std::lock_guard lock(held->mutex);
        held->seen.push_back(entry);
        if (r.type == OPEN) return s.handle(r.id, &s == *first ? "h" : "s");
        if (r.type == EXTENDED) return held->flushes.emplace_back(&s, r.id), void();
        s.status(r.id, OK);
    });
    *first = server.get();
    server->allowSiblings();
    auto client = server->connect();
    auto seen = [&](uint8_t type) {
        std::lock_guard lock(held->mutex);
        std::vector<Seen> out;
        for (const auto& e : held->seen)
            if (e.type == type) out.push_back(e);
        return out;
    };

    client->flushBehind("dir/part");
    ASSERT_TRUE(eventually([&] { return seen(EXTENDED).size() == 1; }));
    ASSERT_EQ(server->siblings().size(), 1u);
    auto* sibling = server->siblings()[0].get();
    auto opens = seen(OPEN);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].server, sibling);
    EXPECT_EQ(opens[0].handle, "dir/part");
    EXPECT_EQ(opens[0].flags, uint32_t(READ_));
    EXPECT_EQ(seen(EXTENDED)[0].server, sibling);
    EXPECT_EQ(seen(EXTENDED)[0].handle, "s");

    // While it runs, another flush of the path is dropped; another path's is not.
    client->flushBehind("dir/part");
    client->flushBehind("dir/other");
    ASSERT_TRUE(eventually([&] { return seen(EXTENDED).size() == 2; }));
    EXPECT_EQ(seen(OPEN).back().handle, "dir/other");
    {
        std::lock_guard lock(held->mutex);
        for (auto [on, id] : held->flushes) on->status(id, OK);
        held->flushes.clear();
    }
    ASSERT_TRUE(eventually([&] { return seen(CLOSE).size() == 2; }));
    for (const auto& c : seen(CLOSE)) EXPECT_EQ(c.server, sibling);
    // The dropped one was never sent (it would have been sent before the other path's).
    ASSERT_EQ(seen(OPEN).size(), 2u);
    // Done: the path may be flushed again.
    ASSERT_TRUE(eventually([&] {
        client->flushBehind("dir/part");
        return seen(OPEN).size() == 3;
    }));
    ASSERT_TRUE(eventually([&] { return seen(EXTENDED).size() == 3; }));
    {
        std::lock_guard lock(held->mutex);
        for (auto [on, id] : held->flushes) on->status(id, OK);
        held->flushes.clear();
    }
    ASSERT_TRUE(eventually([&] { return seen(CLOSE).size() == 3; }));
    // Nothing else was asked: the dropped flush never reached the server.
    EXPECT_EQ(seen(OPEN).size(), 3u);
    EXPECT_EQ(seen(EXTENDED).size(), 3u);
    client->closeSession();
}

TEST(SFTPSpread, RealServerOverASlowLinkWritesTheWholeFile) {
    testing::SshdFixture sshd;
    testing::TcpProxy proxy(sshd.port(), std::chrono::milliseconds(10));
    auto connected = SSHConnect::connect(sshd.rootLogin(proxy.port()));
    ASSERT_GT(connected.sftp->roundTrip(), SFTPTransfers::kShortRoundTrip);
    const std::string path = (sshd.folder() / "spread.bin").string();
    auto h = connected.sftp->open(path, WRITE_ | CREAT | TRUNC);
    auto slots = std::make_shared<SFTPSlots>(32);
    const std::string data = pattern(3 * SFTPTransfers::kSpreadFrom + 777);
    const size_t half = SFTPTransfers::kSpreadFrom + 100;
    SFTPTransfers::writeAll(*connected.sftp, h, std::string_view(data).substr(0, half), 0, slots);
    SFTPTransfers::writeAll(*connected.sftp, h, std::string_view(data).substr(half), half, slots);
    EXPECT_EQ(connected.sftp->writeTargets(h, 2).size(), 2u);
    connected.sftp->fsync(h);
    connected.sftp->close(h);
    EXPECT_EQ(slots->freeCount(), 32);
    std::ifstream in(path, std::ios::binary);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_TRUE(written.str() == data);
    // The connection serves on after the spread.
    EXPECT_EQ(connected.sftp->stat(path).size, data.size());
    connected.ssh->close();
}

}  // namespace
}  // namespace tarvel
