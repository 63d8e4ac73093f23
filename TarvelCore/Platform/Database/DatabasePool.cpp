/*
 * Shares one SQLite file between a single writer connection and a bounded set of reader
 * connections. Write bodies queue up until one waiting caller becomes the leader, runs a batch of
 * them in a shared transaction and wakes the others with their results. Savepoints separate the
 * bodies, so one that fails normally leaves its neighbours' work in place. The queue's mutex is
 * released while a batch holds the writer's, and commit observers run with neither held. Readers
 * are lent out and returned by leases under a mutex of their own.
 */
#include "Platform/Database/DatabasePool.h"

#include "Platform/Log.h"

#include <algorithm>
#include <thread>

namespace tarvel::db {

DatabasePool::DatabasePool(std::string path, Config config) : path_(std::move(path)), config_(std::move(config)) {
    writer_ = openConnection(true);
    // Switching to the write-ahead log needs a moment of exclusive access; another
    // process opening the same new file may hold it, so wait as long as a busy
    // statement would.
    auto deadline = std::chrono::steady_clock::now() + config_.busyTimeout;
    for (;;) {
        try {
            writer_->exec("PRAGMA journal_mode = WAL");
            break;
        } catch (const DatabaseError& e) {
            // Contention alone is worth retrying; another error, or contention past the deadline,
            // leaves the constructor.
            if (e.primaryCode() != SQLITE_BUSY && e.primaryCode() != SQLITE_LOCKED) throw;
            if (std::chrono::steady_clock::now() >= deadline) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // This is read after the prepare hook has run, so a level set by the hook is the one
    // remembered.
    std::optional<Value> level = writer_->scalar("PRAGMA synchronous");
    if (const int64_t* n = level ? std::get_if<int64_t>(&*level) : nullptr) writerSync_ = *n;
}

DatabasePool::~DatabasePool() = default;

std::unique_ptr<Connection> DatabasePool::openConnection(bool writer) {
    auto c = std::make_unique<Connection>(path_, Connection::Mode::readWrite);
    sqlite3_busy_timeout(c->handle(), static_cast<int>(config_.busyTimeout.count()));
    if (config_.prepare) config_.prepare(*c);
    c->exec("PRAGMA foreign_keys = ON");
    if (!writer) c->exec("PRAGMA query_only = ON");
    return c;
}

void DatabasePool::begin(Connection& c, const char* sql) { c.exec(sql); }

// In write-ahead mode, NORMAL drops the sync at each commit: a power loss may undo the latest
// commits but does not corrupt the file. SQLite refuses to change this level inside a transaction,
// so the object must begin and end outside one.
DatabasePool::SyncRelaxed::SyncRelaxed(Connection& writer, int64_t level) : writer_(writer), level_(level) {
    writer_.exec("PRAGMA synchronous = NORMAL");
}

DatabasePool::SyncRelaxed::~SyncRelaxed() {
    try {
        writer_.exec("PRAGMA synchronous = " + std::to_string(std::clamp<int64_t>(level_, 0, 3)));
    } catch (const std::exception& e) {
        static const Logger logger(kCoreSubsystem, "database");
        logger.error("could not restore synced commits: {}", why(e.what()));
    }
}

void DatabasePool::commit(Connection& c) { c.exec("COMMIT"); }

void DatabasePool::rollback(Connection& c) noexcept {
    // A failed statement may already have ended the transaction.
    if (!c.inTransaction()) return;
    try {
        c.exec("ROLLBACK");
    } catch (...) {
    }
}

namespace {
// Bodies one shared transaction takes at most: the others wait for the next one.
constexpr size_t kMaxGroup = 256;
// The innermost Coming of this thread, of whichever pool.
thread_local DatabasePool::Coming* comingOnThisThread = nullptr;
}  // namespace

// Announces a write this thread is about to make, so a leader may hold its group open for it.
// outer_ links nested announcements, which therefore must end in reverse order on the thread that
// made them.
DatabasePool::Coming::Coming(DatabasePool& pool) : pool_(pool), outer_(comingOnThisThread) {
    std::lock_guard lock(pool_.groupMutex_);
    ++pool_.coming_;
    comingOnThisThread = this;
}

DatabasePool::Coming::~Coming() {
    comingOnThisThread = outer_;
    std::lock_guard lock(pool_.groupMutex_);
    // Once arrived_ is set, runGrouped() has already lowered the count. Otherwise the write never
    // came, and the leader is woken so it does not wait for it in vain.
    if (arrived_) return;
    --pool_.coming_;
    pool_.groupChanged_.notify_all();
}

void DatabasePool::runGrouped(const std::function<void(WriteTx&)>& body) {
    // The entry lives on this caller's stack and the queue holds its address, which works because
    // the function does not return before done is set.
    Grouped entry{&body};
    std::unique_lock lock(groupMutex_);
    // An announcement counts for one write to its own pool: the first call settles it, and later
    // calls under it leave the count alone.
    if (Coming* c = comingOnThisThread; c && &c->pool_ == this && !c->arrived_) {
        c->arrived_ = true;
        --coming_;
    }
    groupQueue_.push_back(&entry);
    if (gathering_) groupChanged_.notify_all();  // the leader counts arrivals
    // While another thread leads a group, more callers gather; the first of them to
    // see the writer free leads the next group with those that gathered first (its
    // own entry may be left for a later group when many wait).
    while (!entry.done) {
        groupChanged_.wait(lock, [&] { return entry.done || !groupLeading_; });
        if (entry.done) break;
        groupLeading_ = true;
        // The writes said to be coming are worth a short wait: a sync costs more.
        if (coming_ > 0 && config_.groupGather.count() > 0) {
            gathering_ = true;
            // With coming_ at 2, the leader waits until both writes have arrived or been
            // withdrawn, the queue reaches kMaxGroup, or groupGather has passed.
            groupChanged_.wait_until(lock, std::chrono::steady_clock::now() + config_.groupGather,
                                     [&] { return coming_ == 0 || groupQueue_.size() >= kMaxGroup; });
            gathering_ = false;
        }
        // With 300 entries waiting, the first 256 are taken and 44 stay. A leader whose own entry
        // is among the 44 goes round the loop again.
        const size_t n = std::min(groupQueue_.size(), kMaxGroup);
        std::vector<Grouped*> batch(groupQueue_.begin(), groupQueue_.begin() + std::ptrdiff_t(n));
        groupQueue_.erase(groupQueue_.begin(), groupQueue_.begin() + std::ptrdiff_t(n));
        lock.unlock();
        const bool committed = commitGroup(batch);
        if (committed) notifyCommitted();
        lock.lock();
        // Errors are stored before done is set, so a woken caller finds its result complete. After
        // the lock is released these pointers may dangle, since each owner is free to return.
        for (Grouped* g : batch) g->done = true;
        groupLeading_ = false;
        groupChanged_.notify_all();
    }
    lock.unlock();
    if (entry.error) std::rethrow_exception(entry.error);
}

size_t DatabasePool::groupWaiting() {
    std::lock_guard lock(groupMutex_);
    return groupQueue_.size();
}

// Each pass of the outer loop is one transaction. If body 2 of 0 to 4 fails and ends the
// transaction, bodies 0 and 1 get its error too, and 3 and 4 run in a new one.
bool DatabasePool::commitGroup(const std::vector<Grouped*>& batch) noexcept {
    std::lock_guard lock(writerMutex_);
    bool committed = false;
    size_t next = 0;
    while (next < batch.size()) {
        const size_t first = next;
        try {
            // IMMEDIATE takes the write lock up front, so contention with another process shows
            // before a body has run.
            begin(*writer_, "BEGIN IMMEDIATE");
        } catch (...) {
            // Without a transaction the remaining bodies can't run, so they all get this error. An
            // earlier pass may have committed, hence the returned flag.
            for (size_t i = next; i < batch.size(); ++i) batch[i]->error = std::current_exception();
            return committed;
        }
        WriteTx tx(*writer_);
        std::exception_ptr lost;
        for (; next < batch.size() && !lost; ++next) {
            Grouped& g = *batch[next];
            try {
                writer_->exec("SAVEPOINT grouped");
                (*g.body)(tx);
                writer_->exec("RELEASE grouped");
            } catch (...) {
                g.error = std::current_exception();
                bool kept = writer_->inTransaction();
                if (kept) {
                    try {
                        // ROLLBACK TO undoes the body's changes but leaves the savepoint open, so
                        // it must also be released. The group then goes on, and just this body's
                        // caller sees the error.
                        writer_->exec("ROLLBACK TO grouped; RELEASE grouped");
                    } catch (...) {
                        rollback(*writer_);
                        kept = false;
                    }
                }
                if (!kept) lost = g.error;
            }
        }
        if (!lost) {
            try {
                commit(*writer_);
                committed = true;
                continue;
            } catch (...) {
                // A failed commit affects every body of this transaction; those with an error of
                // their own keep it.
                lost = std::current_exception();
                rollback(*writer_);
            }
        }
        // The failure ended the transaction: what the earlier bodies did is gone too.
        // The bodies not yet run get a fresh transaction.
        for (size_t i = first; i < next; ++i)
            if (!batch[i]->error) batch[i]->error = lost;
    }
    return committed;
}

int DatabasePool::releaseIdleMemory() {
    int released = 0;
    {
        // A busy writer is skipped, so freeing memory does not wait behind a running write.
        std::unique_lock writer(writerMutex_, std::try_to_lock);
        if (writer.owns_lock() && !writer_->inTransaction()) {
            sqlite3_db_release_memory(writer_->handle());
            ++released;
        }
    }
    std::lock_guard lock(readersMutex_);
    // Readers on lease are not in this list, so a connection in use is left alone.
    for (auto& reader : idleReaders_) {
        sqlite3_db_release_memory(reader->handle());
        ++released;
    }
    return released;
}

void DatabasePool::addCommitObserver(std::function<void()> observer) {
    std::lock_guard lock(observersMutex_);
    observers_.push_back(std::move(observer));
}

void DatabasePool::notifyCommitted() noexcept {
    std::vector<std::function<void()>> copy;
    try {
        std::lock_guard lock(observersMutex_);
        // Observers run from a copy without the mutex, so one of them may register another without
        // deadlock; the newcomer is first called for a later commit.
        copy = observers_;
    } catch (...) {
        return;
    }
    static const Logger logger(kCoreSubsystem, "database");
    for (auto& o : copy) {
        try {
            o();
        } catch (const std::exception& e) {
            logger.error("commit observer failed: {}", why(e.what()));
        } catch (...) {
            logger.error("commit observer failed");
        }
    }
}

DatabasePool::Lease::Lease(DatabasePool& pool) : pool_(pool) {
    std::unique_lock lock(pool.readersMutex_);
    for (;;) {
        if (!pool.idleReaders_.empty()) {
            connection_ = std::move(pool.idleReaders_.back());
            pool.idleReaders_.pop_back();
            return;
        }
        if (pool.openReaders_ < pool.config_.maxReaders) {
            // The slot is claimed before the lock is dropped. Otherwise several threads could pass
            // the test while connections are being opened, and exceed maxReaders.
            ++pool.openReaders_;
            lock.unlock();
            try {
                connection_ = pool.openConnection(false);
            } catch (...) {
                lock.lock();
                // The claimed slot goes back, and one waiter is woken to try opening a connection
                // in its place.
                --pool.openReaders_;
                pool.readerAvailable_.notify_one();
                throw;
            }
            return;
        }
        pool.readerAvailable_.wait(lock);
    }
}

DatabasePool::Lease::~Lease() {
    std::lock_guard lock(pool_.readersMutex_);
    // The connection stays open and counted in openReaders_; the last one returned is the first
    // lent again.
    pool_.idleReaders_.push_back(std::move(connection_));
    pool_.readerAvailable_.notify_one();
}

}  // namespace tarvel::db
