// Reading files: from the scratch copy when there is one, else through the range
// reader, with opened marks written in the background and one retry after the
// cloud content changed under the store's row.
#include "DriveVolume/DriveVolume.h"
#include "DriveVolume/EngineCall.h"

#include "CloudAccess/EngineError.h"
#include "Encryption/DriveNameCipher.h"
#include "Platform/PosixError.h"
#include "Platform/ProcessName.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarvel {

namespace fs = std::filesystem;

namespace {

constexpr Duration kOpenedEvery = std::chrono::seconds(60);
constexpr size_t kOpenedPruneAt = 1000;
// Readers whose names are kept at once (threads of the programs reading now).
constexpr size_t kReadersKept = 64;

size_t readLocal(const fs::path& url, int64_t offset, std::span<char> out) {
    int fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwLocal(errno, "cannot open a scratch copy");
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::pread(fd, out.data() + got, out.size() - got, offset + static_cast<int64_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throwLocal(err, "cannot read a scratch copy");
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return got;
}

}  // namespace

size_t DriveVolume::read(uint64_t nodeId, int64_t offset, std::span<char> out, RangeReader::Stream stream,
                         pid_t reader) {
    if (offset < 0) throwPosix(EINVAL);
    Lock l(mutex_);
    std::string k = key(l, nodeId);
    awaitRecovery(l, k);
    if (const Scratch* copy = scratch_.find(k)) {
        fs::path url = copy->url;
        return readLocal(url, offset, out);
    }
    markOpened(l, k, reader);
    try {
        return readCloud(l, k, offset, out, stream);
    } catch (const EngineError& e) {
        if (e.kind() != EngineError::Kind::staleRead || !e.file()) throw;
        store().upsertRemote({itemOf(*e.file())});
    }
    // Once more with the fresh row: its size, kind and tag apply now.
    return readCloud(l, k, offset, out, stream);
}

std::optional<size_t> DriveVolume::readCached(uint64_t nodeId, int64_t offset, std::span<char> out,
                                              RangeReader::Stream stream, pid_t reader) {
    if (offset < 0) return std::nullopt;
    Lock l(mutex_);
    std::string k = key(l, nodeId);
    if (recoveryTargets(l, k)) return std::nullopt;
    if (const Scratch* copy = scratch_.find(k)) {
        fs::path url = copy->url;
        return readLocal(url, offset, out);
    }
    std::shared_ptr<const Item> item = hitRow(l, k);
    if (!item || item->isFolder || encryptionTagLost(l, *item) || !setup_.reader) return std::nullopt;
    if (offset >= item->size || out.empty()) return 0;
    const auto length = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(out.size()), item->size - offset));
    std::optional<size_t> got;
    unlocked(l, [&] { got = setup_.reader->readCached(*item, offset, out.first(length), stream); });
    if (!got || *got != length) return std::nullopt;
    markOpened(l, k, reader);
    return got;
}

void DriveVolume::openedCached(uint64_t nodeId, pid_t reader) {
    Lock l(mutex_);
    std::string k = key(l, nodeId);
    // A scratch copy's reads are never marked: the file is being written here.
    if (scratch_.find(k)) return;
    markOpened(l, k, reader);
}

std::shared_ptr<const Item> DriveVolume::hitRow(Lock&, const std::string& k) {
    const Duration now = clock().uptime();
    // Taken before the row is read: a write committed meanwhile changes it, so the
    // kept row is not used again.
    const uint64_t commits = store().commits();
    if (auto row = hitRows_.find(k, commits, now)) return row;
    std::optional<Item> item = store().item(k);
    if (!item) return nullptr;
    auto row = std::make_shared<const Item>(std::move(*item));
    hitRows_.keep(k, row, commits, now);
    return row;
}

size_t DriveVolume::readCloud(Lock& l, const std::string& k, int64_t offset, std::span<char> out,
                              RangeReader::Stream stream) {
    std::optional<Item> item = store().item(k);
    if (!item) throwPosix(ENOENT);
    if (item->isFolder) throwPosix(EISDIR);
    checkEncryptionTag(l, *item);
    if (offset >= item->size || out.empty()) return 0;
    const int64_t length = std::min<int64_t>(static_cast<int64_t>(out.size()), item->size - offset);
    if (!setup_.reader) throwPosix(EIO);
    std::shared_ptr<RetryWatch> retries = waits_.retries();
    unlocked(l, [&] {
        int token = -1;
        try {
            token = beginReadWait(item->name, k);
            size_t got;
            {
                RetryWatch::Scope bound(retries, k);
                got = setup_.reader->read(*item, offset, out.first(static_cast<size_t>(length)), stream);
            }
            endReadWait(token);
            token = -1;
            // Short data for the range asked is a broken answer, never an end of file.
            if (got != static_cast<size_t>(length)) throwPosix(EIO);
        } catch (...) {
            if (token >= 0) endReadWait(token);
            throw;
        }
    });
    return static_cast<size_t>(length);
}

void DriveVolume::markOpened(Lock& l, const std::string& k, pid_t reader) {
    const Duration now = clock().uptime();
    std::optional<std::string> name;
    if (auto it = openedMarked_.find(k); it != openedMarked_.end() && now - it->second.at <= kOpenedEvery) {
        // Within the minute only another program marks again: a thumbnailer's read
        // must not hide the player's that follows it. The name is looked up only when
        // another thread asks.
        if (reader <= 0 || reader == it->second.thread) return;
        name = readerName(l, reader, now);
        if (!name || name == it->second.name) {
            it->second.thread = reader;
            return;
        }
    } else if (reader > 0) {
        name = readerName(l, reader, now);
    }
    if (openedMarked_.size() > kOpenedPruneAt)
        std::erase_if(openedMarked_, [&](const auto& e) { return now - e.second.at >= kOpenedEvery; });
    openedMarked_[k] = OpenedBy{now, reader, name};
    openedQueue_[k] = std::move(name);
    if (!markingOpened_) {
        markingOpened_ = true;
        passOpenedMarks(l);
    }
}

std::optional<std::string> DriveVolume::readerName(Lock&, pid_t reader, Duration now) {
    // Ids are reused only after the whole pid range went round: not within a second.
    constexpr auto fresh = std::chrono::seconds(1);
    if (auto it = readers_.find(reader); it != readers_.end() && now - it->second.at < fresh) return it->second.name;
    if (readers_.size() >= kReadersKept) std::erase_if(readers_, [&](const auto& e) { return now - e.second.at >= fresh; });
    if (readers_.size() >= kReadersKept) readers_.clear();
    OpenedBy& entry = readers_[reader];
    entry = OpenedBy{now, reader, processName(reader)};
    return entry.name;
}

void DriveVolume::flushOpenedMarks() {
    Lock l(mutex_);
    passOpenedMarks(l);
}

void DriveVolume::passOpenedMarks(Lock&) {
    std::map<std::string, std::optional<std::string>> taken;
    taken.swap(openedQueue_);
    if (taken.empty()) {
        markingOpened_ = false;
        return;
    }
    std::vector<MetadataStore::OpenedMark> marks;
    marks.reserve(taken.size());
    for (auto& [id, by] : taken) marks.push_back({id, std::move(by)});
    bool started = tasks_.start([this, marks = std::move(marks)](std::stop_token) {
        try {
            store().markOpenedAll(marks, clock().now());
        } catch (const std::exception&) {
            // Lost marks come back with the next read after a minute.
        }
        flushOpenedMarks();
    });
    if (!started) markingOpened_ = false;
}

}  // namespace tarvel
