#include "SFTP/SFTPSlots.h"

#include "SFTP/SFTPReadBuffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvel {
namespace {

void waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 3000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(condition());
}

TEST(SFTPSlots, TwentyFourAtOnceThenFifo) {
    SFTPSlots slots(24);
    for (int i = 0; i < 24; ++i) slots.take();
    EXPECT_EQ(slots.freeCount(), 0);

    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] {
            slots.take();
            std::lock_guard lock(mutex);
            order.push_back(i);
        });
        // Queue them in a known order.
        waitUntil([&] { return slots.waitingCount() == static_cast<size_t>(i + 1); });
    }
    slots.give();
    waitUntil([&] {
        std::lock_guard lock(mutex);
        return order.size() == 1;
    });
    EXPECT_EQ(slots.freeCount(), 0);
    // A newcomer queues behind the two still waiting.
    std::thread late([&] {
        slots.take();
        std::lock_guard lock(mutex);
        order.push_back(3);
    });
    waitUntil([&] { return slots.waitingCount() == 3; });
    for (size_t handedOver = 2; handedOver <= 4; ++handedOver) {
        slots.give();
        waitUntil([&] {
            std::lock_guard lock(mutex);
            return order.size() == handedOver;
        });
    }
    for (auto& t : waiters) t.join();
    late.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    for (int i = 0; i < 24; ++i) slots.give();
    EXPECT_EQ(slots.freeCount(), 24);
}

TEST(SFTPSlots, GiveWithNobodyWaitingCountsFree) {
    SFTPSlots slots(32);
    slots.take();
    slots.give();
    EXPECT_EQ(slots.freeCount(), 32);
    EXPECT_EQ(slots.waitingCount(), 0u);
}

}  // namespace
TEST(SFTPReadBuffers, KeepsAtMostItsCountOfBuffersNoLargerThanItsLimit) {
    auto buffers = std::make_shared<SFTPReadBuffers>(2, 1000);
    {
        auto a = buffers->lend(10);
        auto b = buffers->lend(500);
        auto c = buffers->lend(10);
        EXPECT_EQ(a->span().size(), 10u);
        auto large = buffers->lend(5000);  // its own, never kept
        EXPECT_EQ(large->span().size(), 5000u);
    }
    EXPECT_EQ(buffers->keptCount(), 2u);
    // Buffers lent for small reads come back fit for any read up to the limit (the
    // address sanitizer sees a write past a smaller one).
    auto again = buffers->lend(1000);
    auto other = buffers->lend(1000);
    EXPECT_EQ(buffers->keptCount(), 0u);
    std::fill(again->span().begin(), again->span().end(), 'x');
    std::fill(other->span().begin(), other->span().end(), 'y');
    EXPECT_NE(again->span().data(), other->span().data());

    // A buffer comes back only when its last holder lets go, and a lease that outlives
    // the pool frees its buffer.
    auto held = again;
    again.reset();
    EXPECT_EQ(buffers->keptCount(), 0u);
    held.reset();
    EXPECT_EQ(buffers->keptCount(), 1u);
    buffers.reset();
    other.reset();
}

}  // namespace tarvel
