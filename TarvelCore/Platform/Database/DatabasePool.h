// One database file as a pool of connections: one writer and a few readers, in
// write-ahead-log mode so readers (of this and other processes) proceed while one
// connection writes.
//
// write() runs its body in one BEGIN IMMEDIATE transaction on the writer and commits;
// any exception rolls the whole transaction back and is rethrown. read() runs its body
// on one consistent snapshot of a reader. Operations meant to run inside another's
// transaction take the open WriteTx (or ReadTx) as a parameter, so they cannot open
// their own. Every connection has the busy timeout and foreign keys on, and runs the
// configured preparation before any other use.
//
// writeUnsynced() is write() whose commit does not wait for the disk: its changes reach
// it with the next synced commit or checkpoint. The log is written in order, so a crash
// may lose such a write but never one committed after it (which would carry it along).
//
// groupWrite() is write() for small, frequent writes of many threads: the bodies of
// the threads that wait for the writer at the same moment share one transaction, and
// so one commit and one sync to disk. Each body runs in a savepoint of its own, so a
// body that throws leaves no change of its own and takes no other body's with it. Each
// caller returns only once the commit holding its changes is done. A caller whose
// groupWrite follows one short step (a network call) may say so beforehand with a
// Coming: while it is on its way, a group's leader waits for it (at most the
// configured gather), so that writes finishing close together share one commit.
// Thread-safe: one write at a time per pool, several reads at once.
#pragma once

#include "Platform/Database/Database.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

namespace tarvel::db {

// Proof that a snapshot read (or a write) is open on `db`.
class ReadTx {
public:
    explicit ReadTx(Connection& c) : db(c) {}
    ReadTx(const ReadTx&) = delete;
    ReadTx& operator=(const ReadTx&) = delete;
    Connection& db;
};

// Proof that a write transaction is open on `db`.
class WriteTx : public ReadTx {
public:
    using ReadTx::ReadTx;
};

class DatabasePool {
public:
    struct Config {
        std::chrono::milliseconds busyTimeout{5000};
        // Runs on every new connection before anything else.
        std::function<void(Connection&)> prepare;
        int maxReaders = 4;
        // How long a group's leader waits at most for the writes announced as coming
        // before it commits without them; zero: it never waits.
        std::chrono::microseconds groupGather{0};
    };

    // A groupWrite on its way from this thread: while this lives and the thread's
    // next groupWrite on the pool has not joined a group, a leader waits for it (see
    // Config::groupGather). Only that first groupWrite counts; a Coming that ends
    // without one releases the leader at once. Made and ended on one thread.
    class Coming {
    public:
        explicit Coming(DatabasePool& pool);
        ~Coming();
        Coming(const Coming&) = delete;
        Coming& operator=(const Coming&) = delete;

    private:
        friend class DatabasePool;
        DatabasePool& pool_;
        Coming* outer_;  // the thread's earlier Coming, back once this ends
        bool arrived_ = false;
    };

    // Opens (creating when missing) the file and switches it to the write-ahead log.
    // Throws DatabaseError.
    DatabasePool(std::string path, Config config);
    ~DatabasePool();
    DatabasePool(const DatabasePool&) = delete;
    DatabasePool& operator=(const DatabasePool&) = delete;

    template <typename F>
    auto write(F&& body) -> decltype(body(std::declval<WriteTx&>())) {
        // Observers run once the transaction is over and the writer is free: what
        // they do can neither undo this write nor touch another thread's.
        if constexpr (std::is_void_v<decltype(body(std::declval<WriteTx&>()))>) {
            runWrite(body);
            notifyCommitted();
        } else {
            auto result = runWrite(body);
            notifyCommitted();
            return result;
        }
    }
    // Like write(), for what is cheap to lose (see above). Throws as write().
    template <typename F>
    auto writeUnsynced(F&& body) -> decltype(body(std::declval<WriteTx&>())) {
        if constexpr (std::is_void_v<decltype(body(std::declval<WriteTx&>()))>) {
            runWrite(body, false);
            notifyCommitted();
        } else {
            auto result = runWrite(body, false);
            notifyCommitted();
            return result;
        }
    }
    // Like write(), but `body` may share its transaction with other threads' bodies
    // (see above). A body must not wait on another thread's write. Throws what `body`
    // threw (its changes undone), or the error that undid the shared transaction.
    template <typename F>
    auto groupWrite(F&& body) -> decltype(body(std::declval<WriteTx&>())) {
        using Result = decltype(body(std::declval<WriteTx&>()));
        if constexpr (std::is_void_v<Result>) {
            runGrouped([&](WriteTx& tx) { body(tx); });
        } else {
            std::optional<Result> result;
            runGrouped([&](WriteTx& tx) { result.emplace(body(tx)); });
            return std::move(*result);
        }
    }
    template <typename F>
    auto read(F&& body) -> decltype(body(std::declval<ReadTx&>())) {
        Lease lease(*this);
        begin(lease.connection(), "BEGIN DEFERRED");
        ReadTx tx(lease.connection());
        try {
            if constexpr (std::is_void_v<decltype(body(tx))>) {
                body(tx);
                rollback(lease.connection());
            } else {
                auto result = body(tx);
                rollback(lease.connection());
                return result;
            }
        } catch (...) {
            rollback(lease.connection());
            throw;
        }
    }

