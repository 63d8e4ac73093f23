#include "Platform/Database/DatabasePool.h"

#include "support/Eventually.h"
#include "support/Gate.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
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

// An unsynced write commits without waiting for the disk, and every other commit of
// the pool still syncs at the level the pool was prepared with.
TEST(DatabasePoolUnsynced, CommitsWithoutTheSyncAndLeavesTheConfiguredLevel) {
    struct Case {
        const char* prepare;  // none: SQLite's own default
        int64_t level;
    };
    const Case cases[] = {{nullptr, 2}, {"PRAGMA synchronous = EXTRA", 3}, {"PRAGMA synchronous = FULL", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prepare ? c.prepare : "no preparation");
        testing::TempDir dir;
        db::DatabasePool::Config config;
        if (c.prepare) config.prepare = [sql = std::string(c.prepare)](db::Connection& conn) { conn.exec(sql); };
        db::DatabasePool pool((dir.path() / "pool.sqlite").string(), config);
        auto level = [](db::Connection& conn) { return std::get<int64_t>(*conn.scalar("PRAGMA synchronous")); };
        pool.write([&](db::WriteTx& tx) {
            tx.db.exec("CREATE TABLE t (v TEXT)");
            EXPECT_EQ(level(tx.db), c.level);
        });
        pool.writeUnsynced([&](db::WriteTx& tx) {
            tx.db.exec("INSERT INTO t VALUES ('a')");
            EXPECT_EQ(level(tx.db), 1) << "the commit would wait for the disk";
        });
        EXPECT_EQ(pool.barrier(level), c.level);
        EXPECT_THROW(pool.writeUnsynced([](db::WriteTx& tx) {
            tx.db.exec("INSERT INTO t VALUES ('b')");
            throw std::logic_error("body");
        }),
                     std::logic_error);
        EXPECT_EQ(pool.barrier(level), c.level) << "a failed body left commits unsynced";
        pool.write([&](db::WriteTx& tx) { EXPECT_EQ(level(tx.db), c.level); });
        EXPECT_EQ(pool.read([](db::ReadTx& tx) { return std::get<int64_t>(*tx.db.scalar("SELECT COUNT(*) FROM t")); }),
                  1);
    }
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

// Writes said to be coming: a group's leader waits for them (the gather here is far
// longer than any test, so only the announced thread's own step releases it).
class ComingWriteTest : public ::testing::Test {
protected:
    static db::DatabasePool::Config gathering(std::chrono::microseconds gather) {
        db::DatabasePool::Config config;
        config.groupGather = gather;
        return config;
    }
    static void makeTable(db::DatabasePool& pool) {
        pool.write([](db::WriteTx& tx) { tx.db.exec("CREATE TABLE t (v TEXT)"); });
    }
    static void insert(db::DatabasePool& pool, const std::string& v) {
        pool.groupWrite([&](db::WriteTx& tx) { tx.db.execute("INSERT INTO t VALUES (?)", {v}); });
    }
    static bool has(db::DatabasePool& pool, const std::string& v) {
        return pool.read([&](db::ReadTx& tx) {
            return std::get<int64_t>(*tx.db.scalar("SELECT COUNT(*) FROM t WHERE v = ?", {v})) == 1;
        });
    }
    static constexpr std::chrono::hours kLong{1};
    testing::TempDir dir_;
};

// The leader holds its commit until the announced write joins it (one commit for
// both) or the announcement ends without a write (the leader's alone, at once).
TEST_F(ComingWriteTest, LeaderWaitsForTheAnnouncedWriteOrItsEnd) {
    for (const bool writes : {true, false}) {
        SCOPED_TRACE(writes ? "the announced write comes" : "the announcement ends without a write");
        db::DatabasePool pool((dir_.path() / (writes ? "w.sqlite" : "e.sqlite")).string(), gathering(kLong));
        db::DatabasePool elsewhere((dir_.path() / (writes ? "w2.sqlite" : "e2.sqlite")).string(), {});
        makeTable(pool);
        makeTable(elsewhere);
        std::atomic<int> commits{0};
        pool.addCommitObserver([&] { ++commits; });
        testing::Gate announced, go;
        std::thread coming([&] {
            db::DatabasePool::Coming soon(pool);
            announced.open();
            ASSERT_TRUE(go.wait());
            if (writes) {
                insert(elsewhere, "x");  // another pool's write is not the one announced
                insert(pool, "a");
                insert(pool, "a2");  // the thread's later writes are not the announced one
            }
        });
        ASSERT_TRUE(announced.wait());
        std::atomic<bool> led{false};
        std::thread leader([&] {
            insert(pool, "b");
            led = true;
        });
        ASSERT_TRUE(testing::eventually([&] { return pool.groupWaiting() == 1; }));
        EXPECT_EQ(commits.load(), 0);
        EXPECT_FALSE(led.load()) << "the leader committed without the write said to be coming";
        go.open();
        coming.join();
        leader.join();
        EXPECT_TRUE(has(pool, "b"));
        EXPECT_EQ(has(pool, "a"), writes);
        EXPECT_EQ(commits.load(), writes ? 2 : 1);  // "a" with "b", then "a2" alone
    }
}

// Nothing holds a leader when no gather is configured, nor when the write said to be
// coming is another pool's.
TEST_F(ComingWriteTest, OnlyAGatheringPoolsOwnAnnouncementsHoldItsLeader) {
    struct Case {
        const char* what;
        std::chrono::microseconds gather;
        bool samePool;
    };
    const Case cases[] = {{"no gather", std::chrono::microseconds(0), true}, {"another pool's", kLong, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db::DatabasePool pool((dir_.path() / ("p" + std::to_string(n) + ".sqlite")).string(), gathering(c.gather));
        db::DatabasePool other((dir_.path() / ("o" + std::to_string(n++) + ".sqlite")).string(), gathering(kLong));
        makeTable(pool);
        std::optional<db::DatabasePool::Coming> soon;
        soon.emplace(c.samePool ? pool : other);
        std::atomic<bool> led{false};
        std::thread leader([&] {
            insert(pool, "b");
            led = true;
        });
        EXPECT_TRUE(testing::eventually([&] { return led.load(); }, std::chrono::seconds(10)));
        soon.reset();  // a held leader goes now, so that a failure ends the test
        leader.join();
        EXPECT_TRUE(has(pool, "b"));
    }
}

// An idle drive's connections give their page caches back; one in use keeps its own.
class IdleMemoryTest : public DatabasePoolTest {
protected:
    IdleMemoryTest() {
        pool_.write([](db::WriteTx& tx) {
            for (int i = 0; i < 3000; ++i) tx.db.exec("INSERT INTO t VALUES (printf('%0500d', " + std::to_string(i) + "))");
        });
    }
    // Bytes of page cache a connection holds.
    static int cacheUsed(db::Connection& c) {
        int now = 0, highest = 0;
        sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_USED, &now, &highest, 0);
        return now;
    }
    // Reads the whole table; the cache the reading connection holds afterwards.
    static int readAll(db::Connection& c) {
        c.scalar("SELECT SUM(LENGTH(v)) FROM t");
        return cacheUsed(c);
    }
    static constexpr int kFilled = 1'000'000;  // the table's pages, well above an empty cache
    static constexpr int kEmptied = 100'000;
};

TEST_F(IdleMemoryTest, EveryConnectionNobodyUsesGivesItsCacheBack) {
    // Two readers (one inside the other's read) and the writer, each with the table cached.
    pool_.read([&](db::ReadTx& outer) {
        EXPECT_GT(readAll(outer.db), kFilled);
        pool_.read([&](db::ReadTx& inner) { EXPECT_GT(readAll(inner.db), kFilled); });
    });
    pool_.barrier([&](db::Connection& writer) { EXPECT_GT(readAll(writer), kFilled); });

    EXPECT_EQ(pool_.releaseIdleMemory(), 3);

    pool_.read([&](db::ReadTx& outer) {
        EXPECT_LT(cacheUsed(outer.db), kEmptied);
        pool_.read([&](db::ReadTx& inner) { EXPECT_LT(cacheUsed(inner.db), kEmptied); });
    });
    pool_.barrier([&](db::Connection& writer) { EXPECT_LT(cacheUsed(writer), kEmptied); });
    EXPECT_EQ(count(), 3000);  // the data is untouched
}

TEST_F(IdleMemoryTest, AConnectionInUseIsNeitherEmptiedNorWaitedFor) {
    pool_.read([&](db::ReadTx& outer) {
        readAll(outer.db);
        pool_.read([&](db::ReadTx& inner) { readAll(inner.db); });
    });
    testing::Gate writing, release;
    std::thread writer([&] {
        pool_.write([&](db::WriteTx& tx) {
            readAll(tx.db);
            writing.open();
            ASSERT_TRUE(release.wait());
        });
    });
    ASSERT_TRUE(writing.wait());
    pool_.read([&](db::ReadTx& busy) {
        // The writer and this reader are busy: only the other reader gives back.
        EXPECT_EQ(pool_.releaseIdleMemory(), 1);
        EXPECT_GT(cacheUsed(busy.db), kFilled);
        pool_.read([&](db::ReadTx& idle) { EXPECT_LT(cacheUsed(idle.db), kEmptied); });
    });
    release.open();
    writer.join();
    pool_.barrier([&](db::Connection& c) { EXPECT_GT(cacheUsed(c), kFilled); });
    EXPECT_EQ(pool_.releaseIdleMemory(), 3);  // once the work ended, all of them
}

}  // namespace
}  // namespace tarvel
