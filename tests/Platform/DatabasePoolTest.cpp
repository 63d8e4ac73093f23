#include "Platform/Database/DatabasePool.h"

#include "support/Gate.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace tarvel {
namespace {

class DatabasePoolTest : public ::testing::Test {
protected:
    DatabasePoolTest() : pool_((dir_.path() / "pool.sqlite").string(), {}) {
        pool_.write([](db::WriteTx& tx) { tx.db.exec("CREATE TABLE t (v TEXT)"); });
    }

    int64_t count() {
        return pool_.read([](db::ReadTx& tx) { return std::get<int64_t>(*tx.db.scalar("SELECT COUNT(*) FROM t")); });
    }

    testing::TempDir dir_;
    db::DatabasePool pool_;
};

TEST_F(DatabasePoolTest, ObserverThatThrowsLeavesTheWriteCommittedAndReported) {
    int calls = 0;
    pool_.addCommitObserver([&] {
        ++calls;
        throw std::runtime_error("observer");
    });
    int later = 0;
    pool_.addCommitObserver([&] { ++later; });

    EXPECT_EQ(pool_.write([](db::WriteTx& tx) {
        tx.db.exec("INSERT INTO t VALUES ('a')");
        return 7;
    }), 7);
    EXPECT_NO_THROW(pool_.write([](db::WriteTx& tx) { tx.db.exec("INSERT INTO t VALUES ('b')"); }));
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(later, 2);  // one failing observer does not silence the others
}

// While one thread's observers run, another thread's transaction is open on the
// shared writer; a throwing observer must not end it.
TEST_F(DatabasePoolTest, ObserverThatThrowsDoesNotRollBackAnotherThreadsTransaction) {
    testing::Gate observing, otherInside, firstDone;
    std::atomic<bool> armed{true};
    pool_.addCommitObserver([&] {
        if (!armed.exchange(false)) return;
        observing.open();
        ASSERT_TRUE(otherInside.wait());
        throw std::runtime_error("observer");
    });

    std::exception_ptr otherFailure;
    std::thread other([&] {
        ASSERT_TRUE(observing.wait());
        try {
            pool_.write([&](db::WriteTx& tx) {
                tx.db.exec("INSERT INTO t VALUES ('other')");
                otherInside.open();
                ASSERT_TRUE(firstDone.wait());
            });
        } catch (...) {
            otherFailure = std::current_exception();
        }
    });
    bool firstThrew = false;
    try {
        pool_.write([](db::WriteTx& tx) { tx.db.exec("INSERT INTO t VALUES ('first')"); });
    } catch (...) {
        firstThrew = true;
    }
    firstDone.open();
    other.join();

    EXPECT_FALSE(firstThrew);
    EXPECT_FALSE(otherFailure);
    EXPECT_EQ(count(), 2);
}

TEST_F(DatabasePoolTest, BodyThatThrowsRollsBackAndNotifiesNoOne) {
    int calls = 0;
    pool_.addCommitObserver([&] { ++calls; });
    EXPECT_THROW(pool_.write([](db::WriteTx& tx) {
        tx.db.exec("INSERT INTO t VALUES ('a')");
        throw std::logic_error("body");
    }), std::logic_error);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace tarvel
