#include "Platform/Database/DatabasePool.h"

#include "Platform/Log.h"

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
            if (e.primaryCode() != SQLITE_BUSY && e.primaryCode() != SQLITE_LOCKED) throw;
            if (std::chrono::steady_clock::now() >= deadline) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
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

void DatabasePool::commit(Connection& c) { c.exec("COMMIT"); }

void DatabasePool::rollback(Connection& c) noexcept {
    // A failed statement may already have ended the transaction.
    if (!c.inTransaction()) return;
    try {
        c.exec("ROLLBACK");
    } catch (...) {
    }
}

void DatabasePool::addCommitObserver(std::function<void()> observer) {
    std::lock_guard lock(observersMutex_);
    observers_.push_back(std::move(observer));
}

void DatabasePool::notifyCommitted() noexcept {
    std::vector<std::function<void()>> copy;
    try {
        std::lock_guard lock(observersMutex_);
        copy = observers_;
    } catch (...) {
        return;
    }
    static const Logger logger(kCoreSubsystem, "database");
    for (auto& o : copy) {
        try {
            o();
        } catch (const std::exception& e) {
            logger.error("commit observer failed: {}", pub(std::string(e.what())));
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
            ++pool.openReaders_;
            lock.unlock();
            try {
                connection_ = pool.openConnection(false);
            } catch (...) {
                lock.lock();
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
    pool_.idleReaders_.push_back(std::move(connection_));
    pool_.readerAvailable_.notify_one();
}

}  // namespace tarvel::db
