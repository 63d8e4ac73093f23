// Batched commits of small uploads: closed sessions queue here and go out together
// in "files/upload_session/finish_batch_v2" requests of at most 1000 entries. A
// worker thread sends one batch at a time; whatever is queued while a batch is on the
// wire goes into the next, and uploads announced as coming (expectCommits) are waited
// for before a batch goes out. Entries Dropbox turns away as too busy are queued again
// after a back-off, up to maxCommitTries times.
#include "CloudAccess/Backoff.h"
#include "CloudAccess/CommitWait.h"
#include "CloudAccess/DriveError.h"
#include "Dropbox/DropboxClient.h"
#include "Platform/Cancelled.h"
#include "Platform/JsonInput.h"

namespace tarvel {

using dropbox::DropboxMeta;
using json = nlohmann::json;

std::future<UploadStatus> DropboxClient::commitLater(json entry, int64_t total) {
    std::future<UploadStatus> result;
    uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = ++nextCommitId_;
        result = waiters_[id].get_future();
    }
    enqueue(PendingCommit{id, std::move(entry), total, 0});
    return result;
}

UploadStatus DropboxClient::commitBatched(json entry, int64_t total, std::stop_token stop) {
    if (stop.stop_requested()) throw Cancelled();
    uint64_t id;
    std::future<UploadStatus> result;
    {
        std::lock_guard lock(mutex_);
        id = ++nextCommitId_;
        result = waiters_[id].get_future();
    }
    // Registered before queuing, so a cancellation can never miss the waiter.
    std::stop_callback onStop(stop, [this, id] { resumeCancelled(id); });
    enqueue(PendingCommit{id, std::move(entry), total, 0});
    CommitWait::waiting();  // the caller may hand its lane on while the batch gathers
    return result.get();
}

size_t DropboxClient::waitingCommits() {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

void DropboxClient::enqueue(PendingCommit commit) {
    {
        std::lock_guard lock(mutex_);
        if (!waiters_.contains(commit.id)) return;  // its upload was cancelled meanwhile
        commits_.push_back(std::move(commit));
    }
    commitsChanged_.notify_all();
}

void DropboxClient::expectCommits(int delta) {
    {
        std::lock_guard lock(mutex_);
        expected_ = std::max(0, expected_ + delta);
    }
    commitsChanged_.notify_all();
}

void DropboxClient::resumeCancelled(uint64_t id) {
    std::lock_guard lock(mutex_);
    if (sending_.contains(id)) {
        cancelledWhileSending_.insert(id);  // the batch's answer decides
        return;
    }
    resumeWaiter(id, std::make_exception_ptr(Cancelled()));
}

// REQUIRES: mutex_ held.
void DropboxClient::resumeWaiter(uint64_t id, std::exception_ptr error, std::optional<UploadStatus> status) {
    auto it = waiters_.find(id);
    if (it == waiters_.end()) return;
    std::promise<UploadStatus> waiter = std::move(it->second);
    waiters_.erase(it);
    if (error)
        waiter.set_exception(error);
    else
        waiter.set_value(std::move(*status));
}

void DropboxClient::commitLoop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        // Uploads still on their way join this batch rather than the next one; the
        // wait ends when none is coming or the batch is full, never on a timer.
        if (!commitsChanged_.wait(lock, stop, [&] {
                return !commits_.empty() && (expected_ == 0 || commits_.size() >= maxBatch);
            }))
            return;
        std::vector<PendingCommit> live;
        for (size_t n = std::min(commits_.size(), maxBatch); n > 0; --n) {
            if (waiters_.contains(commits_.front().id)) live.push_back(std::move(commits_.front()));
            commits_.pop_front();
        }
        if (live.empty()) continue;
        for (const auto& c : live) sending_.insert(c.id);
        lock.unlock();
        flushBatch(std::move(live));
        lock.lock();
        sending_.clear();
        cancelledWhileSending_.clear();
    }
}

void DropboxClient::flushBatch(std::vector<PendingCommit> live) {
    json entries = json::array();
    for (const auto& c : live) entries.push_back(c.entry);
    std::vector<json> answers;
    try {
        HttpResponse answer = transport_.run(
            transport_.rpcRequest("files/upload_session/finish_batch_v2", json{{"entries", std::move(entries)}}),
            committer_.get_stop_token());
        json doc = JsonInput::parseOrDiscarded(answer.body);
        auto list = doc.is_object() ? doc.find("entries") : doc.end();
        if (!doc.is_object() || list == doc.end() || !list->is_array() || list->size() != live.size())
            throw DriveError(DriveError::Kind::invalidResponse);
        for (const auto& e : *list) {
            if (!e.is_object()) throw DriveError(DriveError::Kind::invalidResponse);
            answers.push_back(e);
        }
    } catch (...) {
        auto error = std::current_exception();
        std::lock_guard lock(mutex_);
        for (const auto& c : live) resumeWaiter(c.id, error);
        return;
    }

    for (size_t i = 0; i < live.size(); ++i) {
        PendingCommit& commit = live[i];
        const json& entry = answers[i];
        if (dropbox::tagPath(entry).find("too_many_write_operations") != std::string::npos &&
            commit.tries + 1 <= maxCommitTries) {
            std::lock_guard lock(mutex_);
            if (cancelledWhileSending_.contains(commit.id)) {
                resumeWaiter(commit.id, std::make_exception_ptr(Cancelled()));
                continue;
            }
            sending_.erase(commit.id);
            ++commit.tries;
            std::erase_if(retries_, [](const Retry& r) { return r.done->load(); });
            auto done = std::make_shared<std::atomic<bool>>(false);
            Duration wait = Backoff::delay(commit.tries);
            retries_.push_back(Retry{done, std::jthread([this, done, wait, commit = std::move(commit)](std::stop_token stop) mutable {
                                         if (transport_.clock().sleepFor(wait, stop)) enqueue(std::move(commit));
                                         done->store(true);
                                     })});
            continue;
        }
        std::exception_ptr error;
        std::optional<UploadStatus> status;
        try {
            status = settleBatch(entry, commit.total);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(mutex_);
        resumeWaiter(commit.id, error, std::move(status));
    }
}

UploadStatus DropboxClient::settleBatch(const json& entry, int64_t total) {
    std::string tags = dropbox::tagPath(entry);
    if (tags == "success") {
        json record = entry;
        record[".tag"] = "file";
        DropboxMeta meta = DriveTransport::decodeValue(record, [](const json& j) { return DropboxMeta::fromJSON(j); });
        return UploadStatus::complete(oneReferenced(file(meta, committer_.get_stop_token())));
    }
    if (auto offset = dropbox::byteCount(dropbox::deepValue("correct_offset", entry)))
        return UploadStatus::incomplete(*offset);
    if (tags.find("not_closed") != std::string::npos) return UploadStatus::incomplete(total);
    if (tags.find("not_found") != std::string::npos || tags.find("closed") != std::string::npos)
        throw DriveError(DriveError::Kind::uploadSessionExpired);
    throw dropbox::DropboxTransport::entryError(tags);
}

}  // namespace tarvel
