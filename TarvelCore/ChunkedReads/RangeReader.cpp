#include "ChunkedReads/RangeReader.h"

#include "ChunkedReads/RangePlanner.h"
#include "CloudAccess/DriveError.h"
#include "CloudAccess/EngineError.h"
#include "Encryption/CryptoError.h"
#include "Platform/Cancelled.h"
#include "Platform/FileOps.h"
#include "Platform/PosixError.h"
#include "Platform/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>

namespace tarvel {

namespace fs = std::filesystem;
using ChunkMath::chunkSize;

namespace {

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

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    if (!writeAll(fd, bytes)) throwErrno("cannot write", path);
}

bool preadAll(int fd, char* out, size_t count, int64_t offset) {
    size_t got = 0;
    while (got < count) {
        ssize_t n = ::pread(fd, out + got, count - got, static_cast<off_t>(offset + static_cast<int64_t>(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}


[[noreturn]] void invalidResponse() { throw DriveError(DriveError::Kind::invalidResponse); }

// A read the detector does not count as sequential fetches only a window of each
// chunk it misses: from the asked offset rounded down to the alignment (the
// backend's window, at most kWindowAlign, in whole pages), at least the backend's
// window long, cut to the chunk. A window that would exceed kWindowMost, or cover the
// whole chunk, is a whole-chunk fetch after all.
constexpr int64_t kWindowAlign = 64 * 1024;
constexpr int64_t kWindowPage = 4096;
constexpr int64_t kWindowMost = 512 * 1024;

// Chunks per read-ahead request: a block goes as several requests at once, so each
// one's round trips (the read and the freshness check) hide behind the others'.
constexpr int64_t kReadAheadRun = 2;

ByteRange inclusive(Span s) { return ByteRange{s.lower, s.upper - 1}; }

struct ReadExtent {
    int64_t end;     // the read's end, cut to the file
    int64_t lo, hi;  // the chunks it touches, [lo, hi)
};

// None when nothing of the file lies at `offset`.
std::optional<ReadExtent> extentOf(const Item& item, int64_t offset, size_t size) {
    int64_t upper;
    if (__builtin_add_overflow(offset, static_cast<int64_t>(size), &upper)) upper = INT64_MAX;
    const int64_t end = std::min(item.size, upper);
    // A size the chunk arithmetic cannot cut reads as nothing: (n + 1) x 4 MiB of its
    // last chunk would not fit in 64 bits.
    if (offset < 0 || offset >= end || item.size > ChunkMath::maxFileSize) return std::nullopt;
    return ReadExtent{end, offset / chunkSize, (end - 1) / chunkSize + 1};
}

}  // namespace

// One chunk's bytes for the readers: a slice of a fetched buffer, or a prepared
// chunk file held open (still readable after the cache moved or evicted it).
class RangeReader::Piece {
public:
    Piece(std::shared_ptr<const std::string> owner, size_t offset, int64_t length)
        : owner_(std::move(owner)), offset_(offset), length_(length) {}
    Piece(int fd, int64_t length) : fd_(fd), length_(length) {}
    ~Piece() {
        if (fd_ >= 0) ::close(fd_);
    }
    Piece(const Piece&) = delete;
    Piece& operator=(const Piece&) = delete;

    int64_t size() const { return length_; }
    // Copies bytes [from, from + out.size()) of the chunk. REQUIRES: within the chunk.
    void copyTo(int64_t from, std::span<char> out) const {
        if (owner_) {
            std::memcpy(out.data(), owner_->data() + offset_ + static_cast<size_t>(from), out.size());
        } else if (!preadAll(fd_, out.data(), out.size(), from)) {
            throwLocal(errno, "cannot read a fetched chunk");
        }
    }
    std::string_view view() const { return std::string_view(*owner_).substr(offset_, static_cast<size_t>(length_)); }
    bool inMemory() const { return owner_ != nullptr; }

private:
    std::shared_ptr<const std::string> owner_;
    size_t offset_ = 0;
    int fd_ = -1;
    int64_t length_ = 0;
};

struct RangeReader::Fetched {
    std::vector<Chunk> pieces;
    // Prepared chunk files in the staging folder, one per piece (empty: in memory);
    // deleted unless moved into the cache.
    std::vector<fs::path> staged;

    Fetched() = default;
    Fetched(Fetched&&) = default;
    Fetched& operator=(Fetched&&) = default;
    ~Fetched() {
        for (const fs::path& p : staged)
            if (!p.empty()) ::unlink(p.c_str());
    }
};

namespace {

// Cuts the plain bytes of a run into chunks as they arrive, writing each into a
// prepared file in the cache's staging folder; a chunk whose file cannot be made or
// written is kept in memory instead.
class ChunkWriter {
public:
    ChunkWriter(ChunkCache& cache, int64_t expected) : cache_(cache), expected_(expected) {}
    ~ChunkWriter() {
        drop(fd_, path_);
        for (Done& d : done_) drop(d.fd, d.path);
    }
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    void take(std::string_view bytes) {
        if (static_cast<int64_t>(bytes.size()) > expected_ - received_) invalidResponse();
        received_ += static_cast<int64_t>(bytes.size());
        while (!bytes.empty()) {
            if (!open_) begin();
            const auto n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(bytes.size()), want_ - have_));
            append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            if (have_ == want_) end();
        }
    }

    struct Done {
        std::shared_ptr<std::string> memory;  // set when the chunk stayed in memory
        int fd = -1;                          // else its prepared file, open
        fs::path path;
        int64_t length = 0;
    };

    // The chunks, once every expected byte arrived; the caller owns their files.
    std::vector<Done> finish() {
        if (received_ != expected_) invalidResponse();
        return std::exchange(done_, {});
    }

private:
    static void drop(int fd, const fs::path& path) {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
    }

    void begin() {
        want_ = std::min(ChunkMath::chunkSize, expected_ - taken_);
        have_ = 0;
        memory_.reset();
        if (auto staged = cache_.stage()) {
            fd_ = staged->fd;
            path_ = staged->path;
        } else {
            memory_ = std::make_shared<std::string>();
            memory_->reserve(static_cast<size_t>(want_));
        }
        open_ = true;
    }

    void append(std::string_view bytes) {
        if (!memory_ && !writeAll(fd_, bytes)) toMemory();
        if (memory_) memory_->append(bytes);
        have_ += static_cast<int64_t>(bytes.size());
    }

    // The staging file failed (a full disk): what it holds so far moves to memory.
    void toMemory() {
        memory_ = std::make_shared<std::string>(static_cast<size_t>(have_), '\0');
        memory_->reserve(static_cast<size_t>(want_));
        if (!preadAll(fd_, memory_->data(), memory_->size(), 0))
            throwLocal(errno, "cannot read a staged chunk");
        ::close(fd_);
        ::unlink(path_.c_str());
        fd_ = -1;
        path_.clear();
    }

    void end() {
        done_.push_back(Done{std::move(memory_), fd_, std::move(path_), have_});
        fd_ = -1;
        path_.clear();
        taken_ += have_;
        open_ = false;
    }

    ChunkCache& cache_;
    const int64_t expected_;
    int64_t received_ = 0;
    int64_t taken_ = 0;  // bytes of finished chunks
    bool open_ = false;
    int64_t want_ = 0, have_ = 0;
    int fd_ = -1;
    fs::path path_;
    std::shared_ptr<std::string> memory_;
    std::vector<Done> done_;
};

}  // namespace

// The claims one lookup makes: each claimed chunk is registered in inFlight with a
// promise, and the claims are grouped into runs for fetching. Whatever happens
// between a claim and the start of its run (an exception, a pool that will not take
// it), no claim is left behind: an unscheduled one is failed for every waiter and
// removed from inFlight.
class RangeReader::Claims {
public:
    Claims(RangeReader& reader, const Item& item) : reader_(reader), item_(item) {}
    ~Claims() {
        if (promises_.empty()) return;
        auto error = std::make_exception_ptr(std::runtime_error("the chunk's fetch could not start"));
        std::lock_guard lock(reader_.mutex_);
        for (auto& [n, p] : promises_) {
            p.set_exception(error);
            reader_.inFlight_.erase(reader_.keyOf(item_, n));
        }
    }
    Claims(const Claims&) = delete;
    Claims& operator=(const Claims&) = delete;

    // REQUIRES: reader_.mutex_ held and no fetch of the key in flight.
    ChunkFuture add(const ChunkKey& key) {
        ChunkFuture future = promises_[key.index].get_future().share();
        reader_.inFlight_[key] = future;
        return future;
    }
    // The claimed chunks' runs, ascending, each at most `longest` chunks; from here
    // on each run answers for its chunks.
    std::vector<std::shared_ptr<Run>> runs(int64_t longest = INT64_MAX);

private:
    RangeReader& reader_;
    const Item& item_;
    std::map<int64_t, std::promise<Chunk>> promises_;
};

// The fetch of one run of claimed chunks. Gives every waiter the chunks (or the
// error), then moves the prepared files into the cache, then releases the claims.
// A run dropped without running (a stopped pool) fails its waiters the same way.
class RangeReader::Run {
public:
    Run(RangeReader& reader, Item item, Span run, std::vector<std::promise<Chunk>> promises)
        : reader_(reader), item_(std::move(item)), run_(run), promises_(std::move(promises)) {}
    ~Run() {
        if (!finished_) fail(std::make_exception_ptr(Cancelled()));
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void operator()() {
        try {
            if (reader_.stop_.stop_requested()) throw Cancelled();
            Fetched fetched = reader_.fetchRun(item_, run_);
            for (size_t i = 0; i < promises_.size(); ++i) promises_[i].set_value(fetched.pieces[i]);
            // The waiters have their bytes; the cache gets them behind.
            for (size_t i = 0; i < fetched.pieces.size(); ++i) {
                const ChunkKey key = reader_.keyOf(item_, run_.lower + static_cast<int64_t>(i));
                if (!fetched.staged[i].empty()) {
                    reader_.cache_->place(fetched.staged[i], key, fetched.pieces[i]->size());
                    fetched.staged[i].clear();
                } else if (fetched.pieces[i]->inMemory()) {
                    reader_.cache_->write(key, fetched.pieces[i]->view());
                }
            }
            release();
        } catch (...) {
            fail(std::current_exception());
        }
    }

private:
    void fail(std::exception_ptr error) {
        if (!answered_)
            for (auto& p : promises_) p.set_exception(error);
        answered_ = true;
        release();
    }
    void release() {
        answered_ = true;
        if (finished_) return;
        finished_ = true;
        std::lock_guard lock(reader_.mutex_);
        for (int64_t n = run_.lower; n < run_.upper; ++n) reader_.inFlight_.erase(reader_.keyOf(item_, n));
    }

    RangeReader& reader_;
    const Item item_;
    const Span run_;
    std::vector<std::promise<Chunk>> promises_;
    bool answered_ = false;
    bool finished_ = false;
};

std::vector<std::shared_ptr<RangeReader::Run>> RangeReader::Claims::runs(int64_t longest) {
    std::vector<int64_t> numbers;
    for (const auto& [n, p] : promises_) numbers.push_back(n);
    std::vector<Span> pieces;
    for (const Span& whole : RangePlanner::runs(numbers))
        for (int64_t at = whole.lower; at < whole.upper; at += std::min(longest, whole.upper - at))
            pieces.push_back({at, std::min(whole.upper, at + std::min(longest, whole.upper - at))});
    std::vector<std::shared_ptr<Run>> out;
    for (const Span& run : pieces) {
        std::vector<std::promise<Chunk>> promises;
        for (int64_t n = run.lower; n < run.upper; ++n) promises.push_back(std::move(promises_.at(n)));
        for (int64_t n = run.lower; n < run.upper; ++n) promises_.erase(n);
        out.push_back(std::make_shared<Run>(reader_, item_, run, std::move(promises)));
    }
    return out;
}

RangeReader::RangeReader(std::shared_ptr<CloudDrive> drive, std::shared_ptr<ChunkCache> cache, MasterKey masterKey,
                         Hooks hooks)
    : drive_(std::move(drive)), cache_(std::move(cache)), masterKey_(std::move(masterKey)), hooks_(std::move(hooks)),
      fetchPool_(8), partWriter_(1) {}

RangeReader::~RangeReader() = default;

void RangeReader::stop() { stop_.request_stop(); }

ChunkKey RangeReader::keyOf(const Item& item, int64_t index) const {
    return ChunkKey{item.driveId, item.contentVersion(), index};
}

RangeReader::Result RangeReader::read(const Item& item, Span range, Stream stream) {
    const int64_t end = std::min(item.size, range.upper);
    if (range.lower < 0 || range.lower >= end || item.size > ChunkMath::maxFileSize) return {{}, {0, 0}};
    Result result{std::string(static_cast<size_t>(end - range.lower), '\0'), {range.lower, end}};
    result.data.resize(read(item, range.lower, result.data, stream));
    return result;
}

size_t RangeReader::read(const Item& item, int64_t offset, std::span<char> out, Stream stream) {
    if (stop_.stop_requested()) throw Cancelled();
    const auto extent = extentOf(item, offset, out.size());
    if (!extent) return 0;
    const int64_t end = extent->end, lo = extent->lo, hi = extent->hi;
    // A read from the file's start begins a stream (cat, cp): a window fetched first
    // would be fetched again with the whole chunk the next read asks for.
    const bool sequential = readAhead(item, stream, {lo, hi}) || offset == 0;

    auto part = [&](int64_t n) { return partOf(n, offset, end, out); };
    std::vector<std::pair<int64_t, ChunkFuture>> waits;
    std::vector<std::pair<int64_t, Span>> windows;
    Claims claims(*this, item);
    for (int64_t n = lo; n < hi; ++n) {
        const ChunkKey key = keyOf(item, n);
        auto joined = [&]() -> bool {
            auto it = inFlight_.find(key);
            if (it == inFlight_.end()) return false;
            waits.emplace_back(n, it->second);
            return true;
        };
        {
            std::lock_guard lock(mutex_);
            if (joined()) {
                if (hooks_.joined) hooks_.joined(key);
                continue;
            }
        }
        auto [from, into] = part(n);
        // A cached chunk of the wrong length is a miss, dropped from the cache.
        if (auto got = cache_->read(key, from, into, ChunkMath::chunkLength(n, item.size)); got && *got == into.size())
            continue;
        if (readPending(key, from, into)) continue;
        if (!sequential) {
            const int64_t wanted = drive_->randomReadWindow();
            if (auto window = windowOf(item, n, from, static_cast<int64_t>(into.size()), wanted)) {
                windows.emplace_back(n, *window);
                continue;
            }
        }
        if (hooks_.missed) hooks_.missed(key);
        // Claim the chunk in the same step as the last look, so two readers can never
        // both fetch it.
        bool wasJoined;
        {
            std::lock_guard lock(mutex_);
            wasJoined = joined();
            if (!wasJoined) waits.emplace_back(n, claims.add(key));
        }
        if (wasJoined && hooks_.joined) hooks_.joined(key);
        if (!wasJoined && hooks_.claimed) hooks_.claimed(key);
    }
    // The caller would only wait, so it runs its first run itself; the others fetch
    // at the same time on the pool.
    submit(claims.runs(), /*firstInline=*/true);

    for (const auto& [n, window] : windows) {
        auto [from, into] = part(n);
        const auto bytes = fetchWindow(item, n, window);
        std::memcpy(into.data(), bytes->data() + (from - window.lower), into.size());
    }
    for (auto& [n, future] : waits) {
        auto [from, into] = part(n);
        const Chunk& chunk = future.get();
        if (chunk->size() < from + static_cast<int64_t>(into.size())) invalidResponse();
        chunk->copyTo(from, into);
    }
    return static_cast<size_t>(end - offset);
}

std::tuple<int64_t, std::span<char>> RangeReader::partOf(int64_t n, int64_t offset, int64_t end,
                                                          std::span<char> out) {
    const int64_t from = std::max(offset, n * chunkSize);
    const int64_t to = std::min(end, (n + 1) * chunkSize);
    return {from - n * chunkSize, out.subspan(static_cast<size_t>(from - offset), static_cast<size_t>(to - from))};
}

std::optional<size_t> RangeReader::readCached(const Item& item, int64_t offset, std::span<char> out,
                                              Stream stream) {
    if (stop_.stop_requested()) return std::nullopt;
    const auto extent = extentOf(item, offset, out.size());
    if (!extent) return 0;
    const int64_t end = extent->end, lo = extent->lo, hi = extent->hi;
    for (int64_t n = lo; n < hi; ++n) {
        auto [from, into] = partOf(n, offset, end, out);
        const ChunkKey key = keyOf(item, n);
        auto got = cache_->read(key, from, into, ChunkMath::chunkLength(n, item.size));
        if ((!got || *got != into.size()) && !readPending(key, from, into)) return std::nullopt;
    }
    // Recorded only once served, so a fallback to read() counts the read once.
    readAhead(item, stream, {lo, hi});
    return static_cast<size_t>(end - offset);
}

void RangeReader::submit(std::vector<std::shared_ptr<Run>> runs, bool firstInline) {
    for (size_t i = firstInline ? 1 : 0; i < runs.size(); ++i) {
        std::shared_ptr<Run> run = std::move(runs[i]);
        fetchPool_.submit([run] { (*run)(); });
    }
    if (firstInline && !runs.empty()) (*runs.front())();
}

void RangeReader::endStream(const std::string& driveId, Stream stream) {
    std::lock_guard lock(mutex_);
    streams_.erase(driveId + '\0' + std::to_string(stream));
}

std::optional<Span> RangeReader::windowOf(const Item& item, int64_t n, int64_t from, int64_t length,
                                          int64_t wanted) {
    // A segment of an encrypted file authenticates only whole, and it is a chunk.
    if (item.isEncrypted) return std::nullopt;
    const int64_t window = std::clamp<int64_t>(wanted, kWindowPage, kWindowMost);
    const int64_t align = std::min(kWindowAlign, window / kWindowPage * kWindowPage);
    const int64_t chunkLength = ChunkMath::chunkLength(n, item.size);
    const int64_t start = from / align * align;
    const int64_t asked = (from + length + align - 1) / align * align;
    const int64_t end = std::min(std::max(start + window, asked), chunkLength);
    if (end - start > kWindowMost || (start == 0 && end == chunkLength)) return std::nullopt;
    return Span{start, end};
}

std::shared_ptr<const std::string> RangeReader::fetchWindow(const Item& item, int64_t n, Span window) {
    if (stop_.stop_requested()) throw Cancelled();
    const int64_t base = n * chunkSize;
    // The record is the cloud's once the bytes were read, in the same exchange where
    // the backend can.
    auto [bytes, file] = drive_->readRangeChecked(
        item.driveId, ByteRange{base + window.lower, base + window.upper - 1}, stop_.get_token());
    if (static_cast<int64_t>(bytes.size()) != window.count()) invalidResponse();
    // As for whole chunks: nothing is answered or kept before the version is checked.
    checkFresh(item, file);
    auto kept = std::make_shared<const std::string>(std::move(bytes));
    keepPart({keyOf(item, n), window.lower, kept, ChunkMath::chunkLength(n, item.size)});
    return kept;
}

void RangeReader::keepPart(PendingPart part) {
    auto pending = std::make_shared<const PendingPart>(std::move(part));
    const auto size = static_cast<int64_t>(pending->bytes->size());
    bool queued = false;
    {
        std::lock_guard lock(mutex_);
        if (pendingPartBytes_ + size <= kPendingPartBytes) {
            pendingParts_.push_back(pending);
            pendingPartBytes_ += size;
            queued = true;
        }
    }
    if (!queued) {
        // The writer is that far behind: this reader waits for its own write.
        std::lock_guard writing(partWrite_);
        cache_->writePart(pending->key, pending->offset, *pending->bytes, pending->chunkLength);
        return;
    }
    try {
        partWriter_.submit([this, pending] { writePending(pending); });
    } catch (...) {
        writePending(pending);
    }
}

void RangeReader::writePending(const std::shared_ptr<const PendingPart>& part) {
    if (hooks_.writingPart) hooks_.writingPart(part->key);
    std::lock_guard writing(partWrite_);
    bool still;
    {
        std::lock_guard lock(mutex_);
        still = std::find(pendingParts_.begin(), pendingParts_.end(), part) != pendingParts_.end();
    }
    // Dropped by a discard meanwhile: those bytes are no longer the version's.
    if (still) cache_->writePart(part->key, part->offset, *part->bytes, part->chunkLength);
    std::lock_guard lock(mutex_);
    if (auto it = std::find(pendingParts_.begin(), pendingParts_.end(), part); it != pendingParts_.end()) {
        pendingPartBytes_ -= static_cast<int64_t>(part->bytes->size());
        pendingParts_.erase(it);
    }
}

bool RangeReader::readPending(const ChunkKey& key, int64_t from, std::span<char> out) {
    std::lock_guard lock(mutex_);
    // The newest first: it is the one the cache will keep.
    for (auto it = pendingParts_.rbegin(); it != pendingParts_.rend(); ++it) {
        const PendingPart& p = **it;
        const auto length = static_cast<int64_t>(p.bytes->size());
        if (!(p.key == key) || from < p.offset || from - p.offset > length ||
            static_cast<int64_t>(out.size()) > length - (from - p.offset))
            continue;
        std::memcpy(out.data(), p.bytes->data() + (from - p.offset), out.size());
        return true;
    }
    return false;
}

void RangeReader::settleParts() {
    std::promise<void> done;
    std::future<void> settled = done.get_future();
    try {
        partWriter_.submit([&done] { done.set_value(); });
    } catch (...) {
        return;
    }
    settled.wait();
}

bool RangeReader::readAhead(const Item& item, Stream stream, Span chunks) {
    Claims claims(*this, item);
    bool sequential;
    {
        std::lock_guard lock(mutex_);
        StreamState& state = streams_[item.driveId + '\0' + std::to_string(stream)];
        const std::string version = item.contentVersion();
        if (state.contentVersion != version) {
            state.requested.clear();
            state.contentVersion = version;
        }
        sequential = state.detector.continues(chunks);
        const std::vector<Span> ahead = state.detector.record(chunks, ChunkMath::chunkCount(item.size));
        // Chunks read ahead before and now behind the reader, or far off after a jump.
        std::erase_if(state.requested, [&](int64_t n) { return n < chunks.lower || n >= chunks.upper + 3 * SequentialReadDetector::block; });
        for (const Span& range : ahead) {
            for (int64_t n = range.lower; n < range.upper; ++n) {
                // Each chunk once per stream: later reads repeat the same ranges.
                if (!state.requested.insert(n).second) continue;
                const ChunkKey key = keyOf(item, n);
                if (inFlight_.count(key) || cache_->contains(key)) continue;
                claims.add(key);
            }
        }
    }
    // Read-ahead never fails the read; its fetches run on the pool.
    submit(claims.runs(kReadAheadRun), /*firstInline=*/false);
    return sequential;
}

std::shared_ptr<const RangeReader::FileKey> RangeReader::knownKey(const Item& item) {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(item.driveId + "/" + item.contentVersion());
    return it == keys_.end() ? nullptr : it->second;
}

std::shared_ptr<const RangeReader::FileKey> RangeReader::fileKey(const Item& item,
                                                                 const std::optional<std::string>& headerBytes) {
    const std::string k = item.driveId + "/" + item.contentVersion();
    if (auto known = knownKey(item)) return known;
    if (!headerBytes) invalidResponse();
    std::optional<SymmetricKey> mk = masterKey_();
    if (!mk) throw EngineError(EngineError::Kind::locked);
    TDE1::Header header = TDE1::Header::parse(*headerBytes);
    auto entry = std::make_shared<const FileKey>(FileKey{header, header.fileKey(*mk)});
    std::lock_guard lock(mutex_);
    // Bounded: past the limit the keys start over, each costing one header read again.
    if (keys_.size() >= keptFileKeys && !keys_.count(k)) keys_.clear();
    return keys_.emplace(k, entry).first->second;
}

RangeReader::Fetched RangeReader::fetchRun(const Item& item, Span run) {
    const Span plain = RangePlanner::byteRange(run, item.size);
    const bool whole = run.lower == 0 && run.upper >= ChunkMath::chunkCount(item.size);
    const bool hashed = whole && item.md5 && drive_->contentHash();
    if (!item.isEncrypted && !hashed) return fetchPlain(item, plain);

    std::shared_ptr<std::string> plaintext;
    if (!item.isEncrypted) {
        plaintext = fetchBuffered(item, plain, whole);
        if (static_cast<int64_t>(plaintext->size()) != plain.count()) invalidResponse();
    } else {
        // Held here: the map may start over before the decryption below.
        const std::shared_ptr<const FileKey> known = knownKey(item);
        const Span stored = RangePlanner::driveRange(run, item.size, true, !known || whole);
        std::optional<std::string> headerBytes;
        if (!known && stored.lower != 0)
            headerBytes = drive_->readRange(item.driveId, ByteRange{0, TDE1::headerSize - 1}, stop_.get_token());
        std::shared_ptr<std::string> bytes = fetchBuffered(item, stored, whole);
        std::string_view segments = *bytes;
        if (stored.lower == 0) {
            if (bytes->size() < TDE1::headerSize) invalidResponse();
            headerBytes = bytes->substr(0, TDE1::headerSize);
            segments.remove_prefix(TDE1::headerSize);
        }
        auto key = known ? known : fileKey(item, headerBytes);
        plaintext = std::make_shared<std::string>(TDE1::decrypt(segments, plain, item.size, key->key, key->header));
    }
    // Slices of the one buffer, without copying.
    Fetched fetched;
    const auto length = static_cast<int64_t>(plaintext->size());
    for (int64_t i = 0; i < run.count(); ++i) {
        const int64_t from = std::min(i * chunkSize, length);
        const int64_t to = std::min((i + 1) * chunkSize, length);
        fetched.pieces.push_back(std::make_shared<const Piece>(plaintext, static_cast<size_t>(from), to - from));
        fetched.staged.emplace_back();
    }
    return fetched;
}

RangeReader::Fetched RangeReader::fetchPlain(const Item& item, Span plain) {
    ChunkWriter writer(*cache_, plain.count());
    drive_->streamRange(item.driveId, inclusive(plain), [&](std::string_view bytes) { writer.take(bytes); },
                        stop_.get_token());
    std::vector<ChunkWriter::Done> done = writer.finish();
    Fetched fetched;
    for (ChunkWriter::Done& d : done) {
        if (d.memory) fetched.pieces.push_back(std::make_shared<const Piece>(std::move(d.memory), 0, d.length));
        else fetched.pieces.push_back(std::make_shared<const Piece>(std::exchange(d.fd, -1), d.length));
        fetched.staged.push_back(std::move(d.path));
    }
    // Only a fresh answer is handed out; the prepared files go with `fetched` otherwise.
    checkFresh(item, drive_->get(item.driveId, stop_.get_token()));
    return fetched;
}

std::shared_ptr<std::string> RangeReader::fetchBuffered(const Item& item, Span stored, bool whole) {
    const std::stop_token stop = stop_.get_token();
    auto receive = [&] {
        auto bytes = std::make_shared<std::string>();
        bytes->reserve(static_cast<size_t>(stored.count()));
        drive_->streamRange(item.driveId, inclusive(stored), [&](std::string_view b) {
            if (static_cast<int64_t>(b.size()) > stored.count() - static_cast<int64_t>(bytes->size())) invalidResponse();
            bytes->append(b);
        }, stop);
        return bytes;
    };
    std::optional<CloudDrive::ContentHash> hash = drive_->contentHash();
    if (!(whole && item.md5 && hash)) {
        auto bytes = receive();
        checkFresh(item, drive_->get(item.driveId, stop));
        return bytes;
    }
    auto record = std::async(std::launch::async, [this, id = item.driveId, stop] { return drive_->get(id, stop); });
    std::shared_ptr<std::string> bytes;
    try {
        bytes = receive();
    } catch (...) {
        // The record fetch is abandoned; its own outcome no longer matters.
        try {
            record.get();
        } catch (...) {
        }
        throw;
    }
    const std::string h = (*hash)(*bytes);
    DriveFile file = record.get();
    if (file.md5Checksum && *file.md5Checksum == h) {
        checkFresh(item, file);
        return bytes;
    }
    DriveFile again = drive_->get(item.driveId, stop);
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
    UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) throwErrno("cannot open", src);
    const TDE1::Header header = TDE1::Header::parse(readUpTo(in.get(), TDE1::headerSize, src));
    const SymmetricKey fk = header.fileKey(masterKey);
    UniqueFd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0) throwErrno("cannot create", dest);
    const int64_t n = std::max<int64_t>(1, (p + chunkSize - 1) / chunkSize);
    for (int64_t i = 0; i < n; ++i) {
        const auto want = static_cast<size_t>(std::min(p - i * chunkSize, chunkSize) + TDE1::tagSize);
        std::string sealed = readUpTo(in.get(), want, src);
        if (sealed.size() < want) throw CryptoError(CryptoError::Kind::badLength);
        writeAll(out.get(), TDE1::openSegment(sealed, i, i == n - 1, fk, header), dest);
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

void RangeReader::discard(const std::string& driveId, const std::string& contentVersion) {
    std::lock_guard writing(partWrite_);
    {
        std::lock_guard lock(mutex_);
        keys_.erase(driveId + "/" + contentVersion);
        std::erase_if(pendingParts_, [&](const std::shared_ptr<const PendingPart>& p) {
            if (p->key.driveId != driveId || p->key.contentVersion != contentVersion) return false;
            pendingPartBytes_ -= static_cast<int64_t>(p->bytes->size());
            return true;
        });
    }
    cache_->discard(driveId, contentVersion);
}

void RangeReader::adopt(const fs::path& file, const std::string& driveId, const std::string& contentVersion,
                        int64_t size) {
    cache_->adopt(file, driveId, contentVersion, size);
}

}  // namespace tarvel
