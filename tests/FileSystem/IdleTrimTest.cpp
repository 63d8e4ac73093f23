// Handing free memory back: only after the drive served requests and then stayed idle
// for a whole period, once per burst, never while requests keep coming. The drive's
// own work (the stores' commits of uploads landing, the clouds' change passes) counts
// as work too.
#include "DriveFixture.h"
#include "support/Eventually.h"
#include "tarveldrive_fs/IdleTrim.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace tarvel::testing {
namespace {

TEST(IdleTrim, TrimsOnceAfterABurstOnlyWhenIdle) {
    ManualClock clock;
    std::atomic<uint64_t> served{5};
    std::atomic<int> trims{0};
    IdleTrim trim([&] { return served.load(); }, clock, std::chrono::seconds(10), [&] { ++trims; });
    struct Step {
        uint64_t servedBy;  // requests served during the period
        bool trims;
    } steps[] = {
        {0, false},  // idle from the start: nothing to hand back
        {40, false}, // busy
        {3, false},  // still busy
        {0, true},   // a whole idle period after work
        {0, false},  // once per burst
        {1, false},
        {0, true},
    };
    int expected = 0;
    for (const Step& s : steps) {
        served += s.servedBy;
        EXPECT_EQ(trim.check(), s.trims) << "after " << s.servedBy;
        expected += s.trims;
        EXPECT_EQ(trims.load(), expected);
    }
}

TEST(IdleTrim, TheWatcherLooksEveryPeriod) {
    ManualClock clock;
    std::atomic<uint64_t> served{0};
    std::atomic<int> looks{0};
    std::atomic<int> trims{0};
    IdleTrim trim(
        [&] {
            ++looks;
            return served.load();
        },
        clock, std::chrono::seconds(10), [&] { ++trims; });
    served = 9;
    // Each look is counted before the watcher sleeps again, so an advance never races it.
    const auto period = [&](int look) {
        ASSERT_TRUE(eventually([&] { return looks.load() == look && clock.sleepers() == 1; }));
        clock.advance(std::chrono::seconds(10));
    };
    period(1);  // sees the work
    period(2);  // a whole idle period
    EXPECT_TRUE(eventually([&] { return trims.load() == 1; }));
    EXPECT_EQ(looks.load(), 3);
}

// Heap arenas the process has made so far.
int heapArenas() {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    ::malloc_info(0, out);
    std::fclose(out);
    int heaps = 0;
    for (size_t at = 0; (at = std::string_view(text, size).find("<heap nr=", at)) != std::string_view::npos; ++at) ++heaps;
    std::free(text);
    return heaps;
}

// Sixteen threads allocating at once share the few arenas the daemon allows (in a
// child process: the limit holds for the process's life). Answers the arenas made
// before and while they ran.
std::pair<int, int> arenasOfSixteenThreads(bool limited) {
    int report[2];
    if (::pipe(report) != 0) return {-1, -1};
    const pid_t child = ::fork();
    if (child == 0) {
        if (limited) limitHeapArenas();
        const int before = heapArenas();
        std::vector<std::thread> threads;
        std::vector<void*> blocks(16);
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        for (int i = 0; i < 16; ++i)
            threads.emplace_back([&, i] {
                blocks[i] = std::malloc(4096);
                ++ready;
                while (!go) std::this_thread::yield();  // all alive at once
            });
        while (ready < 16) std::this_thread::yield();
        const int figures[2] = {before, heapArenas()};
        go = true;
        for (auto& t : threads) t.join();
        [[maybe_unused]] auto w = ::write(report[1], figures, sizeof figures);
        std::_Exit(0);
    }
    ::close(report[1]);
    int figures[2] = {-1, -1};
    [[maybe_unused]] auto r = ::read(report[0], figures, sizeof figures);
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return {figures[0], figures[1]};
}

TEST(IdleTrim, ManyThreadsShareAFewHeapArenas) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator stands in for glibc's arenas";
#endif
    const auto [before, limited] = arenasOfSixteenThreads(true);
    ASSERT_GT(before, 0);
    EXPECT_LE(limited, std::max(before, kHeapArenas));
    // Without the limit each thread would have had one of its own.
    const auto [unlimitedBefore, unlimited] = arenasOfSixteenThreads(false);
    EXPECT_GT(unlimited, std::max(unlimitedBefore, kHeapArenas));
}

class DriveTrimTest : public DriveFixture {};

TEST_F(DriveTrimTest, TheCloudsWorkAfterTheRequestsDelaysTheTrimWhichEmptiesTheStoresCaches) {
    open();
    auto core = clouds->core(CloudID::google);
    ASSERT_TRUE(core);
    MetadataStore& store = core->stack->store();
    const auto cacheUsed = [&store] {
        return store.pool().read([](db::ReadTx& tx) {
            int now = 0, highest = 0;
            sqlite3_db_status(tx.db.handle(), SQLITE_DBSTATUS_CACHE_USED, &now, &highest, 0);
            return now;
        });
    };
    ManualClock trimClock;
    std::atomic<uint64_t> served{0};
    std::atomic<int> handedBack{0};
    auto trim = makeDriveTrim([&] { return served.load(); }, *clouds, trimClock, std::chrono::seconds(10),
                              [&] { ++handedBack; });
    const auto upload = [&] {
        store.pool().write([](db::WriteTx& tx) { tx.db.exec("CREATE TABLE IF NOT EXISTS landed (v)"); });
    };

    served += 10;  // the writes
    EXPECT_FALSE(trim->check());
    upload();  // no request, but an upload landed: still busy
    EXPECT_FALSE(trim->check());
    upload();
    EXPECT_FALSE(trim->check());
    // A change pass that found nothing commits nothing, yet it scanned the cloud.
    auto* stack = dynamic_cast<TestStack*>(core->stack.get());
    ASSERT_NE(stack, nullptr);
    ++stack->passesEnded;
    EXPECT_FALSE(trim->check());
    store.pool().read([](db::ReadTx& tx) { tx.db.scalar("SELECT COUNT(*) FROM sqlite_schema"); });
    const int filled = cacheUsed();
    ASSERT_GT(filled, 0);
    EXPECT_TRUE(trim->check());  // a whole period with neither
    EXPECT_EQ(handedBack.load(), 1);
    EXPECT_LT(cacheUsed(), filled);
    EXPECT_FALSE(trim->check());  // once per burst
}

}  // namespace
}  // namespace tarvel::testing