    // Runs `body` on the writer outside any transaction (schema bookkeeping that
    // manages its own transactions).
    template <typename F>
    auto barrier(F&& body) -> decltype(body(std::declval<Connection&>())) {
        std::lock_guard lock(writerMutex_);
        return body(*writer_);
    }

    // Called after every committed write of this pool, outside the writer lock and
    // after the transaction ended. An observer that throws is logged and skipped; the
    // write still returns as committed.
    void addCommitObserver(std::function<void()> observer);

    // Hands back the page cache and other memory SQLite keeps for every connection
    // nobody uses at this moment (an idle drive needs none of it; a later read fills
    // the cache again). A connection in use, the writer included, is left alone and
    // never waited for. Answers how many connections gave their memory back.
    int releaseIdleMemory();

    const std::string& path() const { return path_; }
    // Callers of groupWrite waiting for a group to take them (tests).
    size_t groupWaiting();

private:
    class Lease {
    public:
        explicit Lease(DatabasePool& pool);
        ~Lease();
        Connection& connection() { return *connection_; }

    private:
        DatabasePool& pool_;
        std::unique_ptr<Connection> connection_;
    };

    // One transaction on the writer, under the writer lock: commits what `body`
    // did, or rolls it all back and rethrows.
    template <typename F>
    auto runWrite(F& body, bool synced = true) -> decltype(body(std::declval<WriteTx&>())) {
        std::lock_guard lock(writerMutex_);
        std::optional<SyncRelaxed> relaxed;
        if (!synced) relaxed.emplace(*writer_, writerSync_);
        begin(*writer_, "BEGIN IMMEDIATE");
        WriteTx tx(*writer_);
        try {
            if constexpr (std::is_void_v<decltype(body(tx))>) {
                body(tx);
                commit(*writer_);
            } else {
                auto result = body(tx);
                commit(*writer_);
                return result;
            }
        } catch (...) {
            rollback(*writer_);
            throw;
        }
    }

    // The writer's commits skip the disk sync while it lives (between transactions
    // only); `level` (the configured one) is back afterwards.
    class SyncRelaxed {
    public:
        SyncRelaxed(Connection& writer, int64_t level);
        ~SyncRelaxed();
        SyncRelaxed(const SyncRelaxed&) = delete;
        SyncRelaxed& operator=(const SyncRelaxed&) = delete;

    private:
        Connection& writer_;
        int64_t level_;
    };

    // One caller of groupWrite waiting for its body to be committed.
    struct Grouped {
        const std::function<void(WriteTx&)>* body;
        bool done = false;
        std::exception_ptr error;
    };
    void runGrouped(const std::function<void(WriteTx&)>& body);
    // Runs `batch` in as few transactions on the writer as failures allow and sets
    // each entry's error; true when any transaction committed.
    bool commitGroup(const std::vector<Grouped*>& batch) noexcept;

    std::unique_ptr<Connection> openConnection(bool writer);
    void begin(Connection& c, const char* sql);
    static void commit(Connection& c);
    static void rollback(Connection& c) noexcept;
    // Never throws: the write is committed whatever an observer does.
    void notifyCommitted() noexcept;

    std::string path_;
    Config config_;
    std::mutex writerMutex_;
    std::unique_ptr<Connection> writer_;
    int64_t writerSync_ = 2;  // the writer's PRAGMA synchronous once prepared

    std::mutex groupMutex_;
    std::condition_variable groupChanged_;
    std::vector<Grouped*> groupQueue_;
    bool groupLeading_ = false;
    size_t coming_ = 0;  // Comings whose write has not joined yet
    bool gathering_ = false;  // a leader waits for the writes said to be coming

    std::mutex readersMutex_;
    std::condition_variable readerAvailable_;
    std::vector<std::unique_ptr<Connection>> idleReaders_;
    int openReaders_ = 0;

    std::mutex observersMutex_;
    std::vector<std::function<void()>> observers_;
};

}  // namespace tarvel::db
