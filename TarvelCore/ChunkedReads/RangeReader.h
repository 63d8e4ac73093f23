// One cloud's chunked reader: answers byte ranges of cloud files without holding a
// whole file. Every request is split into 4 MiB chunks; each comes from the chunk
// cache or from one ranged cloud read per contiguous run of missing chunks, shared
// by every concurrent reader of those chunks (one fetch per chunk in flight).
// Encrypted files are decrypted segment by segment (their file key unwrapped once
// per version); every fetch checks that the cloud still holds the version the store
// describes (EngineError staleRead otherwise) before anyone gets its bytes, so
// nothing stale is served or cached. Sequential reads start read-ahead, tracked per
// stream (an open handle), so several readers of one file each keep theirs. A read
// the detector does not count as sequential fetches, of a plain file, only a window
// of at most 512 KiB around what it asks (as wide as the backend says its round trip
// carries) and keeps it as a part of its chunk; an
// encrypted file's window is its whole segment, which is its chunk. The reader is
// answered before the part is written: one writer thread puts the parts into the
// cache in the order fetched, and until then later reads take their bytes from
// memory (at most kPendingPartBytes wait; past that the reader writes its own).
//
// Fetched bytes go straight into prepared files in the cache's staging folder as
// they arrive (memory only holds what could not be written there); waiters get the
// chunks once the fetch is complete and fresh, and then the chunk files move into
// place. A chunk file is never visible half-written; a failed cache write only costs
// a later fetch. Fetched chunks reach the cache even when the reader that asked has
// gone.
// Also moves whole files: downloads (decrypting as it streams) and hands finished
// local copies to the cache.
// Thread-safe. stop() cancels queued and running fetches (reads then fail with
// Cancelled); the destructor waits for fetches and read-ahead already started.
#pragma once

