#include "Platform/Database/DatabasePool.h"

#include "support/Eventually.h"
#include "support/Gate.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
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

// Grouped writes: a first caller holds the writer inside its body while the others
// gather; they then share one transaction.
class GroupWriteTest : public DatabasePoolTest {
protected:
    GroupWriteTest() {
        pool_.addCommitObserver([this] { ++commits_; });
    }

    // Starts a grouped write that holds the writer until `release_` opens.
    void holdWriter() {
        holder_ = std::thread([this] {
            pool_.groupWrite([this](db::WriteTx& tx) {
                tx.db.exec("INSERT INTO t VALUES ('held')");
                inside_.open();
                ASSERT_TRUE(release_.wait());
            });
        });
        ASSERT_TRUE(inside_.wait());
    }

    // Starts `body` as a grouped write once the ones started before wait in line.
    void queue(std::function<void(db::WriteTx&)> body) {
        const size_t before = pool_.groupWaiting();
        const size_t index = callers_.size();
        callers_.emplace_back([this, body, index] {
            try {
                pool_.groupWrite(body);
            } catch (...) {
                errors_[index] = std::current_exception();
            }
        });
        ASSERT_TRUE(testing::eventually([&] { return pool_.groupWaiting() == before + 1; }));
    }

    void finish() {
        release_.open();
        holder_.join();
        for (auto& t : callers_) t.join();
    }

    bool has(const std::string& v) {
        return pool_.read([&](db::ReadTx& tx) {
            return std::get<int64_t>(*tx.db.scalar("SELECT COUNT(*) FROM t WHERE v = ?", {v})) == 1;
        });
    }

    std::atomic<int> commits_{0};
    testing::Gate inside_, release_;
    std::thread holder_;
    std::vector<std::thread> callers_;
    std::vector<std::exception_ptr> errors_ = std::vector<std::exception_ptr>(8);
};

TEST_F(GroupWriteTest, WaitingCallersShareOneCommit) {
    holdWriter();
    for (const char* v : {"b", "c", "d"})
        queue([v](db::WriteTx& tx) { tx.db.execute("INSERT INTO t VALUES (?)", {std::string(v)}); });
    finish();
    EXPECT_EQ(count(), 4);
    EXPECT_EQ(commits_.load(), 2);  // the held one, then the three together
    for (auto& e : errors_) EXPECT_FALSE(e);
    EXPECT_EQ(pool_.groupWrite([](db::WriteTx&) { return 42; }), 42);
}

TEST_F(GroupWriteTest, BodyThatThrowsUndoesOnlyItsOwnChanges) {
    holdWriter();
    queue([](db::WriteTx& tx) { tx.db.exec("INSERT INTO t VALUES ('b')"); });
    queue([](db::WriteTx& tx) {
        tx.db.exec("INSERT INTO t VALUES ('c')");
        throw std::logic_error("body");
    });
    queue([](db::WriteTx& tx) { tx.db.exec("INSERT INTO t VALUES ('d')"); });
    finish();
    EXPECT_TRUE(has("held"));
    EXPECT_TRUE(has("b"));
    EXPECT_FALSE(has("c"));
    EXPECT_TRUE(has("d"));
    EXPECT_FALSE(errors_[0]);
    EXPECT_THROW(std::rethrow_exception(errors_[1]), std::logic_error);
    EXPECT_FALSE(errors_[2]);
}

// A failure that ends the whole transaction (as SQLite does on a full disk or an I/O
// error) takes the earlier bodies' changes with it: they must fail, not report success.
TEST_F(GroupWriteTest, FailureThatEndsTheTransactionFailsEarlierBodiesToo) {
    holdWriter();
    queue([](db::WriteTx& tx) { tx.db.exec("INSERT INTO t VALUES ('b')"); });
    queue([](db::WriteTx& tx) {
        tx.db.exec("INSERT INTO t VALUES ('c')");
        tx.db.exec("ROLLBACK");
        throw std::runtime_error("transaction lost");
    });
    queue([](db::WriteTx& tx) { tx.db.exec("INSERT INTO t VALUES ('d')"); });
    finish();
    EXPECT_FALSE(has("b"));
    EXPECT_FALSE(has("c"));
    EXPECT_TRUE(has("d"));  // a fresh transaction
    EXPECT_TRUE(errors_[0]);
    EXPECT_TRUE(errors_[1]);
    EXPECT_FALSE(errors_[2]);
}

}  // namespace
}  // namespace tarvel
