#include "ChunkedReads/RangeReader.h"

#include "ChunkedReads/RangePlanner.h"
#include "CloudAccess/DriveError.h"
#include "Encryption/CryptoError.h"
#include "Platform/FileOps.h"
#include "UploadEngine/EngineError.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tarvel {

namespace fs = std::filesystem;
using ChunkMath::chunkSize;

namespace {

std::vector<RangeReader::Chunk> cut(std::string bytes, int64_t count) {
    std::vector<RangeReader::Chunk> pieces;
    if (count == 1) {
        pieces.push_back(std::make_shared<const std::string>(std::move(bytes)));
        return pieces;
    }
    const auto length = static_cast<int64_t>(bytes.size());
    for (int64_t i = 0; i < count; ++i) {
        int64_t from = std::min(i * chunkSize, length);
        int64_t to = std::min((i + 1) * chunkSize, length);
        pieces.push_back(std::make_shared<const std::string>(bytes.substr(static_cast<size_t>(from), static_cast<size_t>(to - from))));
    }
    return pieces;
}

[[noreturn]] void throwErrno(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// Reads up to `count` bytes; fewer only at the end of the file.
std::string readUpTo(int fd, size_t count, const fs::path& path) {
    std::string out(count, '\0');
    size_t got = 0;
    while (got < count) {
        ssize_t n = ::read(fd, out.data() + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwErrno("cannot read", path);
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
}

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwErrno("cannot write", path);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

RangeReader::RangeReader(std::shared_ptr<CloudDrive> drive, std::shared_ptr<ChunkCache> cache, MasterKey masterKey)
    : drive_(std::move(drive)), cache_(std::move(cache)), masterKey_(std::move(masterKey)), fetchPool_(8),
      prefetchPool_(2) {}

RangeReader::~RangeReader() = default;

ChunkKey RangeReader::keyOf(const Item& item, int64_t index) const {
    return ChunkKey{item.driveId, item.contentVersion(), index};
}

RangeReader::Result RangeReader::read(const Item& item, Span range) {
    const int64_t end = std::min(item.size, range.upper);
    if (range.lower < 0 || range.lower >= end) return {std::make_shared<const std::string>(), {0, 0}};
    const int64_t lo = range.lower / chunkSize;
    const int64_t hi = (end - 1) / chunkSize + 1;

    std::vector<Span> ahead;
    {
        std::lock_guard lock(mutex_);
        ahead = detectors_[item.driveId].record({lo, hi}, ChunkMath::chunkCount(item.size));
    }
    for (const Span& s : ahead) prefetchPool_.submit([this, item, s] { prefetch(item, s); });

    std::vector<int64_t> numbers;
    for (int64_t n = lo; n < hi; ++n) numbers.push_back(n);
    std::vector<Chunk> parts = chunks(item, numbers, /*runFirstInline=*/true);

    Span covered{lo * chunkSize, std::min(item.size, hi * chunkSize)};
    if (parts.size() == 1) return {parts.front(), covered};
    auto joined = std::make_shared<std::string>();
    joined->reserve(static_cast<size_t>(covered.count()));
    for (const Chunk& p : parts) joined->append(*p);
    return {std::move(joined), covered};
}

void RangeReader::prefetch(const Item& item, Span range) {
    std::vector<int64_t> missing;
    for (int64_t n = range.lower; n < range.upper; ++n) {
        ChunkKey key = keyOf(item, n);
        {
            std::lock_guard lock(mutex_);
            if (inFlight_.count(key)) continue;
        }
        if (cache_->contains(key)) continue;
        missing.push_back(n);
    }
    try {
        chunks(item, missing, /*runFirstInline=*/true);
    } catch (...) {
        // Read-ahead never fails; the next real read tries again.
    }
}

std::vector<RangeReader::Chunk> RangeReader::chunks(const Item& item, const std::vector<int64_t>& numbers,
                                                    bool runFirstInline) {
    if (numbers.empty()) return {};
    std::unordered_map<int64_t, Chunk> cached;
    std::unordered_map<int64_t, ChunkFuture> found;
    std::unordered_map<int64_t, std::promise<Chunk>> promised;
    std::vector<int64_t> missing;
    for (int64_t n : numbers) {
        ChunkKey key = keyOf(item, n);
        {
            std::lock_guard lock(mutex_);
            if (auto it = inFlight_.find(key); it != inFlight_.end()) {
                found[n] = it->second;
                continue;
            }
        }
        // A cached chunk of the wrong length is a miss, dropped from the cache.
        if (auto bytes = cache_->read(key, ChunkMath::chunkLength(n, item.size))) {
            cached[n] = std::make_shared<const std::string>(std::move(*bytes));
            continue;
        }
        // Claim the chunk in the same step as the last look, so two readers can never
        // both fetch it.
        std::lock_guard lock(mutex_);
        if (auto it = inFlight_.find(key); it != inFlight_.end()) {
            found[n] = it->second;
            continue;
        }
        std::promise<Chunk>& p = promised[n];
        found[n] = inFlight_[key] = p.get_future().share();
        missing.push_back(n);
    }

    std::vector<std::function<void()>> runs;
    for (const Span& run : RangePlanner::runs(missing)) {
        auto promises = std::make_shared<std::vector<std::promise<Chunk>>>();
        for (int64_t n = run.lower; n < run.upper; ++n) promises->push_back(std::move(promised.at(n)));
        runs.push_back([this, item, run, promises] {
            try {
                std::vector<Chunk> pieces = fetchRun(item, run);
                for (size_t i = 0; i < pieces.size(); ++i) (*promises)[i].set_value(pieces[i]);
            } catch (...) {
                for (auto& p : *promises) p.set_exception(std::current_exception());
            }
            std::lock_guard lock(mutex_);
            for (int64_t n = run.lower; n < run.upper; ++n) inFlight_.erase(keyOf(item, n));
        });
    }
    // The caller would only wait, so it runs its first run itself; the others fetch
    // at the same time on the pool.
    for (size_t i = runFirstInline ? 1 : 0; i < runs.size(); ++i) fetchPool_.submit(std::move(runs[i]));
    if (runFirstInline && !runs.empty()) runs.front()();

    std::vector<Chunk> out;
    out.reserve(numbers.size());
    for (int64_t n : numbers) {
        auto hit = cached.find(n);
        out.push_back(hit != cached.end() ? hit->second : found.at(n).get());
    }
    return out;
}

std::shared_ptr<const RangeReader::FileKey> RangeReader::fileKey(const Item& item,
                                                                 const std::optional<std::string>& headerBytes) {
    const std::string k = item.driveId + "/" + item.contentVersion();
    {
        std::lock_guard lock(mutex_);
        if (auto it = keys_.find(k); it != keys_.end()) return it->second;
    }
    if (!headerBytes) throw DriveError(DriveError::Kind::invalidResponse);
    std::optional<SymmetricKey> mk = masterKey_();
    if (!mk) throw EngineError(EngineError::Kind::locked);
    TDE1::Header header = TDE1::Header::parse(*headerBytes);
    auto entry = std::make_shared<const FileKey>(FileKey{header, header.fileKey(*mk)});
    std::lock_guard lock(mutex_);
    return keys_.emplace(k, entry).first->second;
}

std::vector<RangeReader::Chunk> RangeReader::fetchRun(const Item& item, Span run) {
    const Span plain = RangePlanner::byteRange(run, item.size);
    const bool whole = run.lower == 0 && run.upper >= ChunkMath::chunkCount(item.size);
    std::string plaintext;
    if (!item.isEncrypted) {
        plaintext = fetchBytes(item, plain, whole);
        if (static_cast<int64_t>(plaintext.size()) != plain.count()) throw DriveError(DriveError::Kind::invalidResponse);
    } else {
        bool known;
        {
            std::lock_guard lock(mutex_);
            known = keys_.count(item.driveId + "/" + item.contentVersion()) > 0;
        }
        const Span stored = RangePlanner::driveRange(run, item.size, true, !known || whole);
        std::optional<std::string> headerBytes;
        if (!known && stored.lower != 0) headerBytes = drive_->readRange(item.driveId, ByteRange{0, TDE1::headerSize - 1});
        std::string bytes = fetchBytes(item, stored, whole);
        std::string_view segments = bytes;
        if (stored.lower == 0) {
            if (bytes.size() < TDE1::headerSize) throw DriveError(DriveError::Kind::invalidResponse);
            headerBytes = bytes.substr(0, TDE1::headerSize);
            segments.remove_prefix(TDE1::headerSize);
        }
        auto key = fileKey(item, headerBytes);
        plaintext = TDE1::decrypt(segments, plain, item.size, key->key, key->header);
    }
    std::vector<Chunk> pieces = cut(std::move(plaintext), run.count());
    for (size_t i = 0; i < pieces.size(); ++i) cache_->write(keyOf(item, run.lower + int64_t(i)), *pieces[i]);
    return pieces;
}

std::string RangeReader::fetchBytes(const Item& item, Span stored, bool whole) {
    const ByteRange inclusive{stored.lower, stored.upper - 1};
    std::optional<CloudDrive::ContentHash> hash = drive_->contentHash();
    if (!(whole && item.md5 && hash)) {
        std::string bytes = drive_->readRange(item.driveId, inclusive);
        checkFresh(item, drive_->get(item.driveId));
        return bytes;
    }
    auto record = std::async(std::launch::async, [this, id = item.driveId] { return drive_->get(id); });
    std::string bytes = drive_->readRange(item.driveId, inclusive);
    const std::string h = (*hash)(bytes);
    DriveFile file = record.get();
    if (file.md5Checksum && *file.md5Checksum == h) {
        checkFresh(item, file);
        return bytes;
    }
    DriveFile again = drive_->get(item.driveId);
    checkFresh(item, again);
    if (!again.md5Checksum || *again.md5Checksum != h) throw EngineError::staleRead(again);
    return bytes;
}

void RangeReader::checkFresh(const Item& item, const DriveFile& file) {
    bool fresh;
    if (item.md5 && file.md5Checksum) fresh = *item.md5 == *file.md5Checksum;
    else if (item.md5) fresh = item.version && file.version && *item.version == *file.version;
    else if (item.version) fresh = file.version && *file.version == *item.version;
    else fresh = !file.md5Checksum;
    if (!fresh) throw EngineError::staleRead(file);
}

void RangeReader::download(const Item& item, const fs::path& dest, const fs::path& tempDir) {
    if (!item.isEncrypted) {
        drive_->download(item.driveId, dest);
        return;
    }
    std::optional<SymmetricKey> mk = masterKey_();
    if (!mk) throw EngineError(EngineError::Kind::locked);
    const fs::path tmp = tempDir / (FileOps::uuidString() + ".tde1");
    auto removeTmp = [&] {
        std::error_code ec;
        fs::remove(tmp, ec);
    };
    try {
        drive_->download(item.driveId, tmp);
        decryptFile(tmp, dest, *mk);
    } catch (...) {
        removeTmp();
        throw;
    }
    removeTmp();
}

void RangeReader::decryptFile(const fs::path& src, const fs::path& dest, const SymmetricKey& masterKey) {
    const auto storedSize = static_cast<int64_t>(fs::file_size(src));
    const int64_t p = TDE1::plaintextSize(storedSize);
    Fd in{::open(src.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) throwErrno("cannot open", src);
    const TDE1::Header header = TDE1::Header::parse(readUpTo(in.fd, TDE1::headerSize, src));
    const SymmetricKey fk = header.fileKey(masterKey);
    Fd out{::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (out.fd < 0) throwErrno("cannot create", dest);
    const int64_t n = std::max<int64_t>(1, (p + chunkSize - 1) / chunkSize);
    for (int64_t i = 0; i < n; ++i) {
        const auto want = static_cast<size_t>(std::min(p - i * chunkSize, chunkSize) + TDE1::tagSize);
        std::string sealed = readUpTo(in.fd, want, src);
        if (sealed.size() < want) throw CryptoError(CryptoError::Kind::badLength);
        writeAll(out.fd, TDE1::openSegment(sealed, i, i == n - 1, fk, header), dest);
    }
}

std::optional<fs::path> RangeReader::stash(const fs::path& file) {
    const fs::path dst = cache_->incoming() / FileOps::uuidString();
    std::error_code ec;
    fs::rename(file, dst, ec);
    if (!ec) return dst;
    if (ec != std::errc::cross_device_link) return std::nullopt;
    // The scratch and cache folders may sit on different file systems.
    if (!fs::copy_file(file, dst, ec) || ec) {
        fs::remove(dst, ec);
        return std::nullopt;
    }
    fs::remove(file, ec);
    return dst;
}

void RangeReader::adopt(const fs::path& file, const std::string& driveId, const std::string& contentVersion,
                        int64_t size) {
    cache_->adopt(file, driveId, contentVersion, size);
}

}  // namespace tarvel
