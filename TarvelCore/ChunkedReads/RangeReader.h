// One cloud's chunked reader: answers byte ranges of cloud files without holding a
// whole file. Every request is split into 4 MiB chunks; each comes from the chunk
// cache or from one ranged cloud read per contiguous run of missing chunks, shared
// by every concurrent reader of those chunks (one fetch per chunk in flight).
// Encrypted files are decrypted segment by segment (their file key unwrapped once
// per version); every fetch checks that the cloud still holds the version the store
// describes (EngineError staleRead otherwise); sequential reads start read-ahead.
// Fetched chunks reach the cache even when the reader that asked has gone.
// Also moves whole files: downloads (decrypting as it streams) and hands finished
// local copies to the cache.
// Thread-safe; the destructor waits for fetches and read-ahead already started.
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
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvel {

class RangeReader {
public:
    // The cloud's master key, or none while the drive is locked.
    using MasterKey = std::function<std::optional<SymmetricKey>()>;
    using Chunk = std::shared_ptr<const std::string>;

    struct Result {
        Chunk data;   // the chunks' bytes; never null
        Span range;   // the chunk-aligned byte range `data` holds
    };

    RangeReader(std::shared_ptr<CloudDrive> drive, std::shared_ptr<ChunkCache> cache, MasterKey masterKey);
    ~RangeReader();
    RangeReader(const RangeReader&) = delete;
    RangeReader& operator=(const RangeReader&) = delete;

    // The chunks holding bytes [range.lower, range.upper) of the item; the caller cuts
    // its bytes out at range.lower - result.range.lower. Empty data and [0, 0) for an
    // empty range or one outside the file. Throws the backend's errors, EngineError
    // staleRead or locked, DriveError invalidResponse, and the format's CryptoError.
    Result read(const Item& item, Span range);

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

private:
    using ChunkFuture = std::shared_future<Chunk>;
    struct FileKey {
        TDE1::Header header;
        SymmetricKey key;
    };

    void prefetch(const Item& item, Span chunks);
    std::vector<Chunk> chunks(const Item& item, const std::vector<int64_t>& numbers, bool runFirstInline);
    std::vector<Chunk> fetchRun(const Item& item, Span run);
    std::string fetchBytes(const Item& item, Span stored, bool whole);
    static void checkFresh(const Item& item, const DriveFile& file);
    std::shared_ptr<const FileKey> fileKey(const Item& item, const std::optional<std::string>& headerBytes);
    ChunkKey keyOf(const Item& item, int64_t index) const;

    std::shared_ptr<CloudDrive> drive_;
    std::shared_ptr<ChunkCache> cache_;
    MasterKey masterKey_;

    std::mutex mutex_;
    std::unordered_map<ChunkKey, ChunkFuture> inFlight_;
    std::unordered_map<std::string, std::shared_ptr<const FileKey>> keys_;
    std::unordered_map<std::string, SequentialReadDetector> detectors_;

    // Declared last so they stop (finishing their tasks) before the state above goes.
    TaskPool fetchPool_;     // runs fetches only; its tasks never wait for other tasks
    TaskPool prefetchPool_;  // read-ahead, which waits for fetches
};

}  // namespace tarvel