#include "ChunkedReads/ChunkCache.h"
#include "ChunkedReads/ChunkMath.h"
#include "CloudAccess/CloudDrive.h"
#include "Encryption/SymmetricKey.h"
#include "Encryption/TDE1.h"
#include "Platform/TaskPool.h"
#include "Store/Item.h"

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvel {

class RangeReader {
public:
    // The cloud's master key, or none while the drive is locked.
    using MasterKey = std::function<std::optional<SymmetricKey>()>;
    // Who reads: an open handle of the file, or 0 for the file's one shared stream.
    using Stream = uint64_t;
    // Encrypted file versions whose file keys are kept between reads.
    static constexpr size_t keptFileKeys = 1024;

    struct Result {
        std::string data;  // exactly the bytes of `range`
        Span range;        // the requested range cut to the file; [0, 0) when empty
    };

    // Seams for tests, called on the reading thread: after a chunk missed the cache
    // and before it is claimed (`missed`), when a read waits for a fetch already in
    // flight (`joined`), and right after a chunk was claimed for a fetch (`claimed`;
    // may throw, as anything between a claim and its fetch could); and on the part
    // writer's thread, before it writes a window into the cache (`writingPart`).
    struct Hooks {
        std::function<void(const ChunkKey&)> missed;
        std::function<void(const ChunkKey&)> joined;
        std::function<void(const ChunkKey&)> claimed;
        std::function<void(const ChunkKey&)> writingPart;
    };

    RangeReader(std::shared_ptr<CloudDrive> drive, std::shared_ptr<ChunkCache> cache, MasterKey masterKey,
                Hooks hooks = {});
    ~RangeReader();
    RangeReader(const RangeReader&) = delete;
    RangeReader& operator=(const RangeReader&) = delete;

    // Copies bytes [offset, offset + out.size()) of the item, cut to the file, into
    // `out` and returns how many; 0 for a range outside the file. Throws the
    // backend's errors, EngineError staleRead or locked, DriveError invalidResponse,
    // the format's CryptoError, and Cancelled once stopped.
    size_t read(const Item& item, int64_t offset, std::span<char> out, Stream stream = 0);
    // The same into a new buffer.
    Result read(const Item& item, Span range, Stream stream = 0);
    // read() when every chunk of the range is in the cache, never waiting on the
    // cloud; none (nothing fetched, the read not recorded for read-ahead) at the
    // first chunk that is not, or once stopped.
    std::optional<size_t> readCached(const Item& item, int64_t offset, std::span<char> out, Stream stream = 0);
    // Forgets a stream's read-ahead state (its handle was closed).
    void endStream(const std::string& driveId, Stream stream);
    // Cancels every queued and running fetch and read-ahead: their waiters get
    // Cancelled, and so does every later read. Returns without waiting for them.
    void stop();

    // The whole file into `dest`, decrypted when encrypted (through a temporary
    // "<uuid>.tde1" in `tempDir`, always removed). EngineError locked before any
    // transfer when an encrypted file cannot be opened.
    void download(const Item& item, const std::filesystem::path& dest, const std::filesystem::path& tempDir);
    // Decrypts a stored encrypted file into `dest`, one segment in memory at a time.
    static void decryptFile(const std::filesystem::path& src, const std::filesystem::path& dest,
                            const SymmetricKey& masterKey);
    // Moves the file into the cache's staging folder; its new path, or none.
    std::optional<std::filesystem::path> stash(const std::filesystem::path& file);
    // Hands a whole local copy to the cache (see ChunkCache::adopt).
    void adopt(const std::filesystem::path& file, const std::string& driveId, const std::string& contentVersion,
               int64_t size);
    // Forgets what is kept of one version (its chunks, its parts on their way, its
    // file key): the cloud named other bytes with it.
    void discard(const std::string& driveId, const std::string& contentVersion);
    // Returns once every window fetched so far is in the cache (or was refused by it).
    void settleParts();

    // The bytes of windows that may wait in memory for the writer.
    static constexpr int64_t kPendingPartBytes = 16 << 20;

private:
    class Piece;
    class Run;
    class Claims;
    using Chunk = std::shared_ptr<const Piece>;
    using ChunkFuture = std::shared_future<Chunk>;
    // A fetched run: its chunks, and the prepared files still to move into the cache
    // (empty where a chunk stayed in memory).
    struct Fetched;
    struct FileKey {
        TDE1::Header header;
        SymmetricKey key;
    };
    struct StreamState {
        SequentialReadDetector detector;
        std::string contentVersion;
        std::set<int64_t> requested;  // chunks already handed to read-ahead
    };

    // Records the read for read-ahead and starts what it asks for; whether the
    // detector counted the read as sequential.
    bool readAhead(const Item& item, Stream stream, Span chunks);
    // The window of chunk n (offsets in the chunk) that a random read of `length`
    // bytes at `from` fetches, `wanted` being the backend's window; none when it
    // fetches the whole chunk.
    static std::optional<Span> windowOf(const Item& item, int64_t n, int64_t from, int64_t length, int64_t wanted);
    // One ranged read and the freshness check; the bytes are kept as a part of the chunk.
    std::shared_ptr<const std::string> fetchWindow(const Item& item, int64_t n, Span window);
    // A window on its way into the cache.
    struct PendingPart {
        ChunkKey key;
        int64_t offset;  // in the chunk
        std::shared_ptr<const std::string> bytes;
        int64_t chunkLength;
    };
    // Hands the part to the writer (or writes it here when too many bytes wait).
    void keepPart(PendingPart part);
    void writePending(const std::shared_ptr<const PendingPart>& part);
    // Copies [from, from + out.size()) of the key's chunk from a window still on its
    // way; false when none holds it all.
    bool readPending(const ChunkKey& key, int64_t from, std::span<char> out);
    Fetched fetchRun(const Item& item, Span run);
    Fetched fetchPlain(const Item& item, Span plain);
    std::shared_ptr<std::string> fetchBuffered(const Item& item, Span stored, bool whole);
    static void checkFresh(const Item& item, const DriveFile& file);
    std::shared_ptr<const FileKey> knownKey(const Item& item);
    std::shared_ptr<const FileKey> fileKey(const Item& item, const std::optional<std::string>& headerBytes);
    ChunkKey keyOf(const Item& item, int64_t index) const;
    // The part of chunk n that a read of [offset, end) into `out` wants: its offset
    // inside the chunk and its place in `out`.
    static std::tuple<int64_t, std::span<char>> partOf(int64_t n, int64_t offset, int64_t end, std::span<char> out);
    void submit(std::vector<std::shared_ptr<Run>> runs, bool firstInline);

    std::shared_ptr<CloudDrive> drive_;
    std::shared_ptr<ChunkCache> cache_;
    MasterKey masterKey_;
    Hooks hooks_;
    std::stop_source stop_;

    std::mutex mutex_;
    std::unordered_map<ChunkKey, ChunkFuture> inFlight_;
    std::unordered_map<std::string, std::shared_ptr<const FileKey>> keys_;
    std::unordered_map<std::string, StreamState> streams_;
    std::vector<std::shared_ptr<const PendingPart>> pendingParts_;  // oldest first
    int64_t pendingPartBytes_ = 0;
    // Held by the writer while it writes a part, so a discard never races one.
    std::mutex partWrite_;

    // Declared last so they stop (finishing their tasks) before the state above goes.
    TaskPool fetchPool_;  // runs fetches only; its tasks never wait for other tasks
    TaskPool partWriter_;  // writes pending parts, one at a time
};

}  // namespace tarvel
