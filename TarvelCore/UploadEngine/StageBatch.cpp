#include "UploadEngine/StageBatch.h"

#include <algorithm>
#include <system_error>

namespace tarvel {

namespace {
// Rows one transaction takes at most: the others go with the next.
constexpr size_t kMaxBatch = 256;
}  // namespace

StageBatch::StageBatch(std::filesystem::path folder, Record record, SyncFolder syncFolder,
                       std::chrono::microseconds gather, std::chrono::microseconds linger, size_t full)
    : folder_(std::move(folder)),
      record_(std::move(record)),
      syncFolder_(std::move(syncFolder)),
      gather_(gather),
      linger_(linger),
      full_(full) {}

void StageBatch::enter() {
    std::lock_guard lock(mutex_);
    ++copying_;
}

void StageBatch::leave() {
    std::lock_guard lock(mutex_);
    if (copying_ > 0) --copying_;
    changed_.notify_all();
}

size_t StageBatch::copying() const {
    std::lock_guard lock(mutex_);
    return copying_;
}

size_t StageBatch::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void StageBatch::join(const Upload& row, bool lingers) {
    Member me{&row};
    std::unique_lock lock(mutex_);
    if (copying_ > 0) --copying_;
    waiting_.push_back(&me);
    changed_.notify_all();
    // The waits only gather: a stage still copying after them goes with a later batch.
    const auto joined = std::chrono::steady_clock::now();
    const auto copied = joined + gather_;
    const auto lingered = joined + (lingers ? linger_ : std::chrono::microseconds(0));
    while (!me.done) {
        const auto now = std::chrono::steady_clock::now();
        if (leading_) {
            changed_.wait(lock);
        } else if (now < lingered && waiting_.size() < full_) {
            changed_.wait_until(lock, lingered);
        } else if (copying_ > 0 && now < copied) {
            changed_.wait_until(lock, copied);
        } else {
            lead(lock);
        }
    }
    if (me.error) std::rethrow_exception(me.error);
}

void StageBatch::lead(std::unique_lock<std::mutex>& lock) {
    leading_ = true;
    const size_t n = std::min(waiting_.size(), kMaxBatch);
    std::vector<Member*> batch(waiting_.begin(), waiting_.begin() + std::ptrdiff_t(n));
    waiting_.erase(waiting_.begin(), waiting_.begin() + std::ptrdiff_t(n));
    lock.unlock();
    std::exception_ptr failed;
    std::vector<std::exception_ptr> errors;
    try {
        if (!syncFolder_(folder_)) throw std::system_error(errno, std::system_category(), "fsync " + folder_.string());
        std::vector<Upload> rows;
        rows.reserve(batch.size());
        for (Member* m : batch) rows.push_back(*m->row);
        errors = record_(rows);
    } catch (...) {
        failed = std::current_exception();
    }
    lock.lock();
    for (size_t i = 0; i < batch.size(); ++i) {
        batch[i]->error = failed ? failed : (i < errors.size() ? errors[i] : nullptr);
        batch[i]->done = true;
    }
    leading_ = false;
    changed_.notify_all();
}

}  // namespace tarvel
